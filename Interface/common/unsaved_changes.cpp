/*
 * Digests the text an object would be saved as, and asks the user before unsaved work is given up.
 * The XML modeller found in the kernel writes into a stream whose buffer only hashes, so equal
 * texts give equal digests.
 */
#include "Interface/common/unsaved_changes.h"

#include "Interface/common/app_state.h"
#include "Modeller/XMLModeller/xml_modeller.h"
#include "engine/kernel/kernel.h"

#include <fx.h>

#include <ostream>
#include <streambuf>

namespace {

// A stream buffer that keeps nothing but the FNV-1a digest of what passes: a large
// scene is digested without being held as text.
class DigestBuffer : public std::streambuf {
public:
    std::uint64_t digest = 14695981039346656037ull;

protected:
    int_type overflow(int_type c) override {
        // The buffer has no put area, so single characters arrive here; not_eof reports success
        // even for eof.
        if (!traits_type::eq_int_type(c, traits_type::eof())) add(static_cast<unsigned char>(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) add(static_cast<unsigned char>(s[i]));
        return n;
    }

private:
    void add(unsigned char byte) {
        // FNV-1a takes the exclusive or before the multiplication; swapping the two gives other
        // digests.
        digest ^= byte;
        digest *= 1099511628211ull;
    }
};

}  // namespace

bool SavedTextDigest(const Oxel::Handle& object, std::uint64_t& digest) {
    if (object.empty()) return false;
    for (const Oxel::Handle& module : GlobalKernel.GetList(Oxel::Kernel::modellers)) {
        auto* xml = dynamic_cast<Oxel::CXMLModeller*>(module.get());
        if (!xml) continue;
        DigestBuffer buffer;
        std::ostream out(&buffer);
        // The name is the same on each call, so it can't make two digests differ.
        if (!xml->WriteText(out, x::string("unsaved"), object)) return false;
        digest = buffer.digest;
        return true;
    }
    return false;
}

bool ConfirmGivingUp(FX::FXWindow* owner, const char* caption, const char* text, const std::function<bool()>& save) {
    const FX::FXuint answer = FX::FXMessageBox::question(owner, FX::MBOX_SAVE_CANCEL_DONTSAVE, caption, "%s", text);
    if (answer == FX::MBOX_CLICKED_NO) return true;  // Don't Save
    // save runs only after the Save button; any other answer gives false without calling it.
    return answer == FX::MBOX_CLICKED_SAVE && save();
}

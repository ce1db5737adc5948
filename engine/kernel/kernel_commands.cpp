// The kernel's file and render commands, the texts that scripts pass with
// `message`: "RetrieveBitmap ", "Load ", "Merge ", "Save ", "SaveSettings ",
// "Render" and "SaveImage ". A keyword matches byte for byte at the start of the
// text, its trailing blank included; "Render" alone must be the whole text. The
// argument is the rest of the text as it stands. The first keyword that matches
// decides: a command that then fails answers false and is not tried as another.
//
// The list commands ("./Ray Tracers/Add ...") follow in kernel.cpp.
#include "engine/kernel/kernel.h"

#include "core/base/token.h"

#include <locale>
#include <sstream>
#include <string_view>

namespace Oxel {

namespace {

// How a super-sampled render is reduced when it is saved: the Mitchell-Netravali
// filter (b = c = 1/3).
constexpr std::int32_t mitchell_reduction = 1;

// The argument after the keyword, or false when the text does not begin with it.
bool after_keyword(const x::string& command, std::string_view keyword, x::string& argument) {
    std::string_view text = command.view();
    if (text.size() < keyword.size() || text.compare(0, keyword.size(), keyword) != 0) return false;
    argument = x::string(text.data() + keyword.size(), static_cast<long>(text.size() - keyword.size()));
    return true;
}

}  // namespace

bool Kernel::file_command(const x::string& command, bool& result) {
    x::string argument;
    if (after_keyword(command, "RetrieveBitmap ", argument)) {
        // Only whether the bitmap can be had counts; the images stay in the cache.
        BitmapRecord bitmap = RetrieveBitmap(argument, mip_mapping_ ? 1 : 0);
        result = !bitmap.color.empty() || !bitmap.alpha.empty() || !bitmap.float_bitmap.empty();
    } else if (after_keyword(command, "Load ", argument)) {
        result = Load(argument);
    } else if (after_keyword(command, "Merge ", argument)) {
        result = merge_command(argument);
    } else if (after_keyword(command, "Save ", argument)) {
        result = Save(argument, save_kernel);
    } else if (after_keyword(command, "SaveSettings ", argument)) {
        result = Save(argument, save_render_settings);
    } else if (command == "Render") {
        result = Render(RenderImage);
    } else if (after_keyword(command, "SaveImage ", argument)) {
        result = SaveImage(argument, RenderImage, nullptr, mitchell_reduction);
    } else {
        return false;
    }
    return true;
}

bool Kernel::merge_command(const x::string& arguments) {
    std::istringstream in(std::string(arguments.view()));
    in.imbue(std::locale::classic());
    x::string file;
    x::read_token(in, file, '$');
    // Missing or unreadable numbers count as 0, and so does every one after the
    // first that fails.
    std::uint32_t policy[5] = {0, 0, 0, 0, 0};
    for (std::uint32_t& p : policy) {
        std::uint32_t value = 0;
        if (!(in >> value)) break;
        p = value;
    }
    bool loaded = false;
    bool merged = false;
    {
        // The state from before the load; what the merge leaves in it goes with it.
        Kernel snapshot(*this);
        loaded = Load(file);
        merged = loaded && Merge(snapshot, policy[0], policy[1], policy[2], policy[3], policy[4]);
    }
    Compact();
    return loaded && merged;
}

bool Kernel::RenderWithCallback(RenderCallback callback, void* argument) {
    bool rendered = Render(RenderImage);
    if (callback) callback(argument);
    return rendered;
}

}  // namespace Oxel

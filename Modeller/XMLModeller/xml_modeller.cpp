// "XML Modeller", version "1.02": the modeller of the engine's own scene files.
#include "Modeller/XMLModeller/xml_modeller.h"

// --- registration ---

namespace {
Oxel::ModuleKernel module_kernel;
}  // namespace

bool Oxel::CXMLModeller::SetModuleKernel(Kernel* kernel) {
    module_kernel = kernel;
    return kernel != nullptr;
}

using Oxel::CXMLModeller;
OXEL_MODULE(CXMLModeller)

// --- the module ---

#include "Modeller/XMLModeller/xml_object_format.h"
#include "Modeller/zip_archive.h"
#include "core/base/file.h"
#include "core/base/file_writer.h"
#include "engine/kernel/kernel.h"

#include <cctype>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oxel {

namespace {

// The registry and log of the kernel the module was given; a kernel without them
// first receives a plain registry and a log that discards.
XMLContext context_for(std::atomic<float>* progress) {
    if (!module_kernel) return XMLContext{*x::iconnector<Linker>().get(), *x::iconnector<x::Log>().get(), progress};
    return XMLContext{*module_kernel->GetLinkerHandle().get_or_create(), module_kernel->GetLog(), progress};
}

bool ends_with_ignoring_case(const x::string& s, const char* suffix) {
    std::string_view t = s.view();
    const std::size_t n = std::strlen(suffix);
    if (t.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(t[t.size() - n + i])) != suffix[i]) return false;
    return true;
}

bool is_compressed(const x::string& file) { return ends_with_ignoring_case(file, ".qzx"); }

// The size of a regular file that can be opened for reading; false for anything
// else (a folder or a device would never end).
bool readable_file_size(const x::string& file, std::uint64_t& size) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Oxel::ifstream probe(file.c_str());
    if (!probe) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Opens the input on a regular file: as an archive when the name ends in ".qzx".
bool open_input(const x::string& file, XMLInputStream& in) {
    std::uint64_t size = 0;
    if (!readable_file_size(file, size)) return false;
    if (is_compressed(file))
        in.OpenArchive(file.c_str());
    else
        in.OpenFile(file.c_str());
    in.SetTotalSize(size);
    return true;
}

// Prints the object file; false when an object could not be written.
bool print_object_file(std::ostream& out, const x::string& recorded_name, Object& root) {
    ObjectStack stack;
    if (module_kernel) stack.push(module_kernel);
    return WriteObjectFile(context_for(nullptr), out, recorded_name, root, &stack) && !out.fail();
}

// The name with its last four characters (".qzx") replaced.
std::string replace_extension(std::string_view name, const char* extension) {
    return std::string(name.substr(0, name.size() - 4)) + extension;
}

}  // namespace

CXMLModeller::CXMLModeller() { SetName(x::string(module_name)); }

CXMLModeller::CXMLModeller(const CXMLModeller& other) : Module(other) {}

CXMLModeller& CXMLModeller::operator=(const CXMLModeller& other) {
    Module::operator=(other);
    return *this;
}

float CXMLModeller::GetProgress(x::string* status) {
    if (status) *status = x::string(status_.load(std::memory_order_relaxed) == 1 ? "Importing Scene" : "");
    return progress_.load(std::memory_order_relaxed);
}

bool CXMLModeller::Load(const x::string& file, const Handle& target) {
    progress_ = 0;
    status_ = 1;
    struct Finish {
        CXMLModeller& m;
        ~Finish() {
            m.progress_ = 0;
            m.status_ = 0;
        }
    } finish{*this};

    XMLInputStream in;
    if (!open_input(file, in)) return false;
    ObjectStack stack;
    if (module_kernel) stack.push(module_kernel);
    XMLContext context = context_for(&progress_);
    context.file = file.c_str();

    x::string label, name, type;
    if (!ReadPrologue(in, true) || !ReadRootAttributes(in, label, name, type)) return ReportShortRead(context, in);
    // An empty target reads into a plain object, which only a root without a type
    // and without a module name fits.
    const Handle root = target.empty() ? Handle::owning(new Object) : target;
    const int code = context.linker.GetTypeCode(type);
    if (code != 0 ? root->GetModuleType() != code : root->GetModuleName() != label) return false;
    root->SetName(name);
    if (!ReadObjectContent(context, in, *root, &stack)) return false;
    root->Update();
    return true;
}

bool CXMLModeller::Save(const x::string& file, const Handle& object) {
    x::Log& log = context_for(nullptr).log;
    FileWriter writer(file);
    if (!writer.ok()) return writer.Commit(&log);
    if (!is_compressed(file)) {
        FileWriterStream out(writer);
        if (!print_object_file(out, file, *object)) writer.Fail("the objects could not be written");
        out.flush();
        return writer.Commit(&log);
    }
    // The text is packed as the entry NAME.xml of the archive.
    const std::string target(file.c_str());
    const std::string_view base = std::string_view(target).substr(DirectoryPart(file).length());
    const std::string entry = replace_extension(base, ".xml");
    std::ostringstream text;
    if (!print_object_file(text, file, *object)) {
        writer.Fail("the objects could not be written");
        return writer.Commit(&log);
    }
    std::string reason;
    if (CreateArchiveOfBytes(writer.TemporaryPath(), entry.c_str(), text.str(), &reason) != 0)
        writer.Fail(reason.empty() ? std::string("the archive could not be written") : reason);
    return writer.Commit(&log);
}

bool CXMLModeller::WriteText(std::ostream& out, const x::string& recorded_name, const Handle& object) {
    if (object.empty()) return false;
    ObjectStack stack;
    if (module_kernel) stack.push(module_kernel);
    return WriteObjectFile(context_for(nullptr), out, recorded_name, *object, &stack) && !out.fail();
}

bool CXMLModeller::CanLoad(const x::string& file) {
    return ends_with_ignoring_case(file, ".xml") || ends_with_ignoring_case(file, ".qzx");
}

bool CXMLModeller::CanSave(const x::string& file) { return CanLoad(file); }

StringList CXMLModeller::GetLoadExtensions() {
    StringList list;
    list.push_back(x::string("qzx"));
    list.push_back(x::string("xml"));
    return list;
}

StringList CXMLModeller::GetSaveExtensions() { return GetLoadExtensions(); }

int CXMLModeller::PeekType(const x::string& file) {
    x::string label, name;
    int type = 0;
    return PeekRoot(file, label, name, type) ? type : 0;
}

bool CXMLModeller::PeekRoot(const x::string& file, x::string& label, x::string& name, int& type) {
    XMLInputStream in;
    if (!open_input(file, in)) return false;
    x::string type_name;
    if (!ReadPrologue(in, false) || !ReadRootAttributes(in, label, name, type_name)) return false;
    type = context_for(nullptr).linker.GetTypeCode(type_name);
    return true;
}

}  // namespace Oxel

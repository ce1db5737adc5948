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
#include "engine/kernel/kernel.h"

#include <cctype>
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

// A file made with mkstemp beside the target, removed again unless it was put in
// place. It gets the permissions of the file it replaces, or those a new file gets.
class TemporaryFile {
public:
    // pattern: a path ending in "XXXXXX" followed by suffix_length more characters.
    TemporaryFile(std::string pattern, int suffix_length, const char* target) : path_(std::move(pattern)) {
        const int fd = ::mkstemps(&path_[0], suffix_length);
        if (fd < 0) {
            path_.clear();
            return;
        }
        struct stat st;
        mode_t mode;
        if (::stat(target, &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd, mode);
        ::close(fd);
    }
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool made() const { return !path_.empty(); }
    const char* path() const { return path_.c_str(); }
    // Renames the file over the target; afterwards nothing is left to remove.
    bool put_in_place(const char* target) {
        if (path_.empty() || ::rename(path_.c_str(), target) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
};

// Writes the object file into the path (which exists, empty); false when the file
// could not be written whole.
bool write_file(const char* path, const x::string& recorded_name, Object& root) {
    ObjectStack stack;
    if (module_kernel) stack.push(module_kernel);
    Oxel::ofstream out(path);
    if (!out || !WriteObjectFile(context_for(nullptr), out, recorded_name, root, &stack)) return false;
    out.close();
    return !out.fail();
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
    const std::string target(file.c_str());
    if (target.empty()) return false;
    if (!is_compressed(file)) {
        TemporaryFile text(target + ".XXXXXX", 0, target.c_str());
        return text.made() && write_file(text.path(), file, *object) && text.put_in_place(target.c_str());
    }
    // The text goes to a temporary file, is packed as the entry NAME.xml into a
    // temporary archive, and that archive replaces the old one.
    const std::string_view base = std::string_view(target).substr(DirectoryPart(file).length());
    const std::string entry = replace_extension(base, ".xml");
    TemporaryFile text(replace_extension(target, "_tmp.XXXXXX.xml"), 4, target.c_str());
    TemporaryFile archive(target + ".XXXXXX", 0, target.c_str());
    if (!text.made() || !archive.made() || !write_file(text.path(), file, *object)) return false;
    const char* files[] = {text.path()};
    const char* names[] = {entry.c_str()};
    if (CreateArchive(1, files, archive.path(), names) != 0) return false;
    // libzip wrote a new file over the temporary one: its permissions again.
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) ::chmod(archive.path(), st.st_mode & 07777);
    return archive.put_in_place(target.c_str());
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

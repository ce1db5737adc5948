// Scene files read by the XML modeller, as the program loads them: into a new scene,
// or into the kernel itself, of an engine with the built-in modules.
//
// The first byte chooses the file: 0 a plain ".xml" file of the remaining bytes,
// 1 a ".qzx" archive holding them as its (stored) entry, 2 the remaining bytes as a ".qzx"
// file themselves. The second chooses the target: even a new scene, odd the kernel.
// What loads must save and load again: the writer and the reader agree on every
// file the reader accepts.
#include "Modeller/XMLModeller/xml_modeller.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A scratch folder of this process, made once.
const std::string& scratch_folder() {
    static const std::string folder = fuzz::make_scratch_folder("oxel-xml-fuzz") + "/";
    return folder;
}

const x::iconnector<Oxel::Linker>& registry() { return fuzz::builtin_registry(); }

void write_archive(const std::string& path, const std::uint8_t* data, std::size_t size) {
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    if (!z) std::abort();
    zip_source_t* s = zip_source_buffer(z, data, size, 0);
    const zip_int64_t entry = s ? zip_file_add(z, "scene.xml", s, 0) : -1;
    // Stored, not deflated: the input runs through the same window, and the fuzzer
    // spends its time in the reader rather than in the compressor.
    if (entry < 0 || zip_set_file_compression(z, static_cast<zip_uint64_t>(entry), ZIP_CM_STORE, 0) != 0 ||
        zip_close(z) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned form = data[0] % 3;
    const bool into_kernel = data[1] & 1;
    data += 2, size -= 2;
    const std::string file = scratch_folder() + (form == 0 ? "input.xml" : "input.qzx");
    ::unlink(file.c_str());
    if (form == 1)
        write_archive(file, data, size);
    else
        fuzz::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));

    auto log = x::iconnector<x::Log>::owning(new x::Log);
    {
        Oxel::Kernel kernel(registry(), log);
        registry()->SetKernel(&kernel);
        Oxel::CXMLModeller modeller;
        Oxel::Handle target = into_kernel ? Oxel::Handle::referring(&kernel)
                                          : Oxel::Handle(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
        if (modeller.Load(x::string(file.c_str()), target)) {
            const std::string again = scratch_folder() + "again.xml";
            if (modeller.Save(x::string(again.c_str()), target)) {
                Oxel::Handle reread = into_kernel
                                          ? Oxel::Handle::referring(&kernel)
                                          : Oxel::Handle(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
                // What loads must save and load again.
                FUZZ_CHECK(modeller.Load(x::string(again.c_str()), reread));
            }
            ::unlink(again.c_str());
        }
        registry()->SetKernel(nullptr);
    }
    ::unlink(file.c_str());
    return 0;
}

// What the harnesses that run an engine share: a registry that loads no plug-in,
// the built-in modules registered in it once per process, and scratch files.
#pragma once

#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "tests/scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Inputs never load code.
class NoPluginLinker : public Oxel::Linker {
public:
    int LoadPlugin(const x::string&) override { return -1; }
};

// The registry with the built-in modules, made once: each input gets a new kernel
// over it (and gives it to the modules for the length of the input).
inline const x::iconnector<Oxel::Linker>& builtin_registry() {
    static const x::iconnector<Oxel::Linker> linker = [] {
        auto l = x::iconnector<Oxel::Linker>::owning(new NoPluginLinker);
        x::Log quiet;
        Oxel::RegisterBuiltinModules(*l, quiet);
        return l;
    }();
    return linker;
}

// A new folder NAME-XXXXXX in the scratch root ($TMPDIR, else /tmp), without a
// trailing "/".
inline std::string make_scratch_folder(const char* name) {
    std::string folder = new_scratch_folder(name);
    if (folder.empty()) std::abort();
    return folder;
}

inline void write_file(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A 2 x 2 24-bit BMP picture, for the files that inputs name.
inline std::string tiny_bitmap() {
    std::string b = "BM";
    auto word = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b += char((v >> (8 * i)) & 0xFF);
    };
    word(70, 4), word(0, 4), word(54, 4);
    word(40, 4), word(2, 4), word(2, 4), word(1, 2), word(24, 2);
    word(0, 4), word(16, 4), word(2835, 4), word(2835, 4), word(0, 4), word(0, 4);
    for (int row = 0; row < 2; ++row) b += std::string("\x20\x40\xC0\xC0\x40\x20\0\0", 8);
    return b;
}

}  // namespace fuzz

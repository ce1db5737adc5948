// Photometric files for the IES light tests, written into a folder of the test's own.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testing_ies {

// An LM-63-1995 file: one lamp, candela(vertical, horizontal) at every pair of the
// file's angles (degrees).
inline std::string ies_text(const std::vector<float>& vertical, const std::vector<float>& horizontal,
                            const std::function<float(float, float)>& candela, float lumens = 1000) {
    std::string s = "IESNA:LM-63-1995\n[TEST] fixture\nTILT=NONE\n1 " + std::to_string(lumens) + " 1 " +
                    std::to_string(vertical.size()) + " " + std::to_string(horizontal.size()) + " 1 2 0 0 0\n1 1 50\n";
    for (float v : vertical) s += std::to_string(v) + " ";
    s += "\n";
    for (float h : horizontal) s += std::to_string(h) + " ";
    s += "\n";
    for (float h : horizontal) {
        for (float v : vertical) s += std::to_string(candela(v, h)) + " ";
        s += "\n";
    }
    return s;
}

// first, first + step, ..., last.
inline std::vector<float> angles(float first, float last, float step) {
    std::vector<float> a;
    for (int i = 0; first + i * step <= last + 1e-3f; ++i) a.push_back(first + i * step);
    return a;
}

// A folder of its own, removed with everything in it at the end.
struct Folder {
    std::filesystem::path dir;
    explicit Folder(const char* name)
        : dir(std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~Folder() { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) const {
        std::filesystem::path p = dir / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

}  // namespace testing_ies

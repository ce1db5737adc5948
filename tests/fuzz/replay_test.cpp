// Every seed of corpus/<reader>/ and every saved input of crashes/<reader>/ through
// its harness, so that a finding once fixed stays fixed. A harness checks what it
// can and aborts on a broken promise; the sanitizer build turns memory faults into
// failures as well (OXEL_SANITIZE=address,undefined ./test.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#define OXEL_FUZZ_ENTRY(reader) extern "C" int oxel_fuzz_##reader(const std::uint8_t*, std::size_t);
#include "fuzz_entries.inc"
#undef OXEL_FUZZ_ENTRY

namespace {

struct Harness {
    const char* reader;
    int (*run)(const std::uint8_t*, std::size_t);
};

const Harness harnesses[] = {
#define OXEL_FUZZ_ENTRY(reader) {#reader, oxel_fuzz_##reader},
#include "fuzz_entries.inc"
#undef OXEL_FUZZ_ENTRY
};

void PrintTo(const Harness& h, std::ostream* out) { *out << h.reader; }

namespace fs = std::filesystem;

// The files of a folder in name order; none when it does not exist.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class Replay : public ::testing::TestWithParam<Harness> {};

TEST_P(Replay, SeedsAndSavedInputs) {
    const Harness& h = GetParam();
    const fs::path root(OXEL_FUZZ_INPUTS);
    std::vector<fs::path> seeds = files_in(root / "corpus" / h.reader);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << h.reader;
    std::vector<fs::path> inputs = seeds;
    for (const fs::path& saved : files_in(root / "crashes" / h.reader)) inputs.push_back(saved);
    EXPECT_EQ(h.run(nullptr, 0), 0);  // libFuzzer always tries the empty input
    for (const fs::path& file : inputs) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Named before the run: a crash ends the program before any report.
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        EXPECT_EQ(h.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(harnesses),
                         [](const ::testing::TestParamInfo<Harness>& info) { return std::string(info.param.reader); });

}  // namespace

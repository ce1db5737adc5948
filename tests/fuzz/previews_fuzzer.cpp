// Preview files of a material library: archives from elsewhere carry them, so every
// byte string is read without a crash, allocates no more than the file holds, and
// what reads writes and reads again to the same images.
#include "Modeller/library_files.h"
#include "fuzz_input.h"
#include "tests/scratch_folder.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Oxel::PreviewImages images;
    x::string error;
    const int r = Oxel::ParsePreviewImages(data, size, images, -1, &error);
    if (r != 0) {
        FUZZ_CHECK(images.pixels.empty());
        FUZZ_CHECK(std::string(error.c_str()).rfind("Error: ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(images.width >= Oxel::previews_min_side && images.width <= Oxel::previews_max_side);
    FUZZ_CHECK(images.height >= Oxel::previews_min_side && images.height <= Oxel::previews_max_side);
    FUZZ_CHECK(images.pixels.size() * 4 <= size - 16);
    FUZZ_CHECK(images.read == images.count);
    // The file reader agrees with the bytes, and writing gives them back.
    std::string path = scratch_root() + "/oxel-previews-fuzz-XXXXXX";
    int fd = ::mkstemp(&path[0]);
    FUZZ_CHECK(fd >= 0);
    ::close(fd);
    FUZZ_CHECK(Oxel::WritePreviewImages(x::string(path.c_str()), images.width, images.height, images.pixels, images.count));
    Oxel::PreviewImages again;
    FUZZ_CHECK(Oxel::ReadPreviewImages(x::string(path.c_str()), again, -1) == 0);
    FUZZ_CHECK(again.pixels == images.pixels && again.count == images.count);
    ::unlink(path.c_str());
    return 0;
}

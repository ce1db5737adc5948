// Bitmap files as scenes name them: the first byte picks the file name's extension
// (and so the format), the rest are the file's bytes. The image handler loads them
// as colour with alpha, as colour alone and as a high-dynamic-range image; whatever
// loads keeps within the handler's limits and the sides its header claims, and what
// does not load leaves the images as they were. The header checks run here; the image
// library decodes in the handler's reader process, whose faults and limits end that
// process alone (the seeds hold a true file of every format, files whose headers
// claim more pixels than they hold, and files that made the library spin or crash).
#include "core/base/log.h"
#include "core/image/image.h"
#include "core/kinds/io/image_handler.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "fuzz_input.h"
#include "modules/image-handlers/bitmap_claims.h"
#include "tests/scratch_folder.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Every extension the handler reads (the first sixteen in the order the seeds of
// the corpus were made with).
const char* const extensions[] = {"dds", "pgm",  "ppm",   "pbm", "bmp",  "tga", "png",  "gif",
                                  "sgi", "hdr",  "jpg",   "tif", "pcx",  "ras", "psd",  "xpm",
                                  "ico", "jif",  "jpeg",  "jpe", "targa", "tiff", "wap", "wbmp",
                                  "wbm", "psb",  "cut",   "xbm", "rgb",  "rgba", "bw",  "pfm"};

const std::string& scratch_file_stem() {
    static const std::string stem = [] {
        std::string pattern = scratch_root() + "/oxel-image-fuzz-XXXXXX";
        if (!::mkdtemp(&pattern[0])) std::abort();
        return std::string(pattern) + "/bitmap.";
    }();
    return stem;
}

// The handler, made once from a registry that lives as long as it.
Oxel::ImageHandler& handler() {
    static const x::iconnector<Oxel::Linker> linker = [] {
        auto l = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        x::Log quiet;
        Oxel::RegisterBuiltinModules(*l, quiet);
        return l;
    }();
    static const Oxel::Handle held = [] {
        const int i = linker->FindModule(x::string("Free Image Support"), Oxel::type_image_handler);
        if (i < 0) std::abort();
        return Oxel::Handle::owning(linker->NewObject(i));
    }();
    return *dynamic_cast<Oxel::ImageHandler*>(held.get());
}

bool within_limits(std::uint32_t rows, std::uint32_t columns) {
    return rows >= 1 && columns >= 1 && rows <= 65535 && columns <= 65535 &&
           std::uint64_t(rows) * columns <= (std::uint64_t(1) << 28);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string file = scratch_file_stem() + extensions[data[0] % (sizeof extensions / sizeof *extensions)];
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    const x::string name(file.c_str());

    // What the header claims: a picture that loads was claimed, fits its claim and
    // the file holds what the claim needs.
    Oxel::BitmapClaim claim;
    const int fd = ::open(file.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
    const Oxel::ClaimVerdict verdict = Oxel::ReadBitmapClaim(FreeImage_GetFIFFromFilename(file.c_str()),
                                                             Oxel::FileBytes(fd, std::uint64_t(st.st_size)), claim);
    ::close(fd);
    auto claimed = [&](std::uint32_t rows, std::uint32_t columns) {
        return verdict == Oxel::ClaimVerdict::read && std::uint64_t(rows) * columns <= claim.width * claim.height &&
               std::uint64_t(st.st_size) >= claim.least_bytes;
    };

    x::image<x::rgb8> colour;
    x::image<std::uint8_t> alpha;
    if (handler().LoadBitmapWithAlpha(name, colour, alpha)) {
        FUZZ_CHECK(within_limits(colour.rows(), colour.columns()));
        FUZZ_CHECK(claimed(colour.rows(), colour.columns()));
        FUZZ_CHECK(alpha.pixel_count() == 0 || (alpha.rows() == colour.rows() && alpha.columns() == colour.columns()));
    } else {
        FUZZ_CHECK(colour.pixel_count() == 0 && alpha.pixel_count() == 0);
    }
    x::image<x::rgb8> plain;
    if (handler().LoadBitmap(name, plain))
        FUZZ_CHECK(within_limits(plain.rows(), plain.columns()) && claimed(plain.rows(), plain.columns()));
    x::image<x::rgbf> floats;
    if (handler().LoadHdrImage(name, floats))
        FUZZ_CHECK(within_limits(floats.rows(), floats.columns()) && claimed(floats.rows(), floats.columns()));
    ::unlink(file.c_str());
    return 0;
}

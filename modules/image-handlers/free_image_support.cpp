// "Free Image Support": the image handler over the FreeImage library. The library
// picks the file format from the name and encodes and decodes; this file copies
// pixels between the library's bottom-up bitmaps and the engine's top-down images,
// and decides how a float render becomes a file: as floats for the names of formats
// that hold floats (Radiance HDR, OpenEXR, PFM), otherwise tone-mapped and reduced
// to 8 bits.
//
// Saving never leaves a half-written file: the library writes to a temporary file
// in the target folder, which replaces the target only when complete.
#include "core/kinds/image_handler.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "engine/kernel/kernel.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The library's own complaint of the last failing call on this thread, for the log.
thread_local std::string library_message;

void initialise_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_Initialise(FALSE);
        FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char* message) {
            library_message = message ? message : "";
        });
    });
}

struct Unload {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

// The sides a library image is built with are 16-bit in this design.
constexpr std::uint32_t largest_side = 65535;

// The most pixels a bitmap may hold: a scene names its bitmaps, so a file can claim
// any size. 2^28 is a 16384 x 16384 picture (768 MB of colour before its pyramid).
constexpr std::uint64_t largest_pixel_count = std::uint64_t(1) << 28;

// What a file's header claims, read before any pixel is decoded.
struct Claim {
    std::uint64_t width = 0, height = 0;
    // The fewest bytes the file must hold for those pixels (0: its compression
    // allows any size), header included.
    std::uint64_t least_bytes = 0;
};

std::uint32_t little16(const unsigned char* p) { return p[0] | (std::uint32_t(p[1]) << 8); }
std::uint32_t little32(const unsigned char* p) { return little16(p) | (little16(p + 2) << 16); }
std::uint32_t big16(const unsigned char* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

// The first bytes of the file (fewer when it is shorter).
std::string head_of(const char* path, std::size_t n) {
    std::string bytes(n, '\0');
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return std::string();
    bytes.resize(std::fread(&bytes[0], 1, n, f));
    std::fclose(f);
    return bytes;
}

// The headers the library cannot read alone, and those whose pixels are stored
// without compression (a shorter file is damaged). False when the header is not
// what the format's files begin with.
bool read_claim(FREE_IMAGE_FORMAT fif, const char* path, Claim& c) {
    const std::string h = head_of(path, 128);
    const auto* b = reinterpret_cast<const unsigned char*>(h.data());
    switch (fif) {
        case FIF_DDS: {
            if (h.size() < 128 || h.compare(0, 4, "DDS ") != 0) return false;
            c.height = little32(b + 12), c.width = little32(b + 16);
            const std::uint32_t flags = little32(b + 80), four_cc = little32(b + 84), bits = little32(b + 88);
            const std::uint64_t blocks = ((c.width + 3) / 4) * ((c.height + 3) / 4);
            if (flags & 4) {  // compressed in blocks of 4 x 4 at a fixed rate
                c.least_bytes = 128 + blocks * (four_cc == 0x31545844u ? 8 : 16);  // "DXT1"
            } else {
                c.least_bytes = 128 + c.width * c.height * (bits / 8);
            }
            return true;
        }
        case FIF_GIF:
            if (h.size() < 10 || h.compare(0, 3, "GIF") != 0) return false;
            c.width = little16(b + 6), c.height = little16(b + 8);
            return true;
        case FIF_SGI: {
            if (h.size() < 12 || big16(b) != 474) return false;
            c.width = big16(b + 6), c.height = big16(b + 8);
            const std::uint64_t channels = std::max<std::uint32_t>(1, big16(b + 10)), depth = b[3] ? b[3] : 1;
            if (b[2] == 0) c.least_bytes = 512 + c.width * c.height * channels * depth;  // not run-length coded
            return true;
        }
        case FIF_PBM: case FIF_PBMRAW: case FIF_PGM: case FIF_PGMRAW: case FIF_PPM: case FIF_PPMRAW: {
            // The sides come from the library; the kind of raster from the magic.
            if (h.size() < 2 || h[0] != 'P' || h[1] < '1' || h[1] > '6') return false;
            const int kind = h[1] - '0';
            const std::uint64_t samples = c.width * c.height * (kind % 3 == 0 ? 3 : 1);
            if (kind == 4) c.least_bytes = (c.width + 7) / 8 * c.height;
            else if (kind >= 5) c.least_bytes = samples;  // one byte or more a sample
            else c.least_bytes = samples;                 // at least one digit a sample
            return true;
        }
        case FIF_BMP:
            // Pixels stored as they are (no run-length coding): rows padded to 4 bytes.
            if (h.size() >= 34 && little32(b + 14) >= 40 && little32(b + 30) == 0) {
                const std::uint64_t bits = little16(b + 28);
                c.least_bytes = little32(b + 10) + (c.width * bits + 31) / 32 * 4 * c.height;
            }
            return true;
        default:
            return true;
    }
}

// Save-flag words of the "Jpeg Quality" choices; "Perfect" is the plain quality 100.
constexpr const char* quality_texts[] = {"Low", "Medium", "Normal", "High", "Higher", "Perfect"};
constexpr unsigned quality_words[] = {JPEG_QUALITYBAD, JPEG_QUALITYAVERAGE, JPEG_QUALITYNORMAL,
                                      JPEG_QUALITYGOOD, JPEG_QUALITYSUPERB, 100};

// One value for every handler of the process, as the quality is a program setting.
unsigned jpeg_quality_word = JPEG_QUALITYSUPERB;

// The log of the kernel the module works for; the base log until one is given.
x::iconnector<x::Log>& handler_log() {
    static x::iconnector<x::Log> log;
    return log;
}

x::Log& failure_log() {
    x::Log* log = handler_log().get();
    return log ? *log : *x::default_instance<x::Log>::get();
}

void log_failure(const x::string& file, const char* reason, const std::string& detail = std::string()) {
    x::Log& log = failure_log();
    log.write("Error: Free Image Support: can not save \"").write(file.c_str()).write("\": ").write(reason);
    if (!detail.empty()) log.write(" (").write(detail.c_str()).write(")");
    log.write("\n");
}

// The largest side a format's files hold, where it is below the design's own.
std::uint32_t largest_side_of(FREE_IMAGE_FORMAT fif) {
    switch (fif) {
        case FIF_JPEG: return 65500;
        case FIF_ICO: return 256;
        default: return largest_side;
    }
}

// Writes dib in format fif to a temporary file beside the target and renames it
// over the target when the library reports success; otherwise the temporary file
// goes and the target is untouched. A file that is replaced keeps its permission
// bits (and owner, where allowed); a symbolic link keeps leading where it led: the
// file it names, resolved once, is the one replaced, and a link that leads nowhere
// is refused.
bool save_replacing(const x::string& file, FREE_IMAGE_FORMAT fif, FIBITMAP* dib) {
    std::string target = file.c_str();
    struct stat old {};
    bool replacing = ::lstat(target.c_str(), &old) == 0;
    if (replacing && S_ISLNK(old.st_mode)) {
        char* resolved = ::realpath(target.c_str(), nullptr);
        if (!resolved || ::stat(resolved, &old) != 0) {
            log_failure(file, "it is a symbolic link that leads to no file", std::strerror(errno));
            std::free(resolved);
            return false;
        }
        target = resolved;
        std::free(resolved);
    }
    replacing = replacing && S_ISREG(old.st_mode);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string name = (slash == std::string::npos ? folder + "/" : folder) + ".oxel-save-XXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd < 0) {
        log_failure(file, "can not write in its folder", std::strerror(errno));
        return false;
    }
    // A new file gets the permissions any file created here would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    // JPEG reads the word as its quality; every other format gets its own defaults.
    const int flags = fif == FIF_JPEG ? static_cast<int>(jpeg_quality_word) : 0;
    library_message.clear();
    if (FreeImage_Save(fif, dib, name.c_str(), flags) != 1) {
        unlink(name.c_str());
        log_failure(file, "the image library could not write it", library_message);
        return false;
    }
    // Once written (a read-only mode would have stopped the library writing it).
    if (replacing) {
        // Owner and group come back only where the process may give them; the mode always.
        const int ignored = ::chown(name.c_str(), old.st_uid, old.st_gid);
        (void)ignored;
        ::chmod(name.c_str(), old.st_mode & 07777);
    }
    if (rename(name.c_str(), target.c_str()) != 0) {
        int error = errno;
        unlink(name.c_str());
        log_failure(file, "can not replace it", std::strerror(error));
        return false;
    }
    return true;
}

// Checks the sides against the format; logs and answers false when they do not fit.
bool sides_fit(const x::string& file, FREE_IMAGE_FORMAT fif, std::uint32_t rows, std::uint32_t columns) {
    const std::uint32_t limit = largest_side_of(fif);
    if (rows == 0 || columns == 0) {
        log_failure(file, "the image is empty");
        return false;
    }
    if (rows > limit || columns > limit) {
        std::string detail = std::to_string(columns) + " x " + std::to_string(rows) + " pixels, at most " +
                             std::to_string(limit) + " per side";
        log_failure(file, "the image is too large for its format", detail);
        return false;
    }
    return true;
}

// The format a name asks for, when the library can write it; logs otherwise.
FREE_IMAGE_FORMAT writable_format(const x::string& file) {
    FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(file.c_str());
    if (fif == FIF_UNKNOWN) {
        log_failure(file, "no image format has this file name's extension");
        return FIF_UNKNOWN;
    }
    if (!FreeImage_FIFSupportsWriting(fif)) {
        log_failure(file, "the image library can not write this format");
        return FIF_UNKNOWN;
    }
    return fif;
}

// Formats whose files hold floats and no 8-bit colour (Radiance HDR, OpenEXR, PFM):
// a render goes into them as floats, never clamped to bytes first.
bool holds_floats(FREE_IMAGE_FORMAT fif) {
    return fif != FIF_UNKNOWN && FreeImage_FIFSupportsExportType(fif, FIT_RGBF) &&
           !FreeImage_FIFSupportsExportBPP(fif, 24);
}

// A 24-bit bitmap in the form the format can store: as it is, with alpha, as a
// palette image, or widened to floats. Null when the format takes none of these.
Bitmap storable(FREE_IMAGE_FORMAT fif, Bitmap dib) {
    if (FreeImage_FIFSupportsExportType(fif, FIT_BITMAP)) {
        if (FreeImage_FIFSupportsExportBPP(fif, 24)) return dib;
        if (FreeImage_FIFSupportsExportBPP(fif, 32)) return Bitmap(FreeImage_ConvertTo32Bits(dib.get()));
        if (FreeImage_FIFSupportsExportBPP(fif, 8)) return Bitmap(FreeImage_ColorQuantize(dib.get(), FIQ_WUQUANT));
    }
    if (FreeImage_FIFSupportsExportType(fif, FIT_RGBF)) return Bitmap(FreeImage_ConvertToRGBF(dib.get()));
    return Bitmap();
}

// The float picture an image stands for, one value per final pixel: samples divided
// by the weight, through the mapping when given, each block of super-samples
// averaged. Unclamped, as floats files and the tone-mapping operators want them.
Bitmap resolved_floats(const x::float_image& image, Oxel::PixelCallback callback, std::uint32_t rows,
                       std::uint32_t columns) {
    Bitmap dib(FreeImage_AllocateT(FIT_RGBF, static_cast<int>(columns), static_cast<int>(rows)));
    if (!dib) return dib;
    const std::uint32_t sx = image.rows() == rows && image.columns() == columns ? 1 : image.supersampling_x;
    const std::uint32_t sy = image.rows() == rows && image.columns() == columns ? 1 : image.supersampling_y;
    const float scale = image.weight != 0.0 ? static_cast<float>(1.0 / image.weight) : 1.0f;
    const float share = 1.0f / static_cast<float>(std::uint64_t(sx) * sy);
    for (std::uint32_t y = 0; y < rows; ++y) {
        // Library scan lines run bottom-up.
        FIRGBF* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(dib.get(), static_cast<int>(rows - 1 - y)));
        for (std::uint32_t x = 0; x < columns; ++x) {
            float r = 0, g = 0, b = 0;
            for (std::uint32_t j = y * sy; j < y * sy + sy; ++j)
                for (std::uint32_t i = x * sx; i < x * sx + sx; ++i) {
                    const x::rgbf& p = image.at(i, j);
                    x::shading_color c(p.r * scale, p.g * scale, p.b * scale);
                    if (callback) c = callback(c);
                    r += c.r, g += c.g, b += c.b;
                }
            line[x] = {r * share, g * share, b * share};
        }
    }
    return dib;
}

// The final sides of an image: reduced by the super-sampling factors when their
// product is 2 or more.
void final_sides(const x::float_image& image, std::uint32_t& rows, std::uint32_t& columns) {
    bool reduced = std::uint64_t(image.supersampling_x) * image.supersampling_y >= 2;
    rows = reduced ? image.rows() / image.supersampling_y : image.rows();
    columns = reduced ? image.columns() / image.supersampling_x : image.columns();
}

}  // namespace

class COxelFreeImage : public Oxel::Module<COxelFreeImage, Oxel::ImageHandler> {
public:
    static constexpr const char* module_name = "Free Image Support";

    enum ToneMapping : int { tone_none = 0, tone_external = 1, tone_drago = 2, tone_reinhard = 3 };

    COxelFreeImage() {
        initialise_library();
        SetName(x::string(module_name));
    }

    // Failures are logged in the log of the kernel the module works for.
    static bool SetModuleKernel(Oxel::Kernel* kernel) {
        if (kernel) handler_log() = kernel->GetLogHandle();
        return true;
    }

    static const Oxel::ParameterTable<COxelFreeImage>& Parameters() {
        using T = COxelFreeImage;
        static const Oxel::ParameterTable<T> table = {
            Oxel::param<T>("Tone Mapping", x::value_type::string, "", &T::get_tone_mapping, &T::set_tone_mapping)
                .with_choices({"None", "External", "Reinhard", "Drago"}),
            Oxel::param<T>(
                "Jpeg Quality", x::value_type::string, "",
                [](T&, x::any& v) {
                    for (std::size_t i = 0; i < 6; ++i)
                        if (quality_words[i] == jpeg_quality_word) return v = x::string(quality_texts[i]), true;
                    return false;
                },
                [](T&, const x::any& v) {
                    if (v.get_type() != x::value_type::string) return false;
                    for (std::size_t i = 0; i < 6; ++i)
                        if (v.get_string() == quality_texts[i]) return jpeg_quality_word = quality_words[i], true;
                    return false;
                })
                .with_choices({"Low", "Medium", "Normal", "High", "Higher", "Perfect"}),
        };
        return table;
    }

    bool CanLoad(const x::string&) override { return true; }
    bool CanSave(const x::string&) override { return true; }
    bool IsHdrFile(const x::string& file) override { return FreeImage_GetFIFFromFilename(file.c_str()) == FIF_HDR; }

    bool LoadBitmapWithAlpha(const x::string& file, x::image<x::rgb8>& colour, x::image<std::uint8_t>& alpha) override {
        return load_bitmap(file, colour, &alpha);
    }
    bool LoadBitmap(const x::string& file, x::image<x::rgb8>& colour) override {
        return load_bitmap(file, colour, nullptr);
    }

    bool LoadHdrImage(const x::string& file, x::image<x::rgbf>& image) override {
        if (!IsHdrFile(file)) return false;
        Bitmap dib = load(FIF_HDR, file);
        if (!dib) return false;
        Bitmap floats(FreeImage_ConvertToRGBF(dib.get()));
        if (!floats) return false;
        const std::uint32_t rows = FreeImage_GetHeight(floats.get()), columns = FreeImage_GetWidth(floats.get());
        if (!image.resize(rows, columns)) return false;
        for (std::uint32_t y = 0; y < rows; ++y) {
            const FIRGBF* line = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(floats.get(), int(rows - 1 - y)));
            for (std::uint32_t x = 0; x < columns; ++x) image.at(x, y) = {line[x].red, line[x].green, line[x].blue};
        }
        return true;
    }

    bool SaveBitmap(const x::string& file, const x::image<x::rgb8>& image) override {
        FREE_IMAGE_FORMAT fif = writable_format(file);
        if (fif == FIF_UNKNOWN || !sides_fit(file, fif, image.rows(), image.columns())) return false;
        if (!image.has_pixels()) return log_failure(file, "the image has no pixels"), false;
        const std::uint32_t rows = image.rows(), columns = image.columns();
        Bitmap dib(FreeImage_Allocate(static_cast<int>(columns), static_cast<int>(rows), 24));
        if (!dib) return log_failure(file, "out of memory"), false;
        for (std::uint32_t y = 0; y < rows; ++y) {
            BYTE* line = FreeImage_GetScanLine(dib.get(), static_cast<int>(rows - 1 - y));
            for (std::uint32_t x = 0; x < columns; ++x, line += 3) {
                const x::rgb8& p = image.at(x, y);
                line[FI_RGBA_RED] = p.r, line[FI_RGBA_GREEN] = p.g, line[FI_RGBA_BLUE] = p.b;
            }
        }
        Bitmap stored = storable(fif, std::move(dib));
        if (!stored) return log_failure(file, "the format can not hold a colour image"), false;
        return save_replacing(file, fif, stored.get());
    }

    bool SaveImage(const x::string& file, const x::float_image& image, Oxel::PixelCallback callback,
                   std::int32_t reduction, bool) override {
        if (IsHdrFile(file) || holds_floats(FreeImage_GetFIFFromFilename(file.c_str())))
            return save_floats(file, image, callback);
        if (mode == tone_drago || mode == tone_reinhard) {
            x::image<x::rgb8> bitmap;
            return tone_map(file, image, bitmap) && SaveBitmap(file, bitmap);
        }
        x::image<x::rgb8> bitmap;
        if (!ConvertToBitmap(image, bitmap, mode == tone_external ? callback : nullptr, reduction)) {
            log_failure(file, "the image holds no picture");
            return false;
        }
        return SaveBitmap(file, bitmap);
    }

    int mode = tone_external;
    float p1 = 0, p2 = 0, p3 = 1, p4 = 0;

private:
    static bool get_tone_mapping(COxelFreeImage& h, x::any& v) {
        switch (h.mode) {
            case tone_none: v = x::string("None"); return true;
            case tone_external: v = x::string("External"); return true;
            case tone_drago: v = x::string("Drago"); return true;
            case tone_reinhard: break;
            default: return false;
        }
        if (h.p1 == 0 && h.p2 == 0 && h.p3 == 1 && h.p4 == 0) {
            v = x::string("Reinhard");
            return true;
        }
        std::string text = "Reinhard";
        for (float p : {h.p1, h.p2, h.p3, h.p4}) {
            char number[32];
            *x::write_float_text(number, p) = '\0';
            text += ' ';
            text += number;
        }
        v = x::string(text.c_str());
        return true;
    }

    static bool set_tone_mapping(COxelFreeImage& h, const x::any& v) {
        if (v.get_type() != x::value_type::string) return false;
        const x::string& text = v.get_string();
        if (text == "None") return h.mode = tone_none, true;
        if (text == "External") return h.mode = tone_external, true;
        const char* s = text.c_str();
        if (std::strncmp(s, "Reinhard", 8) == 0) {
            h.mode = tone_reinhard;
            // Up to four numbers after "Reinhard "; each one missing keeps its value.
            if (std::strlen(s) > 9) {
                const char* p = s + 9;
                const char* end = s + std::strlen(s);
                for (float* target : {&h.p1, &h.p2, &h.p3, &h.p4})
                    if (!x::scan_float(p, end, *target)) break;
            }
            return true;
        }
        if (text == "Drago") return h.mode = tone_drago, true;
        return false;
    }

    // A bitmap costs what its file holds: the sides and pixel count the header claims
    // are weighed against the design's limits and the file's length before any
    // pixel is allocated, where the library gives the header alone or this file
    // reads it. A refusal names the file in the log.
    static Bitmap load(FREE_IMAGE_FORMAT fif, const x::string& file) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Bitmap();
        if (st.st_size == 0) return refuse(file, "the file is empty"), Bitmap();
        Claim claim;
        bool known = false;
        if (FreeImage_FIFSupportsNoPixels(fif)) {
            Bitmap header(FreeImage_Load(fif, file.c_str(), FIF_LOAD_NOPIXELS));
            if (!header) return refuse(file, "the image library can not read it"), Bitmap();
            claim.width = FreeImage_GetWidth(header.get());
            claim.height = FreeImage_GetHeight(header.get());
            known = true;
        }
        if (!read_claim(fif, file.c_str(), claim)) return refuse(file, "its header is damaged"), Bitmap();
        known = known || claim.width || claim.height;
        if (known && !claim_fits(file, claim, std::uint64_t(st.st_size))) return Bitmap();
        Bitmap dib(FreeImage_Load(fif, file.c_str(), 0));
        if (!dib || !FreeImage_HasPixels(dib.get())) return refuse(file, "the image library can not read it"), Bitmap();
        claim.width = FreeImage_GetWidth(dib.get()), claim.height = FreeImage_GetHeight(dib.get());
        claim.least_bytes = 0;
        if (!claim_fits(file, claim, std::uint64_t(st.st_size))) return Bitmap();
        return dib;
    }

    static void refuse(const x::string& file, const char* reason, const std::string& detail = std::string()) {
        // A scene's textures that share the file ask for it one after another: the
        // same refusal of the same file is told once.
        static std::mutex lock;
        static std::string last;
        static std::chrono::steady_clock::time_point when;
        const std::string said = std::string(file.c_str()) + '\n' + reason + '\n' + detail;
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> hold(lock);
            if (said == last && now - when < std::chrono::seconds(5)) return;
            last = said;
            when = now;
        }
        x::Log& log = failure_log();
        log.write("Error: Free Image Support: can not read \"").write(file.c_str()).write("\": ").write(reason);
        if (!detail.empty()) log.write(" (").write(detail.c_str()).write(")");
        log.write("\n");
    }

    static bool claim_fits(const x::string& file, const Claim& c, std::uint64_t bytes) {
        const std::string sides = std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels";
        if (c.width == 0 || c.height == 0) return refuse(file, "the image is empty", sides), false;
        if (c.width > largest_side || c.height > largest_side)
            return refuse(file, "the image is too large", sides + ", at most 65535 a side"), false;
        if (c.width * c.height > largest_pixel_count)
            return refuse(file, "the image is too large", sides + ", at most 268435456 pixels"), false;
        if (bytes < c.least_bytes)
            return refuse(file, "the file is shorter than its pixels",
                          sides + " in " + std::to_string(bytes) + " bytes"),
                   false;
        return true;
    }

    static bool load_bitmap(const x::string& file, x::image<x::rgb8>& colour, x::image<std::uint8_t>* alpha) {
        FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(file.c_str());
        if (fif == FIF_UNKNOWN) return false;
        Bitmap dib = load(fif, file);
        if (!dib) return false;
        const bool grey = FreeImage_GetImageType(dib.get()) == FIT_BITMAP && FreeImage_GetBPP(dib.get()) == 8 &&
                          FreeImage_GetColorType(dib.get()) == FIC_MINISBLACK;
        if (!grey) {
            // Every other source is read as 24- or 32-bit colour: palettes, 1 and
            // 4 bits, 16 bits per channel and floats are converted first.
            const bool wide = FreeImage_GetImageType(dib.get()) != FIT_BITMAP;
            if (wide) {
                Bitmap standard(FreeImage_ConvertToStandardType(dib.get(), TRUE));
                if (!standard) standard.reset(FreeImage_ConvertTo24Bits(dib.get()));
                if (!standard) return false;
                dib = std::move(standard);
            }
            const unsigned bpp = FreeImage_GetBPP(dib.get());
            if (bpp != 24 && !(bpp == 32 && FreeImage_GetColorType(dib.get()) == FIC_RGBALPHA)) {
                Bitmap converted(FreeImage_IsTransparent(dib.get()) ? FreeImage_ConvertTo32Bits(dib.get())
                                                                    : FreeImage_ConvertTo24Bits(dib.get()));
                if (!converted) return false;
                dib = std::move(converted);
            }
        }
        const std::uint32_t rows = FreeImage_GetHeight(dib.get()), columns = FreeImage_GetWidth(dib.get());
        const bool with_alpha = !grey && FreeImage_GetBPP(dib.get()) == 32;
        // Nothing is written unless both destinations take the file's size.
        if ((colour.is_borrowed() && (colour.rows() != rows || colour.columns() != columns)) ||
            (alpha && with_alpha && alpha->is_borrowed() && (alpha->rows() != rows || alpha->columns() != columns)))
            return false;
        colour.resize(rows, columns);
        if (alpha) {
            if (with_alpha)
                alpha->resize(rows, columns);
            else
                alpha->clear();
        }
        const unsigned step = grey ? 1 : FreeImage_GetBPP(dib.get()) / 8;
        for (std::uint32_t y = 0; y < rows; ++y) {
            const BYTE* line = FreeImage_GetScanLine(dib.get(), static_cast<int>(rows - 1 - y));
            for (std::uint32_t x = 0; x < columns; ++x, line += step) {
                if (grey) {
                    colour.at(x, y) = {line[0], line[0], line[0]};
                    continue;
                }
                colour.at(x, y) = {line[FI_RGBA_RED], line[FI_RGBA_GREEN], line[FI_RGBA_BLUE]};
                if (alpha && with_alpha) alpha->at(x, y) = line[FI_RGBA_ALPHA];
            }
        }
        return true;
    }

    static bool save_floats(const x::string& file, const x::float_image& image, Oxel::PixelCallback callback) {
        FREE_IMAGE_FORMAT fif = writable_format(file);
        if (fif == FIF_UNKNOWN) return false;
        if (!image.picture || !image.has_pixels()) return log_failure(file, "the image holds no picture"), false;
        std::uint32_t rows, columns;
        final_sides(image, rows, columns);
        if (!sides_fit(file, fif, rows, columns)) return false;
        Bitmap dib = resolved_floats(image, callback, rows, columns);
        if (!dib) return log_failure(file, "out of memory"), false;
        return save_replacing(file, fif, dib.get());
    }

    // Drago 2003 or Reinhard 2005 on the resolved picture, into an 8-bit image.
    bool tone_map(const x::string& file, const x::float_image& image, x::image<x::rgb8>& bitmap) const {
        if (!image.picture || !image.has_pixels()) return log_failure(file, "the image holds no picture"), false;
        std::uint32_t rows, columns;
        final_sides(image, rows, columns);
        FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(file.c_str());
        if (!sides_fit(file, fif == FIF_UNKNOWN ? FIF_BMP : fif, rows, columns)) return false;
        Bitmap floats = resolved_floats(image, nullptr, rows, columns);
        if (!floats) return log_failure(file, "out of memory"), false;
        Bitmap mapped;
        if (mode == tone_drago) {
            // Both numbers 0 stand for the operator's own defaults.
            mapped.reset(p1 == 0 && p2 == 0 ? FreeImage_TmoDrago03(floats.get(), 2.2, 0)
                                            : FreeImage_TmoDrago03(floats.get(), p1, p2));
        } else {
            mapped.reset(FreeImage_TmoReinhard05Ex(floats.get(), p1, p2, p3, p4));
        }
        if (!mapped) return log_failure(file, "tone mapping failed"), false;
        Bitmap colour(FreeImage_GetBPP(mapped.get()) == 24 ? mapped.release() : FreeImage_ConvertTo24Bits(mapped.get()));
        if (!colour) return log_failure(file, "tone mapping failed"), false;
        bitmap.resize(rows, columns);
        for (std::uint32_t y = 0; y < rows; ++y) {
            const BYTE* line = FreeImage_GetScanLine(colour.get(), static_cast<int>(rows - 1 - y));
            for (std::uint32_t x = 0; x < columns; ++x, line += 3)
                bitmap.at(x, y) = {line[FI_RGBA_RED], line[FI_RGBA_GREEN], line[FI_RGBA_BLUE]};
        }
        return true;
    }
};

OXEL_MODULE(COxelFreeImage)

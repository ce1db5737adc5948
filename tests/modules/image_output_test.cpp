// Image output: the FreeImage image handler ("Free Image Support") and the
// "Simple Tone Mapping" filter, created by name through the registry. Files are
// checked by reading them back through the image library itself.
#include "core/image/image.h"
#include "core/kinds/render/filter.h"
#include "core/kinds/io/image_handler.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "bitmap_fixtures.h"
#include "scratch_folder.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Oxel::Handle;

// Gathers whatever is logged into one string, so that a test can search it for a message, count
// its newlines or check that it stayed empty. Returning itself lets a caller chain writes.
struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
};

// A kernel over the built-in modules; the handler logs into its log.
struct Engine {
    // Members are initialised in the order they are declared, not in the order written here: text
    // must exist before log takes it over, and the kernel comes last because it is built from the
    // linker and the log. Destruction runs the other way, so the kernel goes while both are still
    // there.
    Engine()
        : linker(x::iconnector<Oxel::Linker>::owning(new Oxel::Linker)),
          text(new TextLog),
          log(x::iconnector<x::Log>::owning(text)),
          kernel(linker, log) {
        Oxel::RegisterBuiltinModules(*linker, *log);
        linker->SetKernel(&kernel);
        // Drops whatever registration wrote. Tests that expect an empty log, or their message at
        // position 0, depend on starting from here.
        text->text.clear();
    }
    // Looks the module up by name and kind. A negative index means no such module and gives an
    // empty handle, which handler_of and filter_of turn into a null pointer; otherwise the handle
    // owns the new object.
    Handle make(const char* name, int type) {
        int i = linker->FindModule(x::string(name), type);
        return i < 0 ? Handle() : Handle::owning(linker->NewObject(i));
    }
    x::iconnector<Oxel::Linker> linker;
    // Borrowed: log owns this object, so the pointer lasts as long as the Engine and must not be
    // deleted. It stays declared above log, whose initialiser uses it.
    TextLog* text;
    x::iconnector<x::Log> log;
    Oxel::Kernel kernel;
};

// A scratch directory that lives as long as the object; the destructor removes it with its
// contents. The path stands in single quotes on the shell's command line, so it must not contain a
// single quote itself.
struct Folder {
    Folder() : path(new_scratch_folder("oxel-images")) {}
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const char* name) const { return path + "/" + name; }
    // Lists hidden names too, since just "." and ".." are skipped; that is how leftover temporary
    // files show up. The order is whatever readdir gives, so comparing with a fixed list suits
    // folders of one entry. A folder that cannot be opened yields an empty list.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string path;
};

// Reads the file without newline translation, so sizes and offsets are exact. A file that cannot
// be opened gives an empty string, which the callers' comparisons then report.
std::string bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A float render of rows x columns samples, value f(x, y) in every channel scaled
// by (1, 0.5, 0.25).
template <class F>
x::float_image render(std::uint32_t rows, std::uint32_t columns, F f) {
    x::float_image image;
    // resize takes rows before columns, while at takes x before y: render(3, 4, f) is four samples
    // wide and three high.
    image.resize(rows, columns);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x) {
            float v = f(x, y);
            // Unequal channels make a swap visible: v = 0.4 is stored as (0.4, 0.2, 0.1).
            image.at(x, y) = {v, 0.5f * v, 0.25f * v};
        }
    image.picture = true;
    return image;
}

// Serves as the caller's mapping. Its effect is easy to tell apart in a saved file: 0.4 becomes
// byte 51 where it was applied and 102 where it was not.
x::shading_color halve(const x::shading_color& c) { return x::shading_color(c.r / 2, c.g / 2, c.b / 2); }
// Copies red over the other channels, which undoes the 0.5 and 0.25 scaling of render and leaves a
// picture without colour.
x::shading_color grey(const x::shading_color& c) { return x::shading_color(c.r, c.r, c.r); }

// The cast gives null both for an empty handle and for an object of another kind. Tests that
// dereference the result at once rely on the module being registered.
Oxel::ImageHandler* handler_of(const Handle& h) { return dynamic_cast<Oxel::ImageHandler*>(h.get()); }
Oxel::Filter* filter_of(const Handle& h) { return dynamic_cast<Oxel::Filter*>(h.get()); }

// A failing read returns a marker text instead of stopping, so the caller's comparison prints it
// as the mismatch.
std::string text_of(Oxel::Object& o, const char* name) {
    x::any v;
    if (!o.GetParameter(x::string(name), v, nullptr)) return "<fails>";
    return v.get_string().c_str();
}
// Uses EXPECT_TRUE because the ASSERT macros of GoogleTest need a function that returns void.
// After a failure it goes on and returns what the untouched value holds.
float real_of(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    return v.get_real();
}
// Returns whether the object accepted the value; a refusal is an expected result in several tests,
// so nothing is asserted here.
bool set(Oxel::Object& o, const char* name, const x::any& v) { return o.SetParameter(x::string(name), v, nullptr); }

TEST(ImageHandlerModule, RegisteredByNameAfterTheFilter) {
    Engine e;
    EXPECT_EQ(e.linker->GetModuleNames(Oxel::type_image_handler).size(), 1u);
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    ASSERT_NE(handler_of(h), nullptr);
    EXPECT_EQ(h->GetName(), "Free Image Support");
    EXPECT_EQ(h->GetModuleVersion(), "1.02");
    Handle f = e.make("Simple Tone Mapping", Oxel::type_filter);
    ASSERT_NE(filter_of(f), nullptr);
    EXPECT_EQ(f->GetName(), "Simple Tone Mapping");
    // Compares the indices of the two modules, which pins the filter ahead of the handler. Both
    // modules were created above, so neither index is the negative "not found".
    EXPECT_LT(e.linker->FindModule(x::string("Simple Tone Mapping"), Oxel::type_filter),
              e.linker->FindModule(x::string("Free Image Support"), Oxel::type_image_handler));
}

// 8-bit names are tone-mapped and clamped to bytes; the names of float formats keep
// the picture's linear floats (the caller's mapping, a display curve, stays out of
// them whatever the mode); an unknown name writes nothing.
TEST(ImageHandlerModule, EachNameGetsItsConversion) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::ImageHandler& handler = *handler_of(h);
    // With "None" a byte file shows the plain conversion, so the halve passed to SaveImage below
    // must leave no trace in it.
    ASSERT_TRUE(set(handler, "Tone Mapping", x::any("None")));
    Folder folder;
    // The first column lies beyond the display range and the rest within it: 3.0 tells clamping
    // from keeping, 0.4 tells mapped from unmapped. Rows are alike, so this test does not depend
    // on row order.
    x::float_image image = render(3, 4, [](std::uint32_t x, std::uint32_t) { return x == 0 ? 3.0f : 0.4f; });
    struct Case {
        const char* name;
        FREE_IMAGE_TYPE type;
        unsigned bpp;
    } cases[] = {{"a.png", FIT_BITMAP, 24}, {"a.jpg", FIT_BITMAP, 24}, {"a.bmp", FIT_BITMAP, 24},
                 {"a.tif", FIT_BITMAP, 24}, {"a.hdr", FIT_RGBF, 96},  {"b.HDR", FIT_RGBF, 96},
                 // Every format that holds floats takes them as floats, not clamped bytes.
                 {"a.exr", FIT_RGBF, 96},   {"a.pfm", FIT_RGBF, 96}};
    for (const Case& c : cases) {
        std::string file = folder / c.name;
        ASSERT_TRUE(handler.SaveImage(x::string(file.c_str()), image, halve, 0, true)) << c.name;
        // The format comes from the file's signature, not from its name, so content that does not
        // match the extension is noticed in the type and depth checks.
        FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(file.c_str(), 0);
        FIBITMAP* dib = FreeImage_Load(fif, file.c_str(), 0);
        ASSERT_NE(dib, nullptr) << c.name;
        EXPECT_EQ(FreeImage_GetImageType(dib), c.type) << c.name;
        EXPECT_EQ(FreeImage_GetBPP(dib), c.bpp) << c.name;
        EXPECT_EQ(FreeImage_GetWidth(dib), 4u);
        EXPECT_EQ(FreeImage_GetHeight(dib), 3u);
        if (c.type == FIT_RGBF) {
            // Floats beyond 1 survive, unmapped.
            const FIRGBF* line = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(dib, 0));
            // The tolerances follow the shared-exponent bytes of the HDR format. Near 3.0 one
            // mantissa step is 4/256, about 0.016; near 0.4 it is 0.5/256, about 0.002. Both
            // limits leave room for two steps.
            EXPECT_NEAR(line[0].red, 3.0f, 0.04f) << c.name;
            EXPECT_NEAR(line[1].red, 0.4f, 0.004f) << c.name;
        } else if (fif != FIF_JPEG) {
            // Mode None: no mapping, the bright sample clamps to 255.
            RGBQUAD q;
            ASSERT_TRUE(FreeImage_GetPixelColor(dib, 0, 0, &q));
            EXPECT_EQ(q.rgbRed, 255);
            ASSERT_TRUE(FreeImage_GetPixelColor(dib, 1, 0, &q));
            // 0.4 * 255 = 102. This pixel is the one that proves halve was left out: 3.0 halved is
            // 1.5 and would still clamp to 255, while 0.4 halved would give 51.
            EXPECT_EQ(q.rgbRed, 102);
        }
        FreeImage_Unload(dib);
    }
    EXPECT_TRUE(handler.IsHdrFile(x::string("x.HDR")));
    EXPECT_FALSE(handler.IsHdrFile(x::string("x.xyz")));
    // CanSave says yes to a name that SaveImage refuses just below, so a true answer is no promise
    // that a file will be written.
    EXPECT_TRUE(handler.CanSave(x::string("x.xyz")));
    // Counting entries before and after catches an empty or temporary file that a refused save
    // might leave.
    std::size_t before = folder.entries().size();
    EXPECT_FALSE(handler.SaveImage(x::string((folder / "a.xyz").c_str()), image, nullptr, 0, true));
    EXPECT_EQ(folder.entries().size(), before);
    EXPECT_NE(e.text->text.find("Error: "), std::string::npos);
    x::image<x::rgb8> colour;
    EXPECT_FALSE(handler.LoadBitmap(x::string((folder / "a.xyz").c_str()), colour));
}

// Picture, name and mapping stay the same for both modes, so the mode alone can explain a
// different byte. The second save also replaces the file of the first.
TEST(ImageHandlerModule, ExternalModeAppliesTheMappingToBitmaps) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    x::float_image image = render(2, 2, [](std::uint32_t, std::uint32_t) { return 0.8f; });
    x::string file((folder / "m.png").c_str());
    for (const char* mode : {"External", "None"}) {
        ASSERT_TRUE(set(*h, "Tone Mapping", x::any(mode)));
        ASSERT_TRUE(handler_of(h)->SaveImage(file, image, halve, 0, true));
        x::image<x::rgb8> back;
        ASSERT_TRUE(handler_of(h)->LoadBitmap(file, back));
        // With the mapping, 0.8 / 2 * 255 = 102; without it, 0.8 * 255 = 204.
        EXPECT_EQ(back.at(0, 0).r, std::string(mode) == "External" ? 102 : 204) << mode;
    }
}

TEST(ImageHandlerModule, PngRoundTripKeepsEveryPixelAndRow) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    x::image<x::rgb8> image;
    // Five rows of seven pixels: unequal sides reveal swapped dimensions. Seven 3-byte pixels take
    // 21 bytes, which FreeImage pads to 24 in its bitmaps, so a copy that ignored the row pitch
    // would shift the later rows.
    image.resize(5, 7);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 7; ++x) {
            // A fixed seed gives the same pixels on each run. The arithmetic is unsigned and wraps
            // modulo 2^32, which the language defines.
            seed = seed * 1664525u + 1013904223u;
            image.at(x, y) = {std::uint8_t(seed >> 24), std::uint8_t(seed >> 16), std::uint8_t(seed >> 8)};
        }
    x::string file((folder / "r.png").c_str());
    ASSERT_TRUE(handler_of(h)->SaveBitmap(file, image));
    x::image<x::rgb8> back;
    x::image<std::uint8_t> alpha;
    // Given a size beforehand, so that the check at the end can tell an emptied image from one
    // that was not touched.
    alpha.resize(2, 2);
    ASSERT_TRUE(handler_of(h)->LoadBitmapWithAlpha(file, back, alpha));
    ASSERT_EQ(back.rows(), 5u);
    ASSERT_EQ(back.columns(), 7u);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 7; ++x) {
            EXPECT_EQ(back.at(x, y).r, image.at(x, y).r);
            EXPECT_EQ(back.at(x, y).g, image.at(x, y).g);
            EXPECT_EQ(back.at(x, y).b, image.at(x, y).b);
        }
    EXPECT_FALSE(alpha.has_pixels());  // an RGB file has no alpha: emptied
}

// The HDR file stands for the picture: sums divided by the weight and each block
// of super-samples averaged, within the format's 8-bit mantissas.
TEST(ImageHandlerModule, HdrRoundTripGivesTheResolvedFloatsBack) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    // The square of y makes the samples of a block uneven, so picking one sample in place of the
    // mean gives a clearly different value.
    auto value = [](std::uint32_t x, std::uint32_t y) { return 0.01f + 0.37f * float(x) + 2.9f * float(y * y); };
    struct Case {
        double weight;
        std::uint32_t ss;
    } cases[] = {{1.0, 1}, {4.0, 1}, {2.0, 2}};
    for (const Case& c : cases) {
        // The render is larger by the super-sampling factor on both axes, so the file that comes
        // back has 4 x 6 pixels in each case.
        x::float_image image = render(4 * c.ss, 6 * c.ss, value);
        image.weight = c.weight;
        image.supersampling_x = image.supersampling_y = c.ss;
        x::string file((folder / "f.hdr").c_str());
        ASSERT_TRUE(handler_of(h)->SaveImage(file, image, nullptr, 0, true));
        x::image<x::rgbf> back;
        ASSERT_TRUE(handler_of(h)->LoadHdrImage(file, back));
        ASSERT_EQ(back.rows(), 4u);
        ASSERT_EQ(back.columns(), 6u);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 6; ++x) {
                double sum = 0;
                for (std::uint32_t j = 0; j < c.ss; ++j)
                    for (std::uint32_t i = 0; i < c.ss; ++i) sum += value(x * c.ss + i, y * c.ss + j);
                // For weight 2 and 2 x 2 samples, pixel (0, 0) covers 0.01, 0.38, 2.91 and 3.28:
                // their sum 6.58 divided by 4 is 1.645, and divided by the weight 0.8225.
                double want = sum / (c.ss * c.ss) / c.weight;
                EXPECT_NEAR(back.at(x, y).r, want, want / 64) << x << "," << y << " ss " << c.ss;
                // Blue is a quarter of red but is stored with the same exponent, which the largest
                // channel sets. Its error is therefore as large as red's in absolute terms, so it
                // gets red's tolerance and not a quarter of it.
                EXPECT_NEAR(back.at(x, y).b, want / 4, want / 64);
            }
    }
}

// A PFM file holds its bottom row first, in both directions: the floats written
// follow the format's order, a file made by its rule loads upright, and a picture
// written and read back keeps its rows.
TEST(ImageHandlerModule, PfmRowsRunFromTheBottomUp) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    const std::uint32_t rows = 3, columns = 2;
    // The six values run from 0.1 to 0.75 and differ from one another, so a misplaced row or
    // column shows. They stay below 1, so nothing clamps when the file is loaded as bytes.
    auto value = [](std::uint32_t x, std::uint32_t y) { return 0.1f + 0.3f * float(y) + 0.05f * float(x); };
    x::float_image image = render(rows, columns, value);
    const std::string written = folder / "w.pfm";
    ASSERT_TRUE(handler_of(h)->SaveImage(x::string(written.c_str()), image, halve, 0, true));
    // "PF" marks a colour file, followed by the width, the height and a scale whose minus sign
    // says that the floats are little-endian.
    const std::string header = "PF\n2 3\n-1.000000\n";
    const std::string bytes = bytes_of(written);
    // Seventeen header bytes and 3 * 2 pixels of three 4-byte floats make 17 + 72 = 89 bytes.
    ASSERT_EQ(bytes.size(), header.size() + rows * columns * 12);
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    for (std::uint32_t k = 0; k < rows; ++k)  // file row k is the image's row rows - 1 - k
        for (std::uint32_t x = 0; x < columns; ++x) {
            float rgb[3];
            // Copied rather than cast, because the floats begin at byte 17 and are not aligned.
            std::memcpy(rgb, bytes.data() + header.size() + (k * columns + x) * 12, sizeof rgb);
            // Exact equality is right here: PFM stores the floats unrounded. File row 0 holds
            // image row 2, so its first red value is 0.7. A mapping by halve would give 0.35.
            EXPECT_EQ(rgb[0], value(x, rows - 1 - k)) << "file row " << k;
            EXPECT_EQ(rgb[2], 0.25f * value(x, rows - 1 - k)) << "file row " << k;
        }
    // Both the file written here and one made by the format's rule load upright.
    std::string made = header;
    for (std::uint32_t k = 0; k < rows; ++k)
        for (std::uint32_t x = 0; x < columns; ++x) {
            // The bytes go in as the machine holds them, while the header announces little-endian
            // floats, so this hand-made file presumes a little-endian machine.
            const float v = value(x, rows - 1 - k), rgb[3] = {v, v, v};
            made.append(reinterpret_cast<const char*>(rgb), sizeof rgb);
        }
    const std::string by_rule = folder / "m.pfm";
    std::ofstream(by_rule, std::ios::binary) << made;
    for (const std::string& file : {written, by_rule}) {
        x::image<x::rgb8> back;
        ASSERT_TRUE(handler_of(h)->LoadBitmap(x::string(file.c_str()), back)) << file;
        ASSERT_EQ(back.rows(), rows);
        ASSERT_EQ(back.columns(), columns);
        // Rows are compared in upright order. The expected byte is the linear value rounded to
        // nearest: row 1 begins with 0.4, which gives 102.
        for (std::uint32_t y = 0; y < rows; ++y)
            for (std::uint32_t x = 0; x < columns; ++x)
                EXPECT_EQ(back.at(x, y).r, std::uint8_t(value(x, y) * 255 + 0.5f)) << file << " row " << y;
    }
}

TEST(ImageHandlerModule, ToneMappingTextsReadBack) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::Object& o = *h;
    EXPECT_EQ(text_of(o, "Tone Mapping"), "External");
    EXPECT_EQ(text_of(o, "Jpeg Quality"), "Higher");
    // The cases run in order on one object, so a refused text must read back as the last accepted
    // one. Names match exactly: a lower-case letter or a trailing space is refused. A bare
    // "Reinhard" reads back bare, but with one number given all four are listed, as "Reinhard 2"
    // becomes "Reinhard 2 0.3 1 0".
    struct Case {
        const char* set;
        bool accepted;
        const char* reads;
    } cases[] = {
        {"Reinhard", true, "Reinhard"},
        {"Reinhard 0.5 0.3 1 0", true, "Reinhard 0.5 0.3 1 0"},
        {"Drago", true, "Drago"},
        {"Reinhard 2", true, "Reinhard 2 0.3 1 0"},
        {"reinhard", false, "Reinhard 2 0.3 1 0"},
        {"External ", false, "Reinhard 2 0.3 1 0"},
        {"None", true, "None"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(o, "Tone Mapping", x::any(c.set)), c.accepted) << c.set;
        EXPECT_EQ(text_of(o, "Tone Mapping"), c.reads) << c.set;
    }
    // A number is refused as a mode, and the refusal leaves the current one in place.
    EXPECT_FALSE(set(o, "Tone Mapping", x::any(3)));
    EXPECT_EQ(text_of(o, "Tone Mapping"), "None");
    Oxel::StringList names = o.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Tone Mapping");
    EXPECT_EQ(names[1], "Jpeg Quality");
}

// The quality belongs to the handlers together: a value set through a is read through b. It
// therefore outlives this test's objects, which is why the last line puts back "Higher", the value
// that ToneMappingTextsReadBack expects from a new handler.
TEST(ImageHandlerModule, JpegQualityIsSharedAndGoesOnlyToJpeg) {
    Engine e;
    Handle a = e.make("Free Image Support", Oxel::type_image_handler);
    Handle b = e.make("Free Image Support", Oxel::type_image_handler);
    for (const char* q : {"Low", "Perfect", "Normal"}) {
        ASSERT_TRUE(set(*a, "Jpeg Quality", x::any(q)));
        EXPECT_EQ(text_of(*b, "Jpeg Quality"), q);
    }
    EXPECT_FALSE(set(*a, "Jpeg Quality", x::any("Best")));
    EXPECT_EQ(text_of(*b, "Jpeg Quality"), "Normal");
    // "Normal" is 512, which PNG would read as "interlaced": the PNG must not be.
    Folder folder;
    x::float_image image = render(8, 8, [](std::uint32_t x, std::uint32_t y) { return 0.1f * float(x ^ y); });
    std::string png = folder / "q.png";
    ASSERT_TRUE(handler_of(a)->SaveImage(x::string(png.c_str()), image, nullptr, 0, true));
    std::string bytes = bytes_of(png);
    // The signature takes 8 bytes, the length and type of the first chunk another 8, and its data
    // 13. The interlace method is the last of these, at offset 28, so the file must reach past it.
    ASSERT_GT(bytes.size(), 29u);
    EXPECT_EQ(bytes[28], 0) << "interlace method of the PNG header";
    // "Perfect" writes a JPEG more faithful than "Low" (a grey ramp, so that the
    // subsampled colour planes lose nothing).
    auto ramp = [](std::uint32_t x, std::uint32_t y) { return 0.05f * float(x + y); };
    image = render(8, 8, ramp);
    std::size_t size = 0;
    // Saves at the given quality, loads the file again and sums the absolute differences of red
    // from the ideal bytes. It also leaves the file's length in size as a side effect.
    auto error_at = [&](const char* quality) {
        set(*a, "Jpeg Quality", x::any(quality));
        std::string jpg = folder / "q.jpg";
        // A new handler starts in the "External" mode, so grey is applied and removes the colour
        // that render put in.
        EXPECT_TRUE(handler_of(a)->SaveImage(x::string(jpg.c_str()), image, grey, 0, true));
        x::image<x::rgb8> back;
        EXPECT_TRUE(handler_of(a)->LoadBitmap(x::string(jpg.c_str()), back));
        size = bytes_of(jpg).size();
        double error = 0;
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; ++x)
                error += std::abs(int(back.at(x, y).r) - int(std::floor(255 * ramp(x, y) + 0.5f)));
        return error;
    };
    double low = error_at("Low");
    // size is overwritten by the next call of error_at, so the length at "Low" has to be copied
    // first.
    std::size_t low_size = size;
    double perfect = error_at("Perfect");
    EXPECT_LT(perfect, low);
    EXPECT_GT(size, low_size);
    set(*a, "Jpeg Quality", x::any("Higher"));
}

// The operators work on the resolved picture: the same picture stored with weight
// 4 and 2 x 2 super-sampling maps to the same bytes as the plain one.
TEST(ImageHandlerModule, DragoAndReinhardHonourWeightAndSuperSampling) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    auto value = [](std::uint32_t x, std::uint32_t y) { return 0.05f + 0.8f * float(x) + 0.3f * float(y); };
    x::float_image plain = render(4, 5, value);
    // Each plain sample fills a 2 x 2 block at four times its value. The first one, 0.05, is
    // stored as four samples of 0.2; their mean 0.2 divided by the weight 4 is 0.05 again.
    x::float_image stored = render(8, 10, [&](std::uint32_t x, std::uint32_t y) { return 4 * value(x / 2, y / 2); });
    stored.weight = 4;
    stored.supersampling_x = stored.supersampling_y = 2;
    for (const char* mode : {"Drago", "Reinhard 0.5 0.3 1 0"}) {
        ASSERT_TRUE(set(*h, "Tone Mapping", x::any(mode)));
        x::string a((folder / "plain.png").c_str()), b((folder / "stored.png").c_str());
        ASSERT_TRUE(handler_of(h)->SaveImage(a, plain, nullptr, 0, true)) << mode;
        ASSERT_TRUE(handler_of(h)->SaveImage(b, stored, nullptr, 0, true)) << mode;
        x::image<x::rgb8> pa, pb;
        ASSERT_TRUE(handler_of(h)->LoadBitmap(a, pa));
        ASSERT_TRUE(handler_of(h)->LoadBitmap(b, pb));
        ASSERT_EQ(pb.rows(), 4u);
        ASSERT_EQ(pb.columns(), 5u);
        int brightest = 0;
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 5; ++x) {
                // The two pictures reach the operator by different float arithmetic, so a byte may
                // round the other way by one.
                EXPECT_NEAR(pa.at(x, y).r, pb.at(x, y).r, 1) << mode;
                brightest = std::max(brightest, int(pa.at(x, y).r));
            }
        EXPECT_GT(brightest, 100) << mode;  // a picture, not black
        // Pixel (4, 3) holds the largest value, 4.15, and (0, 0) the smallest, 0.05. Whatever
        // curve the operator uses must not reverse them.
        EXPECT_GE(pa.at(4, 3).r, pa.at(0, 0).r) << mode;
    }
}

TEST(ImageHandlerModule, SizesBeyondTheFormatAreRefused) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    x::image<x::rgb8> wide;
    // One past the largest 16-bit number. A single row keeps the picture below 200 kB, so it is
    // the side that is refused and not the memory.
    wide.resize(1, 65536);
    x::image<x::rgb8> jpeg_wide;
    // One column more than the 65500 that libjpeg accepts, although the JPEG header itself could
    // express up to 65535.
    jpeg_wide.resize(1, 65501);
    EXPECT_FALSE(handler_of(h)->SaveBitmap(x::string((folder / "w.png").c_str()), wide));
    EXPECT_FALSE(handler_of(h)->SaveBitmap(x::string((folder / "w.jpg").c_str()), jpeg_wide));
    // Both saves must be turned down before a file is created, a temporary one included.
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_NE(e.text->text.find("Error: "), std::string::npos);
    EXPECT_NE(e.text->text.find("too large"), std::string::npos);
}

// Pseudo-random pixels from a fixed seed: calls with the same size give the same picture. The
// three channels come from different bits of the generator, so they differ from each other.
x::image<x::rgb8> noise(std::uint32_t rows, std::uint32_t columns) {
    x::image<x::rgb8> image;
    image.resize(rows, columns);
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.at(x, y) = {std::uint8_t(seed >> 24), std::uint8_t(seed >> 13), std::uint8_t(seed >> 5)};
        }
    return image;
}

// Tests run as root, which writes through any mode bits: a folder that is really
// unwritable is one under a regular file.
TEST(ImageHandlerModule, SaveIntoAnUnwritableFolderFailsWithAReason) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    std::string plain = folder / "plain";
    std::ofstream(plain) << "not a folder";
    // The path treats a regular file as a folder, which the system refuses with ENOTDIR for root
    // as well.
    std::string file = plain + "/out.png";
    EXPECT_FALSE(handler_of(h)->SaveBitmap(x::string(file.c_str()), noise(4, 4)));
    EXPECT_NE(e.text->text.find("Error: "), std::string::npos);
    EXPECT_NE(e.text->text.find(file), std::string::npos);
    // The system's own reason must reach the log, next to the full name of the file checked above.
    EXPECT_NE(e.text->text.find("Not a directory"), std::string::npos);
    EXPECT_EQ(bytes_of(plain), "not a folder");
    // Where mode bits do hold (not root), a read-only folder fails the same way.
    if (geteuid() != 0) {
        std::string locked = folder / "locked";
        ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
        std::string old = locked + "/old.png";
        std::ofstream(old) << "old picture";
        // The old picture keeps its own write permission; what the folder now forbids is creating
        // or renaming an entry. The save must fail there and not fall back to overwriting the old
        // file in place.
        chmod(locked.c_str(), 0555);
        EXPECT_FALSE(handler_of(h)->SaveBitmap(x::string(old.c_str()), noise(4, 4)));
        EXPECT_EQ(bytes_of(old), "old picture");
        // Restores write permission so that the destructor of Folder can delete what is inside.
        chmod(locked.c_str(), 0755);
    }
}

// A write that fails half-way (the file-size limit here, as a full disk would)
// leaves the existing file as it was and no temporary file behind.
TEST(ImageHandlerModule, FailedWriteLeavesTheExistingFileIntact) {
    Folder folder;
    std::string file = folder / "picture.bmp";
    std::ofstream(file) << "the picture of yesterday";
    // The size limit holds for a whole process, so it is set in a child; the test program goes on
    // without it and judges the result by the exit status and the folder.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Engine e;
        Handle h = e.make("Free Image Support", Oxel::type_image_handler);
        // By default this signal ends the process when the limit is reached. Ignored, it lets the
        // write call fail with an error, which is the path to be tested.
        signal(SIGXFSZ, SIG_IGN);
        // The bitmap needs 12,342 bytes, so at 4096 the write starts well and fails part of the
        // way through.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool saved = handler_of(h)->SaveBitmap(x::string(file.c_str()), noise(64, 64));
        bool logged = e.text->text.find("Error: ") != std::string::npos;
        // _exit skips destructors. Returning normally would run the child's copy of Folder, which
        // would delete the directory that the parent still has to examine.
        _exit(!saved && logged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must fail and log";
    EXPECT_EQ(bytes_of(file), "the picture of yesterday");
    // The whole listing is compared, hidden names included, so a leftover under whatever name
    // fails the test.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"picture.bmp"});

    // Without the limit the same save replaces the file whole.
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    ASSERT_TRUE(handler_of(h)->SaveBitmap(x::string(file.c_str()), noise(64, 64)));
    // A 14-byte file header and a 40-byte info header come before the pixels. A row of 64 pixels
    // takes 192 bytes, a multiple of four, so no padding is added.
    EXPECT_EQ(bytes_of(file).size(), 54u + 64 * 64 * 3);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"picture.bmp"});
}

TEST(ImageHandlerModule, ReplacingAFileKeepsItsModeAndALinkItsTarget) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::ImageHandler& handler = *handler_of(h);
    Folder folder;
    const x::float_image image = render(2, 3, [](std::uint32_t x, std::uint32_t) { return 0.2f * float(x); });
    // Returns the permission bits without the file type, or -1 where stat fails, which equals no
    // mode. stat follows links, so for a link this would be the target's mode.
    auto mode_of = [](const std::string& file) {
        struct stat st;
        return ::stat(file.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // True for a file that decodes to the 3 x 2 picture saved here. The text "before" has no image
    // signature, so an untouched file counts as false.
    auto is_picture = [](const std::string& file) {
        FIBITMAP* dib = FreeImage_Load(FreeImage_GetFileType(file.c_str(), 0), file.c_str(), 0);
        const bool ok = dib && FreeImage_GetWidth(dib) == 3 && FreeImage_GetHeight(dib) == 2;
        if (dib) FreeImage_Unload(dib);
        return ok;
    };
    // A private picture stays private; a group-readable one stays so.
    for (int mode : {0600, 0640, 0664}) {
        const std::string file = folder / "private.png";
        std::ofstream(file) << "before";
        // Set explicitly because the umask trims the mode of a new file. Under a umask of 022, for
        // example, a replacement that did not copy the old mode would turn 0664 into 0644.
        ASSERT_EQ(::chmod(file.c_str(), mode_t(mode)), 0);
        ASSERT_TRUE(handler.SaveImage(x::string(file.c_str()), image, nullptr, 0, true));
        EXPECT_EQ(mode_of(file), mode) << std::oct << mode;
        EXPECT_TRUE(is_picture(file));
    }
    // A link keeps leading to its target, which is replaced whole and keeps its mode.
    ::mkdir((folder / "renders").c_str(), 0755);
    const std::string target = folder / "renders/latest.png", link = folder / "latest.png";
    std::ofstream(target) << "before";
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The link's text is relative, so it counts from the folder the link is in and not from the
    // working directory. A save that resolved it otherwise would miss the target.
    ASSERT_EQ(::symlink("renders/latest.png", link.c_str()), 0);
    ASSERT_TRUE(handler.SaveImage(x::string(link.c_str()), image, nullptr, 0, true));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell a surviving link
    // from a file put in its place.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(is_picture(target));
    EXPECT_EQ(mode_of(target), 0600);
    // No temporary file is left in either folder.
    // No temporary file (a hidden one beside the file it replaces) is left in either folder.
    for (const std::string& name : folder.entries()) EXPECT_NE(name[0], '.') << name;
    // folder.entries() lists the top level alone, so the folder of the target, where the
    // replacement takes place, is read separately.
    if (DIR* d = opendir((folder / "renders").c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
        EXPECT_EQ(names, std::vector<std::string>{"latest.png"});
    }
    // A link that leads nowhere is refused, and nothing is made.
    const std::string dangling = folder / "dangling.png";
    ASSERT_EQ(::symlink("renders/missing/none.png", dangling.c_str()), 0);
    e.text->text.clear();
    EXPECT_FALSE(handler.SaveImage(x::string(dangling.c_str()), image, nullptr, 0, true));
    EXPECT_NE(e.text->text.find("Error: Free Image Support: can not save \"" + dangling + "\""), std::string::npos)
        << e.text->text;
    // The refused save must also leave the link as it was, not put a picture where it stood.
    ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A scene names its bitmaps: a file can claim any size. Each claim is weighed against
// the handler's limits and the bytes the file holds before pixels are allocated.
TEST(ImageHandlerModule, BitmapsCostWhatTheirFilesHold) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::ImageHandler& handler = *handler_of(h);
    Folder folder;
    // Writes a fixture and returns its path. The stream is a temporary that closes at the end of
    // its statement, so the bytes are on file before the handler opens it.
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    // Four bytes, lowest first, as the DDS header wants them: little(16) gives 10 00 00 00 in
    // hexadecimal.
    auto little = [](std::uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xff);
        return b;
    };
    // A 312-byte DDS claiming 16,514,832 x 16 pixels of 32 bits.
    std::string dds = "DDS " + little(124) + little(0x1007) + little(16) + little(16514832) + std::string(56, '\0') +
                      little(32) + little(0x41) + little(0) + little(32) + std::string(36, '\0');
    // The magic word takes 4 bytes and the header 124. This guards the field lengths above: one
    // byte too many would shift the later fields.
    ASSERT_EQ(dds.size(), 128u);
    // Leaves 184 bytes of pixel data for a claim of 16,514,832 * 16 * 4 bytes, just over a
    // thousand million.
    dds += std::string(312 - 128, '\x7f');
    // The header takes 18 bytes, so after filling up to 35 there are 17 bytes for nearly 85
    // million one-byte pixels.
    std::string pgm = "P5\n15351 5532\n255\n";
    pgm += std::string(35 - pgm.size(), '\x80');
    struct Case {
        std::string file;
        const char* reason;
    } cases[] = {{write("huge.dds", dds), "the image is too large"},
                 {write("huge.pgm", pgm), "the file is shorter than its pixels"},
                 {write("cut.ppm", "P6\n4 4\n255\n" + std::string(20, '\x10')), "the file is shorter than its pixels"},
                 {write("empty.png", ""), "the file is empty"}};
    for (const Case& c : cases) {
        e.text->text.clear();
        x::image<x::rgb8> colour;
        x::image<std::uint8_t> alpha;
        EXPECT_FALSE(handler.LoadBitmapWithAlpha(x::string(c.file.c_str()), colour, alpha)) << c.file;
        // The destination is still empty, so no pixels were allocated in it for the refused claim.
        EXPECT_EQ(colour.pixel_count(), 0u);
        const std::string line = "Error: Free Image Support: can not read \"" + c.file + "\": " + c.reason;
        // The message must open the log. Just its beginning is fixed, so details may follow the
        // reason.
        EXPECT_EQ(e.text->text.find(line), 0u) << e.text->text;
        // One newline means one line per failure, with no further messages from the image library
        // around it.
        EXPECT_EQ(std::count(e.text->text.begin(), e.text->text.end(), '\n'), 1) << e.text->text;
    }
    // Files that hold what they claim load as before.
    x::image<x::rgb8> colour;
    ASSERT_TRUE(handler.LoadBitmap(x::string(write("whole.ppm", "P6\n2 1\n255\n" "\x01\x02\x03\x04\x05\x06").c_str()), colour));
    EXPECT_EQ(colour.columns(), 2u);
    // The last of the six bytes is the blue of the second pixel, so the file was read to its end.
    EXPECT_EQ(colour.at(1, 0).b, 6);
    // The text form of PGM spends a varying number of characters on a value; here six bytes hold
    // two pixels. The length check has to let that pass.
    ASSERT_TRUE(handler.LoadBitmap(x::string(write("plain.pgm", "P2\n2 1\n255\n0 255\n").c_str()), colour));
    EXPECT_EQ(colour.at(1, 0).g, 255);
}

// Turns pairs of hex digits into bytes: "ff00" gives two. A single digit at the end is dropped.
// Testing i + 1 against the size also copes with an empty string, where size() - 1 would wrap.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// True if no channel is further off than the tolerance, which itself still counts as near.
bool near(const x::rgb8& p, int r, int g, int b, int tolerance) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

// Every format the handler reads: its true picture loads whole and the right way up,
// and a header that claims 65535 x 65535 pixels, or 16384 x 16384 (within the
// handler's limits) in a few dozen bytes is refused before anything decodes it.
TEST(ImageHandlerModule, EveryFormatReadLoadsItsPictureAndRefusesClaimsItsLengthCannotHold) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::ImageHandler& handler = *handler_of(h);
    Folder folder;
    using bitmap_fixtures::Made;
    for (const bitmap_fixtures::Format& f : bitmap_fixtures::formats()) {
        // A label for failure messages: two formats can share an extension, so the library's name
        // for the format is added.
        const std::string as = std::string(f.extension) + " (" + FreeImage_GetFormatFromFIF(f.written_as) + ")";
        const std::string bytes = bitmap_fixtures::true_file(f);
        ASSERT_FALSE(bytes.empty()) << as;
        // The format's number in the name keeps files with the same extension apart. The HDR check
        // at the end of this test rebuilds such a name, so the pattern must stay the same in both
        // places.
        std::string file = folder / (std::to_string(f.written_as) + "-true." + f.extension).c_str();
        std::ofstream(file, std::ios::binary) << bytes;
        x::image<x::rgb8> colour;
        x::image<std::uint8_t> alpha;
        e.text->text.clear();
        ASSERT_TRUE(handler.LoadBitmapWithAlpha(x::string(file.c_str()), colour, alpha)) << as << e.text->text;
        ASSERT_EQ(colour.columns(), 3u) << as;
        ASSERT_EQ(colour.rows(), 2u) << as;
        // The bottom row begins white, then black (with one bit a pixel, one of them
        // each: the netpbm writer and reader disagree on which); JPEG blurs its edges
        // and shares colour between neighbours.
        const int tolerance = f.written_as == FIF_JPEG ? 60 : 8;
        if (f.made == Made::bits) {
            EXPECT_EQ(colour.at(0, 1).g + colour.at(1, 1).g, 255) << as;
        } else {
            EXPECT_TRUE(near(colour.at(0, 1), 255, 255, 255, tolerance)) << as;
            EXPECT_TRUE(near(colour.at(1, 1), 0, 0, 0, tolerance)) << as;
        }
        // Picks the fixtures that keep colour; of those made by hand, CUT and XBM do not. JPEG is
        // left out of the check below because neighbouring pixels share colour there.
        const bool colour_file = f.made == Made::colour || f.made == Made::palette || f.made == Made::floats ||
                                 (f.made == Made::by_hand && f.written_as != FIF_CUT && f.written_as != FIF_XBM);
        if (colour_file && f.written_as != FIF_JPEG) {
            EXPECT_TRUE(near(colour.at(0, 0), 200, 30, 40, tolerance)) << as;
        }
        // A load that succeeds must also be silent, without warnings passed on from the library.
        EXPECT_EQ(e.text->text, "") << as;

        const struct {
            std::uint32_t side;
            const char* reason;
        } claims[] = {{65535, "the image is too large"}, {16384, "the file is shorter than its pixels"}};
        // The first side breaks the size limit; the second passes it and fails on the file's
        // length. The two reasons therefore show that both checks ran, for each format.
        for (const auto& c : claims) {
            const std::string header = bitmap_fixtures::claim(f, c.side, c.side);
            EXPECT_LE(header.size(), 128u) << as;
            file = folder / (std::to_string(f.written_as) + "-" + std::to_string(c.side) + "." + f.extension).c_str();
            std::ofstream(file, std::ios::binary) << header;
            e.text->text.clear();
            // Gives the destination a known size, so that the check after the refused load can see
            // whether it was replaced.
            colour.resize(1, 1);
            EXPECT_FALSE(handler.LoadBitmapWithAlpha(x::string(file.c_str()), colour, alpha)) << as;
            EXPECT_EQ(colour.rows(), 1u) << as;
            const std::string line = "Error: Free Image Support: can not read \"" + file + "\": " + c.reason + " (" +
                                     std::to_string(c.side) + " x " + std::to_string(c.side) + " pixels";
            EXPECT_EQ(e.text->text.find(line), 0u) << as << ": " << e.text->text;
            EXPECT_EQ(std::count(e.text->text.begin(), e.text->text.end(), '\n'), 1) << e.text->text;
        }
    }
    // High-dynamic-range pictures load as floats too.
    x::image<x::rgbf> floats;
    // Opens the file that the loop above wrote for the HDR format, so this part has to stay after
    // it.
    const std::string hdr = folder / (std::to_string(FIF_HDR) + "-true.hdr").c_str();
    ASSERT_TRUE(handler.LoadHdrImage(x::string(hdr.c_str()), floats));
    EXPECT_EQ(floats.columns(), 3u);
    EXPECT_NEAR(floats.at(0, 1).g, 1.0f, 0.01f);
    // The byte value 200 comes back as 200 / 255, about 0.784: a plain ratio with no gamma in
    // between.
    EXPECT_NEAR(floats.at(0, 0).r, 200.0f / 255.0f, 0.01f);
}

// The library's other formats are not read: their headers cannot be bounded.
TEST(ImageHandlerModule, OnlyTheFormatsWithAClaimCheckAreRead) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    std::set<std::string> read;
    // The extensions that have a fixture stand for the formats that are read. A format given to
    // the handler without a fixture fails this test, as does a fixture for a format that the
    // handler turns away.
    for (const bitmap_fixtures::Format& f : bitmap_fixtures::formats()) read.insert(f.extension);
    for (int fif = 0; fif < FreeImage_GetFIFCount(); ++fif) {
        std::string extensions = FreeImage_GetFIFExtensionList(FREE_IMAGE_FORMAT(fif));
        // Splits the comma-separated list. For "tif,tiff" the first comma is at 3 and the search
        // goes on from 4; with no further comma the end, 8, is used and at becomes 9, which stops
        // the loop.
        for (std::size_t at = 0; at < extensions.size();) {
            std::size_t comma = extensions.find(',', at);
            if (comma == std::string::npos) comma = extensions.size();
            const std::string extension = extensions.substr(at, comma - at);
            at = comma + 1;
            const std::string file = folder / ("x." + extension).c_str();
            // One byte is no picture in whatever format, so each load fails; what is checked is
            // whether the name or the content was the reason.
            std::ofstream(file) << "x";
            e.text->text.clear();
            x::image<x::rgb8> colour;
            EXPECT_FALSE(handler_of(h)->LoadBitmap(x::string(file.c_str()), colour)) << extension;
            const bool refused = e.text->text.find("files of this format are not read") != std::string::npos;
            EXPECT_EQ(refused, read.count(extension) == 0) << extension << ": " << e.text->text;
        }
    }
}

// Files found by fuzzing the image library, which made the program spin, take
// gigabytes or crash: each is refused with one line, leaves the image as it was and
// costs next to no memory; the next picture loads as before.
TEST(ImageHandlerModule, FilesThatUpsetTheImageLibraryAreRefused) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::ImageHandler& handler = *handler_of(h);
    Folder folder;
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        // Run-length coded, 16384 x 16384 of 32 bits, no pixels: the library spun for a
        // minute on a gigabyte.
        {"rle.tga", from_hex("00000a000000000000000000004000402008ff"), "the file is shorter than its pixels"},
        // An extension header field that never ends: the library read on for ever.
        {"endless.wbmp", from_hex("00cded"), "its header is damaged"},
        // A width of 2^32 - 1 and a depth of 65280 bits: the library asked for 3.5 GB.
        {"huge.psd",
         from_hex("384250530001000000000001000100000005ffffffffff00000000000000000000000000000000000000000000ff0800ff"
                  "ffff40003840b6425053000100070000000000000000ffff"),
         "its encoding is not read"},
        // Three rows of one byte with two values: the library waited for the third for
        // ever.
        {"short.xbm", "#define t_width 3\n#define t_height 3\nstatic char t_bits[] = {\n0x00, 0x02 };\n",
         "the file is shorter than its pixels"},
        // Run-length packets that run past their row: the library read past its buffer
        // and crashed.
        {"overrun.psd",
         from_hex("38425053000100f7000000000001000000050000000300100001000000000000001c3042494d03ed000000000010000000"
                  "010001000100000001000100010000005e0000005601000000000001000100000005ffffffffffffffffffffffffffffff"
                  "ffffffffffffffffffffffffffffffff400040004000000000000000000000000000ffffffffff000000001c3042494d03"
                  "ed000000000010000000010001000100000001000100010000005e00000040004000000000000000"),
         "the image library failed on it"},
        // Run-length packets that overran a heap block of the library: the stream
        // it read through lost its lock, and its next read waited for ever without
        // spending processor time. Whether the library then fails or reports the
        // damage depends on its heap; it must not be kept waiting.
        {"overrun.cut",
         from_hex("0809010000030003000000012a05f200000200000000111000e900ff0000000000000000000000000000735b5d0020ffff"
                  "ff000200000000000000ff000000000000000000eaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaea"
                  "eaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaeaea770000647468eaeaeaea00"
                  "ffd8ffffccad0000000000003a0000a6000000000000000000000000002b00000000"),
         nullptr},
    };
    // ru_maxrss is the process's peak so far, in kB on Linux. It does not fall again, so the
    // difference after the loop is how far these files raised it.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        const std::string file = folder / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        x::image<x::rgb8> colour;
        colour.resize(1, 1);
        // Recognisable contents: the checks after the refused load look for the size and for the
        // blue value 3.
        colour.at(0, 0) = {1, 2, 3};
        x::image<std::uint8_t> alpha;
        e.text->text.clear();
        EXPECT_FALSE(handler.LoadBitmapWithAlpha(x::string(file.c_str()), colour, alpha)) << c.name;
        ASSERT_EQ(colour.rows(), 1u);
        EXPECT_EQ(colour.at(0, 0).b, 3);
        // Where a case gives no reason, just the words that begin the library's own failures are
        // matched. The check for "took too long" below then rules out the one outcome that is not
        // acceptable.
        const std::string line = "Error: Free Image Support: can not read \"" + file + "\": " +
                                 (c.reason ? c.reason : "the image library ");
        EXPECT_EQ(e.text->text.find(line), 0u) << e.text->text;
        EXPECT_EQ(e.text->text.find("took too long"), std::string::npos) << e.text->text;
        EXPECT_EQ(std::count(e.text->text.begin(), e.text->text.end(), '\n'), 1) << e.text->text;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 50 * 1024) << "kB more at the peak";
    // A good picture after the bad ones shows that none of them left the handler or the library
    // unable to read.
    const std::string good = folder / "good.png";
    std::ofstream(good, std::ios::binary)
        << bitmap_fixtures::true_file({"png", FIF_PNG, bitmap_fixtures::Made::colour});
    x::image<x::rgb8> colour;
    EXPECT_TRUE(handler.LoadBitmap(x::string(good.c_str()), colour));
    EXPECT_EQ(colour.at(0, 0).r, 200);
}

// XBM rasters as the image library reads them: a value for each run of hex digits
// (after an optional "0x") from the line after the brace, whatever separates them,
// two bytes of a row for each with 16-bit words. A raster with fewer values than its
// rows need, or whose last one the file's end cuts off, is refused before the library
// sees it (it waited for ever for the rest).
TEST(ImageHandlerModule, XbmRastersHoldTheValuesTheirRowsNeed) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::ImageHandler& handler = *handler_of(h);
    Folder folder;
    // Three pixels fit in one byte, so 3 x 3 needs three values; sixteen pixels take one 16-bit
    // word, so 16 x 2 needs two. In "{1 2\n1\n" the values on the line of the brace do not count,
    // which leaves one value for two rows.
    const struct {
        unsigned width, height;
        const char* type;
        const char* raster;
        bool loads;
    } cases[] = {
        {3, 3, "char", "{\n0x00, 0x02, 0x03 };\n", true},
        {3, 3, "char", "{\na,b,c\n", true},
        {3, 3, "char", "{\n0}0}0\n", true},
        {3, 3, "char", "{\n0x,0x,0x\n", true},
        {16, 2, "short", "{\n0x0000, 0x0001};\n", true},
        {3, 3, "char", "{\n0x00, 0x02 };\n", false},
        {3, 3, "char", "{\n0x0x0x\n", false},
        {3, 2, "char", "{1 2\n1\n", false},
        {3, 2, "char", "{\n0x1 0x", false},
        {16, 2, "short", "{\n0x0000 };\n", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The running number gives each raster a file of its own, since the cases have no names.
        const std::string file = folder / ("raster" + std::to_string(n++) + ".xbm").c_str();
        std::ofstream(file, std::ios::binary) << "#define t_width " << c.width << "\n#define t_height " << c.height
                                              << "\nstatic " << c.type << " t_bits[] = " << c.raster;
        e.text->text.clear();
        x::image<x::rgb8> colour;
        EXPECT_EQ(handler.LoadBitmap(x::string(file.c_str()), colour), c.loads) << c.raster << e.text->text;
        if (c.loads) {
            EXPECT_EQ(colour.columns(), c.width) << c.raster;
            EXPECT_EQ(colour.rows(), c.height) << c.raster;
            EXPECT_EQ(e.text->text, "") << c.raster;
        } else {
            EXPECT_EQ(e.text->text.find("Error: Free Image Support: can not read \"" + file +
                                        "\": the file is shorter than its pixels"),
                      0u)
                << c.raster << e.text->text;
        }
    }
}

// Loads on several threads at once each have a reader of their own.
TEST(ImageHandlerModule, ThreadsLoadAtOnce) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Oxel::ImageHandler& handler = *handler_of(h);
    Folder folder;
    const std::string file = folder / "shared.png";
    std::ofstream(file, std::ios::binary)
        << bitmap_fixtures::true_file({"png", FIF_PNG, bitmap_fixtures::Made::colour});
    // Counts good loads across the threads, which calls for an atomic. Four threads of five loads
    // must make exactly 20.
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                x::image<x::rgb8> colour;
                // The threads share the handler and the file, but each load fills a picture of its
                // own. One known pixel of the fixture tells a true load from a mixed-up one.
                if (handler.LoadBitmap(x::string(file.c_str()), colour) && colour.at(2, 0).b == 250) ++loaded;
            }
        });
    // Joining comes before the count and the log are read: the log is a plain string with no lock.
    // A thread destroyed unjoined would also end the program.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(loaded.load(), 20);
    EXPECT_EQ(e.text->text, "");
}

TEST(ImageHandlerModule, LoadsGreyAndAlphaFiles) {
    Engine e;
    Handle h = e.make("Free Image Support", Oxel::type_image_handler);
    Folder folder;
    // The files are made with the image library directly, so the loading is tested without the
    // handler's own saving.
    FIBITMAP* grey = FreeImage_Allocate(3, 2, 8);
    RGBQUAD* palette = FreeImage_GetPalette(grey);
    // Palette entry i is the grey i, so the index 200 written below must come back as (200, 200,
    // 200).
    for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    FreeImage_GetScanLine(grey, 1)[0] = 200;  // top-left
    std::string g = folder / "g.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, grey, g.c_str(), 0));
    FreeImage_Unload(grey);
    FIBITMAP* rgba = FreeImage_Allocate(2, 2, 32);
    BYTE* top = FreeImage_GetScanLine(rgba, 1);
    // The channel offsets depend on the platform's byte order, so the library's constants are
    // used. Four different values reveal swapped channels.
    top[FI_RGBA_RED] = 10, top[FI_RGBA_GREEN] = 20, top[FI_RGBA_BLUE] = 30, top[FI_RGBA_ALPHA] = 40;
    std::string a = folder / "a.png";
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgba, a.c_str(), 0));
    FreeImage_Unload(rgba);

    x::image<x::rgb8> colour;
    x::image<std::uint8_t> alpha;
    ASSERT_TRUE(handler_of(h)->LoadBitmapWithAlpha(x::string(g.c_str()), colour, alpha));
    EXPECT_EQ(colour.at(0, 0).r, 200);
    EXPECT_EQ(colour.at(0, 0).g, 200);
    EXPECT_EQ(colour.at(0, 0).b, 200);
    EXPECT_FALSE(alpha.has_pixels());
    ASSERT_TRUE(handler_of(h)->LoadBitmapWithAlpha(x::string(a.c_str()), colour, alpha));
    ASSERT_EQ(alpha.rows(), 2u);
    EXPECT_EQ(colour.at(0, 0).r, 10);
    EXPECT_EQ(colour.at(0, 0).b, 30);
    EXPECT_EQ(alpha.at(0, 0), 40);
    // A damaged file fails and leaves the destination as it was.
    std::string broken = folder / "broken.png";
    // The signature is that of a real PNG, so the type is recognised and the failure comes from
    // the content after it.
    std::ofstream(broken) << "\x89PNG\r\n\x1a\n garbage";
    EXPECT_FALSE(handler_of(h)->LoadBitmap(x::string(broken.c_str()), colour));
    // Still the two rows of the picture loaded before the damaged file.
    EXPECT_EQ(colour.rows(), 2u);
}

// The filter ---------------------------------------------------------------

TEST(SimpleToneMapping, NewFilterMapsThroughReverseGammaAndSimple) {
    Engine e;
    Handle h = e.make("Simple Tone Mapping", Oxel::type_filter);
    Oxel::Filter& f = *filter_of(h);
    // No parameter is set, so these are the results of the defaults. Values of zero or less give
    // 0, and bright ones are not clamped: 4 becomes 1.87786.
    struct Case {
        float in, out;
    } cases[] = {{0.5f, 0.72974f}, {1.0f, 1.0f}, {-0.2f, 0.0f}, {0.0f, 0.0f}, {4.0f, 1.87786f}};
    for (const Case& c : cases) {
        x::shading_color m = f.MapColor(x::shading_color(c.in, c.in, c.in));
        EXPECT_NEAR(m.r, c.out, 1e-5f) << c.in;
        EXPECT_NEAR(m.b, c.out, 1e-5f) << c.in;
        // Oracle: the closed form of reverse gamma 2.2 then gamma 1, exposure 1.
        EXPECT_NEAR(m.g, c.in > 0 ? std::pow(c.in, 1 / 2.2) : 0.0, 1e-5) << c.in;
    }
}

TEST(SimpleToneMapping, MethodsAndTheirClosedForms) {
    Engine e;
    Handle h = e.make("Simple Tone Mapping", Oxel::type_filter);
    Oxel::Filter& f = *filter_of(h);
    // Turned off so that the closed form of the method shows alone, without the gamma step in
    // front.
    ASSERT_TRUE(set(f, "Reverse Correction", x::any(false)));
    // The Exponential rows fit 1 - bright * exp(-in): 1 gives 0.63212, and black with a multiplier
    // of 0.5 gives 0.5. The HSV form bends the largest channel and scales the others with it, so
    // hue and saturation stay. "None" passes negative values and values above 1 through.
    struct Case {
        const char* method;
        float bright;
        x::shading_color in, out;
    } cases[] = {
        {"None", 1, {-0.5f, 0.2f, 3}, {-0.5f, 0.2f, 3}},
        {"Exponential", 1, {0, 1, 2}, {0, 0.63212f, 0.86466f}},
        {"Exponential", 0.5f, {0, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {"Linear", 1, {0.3f, 0.6f, 0.9f}, {0.3f, 0.6f, 0.9f}},
        {"Linear", 2, {1.5f, 1.5f, 1.5f}, {4.49996f, 4.49996f, 4.49996f}},  // a > 1: k = 2a
        {"Exponential HSV", 1, {1, 0, 0}, {0.63212f, 0, 0}},
        {"Exponential HSV", 1, {0.5f, 0.5f, 0.5f}, {0.39347f, 0.39347f, 0.39347f}},
        {"Exponential HSV", 0.25f, {0, 0, 0}, {0.75f, 0.75f, 0.75f}},
        // Hue 120 (green), saturation 1/2: V' (p, V', p) with p = V' / 2.
        {"Exponential HSV", 1, {0.5f, 1, 0.5f}, {0.31606f, 0.63212f, 0.31606f}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(set(f, "Method", x::any(c.method)));
        set(f, "Bright Multiplier", x::any(c.bright));
        x::shading_color m = f.MapColor(c.in);
        EXPECT_NEAR(m.r, c.out.r, 1e-4f) << c.method;
        EXPECT_NEAR(m.g, c.out.g, 1e-4f) << c.method;
        EXPECT_NEAR(m.b, c.out.b, 1e-4f) << c.method;
    }
}

TEST(SimpleToneMapping, ParameterRules) {
    Engine e;
    Handle h = e.make("Simple Tone Mapping", Oxel::type_filter);
    Oxel::Filter& f = *filter_of(h);
    Oxel::StringList names = f.GetParameterNames(nullptr);
    const char* want[] = {"Enabled",           "Method",             "Exposure",     "Gamma", "Dark Multiplier",
                          "Bright Multiplier", "Reverse Correction", "Reverse Gamma"};
    // The loop below compares the names by position, so their order is fixed as well as their
    // number.
    ASSERT_EQ(names.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(names[i], want[i]);
    EXPECT_EQ(text_of(f, "Method"), "Simple");
    // Method names are matched with their case, and a number is not taken as an index; both
    // refusals leave the method as it was.
    EXPECT_FALSE(set(f, "Method", x::any("simple")));
    EXPECT_FALSE(set(f, "Method", x::any(2)));
    EXPECT_EQ(text_of(f, "Method"), "Simple");
    // Both gammas are first moved away from what "Gamma Correction" will set, so that the change
    // can be seen.
    ASSERT_TRUE(set(f, "Gamma", x::any(3.0f)));
    ASSERT_TRUE(set(f, "Reverse Gamma", x::any(1.0f)));
    // This name can be set but not read: it puts its value into "Reverse Gamma" and returns
    // "Gamma" to 1.
    EXPECT_TRUE(set(f, "Gamma Correction", x::any(2.2f)));
    EXPECT_FLOAT_EQ(real_of(f, "Reverse Gamma"), 2.2f);
    EXPECT_NEAR(real_of(f, "Gamma"), 1.0f, 1e-6f);
    x::any v;
    EXPECT_FALSE(f.GetParameter(x::string("Gamma Correction"), v, nullptr));
    // A boolean is taken as a number here, true becoming 1.0.
    EXPECT_TRUE(set(f, "Exposure", x::any(true)));
    EXPECT_FLOAT_EQ(real_of(f, "Exposure"), 1.0f);
    // The text is accepted, yet the filter is disabled afterwards: "yes" does not count as true.
    EXPECT_TRUE(set(f, "Enabled", x::any("yes")));
    EXPECT_FALSE(f.IsEnabled());
    EXPECT_EQ(f.GetParameterChoices(x::string("Method"), nullptr).size(), 5u);
}

TEST(SimpleToneMapping, PostRenderAndFilterPixelFollowTheEnabledFlag) {
    Engine e;
    Handle h = e.make("Simple Tone Mapping", Oxel::type_filter);
    Oxel::Filter& f = *filter_of(h);
    x::float_image image = render(2, 3, [](std::uint32_t x, std::uint32_t y) { return 0.1f * float(x + 3 * y); });
    // PostRender changes the picture in place, so a copy is kept to compute the expected values
    // from.
    x::float_image original = image;
    ASSERT_TRUE(f.PostRender(image));
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) {
            const x::rgbf& o = original.at(x, y);
            x::shading_color want = f.MapColor(x::shading_color(o.r, o.g, o.b));
            // Compared exactly: the whole-picture path must give the same float as MapColor on the
            // single colour.
            EXPECT_EQ(image.at(x, y).g, want.g);
        }
    // Cloned while the filter is enabled. Disabling the original afterwards must not reach the
    // copy, which is checked further down.
    Handle copy = f.Clone();
    ASSERT_TRUE(f.SetEnabled(false));
    x::float_image again = original;
    // A disabled filter still reports success and leaves the pixels alone, so a caller need not
    // treat it as a failure.
    EXPECT_TRUE(f.PostRender(again));
    EXPECT_EQ(again.at(2, 1).r, original.at(2, 1).r);
    x::shading_color c(0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(f.FilterPixel(c));
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_TRUE(copy->IsEnabled());
    EXPECT_EQ(copy->GetName(), "Simple Tone Mapping");
    x::float_image empty;
    // A picture without pixels counts as success, not as an error.
    EXPECT_TRUE(f.PostRender(empty));
}

}  // namespace

// The kernel's bitmap cache: path resolution, loading once through the image
// handlers, pyramids, alpha and high-dynamic-range images, placeholders for files
// nothing reads, missing bitmaps, purging and the libraries' bitmaps.
#include "core/base/file.h"
#include "core/kinds/io/material_library.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

// Joins everything written into one string. Tests compare the whole string, so one message too
// many fails them as surely as one missing.
class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

std::string read_file(const x::string& file) {
    std::ifstream in(file.c_str());
    std::string text;
    if (!in) return text;
    // With the null character as delimiter, getline takes the whole text, line breaks included. A
    // file that cannot be opened gives no text, and the parsers then refuse it for want of a size.
    std::getline(in, text, '\0');
    return text;
}

// Reads small text images: "w h" followed by w x h pixels, each "r g b a" bytes,
// or, in files whose name ends in ".hdr", "r g b" floats. Anything else, a short
// file or a missing one, is refused.
class TextImages : public Oxel::ImageHandler {
public:
    x::string GetModuleName() const override { return x::string("Text Images"); }
    // Decides by name alone and never opens the file. The length must exceed 4, so a bare ".hdr"
    // does not count; for "sky.hdr" the comparison starts at position 3.
    bool IsHdrFile(const x::string& file) override {
        std::string name = file.c_str();
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".hdr") == 0;
    }
    bool LoadBitmapWithAlpha(const x::string& file, x::image<x::rgb8>& colour,
                             x::image<std::uint8_t>& alpha) override {
        // Counted before parsing, so refused files count as attempts. The tests rely on this to
        // show that a failed file is not tried again.
        ++loads;
        std::istringstream in(read_file(file));
        std::uint32_t w = 0, h = 0;
        // The limit of 64 keeps a garbled header from asking for a huge image.
        if (!(in >> w >> h) || w == 0 || h == 0 || w > 64 || h > 64) return false;
        x::image<x::rgb8> c;
        x::image<std::uint8_t> a;
        // resize() takes the height first, while at() takes x first. Swapping either pair would go
        // unnoticed with square images.
        c.resize(h, w);
        a.resize(h, w);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // The values are read as int because extracting into a std::uint8_t would read one
                // character, not a number.
                int r, g, b, o;
                if (!(in >> r >> g >> b >> o)) return false;
                c.at(x, y) = {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
                a.at(x, y) = std::uint8_t(o);
            }
        // The caller's images are assigned only after every pixel has been read, so a short file
        // leaves them as they were.
        colour = c;
        alpha = a;
        return true;
    }
    // Goes through the loader with alpha and drops the alpha image, so both ways of loading raise
    // the same counter.
    bool LoadBitmap(const x::string& file, x::image<x::rgb8>& colour) override {
        x::image<std::uint8_t> alpha;
        return LoadBitmapWithAlpha(file, colour, alpha);
    }
    bool LoadHdrImage(const x::string& file, x::image<x::rgbf>& image) override {
        // A counter of its own shows which of the two loaders the kernel chose.
        ++hdr_loads;
        std::istringstream in(read_file(file));
        std::uint32_t w = 0, h = 0;
        if (!(in >> w >> h) || w == 0 || h == 0 || w > 64 || h > 64) return false;
        x::image<x::rgbf> result;
        result.resize(h, w);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // The floats are stored as read, with no clamping, so negative values reach the
                // kernel's average and maximum.
                x::rgbf& p = result.at(x, y);
                if (!(in >> p.r >> p.g >> p.b)) return false;
            }
        image = std::move(result);
        return true;
    }
    int loads = 0, hdr_loads = 0;
};

// A kernel with a log, one text-image handler, and a scratch folder as the scene
// directory.
class BitmapCache : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = scratch_root() + "/oxel-bitmaps-XXXXXX";
        // mkdtemp() writes the unique name over the X characters, so it needs a writable buffer.
        // ASSERT keeps the test from running without a folder.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root = pattern;
        // File names are appended directly to root, so it has to end in a separator.
        root += "/";
        // The kernel gets ownership of the log and of the handler. The raw pointers only let the
        // tests look inside and are valid as long as the kernel member is.
        log = new RecordingLog;
        kernel.SetLog(x::iconnector<x::Log>::owning(log));
        handler = new TextImages;
        kernel.GetList(Kernel::image_handlers).push_back(Handle::owning(handler));
        // Both directories are global and not part of the kernel. They are set for each test here
        // and cleared in TearDown(), so that one test's folder cannot leak into the next.
        Oxel::SetSceneDirectory(x::string(root.c_str()));
        Oxel::SetRecordedSceneDirectory(x::string());
    }
    void TearDown() override {
        Oxel::SetSceneDirectory(x::string());
        Oxel::SetRecordedSceneDirectory(x::string());
        // TearDown() runs before the kernel member is destroyed, and the global log outlives the
        // fixture, so it is let go explicitly.
        Oxel::GlobalLog.release();
        std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    void write(const std::string& relative, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the next call reads it.
        std::ofstream(root + relative) << text;
    }
    // A failing ASSERT leaves only this helper; the calling test continues.
    void folder(const std::string& relative) { ASSERT_TRUE(MakeDirectory((root + relative).c_str())); }
    // Dereferences the active scene without a check. Call it after a request that has made a scene
    // active.
    Oxel::Scene& active_scene() { return *kernel.GetActiveSceneHandle()->get(); }

    std::string root;
    Kernel kernel;
    RecordingLog* log = nullptr;
    TextImages* handler = nullptr;
};

// Every row has two opaque red pixels followed by two transparent blue ones, so red, blue and
// alpha each average one half and green averages 0.
const char* const four_by_four =
    "4 4  255 0 0 255  255 0 0 255  0 0 255 0  0 0 255 0"
    "     255 0 0 255  255 0 0 255  0 0 255 0  0 0 255 0"
    "     255 0 0 255  255 0 0 255  0 0 255 0  0 0 255 0"
    "     255 0 0 255  255 0 0 255  0 0 255 0  0 0 255 0";

TEST_F(BitmapCache, SecondRequestSharesTheLoadedImages) {
    write("wood.png", four_by_four);
    Kernel::BitmapRecord first = kernel.RetrieveBitmap(x::string("wood.png"));
    // There was no scene: one was made and made active, with one warning.
    EXPECT_EQ(log->text_, "Warning: Active scene is null\n");
    EXPECT_EQ(kernel.GetList(Kernel::scenes).size(), 1u);
    ASSERT_FALSE(first.color.empty());
    ASSERT_FALSE(first.alpha.empty());
    EXPECT_TRUE(first.float_bitmap.empty());
    EXPECT_FALSE(first.flag);

    // The second answer comes from the scene's list: same pyramids, no further load. The log stays
    // unchanged too, because the scene made by the first request is still active.
    Kernel::BitmapRecord second = kernel.RetrieveBitmap(x::string("wood.png"));
    EXPECT_EQ(second.color, first.color);
    EXPECT_EQ(second.alpha, first.alpha);
    EXPECT_EQ(handler->loads, 1);
    EXPECT_EQ(log->text_, "Warning: Active scene is null\n");

    const x::array<Oxel::BitmapInfo>& list = active_scene().bitmaps;
    // Colour and alpha belong to one entry. Its name is what was asked for, while its path is the
    // file that was found.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].name.c_str(), "wood.png");
    EXPECT_EQ(std::string(list[0].path.c_str()), root + "wood.png");
    // "Mip Mapping" is on: a 4 x 4 base has its one reduced level; the average is
    // half red, half blue, and the alpha pyramid's mean alpha is one half.
    EXPECT_EQ(first.color->levels.size(), 1u);
    EXPECT_NEAR(first.color->average.r, 0.5f, 0.01f);
    EXPECT_NEAR(first.color->average.g, 0.0f, 0.01f);
    EXPECT_NEAR(first.color->average.b, 0.5f, 0.01f);
    EXPECT_NEAR(first.alpha->average.r, 0.5f, 0.01f);
    EXPECT_NEAR(first.alpha->average.b, 0.5f, 0.01f);
}

TEST_F(BitmapCache, WithoutMipMappingTheAverageIsTheMeanByte) {
    write("two.png", "2 1  255 0 51 255  0 0 0 0");
    for (int mipmap : {-1, 0}) {
        // The flag is set against the expected outcome where it must not matter. With -1 the flag
        // decides and is off; with 0 the flag is on and is overruled. Neither case builds levels.
        kernel.SetMipMapping(mipmap == 0);  // the switch 0 overrides the kernel's flag
        x::iconnector<Oxel::ColorPyramid> colour = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
        Oxel::AlphaPyramid alpha;
        ASSERT_TRUE(kernel.LoadBitmapWithAlpha(x::string((root + "two.png").c_str()), *colour, alpha, mipmap));
        EXPECT_EQ(colour->levels.size(), 0u);
        // Red is (255 + 0) / 2 / 255 = 0.5. The second pixel is fully transparent yet counts in
        // full, so alpha does not weight the colour average.
        EXPECT_FLOAT_EQ(colour->average.r, 0.5f);
        EXPECT_FLOAT_EQ(colour->average.g, 0.0f);
        EXPECT_FLOAT_EQ(colour->average.b, 0.1f);  // 51 / 2 / 255
        // The alpha average repeats the mean alpha in its colour channels: (255 + 0) / 2 / 255 =
        // 0.5.
        EXPECT_FLOAT_EQ(alpha.average.r, 0.5f);
        EXPECT_FLOAT_EQ(alpha.average.g, 0.5f);
    }
    // A switch other than -1 and 0 builds the pyramid whatever the flag says.
    kernel.SetMipMapping(false);
    Oxel::ColorPyramid colour;
    write("four.png", four_by_four);
    ASSERT_TRUE(kernel.LoadBitmap(x::string((root + "four.png").c_str()), colour, 1));
    EXPECT_EQ(colour.levels.size(), 1u);
}

TEST_F(BitmapCache, HighDynamicRangeImagesGetTheirAverageAndMaximum) {
    write("sky.hdr", "2 1  4 -2 0.5  2 -1 -0.5");
    write("night.hdr", "1 2  -1 -2 -3  -3 -2 -1");
    Kernel::BitmapRecord sky = kernel.RetrieveBitmap(x::string("sky.hdr"));
    ASSERT_FALSE(sky.float_bitmap.empty());
    EXPECT_TRUE(sky.color.empty());
    EXPECT_TRUE(sky.alpha.empty());
    // A file recognised as high dynamic range and read successfully never reaches the ordinary
    // loader.
    EXPECT_EQ(handler->loads, 0);
    // Averages keep the sign: red (4 + 2) / 2 = 3, green (-2 - 1) / 2 = -1.5, blue (0.5 - 0.5) / 2
    // = 0.
    EXPECT_FLOAT_EQ(sky.float_bitmap->average.r, 3.0f);
    EXPECT_FLOAT_EQ(sky.float_bitmap->average.g, -1.5f);
    EXPECT_FLOAT_EQ(sky.float_bitmap->average.b, 0.0f);
    EXPECT_FLOAT_EQ(sky.float_bitmap->maximum.r, 4.0f);
    EXPECT_FLOAT_EQ(sky.float_bitmap->maximum.g, 0.0f);  // the maximum starts from 0
    EXPECT_FLOAT_EQ(sky.float_bitmap->maximum.b, 0.5f);

    x::float_bitmap night;
    // This call reads a given path straight into the caller's bitmap, so it takes the full path
    // and not a name to resolve. As every value is negative, the maximum stays at 0 in all
    // channels.
    ASSERT_TRUE(kernel.LoadHighDynamicRangeImage(x::string((root + "night.hdr").c_str()), night));
    EXPECT_FLOAT_EQ(night.maximum.r, 0.0f);
    EXPECT_FLOAT_EQ(night.maximum.g, 0.0f);
    EXPECT_FLOAT_EQ(night.maximum.b, 0.0f);
    EXPECT_FLOAT_EQ(night.average.r, -2.0f);
    // Neither file exists: the kernel asks its handler, which judges by the name.
    EXPECT_TRUE(kernel.IsHighDynamicRangeFile(x::string("x.hdr")));
    EXPECT_FALSE(kernel.IsHighDynamicRangeFile(x::string("x.png")));
}

TEST_F(BitmapCache, FilesNothingReadsAreRememberedAsMissing) {
    // The header promises 9 pixels of 4 values each, but only two values follow.
    write("broken.png", "3 3 1 2");  // too short
    write("broken.hdr", "garbage");
    const char* names[] = {"broken.png", "broken.hdr", "nowhere/at/all.png"};
    for (const char* name : names) {
        Kernel::BitmapRecord r = kernel.RetrieveBitmap(x::string(name));
        // Failure shows only as a record with no images, so callers have to test the handles.
        EXPECT_TRUE(r.color.empty() && r.alpha.empty() && r.float_bitmap.empty()) << name;
    }
    EXPECT_EQ(handler->loads, 2);
    EXPECT_EQ(handler->hdr_loads, 1);
    // Placeholders answer again without a new attempt.
    for (const char* name : names) kernel.RetrieveBitmap(x::string(name));
    // Unchanged totals mean that the second round was answered from the list for all three names,
    // including the one that resolves to no file.
    EXPECT_EQ(handler->loads, 2);
    EXPECT_EQ(handler->hdr_loads, 1);

    const x::array<Oxel::BitmapInfo>& list = active_scene().bitmaps;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::string(list[0].path.c_str()), root + "broken.png");
    EXPECT_STREQ(list[2].path.c_str(), "nowhere/at/all.png");  // resolved nowhere: the name itself
    // A good entry joins the list to show that only entries without images are reported. The
    // missing names follow in list order, each ended by a line break.
    write("good.png", "1 1  1 2 3 4");
    kernel.RetrieveBitmap(x::string("good.png"));
    EXPECT_STREQ(kernel.GetMissingBitmaps().c_str(), "broken.png\nbroken.hdr\nnowhere/at/all.png\n");
}

TEST_F(BitmapCache, NamesResolveBelowTheSceneDirectory) {
    folder("tex");
    write("a.png", "1 1  10 20 30 40");
    x::string name("tex/a.png");
    // Only the leaf exists below the scene directory.
    EXPECT_EQ(std::string(Kernel::ResolveBitmapPath(name).c_str()), root + "a.png");
    write("tex/a.png", "1 1  50 60 70 80");
    // With both files present, the full relative name wins over the bare leaf, so adding a file
    // can change what an existing name resolves to.
    EXPECT_EQ(std::string(Kernel::ResolveBitmapPath(name).c_str()), root + "tex/a.png");

    Kernel::BitmapRecord r = kernel.RetrieveBitmap(name);
    ASSERT_FALSE(r.color.empty());
    // The red value tells the two files apart: 50 comes from tex/a.png, whereas a.png in the scene
    // directory has 10.
    EXPECT_EQ(r.color->base.at(0, 0).r, 50);
    EXPECT_STREQ(active_scene().bitmaps[0].name.c_str(), "tex/a.png");  // the key stays the name
    EXPECT_STREQ(Kernel::ResolveBitmapPath(x::string("tex/none.png")).c_str(), "");
}

TEST_F(BitmapCache, CandidatesInOrder) {
    // These folders need not exist. Building the candidates is pure text work; ResolveBitmapPath()
    // is what looks for the files.
    Oxel::SetSceneDirectory(x::string("/home/u/proj/scenes/"));
    Oxel::SetRecordedSceneDirectory(x::string("E:\\data\\proj\\scenes\\"));
    Oxel::StringList c = Kernel::BitmapPathCandidates(x::string("E:\\data\\proj\\maps\\wood.png"));
    const char* want[] = {
        "/home/u/proj/scenes/E:\\data\\proj\\maps\\wood.png",
        "/home/u/proj/scenes/wood.png",
        "E:\\data\\proj\\maps\\wood.png",
        "wood.png",
        // One "../" for the one separator left after the common part E:\data\proj\.
        "/home/u/proj/scenes/../maps\\wood.png",
    };
    // The order is the search order: the full name and then the leaf below the scene directory,
    // both again as they stand, and last the path carried over from the recorded directory.
    ASSERT_EQ(c.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_STREQ(c[i].c_str(), want[i]) << i;

    // A name whose only separator is its first character skips the scene directory.
    Oxel::SetRecordedSceneDirectory(x::string());
    c = Kernel::BitmapPathCandidates(x::string("/abs.png"));
    // With no recorded directory there is no carried-over path either, which leaves the name and
    // its leaf.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_STREQ(c[0].c_str(), "/abs.png");
    EXPECT_STREQ(c[1].c_str(), "abs.png");
    // A plain name: the scene directory's file, then the name.
    c = Kernel::BitmapPathCandidates(x::string("b.png"));
    // A plain name is its own leaf, so the candidates for name and leaf coincide and each is
    // listed once.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_STREQ(c[0].c_str(), "/home/u/proj/scenes/b.png");
    EXPECT_STREQ(c[1].c_str(), "b.png");
}

TEST_F(BitmapCache, RemappedPathFindsASiblingFolder) {
    folder("proj");
    // The scenes folder must really exist, because the system walks through it before it follows
    // the "../" in the carried-over path.
    folder("proj/scenes");
    write("proj/maps\\wood.png", "1 1  9 9 9 9");  // a file name with a backslash in it
    Oxel::SetSceneDirectory(x::string((root + "proj/scenes/").c_str()));
    Oxel::SetRecordedSceneDirectory(x::string("E:\\data\\proj\\scenes\\"));
    x::string path = Kernel::ResolveBitmapPath(x::string("E:\\data\\proj\\maps\\wood.png"));
    // The path is returned as it was built, with "scenes/.." left in, although it leads to the
    // file written in proj above.
    EXPECT_EQ(std::string(path.c_str()), root + "proj/scenes/../maps\\wood.png");
}

TEST_F(BitmapCache, PurgeRemovesEntriesNobodyElseHolds) {
    for (const char* name : {"a.png", "b.png", "c.png"}) write(name, "1 1  1 1 1 1");
    // The returned records are dropped at the end of each statement, so the list's entries are the
    // only holders left and all three can go.
    kernel.RetrieveBitmap(x::string("a.png"));
    kernel.RetrieveBitmap(x::string("b.png"));
    kernel.RetrieveBitmap(x::string("c.png"));
    EXPECT_EQ(kernel.PurgeUnusedBitmaps(), 3u);
    EXPECT_EQ(active_scene().bitmaps.size(), 0u);

    // An entry whose pyramid a texture still holds stays; its images stay alive.
    Kernel::BitmapRecord kept = kernel.RetrieveBitmap(x::string("b.png"));
    kernel.RetrieveBitmap(x::string("a.png"));
    // The placeholder for a missing file holds no image, so nobody can be using it. It is purged
    // together with a.png, which makes two.
    kernel.RetrieveBitmap(x::string("missing.png"));
    EXPECT_EQ(kernel.PurgeUnusedBitmaps(), 2u);
    ASSERT_EQ(active_scene().bitmaps.size(), 1u);
    EXPECT_STREQ(active_scene().bitmaps[0].name.c_str(), "b.png");
    // Each holder adds 4 to the word: two holders give 8, and the low bits add 2, for 10. The
    // purge relies on such a count to see whether anyone besides the entry holds the image.
    EXPECT_EQ(kept.color.word(), 2 * 4u + 2);  // the entry and this record
    // The removed images went with their entries.
    kept = Kernel::BitmapRecord();
    kernel.Compact();  // runs the same purge
    EXPECT_EQ(active_scene().bitmaps.size(), 0u);
}

TEST_F(BitmapCache, PurgeCoversLibrariesAndFillsEmptySlots) {
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    Oxel::BitmapInfo entry;
    entry.name = "lib.png";
    entry.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    library->bitmaps.push_back(entry);
    // Gives up the test's own hold on the pyramid. Otherwise it would have two holders and the
    // library's entry would survive the purge.
    entry = Oxel::BitmapInfo();
    kernel.GetList(Kernel::libraries).push_back(library);
    kernel.GetList(Kernel::libraries).push_back(Handle());
    kernel.GetList(Kernel::scenes).push_back(Handle());
    EXPECT_EQ(kernel.PurgeUnusedBitmaps(), 1u);
    // The purge does not skip empty slots: it puts an object into each one, in the scene list and
    // in the library list alike.
    EXPECT_FALSE(kernel.GetList(Kernel::scenes)[0].empty());
    EXPECT_FALSE(kernel.GetList(Kernel::libraries)[1].empty());
}

TEST_F(BitmapCache, LibraryBitmapsAreCollectedShared) {
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    Oxel::BitmapInfo entry;
    entry.name = "marble.png";
    entry.path = "/lib/marble.png";
    entry.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    library->bitmaps.push_back(entry);
    library->bitmaps.push_back(entry);  // nothing checks for names already present
    kernel.GetList(Kernel::libraries).push_back(library);

    x::array<Oxel::BitmapInfo> list;
    list.push_back(Oxel::BitmapInfo());
    kernel.CollectLibraryBitmaps(list);
    // Collecting appends and keeps what the list already had: one blank entry plus two from the
    // library makes three.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[1].name.c_str(), "marble.png");
    EXPECT_STREQ(list[2].path.c_str(), "/lib/marble.png");
    // The copied entry refers to the library's pyramid and does not duplicate the image.
    EXPECT_EQ(list[1].color, entry.color);
    // Into the library's own list: the entries present at the start are copied once.
    kernel.CollectLibraryBitmaps(library->bitmaps);
    // The list is source and target at once, so 2 + 2 = 4. The count has to be taken before the
    // loop, since every copy lengthens the list and a loop that read the size anew would not end.
    EXPECT_EQ(library->bitmaps.size(), 4u);
}

TEST_F(BitmapCache, MissingBitmapsWithoutAnActiveSceneIsEmptyAndSilent) {
    // Unlike RetrieveBitmap(), this query does not ask for an active scene to be made, so it
    // leaves no warning in the log.
    EXPECT_STREQ(kernel.GetMissingBitmaps().c_str(), "");
    EXPECT_EQ(log->text_, "");
}

TEST_F(BitmapCache, FirstSceneSlotEmptyGivesTheActiveHandleItsOwnScene) {
    kernel.GetList(Kernel::scenes).push_back(Handle());
    write("a.png", "1 1  1 1 1 1");
    EXPECT_FALSE(kernel.RetrieveBitmap(x::string("a.png")).color.empty());
    // With an empty first slot the warning comes twice for one request, whereas an empty scene
    // list gives it once.
    EXPECT_EQ(log->text_, "Warning: Active scene is null\nWarning: Active scene is null\n");
    // The new scene is held by the active handle alone: the slot stays empty and the list does not
    // grow. Code that walks the scene list will not meet this scene.
    EXPECT_TRUE(kernel.GetList(Kernel::scenes)[0].empty());
    EXPECT_EQ(kernel.GetList(Kernel::scenes).size(), 1u);
}

TEST_F(BitmapCache, EmptyHandlerSlotIsFilledAndTheNextHandlerAsked) {
    x::array<Handle>& handlers = kernel.GetList(Kernel::image_handlers);
    // handlers refers to the kernel's own list, so the insertion takes effect at once and moves
    // the text-image handler to the second place.
    handlers.insert(0, Handle());
    write("a.png", "1 1  1 1 1 1");
    EXPECT_FALSE(kernel.RetrieveBitmap(x::string("a.png")).color.empty());
    ASSERT_FALSE(handlers[0].empty());
    EXPECT_STREQ(handlers[0]->GetName().c_str(), "Null Image Handler");
    EXPECT_EQ(handler->loads, 1);
}

TEST_F(BitmapCache, BitmapInfoListParameterIsTheActiveScenesList) {
    x::any value;
    ASSERT_TRUE(kernel.GetParameter(x::string("Bitmap Info List"), value, nullptr));
    // The value is the address of the scene's live array, not a copy, so changes made through it
    // are changes to the cache. It must not be used after that scene is gone.
    EXPECT_EQ(value.get_pointer(), static_cast<void*>(&active_scene().bitmaps));
}

}  // namespace

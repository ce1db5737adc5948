// Bitmap-list entries and the material library object.
#include "core/image/bitmapinfo.h"
#include "core/kinds/io/material_library.h"

#include <gtest/gtest.h>

namespace {

using Oxel::BitmapInfo;
using Oxel::Handle;
using Oxel::MaterialLibrary;

// A plain object that counts its destructions.
struct Counted : Oxel::Object {
    // The counter is borrowed: it must outlive the object, because the destructor writes through
    // the pointer. The tests below declare their int before the library or handle that holds the
    // object, so reverse destruction order keeps it alive.
    explicit Counted(int* deaths) : deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }
    int* deaths_;
};

// Every image handle here starts as the sole owner of its object. The tests expect word() to read
// 6 with one owning handle and 10 with two, so a further owner adds 4.
BitmapInfo entry_with_images() {
    BitmapInfo e;
    e.name = "wood.png";
    e.path = "/maps/wood.png";
    e.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    e.alpha = x::iconnector<Oxel::AlphaPyramid>::owning(new Oxel::AlphaPyramid);
    e.float_bitmap = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
    // Gives the colour image a size that can be checked after a copy of the entry has been
    // destroyed.
    e.color->base.resize(2, 2);
    e.flag = 1;
    return e;
}

TEST(BitmapInfo, NewEntryIsEmptyAndMissing) {
    BitmapInfo e;
    EXPECT_TRUE(e.name.empty());
    EXPECT_TRUE(e.path.empty());
    EXPECT_TRUE(e.color.empty() && e.alpha.empty() && e.float_bitmap.empty());
    EXPECT_EQ(e.flag, 0);
    EXPECT_TRUE(e.IsMissing());
    // Empty handles read as shared empty images.
    EXPECT_FALSE(e.color->base.has_pixels());
    EXPECT_EQ(e.color->levels.count(), 0u);
    EXPECT_EQ(e.color->average.r, 0.0f);
    EXPECT_EQ(e.alpha->average.g, 0.0f);
    EXPECT_FALSE(e.float_bitmap->has_pixels());
    EXPECT_EQ(e.float_bitmap->maximum.b, 0.0f);

    // Storage of n entries gives n such entries.
    x::array<BitmapInfo> list;
    // The loop reads the entries straight through data() with nothing pushed first, so allocate
    // itself has to construct them.
    list.allocate(3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(list.data()[i].name.empty());
        EXPECT_TRUE(list.data()[i].IsMissing());
        EXPECT_EQ(list.data()[i].flag, 0);
    }
}

TEST(BitmapInfo, MissingOnlyWithoutColourAndFloatBitmap) {
    BitmapInfo e;
    // An alpha image alone does not make the entry present. The colour handle stays empty
    // throughout, so the float bitmap is what turns the answer.
    e.alpha = x::iconnector<Oxel::AlphaPyramid>::owning(new Oxel::AlphaPyramid);
    EXPECT_TRUE(e.IsMissing());
    e.float_bitmap = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
    EXPECT_FALSE(e.IsMissing());
}

TEST(BitmapInfo, CopySharesImagesAndOutlivesNothing) {
    BitmapInfo first = entry_with_images();
    // Kept only to compare identity later; the raw pointer holds no reference.
    const x::connector_block* colour = first.color.block();
    {
        BitmapInfo copy;
        // Assigns onto an existing empty entry, so this goes through the assignment operator and
        // not the copy constructor.
        copy = first;
        EXPECT_STREQ(copy.name.c_str(), "wood.png");
        EXPECT_STREQ(copy.path.c_str(), "/maps/wood.png");
        EXPECT_EQ(copy.flag, 1);
        EXPECT_TRUE(copy.color == first.color);
        EXPECT_TRUE(copy.alpha == first.alpha);
        EXPECT_TRUE(copy.float_bitmap == first.float_bitmap);
        EXPECT_EQ(first.color.word(), 10u);  // two owning references
        EXPECT_NE(copy.name.data(), first.name.data());  // the strings are copies
    }
    // Releasing the copy leaves the first entry's images alive.
    EXPECT_EQ(first.color.block(), colour);
    // The copy's handle is gone, so the word drops from 10 back to 6.
    EXPECT_EQ(first.color.word(), 6u);
    EXPECT_EQ(first.alpha.word(), 6u);
    EXPECT_EQ(first.float_bitmap.word(), 6u);
    EXPECT_EQ(first.color->base.columns(), 2u);
}

TEST(BitmapInfo, AssignmentReleasesTheOldImages) {
    BitmapInfo a = entry_with_images();
    BitmapInfo b = entry_with_images();
    // This third handle keeps b's first colour image alive, so its count can still be read after b
    // lets go. It reads 10 for b and old together.
    x::iconnector<Oxel::ColorPyramid> old = b.color;
    EXPECT_EQ(old.word(), 10u);
    b = a;
    EXPECT_EQ(old.word(), 6u);  // only the outside handle is left
    EXPECT_TRUE(b.color == a.color);
    // The name check below would catch an assignment that frees its own string before copying it.
    // The count stays at 10, for a and b.
    b = b;  // self-assignment keeps everything
    EXPECT_EQ(a.color.word(), 10u);
    EXPECT_STREQ(b.name.c_str(), "wood.png");
}

TEST(MaterialLibrary, NewLibraryIsEmpty) {
    MaterialLibrary lib;
    EXPECT_EQ(lib.GetModuleType(), 27);
    EXPECT_STREQ(lib.GetModuleName().c_str(), "Material Librarian");
    EXPECT_STREQ(lib.GetName().c_str(), "Material Librarian");
    EXPECT_TRUE(lib.images_filename.empty());
    EXPECT_EQ(lib.GetChildCount(), 0u);
    EXPECT_EQ(lib.bitmaps.count(), 0u);
    EXPECT_TRUE(lib.Clone().empty());
}

TEST(MaterialLibrary, ImagesFilenameIsTheOneParameter) {
    MaterialLibrary lib;
    Oxel::StringList names = lib.GetParameterNames(nullptr);
    ASSERT_EQ(names.count(), 1u);
    EXPECT_STREQ(names[0].c_str(), "Images Filename");

    EXPECT_TRUE(lib.SetParameter("Images Filename", x::any("previews.png"), nullptr));
    x::any v;
    ASSERT_TRUE(lib.GetParameter("Images Filename", v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::string);
    EXPECT_STREQ(v.get_string().c_str(), "previews.png");
    EXPECT_EQ(lib.GetParameterType("Images Filename", nullptr), x::value_type::string);

    // Names are matched whole and with their case.
    const char* others[] = {"images filename", "Images Filename ", "Images", ""};
    for (const char* name : others) {
        x::any out;
        EXPECT_FALSE(lib.GetParameter(name, out, nullptr)) << '"' << name << '"';
        EXPECT_FALSE(lib.SetParameter(name, x::any("x"), nullptr)) << '"' << name << '"';
    }
    EXPECT_STREQ(lib.images_filename.c_str(), "previews.png");

    // A value of another type is accepted and stores the empty text.
    EXPECT_TRUE(lib.SetParameter("Images Filename", x::any(5), nullptr));
    EXPECT_TRUE(lib.images_filename.empty());
}

TEST(MaterialLibrary, SetChildAppendsWhateverTheName) {
    MaterialLibrary lib;
    Handle a = Handle::owning(new Oxel::Object);
    Handle b = Handle::owning(new Oxel::Object);
    EXPECT_TRUE(lib.SetChild("anything", a, 16));
    EXPECT_TRUE(lib.SetChild("", b, 28));
    // An empty handle still takes a slot, so the count reaches 3.
    EXPECT_TRUE(lib.SetChild("x", Handle(), 0));
    ASSERT_EQ(lib.GetChildCount(), 3u);
    ASSERT_NE(lib.GetChildSlot(0), nullptr);
    EXPECT_TRUE(*lib.GetChildSlot(0) == a);
    EXPECT_TRUE(*lib.GetChildSlot(1) == b);
    ASSERT_NE(lib.GetChildSlot(2), nullptr);  // an empty entry is a slot like any other
    EXPECT_TRUE(lib.GetChildSlot(2)->empty());
    // Null marks an index past the end, which sets it apart from a slot that exists but holds
    // nothing.
    EXPECT_EQ(lib.GetChildSlot(3), nullptr);
    // One reference is the local handle and the other is the library's slot: 6 + 4.
    EXPECT_EQ(a.word(), 10u);
}

TEST(MaterialLibrary, CompactReleasesWhatRemovedSlotsHold) {
    int deaths = 0;
    MaterialLibrary lib;
    // The temporary handle dies with the statement, leaving the library as sole owner. From then
    // on the counter shows exactly what the library releases.
    lib.SetChild("", Handle::owning(new Counted(&deaths)), 0);
    lib.SetChild("", Handle::owning(new Counted(&deaths)), 0);
    lib.entries.erase(1, 1, -1);  // in place: the spare slot keeps its handle
    EXPECT_EQ(lib.GetChildCount(), 1u);
    EXPECT_EQ(deaths, 0);
    // Clears the spare slot behind the last entry, which destroys the second object. The first is
    // still held by slot 0, so the counter stops at 1.
    lib.Compact();
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(lib.GetChildCount(), 1u);
}

TEST(MaterialLibrary, DestructionReleasesEntriesAndBitmaps) {
    int deaths = 0;
    Handle kept = Handle::owning(new Counted(&deaths));
    BitmapInfo e = entry_with_images();
    {
        MaterialLibrary lib;
        lib.SetChild("", kept, 0);
        lib.SetChild("", Handle::owning(new Counted(&deaths)), 0);
        // The list stores a copy that shares the images, hence two owners until the library goes.
        lib.bitmaps.push_back(e);
        EXPECT_EQ(e.color.word(), 10u);
    }
    // Only the object without an outside handle dies with the library; the kept one falls back to
    // a single owner.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(kept.word(), 6u);
    EXPECT_EQ(e.color.word(), 6u);
}

}  // namespace

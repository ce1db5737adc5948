// The picker's list rules: names found exactly, and a Browse that renews an entry
// renews all three of its images inside their handles.
#include "Interface/materials/bitmap_list.h"

#include <gtest/gtest.h>

namespace {

x::iconnector<Oxel::ColorPyramid> colour(std::uint8_t r) {
    auto p = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    p->base.resize(1, 1);
    p->base.at(0, 0) = {r, 0, 0};
    return p;
}

x::iconnector<Oxel::AlphaPyramid> alpha(std::uint8_t a) {
    auto p = x::iconnector<Oxel::AlphaPyramid>::owning(new Oxel::AlphaPyramid);
    p->base.resize(1, 1);
    p->base.at(0, 0) = a;
    return p;
}

TEST(BitmapList, NamesAreFoundExactlyFirstMatchWinning) {
    x::array<Oxel::BitmapInfo> list;
    for (const char* name : {"/a/wood.png", "/a/Wood.png", "/a/wood.png"}) {
        Oxel::BitmapInfo e;
        e.name = x::string(name);
        list.push_back(e);
    }
    EXPECT_EQ(FindBitmapEntry(list, x::string("/a/wood.png")), 0);
    EXPECT_EQ(FindBitmapEntry(list, x::string("/a/Wood.png")), 1);
    EXPECT_EQ(FindBitmapEntry(list, x::string("/a/wood")), -1);
}

TEST(BitmapList, ANewFileIsAppendedWithItsNameAsPath) {
    x::array<Oxel::BitmapInfo> list;
    LoadedBitmap loaded;
    loaded.color = colour(10);
    bool appended = false;
    EXPECT_EQ(StoreBrowsedBitmap(list, x::string("/b/x.bmp"), loaded, appended), 0u);
    EXPECT_TRUE(appended);
    EXPECT_STREQ(list[0].path.c_str(), "/b/x.bmp");
    EXPECT_EQ(list[0].color.get(), loaded.color.get());
}

TEST(BitmapList, RenewingAnEntryReplacesAllThreeImagesInPlace) {
    x::array<Oxel::BitmapInfo> list;
    Oxel::BitmapInfo e;
    e.name = e.path = x::string("/b/x.png");
    e.color = colour(10);
    e.alpha = alpha(99);
    list.push_back(e);
    // A texture shares the entry's handles.
    const x::iconnector<Oxel::ColorPyramid> texture_colour = list[0].color;
    const x::iconnector<Oxel::AlphaPyramid> texture_alpha = list[0].alpha;
    LoadedBitmap loaded;
    loaded.color = colour(200);  // the new file has no alpha
    bool appended = true;
    EXPECT_EQ(StoreBrowsedBitmap(list, x::string("/b/x.png"), loaded, appended), 0u);
    EXPECT_FALSE(appended);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].color.get(), texture_colour.get());  // the same handle ...
    EXPECT_EQ(texture_colour->base.at(0, 0).r, 200);        // ... shows the new picture
    EXPECT_TRUE(list[0].alpha.empty());                     // no stale alpha
    EXPECT_TRUE(list[0].float_bitmap.empty());
    // A float file in place of the colour one.
    LoadedBitmap hdr;
    hdr.float_bitmap = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
    StoreBrowsedBitmap(list, x::string("/b/x.png"), hdr, appended);
    EXPECT_TRUE(list[0].color.empty());
    EXPECT_EQ(list[0].float_bitmap.get(), hdr.float_bitmap.get());
}

TEST(BitmapList, TheFileDialogStartsInTheFilesFolder) {
    EXPECT_EQ(FolderOfFile("/home/u/pics/wood.png"), "/home/u/pics");
    EXPECT_EQ(FolderOfFile("/wood.png"), "/");
    EXPECT_EQ(FolderOfFile("wood.png"), "");
}

}  // namespace

// The value rows' plain rules: labels from paths, dial positions and texts of Real
// values, colours and their intensities, file rows' folders and patterns, typed
// numbers, spinner ranges, choice texts and the row user data.
#include "Interface/widgets/sheet_rows.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace {

// Only a leading "./" makes a path relative. "a/b" and ".x" lack it and come back whole, while a
// relative path ending in a slash has an empty last component and so an empty label.
TEST(SheetRows, LabelIsTheLastComponentOfARelativePath) {
    struct Case {
        const char* path;
        const char* label;
    } cases[] = {{"Multiplier", "Multiplier"}, {"./Pinhole/Focal Length", "Focal Length"}, {"./Emitter/", ""},
                 {".x", ".x"}, {"./Shadow", "Shadow"}, {"a/b", "a/b"}};
    for (const Case& c : cases) EXPECT_STREQ(RowLabelFromPath(x::string(c.path)).c_str(), c.label) << c.path;
}

// Positions are hundredths, cut rather than rounded, and held between 0 and DialMaximum. 0.29f is
// slightly below 0.29, so its exact product with 100 is 28.999999 and gives 28; a product rounded
// to float would become 29. NaN needs its own answer, since converting it to an integer is
// undefined.
TEST(SheetRows, RealValuesMapToDialPositionsAndTexts) {
    struct Case {
        float value;
        int position;
        const char* text;
    } cases[] = {{1500.0f, DialMaximum, "1500.000"}, {-2.0f, 0, "-2.000"}, {0.29f, 28, "0.290"},
                 {0.58f, 57, "0.580"},           {1.0f, 100, "1.000"},  {NAN, 0, "nan"}};
    for (const Case& c : cases) {
        EXPECT_EQ(DialPositionOf(c.value), c.position) << c.value;
        EXPECT_EQ(RealRowText(c.value), c.text) << c.value;
    }
    // The way back is position * 0.01, so 0.29 returns from the dial as 0.28. The text keeps the
    // value's own three decimals, and a value above 1000 can't be recovered from the dial.
    EXPECT_FLOAT_EQ(DialValueOf(28), 0.28f);
    EXPECT_FLOAT_EQ(DialValueOf(DialMaximum), 1000.0f);
}

TEST(SheetRows, ColoursShowAndTakeTheirLargestChannelAsIntensity) {
    const x::rgb_triple c{2.0f, 1.0f, 0.5f};
    EXPECT_EQ(ColorIntensity(c), 2.0f);
    EXPECT_EQ(ColorDialPositionOf(ColorIntensity(c)), ColorDialMaximum);  // the dial at its end
    EXPECT_EQ(ColorDialPositionOf(0.29f), 28);
    EXPECT_EQ(ColorDialPositionOf(-1.0f), 0);
    struct Case {
        x::rgb_triple colour;
        float h;
        x::rgb_triple rescaled;
    } cases[] = {{c, 0.4f, {0.4f, 0.2f, 0.1f}},
                 {c, 0.0f, {0, 0, 0}},
                 {{0, 0, 0}, 0.25f, {0.25f, 0.25f, 0.25f}},  // black has no channel to scale: a grey
                 {{-1, -2, 0}, 0.5f, {0.5f, 0.5f, 0.5f}},
                 {{0, 0.5f, 0.25f}, 3.0f, {0, 3.0f, 1.5f}}};
    // Each channel is multiplied by h over the largest channel: for (0, 0.5, 0.25) and 3 the
    // factor is 6, giving (0, 3, 1.5), with no clamp at 1. When the largest channel is 0 or less
    // there is no usable factor, so all three become h.
    for (const Case& k : cases) {
        const x::rgb_triple r = RescaleColor(k.colour, k.h);
        EXPECT_FLOAT_EQ(r.red, k.rescaled.red) << k.h;
        EXPECT_FLOAT_EQ(r.green, k.rescaled.green) << k.h;
        EXPECT_FLOAT_EQ(r.blue, k.rescaled.blue) << k.h;
    }
}

// The last slash or backslash, whichever comes later, ends the folder and stays part of it. Only a
// dot after it starts an extension, so "old.maps/sky" has none. The pattern's label is in
// capitals, but its filter keeps the typed case. An empty extension gives no patterns at all.
TEST(SheetRows, AFileRowsBrowseStartsInItsFolderWithItsExtension) {
    struct Case {
        const char* text;
        const char* folder;
        const char* extension;
        const char* patterns;
    } cases[] = {{"/data/sky.hdr", "/data/", "hdr", "HDR Files (*.hdr)\nAll Files (*)\n"},
                 {"sky", "", "", ""},
                 {"/data/old.maps/sky", "/data/old.maps/", "", ""},
                 {"C:\\maps\\wood.Jp3g", "C:\\maps\\", "Jp3g", "JP3G Files (*.Jp3g)\nAll Files (*)\n"},
                 {"maps/file.", "maps/", "", ""},
                 {"a/b.c\\d", "a/b.c\\", "", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(FileRowFolder(c.text), c.folder) << c.text;
        EXPECT_EQ(FileRowExtension(c.text), c.extension) << c.text;
        EXPECT_EQ(FileRowPatterns(FileRowExtension(c.text)), c.patterns) << c.text;
    }
}

// Leading blanks are skipped and reading stops at the first character that can't continue the
// number, so "2.5x" is 2.5 and "0,5" is 0. Text with no number at its start reads as 0, not as an
// error.
TEST(SheetRows, TypedTextIsReadFromItsStartInTheCLocale) {
    struct Case {
        const char* text;
        float value;
    } cases[] = {{"2.5x", 2.5f}, {"abc", 0.0f}, {"  -3.25", -3.25f}, {"", 0.0f}, {"1e2", 100.0f}, {"0,5", 0.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ReadRealRowText(c.text), c.value) << c.text;
    // A decimal comma locale changes neither reading nor writing.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        // These checks run only where the German locale is installed, because setlocale returns
        // null otherwise.
        EXPECT_FLOAT_EQ(ReadRealRowText("2.5"), 2.5f);
        EXPECT_EQ(RealRowText(2.5f), "2.500");
        // The locale belongs to the whole process, so it is put back for later tests. The checks
        // above are EXPECTs, which carry on after a failure and so can't skip this line.
        std::setlocale(LC_NUMERIC, "C");
    }
}

// The usual range of 0 to 1000 is widened only on the side where the value falls outside it: 5000
// raises the top and leaves 0 as the bottom, while -5 lowers the bottom and leaves 1000.
TEST(SheetRows, SpinnerRangeHoldsTheParameterValue) {
    struct Case {
        std::int32_t value, low, high;
    } cases[] = {{5, 0, 1000}, {5000, 0, 5000}, {-5, -5, 1000}, {1000, 0, 1000}};
    for (const Case& c : cases) {
        SpinnerRange r = IntegerRowRange(c.value);
        EXPECT_EQ(r.low, c.low) << c.value;
        EXPECT_EQ(r.high, c.high) << c.value;
    }
}

// A number among the choices is left out of the list, yet a number as the current value is still
// shown, formatted as a float's text. A boolean has no text and gives an empty string.
TEST(SheetRows, ChoiceRowsListStringsAndShowNumbersAsText) {
    Oxel::ValueList choices;
    choices.push_back(x::any("Low"));
    choices.push_back(x::any(3));
    choices.push_back(x::any("High"));
    Oxel::StringList items = ChoiceRowItems(choices);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_STREQ(items[0].c_str(), "Low");
    EXPECT_STREQ(items[1].c_str(), "High");
    EXPECT_STREQ(ChoiceRowText(x::any(2)).c_str(), x::float_to_string(2.0f).c_str());
    EXPECT_STREQ(ChoiceRowText(x::any(2)).c_str(), "2");
    EXPECT_STREQ(ChoiceRowText(x::any("Medium")).c_str(), "Medium");
    EXPECT_STREQ(ChoiceRowText(x::any(true)).c_str(), "");
}

// Page and index must come back unchanged whichever tag is packed with them. Combining the largest
// page and index with each tag shows that the three parts don't overlap for these values.
TEST(SheetRows, UserDataCarriesPageAndRowIndex) {
    for (unsigned page : {0u, 1u, 2u})
        for (unsigned index : {0u, 1u, 77u})
            for (unsigned tag : {4u, 8u, 16u, 32u}) {
                unsigned data = RowUserData(page, index, tag);
                EXPECT_EQ(RowPageOf(data), page);
                EXPECT_EQ(RowIndexOf(data), index);
            }
}

// A default-constructed handle makes both calls return false, so a row without an object needs no
// check of its own before reading or writing.
TEST(SheetRows, AnEmptyObjectRefusesEveryWrite) {
    x::any value;
    EXPECT_FALSE(WriteRowValue(Oxel::Handle(), x::string("Multiplier"), x::any(1.0f)));
    EXPECT_FALSE(ReadRowValue(Oxel::Handle(), x::string("Multiplier"), x::value_type::real, value));
}

}  // namespace

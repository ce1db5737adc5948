// The scanf-style number readers of command and parameter texts.
#include "engine/system/text_scan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Checks scanners that take a text view by reference and advance it past what they read, so that
// calls can be chained over one text. In the rows that fail, the view stays as it was. "-1" wraps
// to 0xFFFFFFFF, while 4294967296, one too large for 32 bits, is held at that same maximum.
TEST(TextScan, UnsignedLikePercentU) {
    struct Row {
        const char* text;
        bool ok;
        std::uint32_t value;
        const char* rest;
    };
    const Row rows[] = {
        {"12/3", true, 12, "/3"},          {"  7", true, 7, ""},
        {"+5x", true, 5, "x"},             {"-1", true, 0xFFFFFFFFu, ""},
        {"4294967296", true, 0xFFFFFFFFu, ""}, {"x1", false, 0, "x1"},
        {"", false, 0, ""},                {"-", false, 0, "-"},
    };
    for (const Row& row : rows) {
        std::string_view t = row.text;
        std::uint32_t v = 0;
        EXPECT_EQ(Oxel::ScanUnsigned(t, v), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(v, row.value) << row.text;
        }
        EXPECT_EQ(t, row.rest) << row.text;
    }
}

TEST(TextScan, IntAndLiterals) {
    std::string_view t = "GT-5 21-6-2000";
    std::int32_t zone = 0, day = 0, month = 0;
    ASSERT_TRUE(Oxel::ScanLiteral(t, "GT"));
    ASSERT_TRUE(Oxel::ScanInt(t, zone));
    EXPECT_EQ(zone, -5);
    ASSERT_TRUE(Oxel::ScanInt(t, day));
    // The dash must be taken as a literal first: ScanInt on "-6-2000" would read it as a sign and
    // give -6.
    ASSERT_TRUE(Oxel::ScanLiteral(t, "-"));
    ASSERT_TRUE(Oxel::ScanInt(t, month));
    EXPECT_EQ(day, 21);
    EXPECT_EQ(month, 6);
    // A blank in the literal matches any run of white space, none included.
    std::string_view u = "a   b";
    EXPECT_TRUE(Oxel::ScanLiteral(u, "a b"));
    EXPECT_TRUE(u.empty());
    std::string_view w = "GX1";
    EXPECT_FALSE(Oxel::ScanLiteral(w, "GT"));
    EXPECT_EQ(w, "GX1");
    std::string_view big = "99999999999";
    std::int32_t v = 0;
    ASSERT_TRUE(Oxel::ScanInt(big, v));
    EXPECT_EQ(v, INT32_MAX);
}

}  // namespace

// The frame rules of animations: the frame selection text, which frames a sequence
// holds and when each is rendered, and the names of the frame files.
#include "engine/render/animation_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Oxel::AnimationFrames;
using Oxel::FrameRange;
using Oxel::FrameSelection;

std::vector<std::pair<int, int>> ranges(const FrameSelection& s) {
    std::vector<std::pair<int, int>> out;
    for (const FrameRange& r : s) out.emplace_back(r.first, r.last);
    return out;
}

TEST(FrameSelection, TextsReadAsTheirRanges) {
    using R = std::vector<std::pair<int, int>>;
    struct Case {
        const char* text;
        bool ok;
        R read;
        const char* written;  // the text the ranges write back
    } cases[] = {
        {"", true, {}, ""},
        {"3-8,15,17-20", true, {{3, 8}, {15, -1}, {17, 20}}, "3-8,15,17-20"},
        {" 3 - 8 , 15 ", true, {{3, 8}, {15, -1}}, "3-8,15"},
        {"20-17", true, {{20, 17}}, "20-17"},
        {"3,", true, {{3, -1}}, "3"},
        // The character after a range's end is passed over whatever it is.
        {"3-8x15", true, {{3, 8}, {15, -1}}, "3-8,15"},
        {"3;4", false, {}, ""},
        {"3,4;5", false, {{3, -1}}, "3"},
        // A "-" without its closing number.
        {"3-", false, {}, ""},
        {"1,3-x", false, {{1, -1}}, "1"},
        // Text where a number may begin ends the selection.
        {"x", true, {}, ""},
        {"4,-2", true, {{4, -1}}, "4"},
        // Frame numbers are signed 32-bit: a larger one is no number.
        {"2147483647", true, {{2147483647, -1}}, "2147483647"},
        {"7,2147483648", true, {{7, -1}}, "7"},
        {"7-2147483648", false, {}, ""},
    };
    for (const Case& c : cases) {
        FrameSelection s;
        s.push_back(FrameRange{99, 99});  // emptied first
        EXPECT_EQ(Oxel::ParseFrameSelection(c.text, s), c.ok) << c.text;
        EXPECT_EQ(ranges(s), c.read) << c.text;
        EXPECT_STREQ(Oxel::FormatFrameSelection(s).c_str(), c.written) << c.text;
    }
}

TEST(FrameSelection, RangesWithOneOrNoEndWrite) {
    FrameSelection s;
    s.push_back(FrameRange{-1, 6});
    s.push_back(FrameRange{-1, -1});
    s.push_back(FrameRange{2, -1});
    EXPECT_STREQ(Oxel::FormatFrameSelection(s).c_str(), "6,,2");
}

TEST(AnimationFrames, CountsAndTimesOfFrames) {
    struct Case {
        const char* name;
        std::uint32_t nodes;
        std::int32_t interpolation;
        std::uint32_t rate;
        float duration;
        const char* selection;
        std::uint32_t count, selected;
        std::vector<float> times;  // of frames 0, 1, ...
    } cases[] = {
        {"linear, 2 s at 25 f/s", 2, Oxel::interpolation_linear, 25, 2, "", 51, 51, {0, 0.02f, 0.04f}},
        {"four nodes, no interpolation", 4, Oxel::interpolation_none, 24, 30, "", 4, 4, {0, 1 / 3.0f, 2 / 3.0f, 1}},
        {"spline, 1 s at 5 f/s", 3, Oxel::interpolation_spline, 5, 1, "", 6, 6, {0, 0.2f, 0.4f, 0.6f, 0.8f, 1}},
        {"selection 3 to 8 and 15", 2, Oxel::interpolation_linear, 25, 2, "3-8,15", 51, 7, {0}},
        {"one node", 1, Oxel::interpolation_spline, 24, 30, "", 1, 1, {0}},
        {"no node", 0, Oxel::interpolation_linear, 24, 30, "", 0, 0, {}},
        // Less than one time step: a single frame, at the start.
        {"rate times duration below 1", 2, Oxel::interpolation_linear, 1, 0.5f, "", 1, 1, {0}},
        {"rate 0", 2, Oxel::interpolation_linear, 0, 10, "", 1, 1, {0}},
    };
    for (const Case& c : cases) {
        AnimationFrames f;
        f.nodeCount = c.nodes;
        f.interpolation = c.interpolation;
        f.rate = c.rate;
        f.duration = c.duration;
        ASSERT_TRUE(Oxel::ParseFrameSelection(c.selection, f.selection));
        EXPECT_EQ(f.FrameCount(), c.count) << c.name;
        EXPECT_EQ(f.SelectedCount(), c.selected) << c.name;
        for (std::size_t k = 0; k < c.times.size(); ++k)
            EXPECT_FLOAT_EQ(f.NormalizedTime(static_cast<std::uint32_t>(k)), c.times[k]) << c.name << " frame " << k;
    }
}

// Two nodes, Linear, at the rate over the duration.
AnimationFrames linear(std::uint32_t rate, float duration) {
    AnimationFrames f;
    f.nodeCount = 2;
    f.interpolation = Oxel::interpolation_linear;
    f.rate = rate;
    f.duration = duration;
    return f;
}

TEST(AnimationFrames, FrameKOfFiftyStepsLiesAtKOverFifty) {
    AnimationFrames f = linear(25, 2);
    for (std::uint32_t k = 0; k <= 50; ++k) EXPECT_EQ(f.NormalizedTime(k), static_cast<float>(k) / 50.0f) << k;
    EXPECT_EQ(f.NormalizedTime(50), 1.0f);
}

TEST(AnimationFrames, SelectionPicksFramesInEitherDirection) {
    AnimationFrames f = linear(10, 2);
    ASSERT_TRUE(Oxel::ParseFrameSelection("8-3,15", f.selection));
    std::vector<std::uint32_t> picked;
    for (std::uint32_t k = 0; k < f.FrameCount(); ++k)
        if (f.IsSelected(k)) picked.push_back(k);
    EXPECT_EQ(picked, (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8, 15}));
    EXPECT_EQ(f.SelectedCount(), 7u);
    // Without a selection every frame of the sequence, and none past it.
    f.selection = FrameSelection();
    EXPECT_TRUE(f.IsSelected(20));
    EXPECT_FALSE(f.IsSelected(21));
}

TEST(AnimationFrames, AbsurdRatesSaturateInsteadOfWrapping) {
    AnimationFrames f = linear(4000000000u, 1e30f);
    EXPECT_EQ(f.FrameCount(), UINT32_MAX);
    EXPECT_GT(f.NormalizedTime(1), 0.0f);
}

TEST(FrameFileNames, FramesAreNumberedBeforeTheExtension) {
    struct Case {
        const char* output;
        std::uint32_t frame;
        const char* name;
        const char* prefix;
        const char* extension;
    } cases[] = {
        {"output.png", 0, "output_0000.png", "output", "png"},
        {"/out/frames.png", 5, "/out/frames_0005.png", "/out/frames", "png"},
        {"walk.tar.jpg", 12345, "walk.tar_12345.jpg", "walk.tar", "jpg"},
        // No dot after the last separator: the whole name, and a lone dot.
        {"/out.d/frames", 3, "/out.d/frames_0003.", "/out.d/frames", ""},
        {"C:\\a.b\\frames", 1, "C:\\a.b\\frames_0001.", "C:\\a.b\\frames", ""},
        {"frames", 7, "frames_0007.", "frames", ""},
        {"frames.", 7, "frames_0007.", "frames", ""},
    };
    for (const Case& c : cases) {
        Oxel::FrameFileNames names(c.output);
        EXPECT_STREQ(names(c.frame).c_str(), c.name) << c.output;
        EXPECT_STREQ(names.prefix.c_str(), c.prefix) << c.output;
        EXPECT_STREQ(names.extension.c_str(), c.extension) << c.output;
    }
}

}  // namespace

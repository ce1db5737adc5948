// The primary-sample stream of Metropolis light transport: lazy small steps with
// their catch-up, large steps, fixed prefixes, undo lists that restore a rejected
// proposal exactly, the replay queue, and uniformity after many mutations.
#include "modules/ray-tracers/metropolis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Oxel::MetropolisMersenneTwisterRandom;
using Oxel::PrimarySample;
using Oxel::PrimarySamples;

// A twin of the stream's generator: the numbers the stream will draw, in order.
x::MersenneTwisterState Twin(std::uint32_t seed) {
    x::MersenneTwisterState s;
    s.seed(seed);
    return s;
}

float Wrap(float v) {
    if (v > 1)
        v -= 1;
    else if (v < 0)
        v += 1;
    return v;
}

PrimarySamples Vector(std::initializer_list<PrimarySample> entries) {
    PrimarySamples v;
    for (const PrimarySample& e : entries) v.push_back(e);
    return v;
}

TEST(MetropolisStream, SmallStepsWrapAroundByOne) {
    MetropolisMersenneTwisterRandom stream(0.02f);
    stream.seed(11);
    x::MersenneTwisterState twin = Twin(11);
    // The distance chosen so that the next draw moves by exactly +0.02, then -0.02.
    float u = twin.next();
    stream.mutation_distance = 0.02f / (2 * u - 1);
    EXPECT_NEAR(stream.SmallStep(0.99f), 0.01f, 1e-6f);
    u = twin.next();
    stream.mutation_distance = -0.02f / (2 * u - 1);
    EXPECT_NEAR(stream.SmallStep(0.01f), 0.99f, 1e-6f);
    // In range: no wrap.
    u = twin.next();
    stream.mutation_distance = 0.02f;
    EXPECT_FLOAT_EQ(stream.SmallStep(0.5f), 0.5f + 0.02f * (2 * u - 1));
}

// The first read of an entry in a small step creates it as drawn at the last large
// step and gives it t - tL small steps; the undo list holds it as of t - 1.
TEST(MetropolisStream, NewEntryCatchesUpFromTheLastLargeStep) {
    MetropolisMersenneTwisterRandom stream(0.02f);
    stream.seed(3);
    x::MersenneTwisterState twin = Twin(3);
    PrimarySamples samples, undo;
    stream.BeginProposal(false, 7, 3);
    stream.Bind(&samples, &undo, 0);
    const float got = stream.next();

    float v = twin.next();
    float before = v;
    for (int step = 0; step < 4; ++step) {
        if (step == 3) before = v;
        v = Wrap(v + 0.02f * (2 * twin.next() - 1));
    }
    EXPECT_EQ(got, v);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].time, 7u);
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0].value, before);
    EXPECT_EQ(undo[0].time, 6u);
    EXPECT_EQ(stream.next_index, 1u);
}

// An entry older than the last large step is replaced first, then stepped from there;
// one brought up to date at t - 1 receives the single step of this proposal.
TEST(MetropolisStream, OldEntriesAreRedrawnAndCurrentOnesStepOnce) {
    MetropolisMersenneTwisterRandom stream(0.05f);
    stream.seed(21);
    x::MersenneTwisterState twin = Twin(21);
    PrimarySamples samples = Vector({{0.25f, 2}, {0.75f, 9}}), undo;
    stream.BeginProposal(false, 10, 5);
    stream.Bind(&samples, &undo, 0);
    const float a = stream.next(), b = stream.next();
    float fresh = twin.next();  // entry 0 predates tL = 5
    for (int step = 0; step < 5; ++step) fresh = Wrap(fresh + 0.05f * (2 * twin.next() - 1));
    EXPECT_EQ(a, fresh);
    EXPECT_EQ(b, Wrap(0.75f + 0.05f * (2 * twin.next() - 1)));
    ASSERT_EQ(undo.size(), 2u);
    EXPECT_EQ(undo[1].value, 0.75f);
    EXPECT_EQ(undo[1].time, 9u);
}

TEST(MetropolisStream, EntryReadTwiceInOneProposal) {
    MetropolisMersenneTwisterRandom stream(0.02f);
    PrimarySamples samples = Vector({{0.4f, 4}, {0.6f, 4}}), undo;
    stream.BeginProposal(false, 5, 1);
    stream.Bind(&samples, &undo, 0);
    const float first = stream.next();
    stream.Bind(&samples, &undo, 0);
    EXPECT_EQ(stream.next(), first);
    EXPECT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0].value, 0.4f);
}

TEST(MetropolisStream, LargeStepsReplaceEveryEntryRead) {
    MetropolisMersenneTwisterRandom stream(0.02f);
    stream.seed(8);
    x::MersenneTwisterState twin = Twin(8);
    PrimarySamples samples = Vector({{0.1f, 3}, {0.2f, 3}, {0.3f, 3}}), undo;
    stream.BeginProposal(true, 6, 2);
    stream.Bind(&samples, &undo, 0);
    EXPECT_EQ(stream.next(), twin.next());
    EXPECT_EQ(stream.next(), twin.next());
    ASSERT_EQ(undo.size(), 2u);
    EXPECT_EQ(undo[0].value, 0.1f);
    EXPECT_EQ(undo[1].value, 0.2f);
    EXPECT_EQ(samples[0].time, 6u);
    EXPECT_EQ(samples[2].value, 0.3f) << "not read, not touched";
    EXPECT_EQ(samples[2].time, 3u);
}

TEST(MetropolisStream, WholeFixedPrefixReplaysUnchanged) {
    MetropolisMersenneTwisterRandom stream(0.3f);
    PrimarySamples samples = Vector({{0.1f, 1}, {0.5f, 7}, {0.9f, 8}}), undo;
    stream.BeginProposal(false, 9, 2);
    stream.Bind(&samples, &undo, MetropolisMersenneTwisterRandom::whole_prefix);
    for (float expected : {0.1f, 0.5f, 0.9f}) EXPECT_EQ(stream.next(), expected);
    ASSERT_EQ(undo.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(samples[i].time, 9u);
    EXPECT_EQ(undo[0].time, 1u);
    // A prefix of one keeps the first entry only.
    undo.set_count(0);
    stream.BeginProposal(false, 10, 2);
    stream.Bind(&samples, &undo, 1);
    EXPECT_EQ(stream.next(), 0.1f);
    EXPECT_NE(stream.next(), 0.5f);
}

TEST(MetropolisStream, ReplayQueueIsNeitherCountedNorRecorded) {
    MetropolisMersenneTwisterRandom stream(0.02f);
    PrimarySamples samples, undo;
    x::deque recorder;
    stream.set_recorder(&recorder);
    stream.BeginProposal(false, 3, 1);
    stream.Bind(&samples, &undo, 0);
    stream.pending().push_front(0.375f);
    EXPECT_EQ(stream.next(), 0.375f);
    EXPECT_EQ(stream.next_index, 0u);
    EXPECT_EQ(samples.size(), 0u);
    EXPECT_EQ(undo.size(), 0u);
    EXPECT_EQ(recorder.size(), 0u);
    const float fresh = stream.next();
    EXPECT_EQ(stream.next_index, 1u);
    ASSERT_EQ(recorder.size(), 1u);
    EXPECT_EQ(recorder.pop_front(), fresh);
    stream.set_recorder(nullptr);
}

// The inverse of MT19937's tempering: the state word that comes out as `y`.
std::uint32_t Untemper(std::uint32_t y) {
    y ^= y >> 18;
    y ^= (y << 15) & 0xefc60000u;
    std::uint32_t x = y;
    for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9d2c5680u);
    y = x;
    x = y;
    for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
    return x;
}

// The largest outputs round to exactly 1 when the draw is stored as a float, so a
// primary sample can be 1; the small step then treats it as inside [0, 1].
TEST(MetropolisStream, LargestOutputsAreExactlyOne) {
    for (std::uint32_t out : {0xFFFFFFFFu, 0xFFFFFF80u}) {
        x::MersenneTwisterState s;
        s.seed(1);
        s.words[0] = Untemper(out);
        s.next_index = 0;
        ASSERT_EQ(s.next_word(), out);
        s.words[0] = Untemper(out);
        s.next_index = 0;
        EXPECT_EQ(s.next(), 1.0f) << std::hex << out;
    }
    x::MersenneTwisterState s;
    s.seed(1);
    s.words[0] = Untemper(0xFFFFFF7Fu);
    s.next_index = 0;
    EXPECT_LT(s.next(), 1.0f);
}

// Proposals of random shape, some rejected: a rejected proposal leaves the entries of
// the current state exactly as they were (value and time); after 10^5 small steps, with and without large
// steps, the entries are still uniform on [0, 1].
TEST(MetropolisStream, RejectedProposalsRestoreAndSamplesStayUniform) {
    for (float large_probability : {0.0f, 0.2f}) {
        MetropolisMersenneTwisterRandom stream(0.02f);
        stream.seed(99);
        x::MersenneTwisterState decisions = Twin(1234);
        PrimarySamples samples, undo;
        std::uint32_t t = 1, tL = 0;
        std::uint64_t small_steps = 0;
        int restored = 0;
        const std::size_t entries = 2000;
        while (small_steps < 100000 || samples.size() < entries) {
            const bool large = decisions.next() < large_probability;
            // Read a prefix of random length: skipped entries catch up later.
            const std::size_t reads = std::min(entries, 1 + static_cast<std::size_t>(decisions.next() * entries));
            const PrimarySamples before = samples;
            stream.BeginProposal(large, t, tL);
            stream.Bind(&samples, &undo, 0);
            for (std::size_t i = 0; i < reads; ++i) {
                const float v = stream.next();
                ASSERT_TRUE(v >= 0 && v <= 1) << v;
            }
            if (!large) small_steps += reads;
            ASSERT_EQ(undo.size(), reads);
            if (decisions.next() < 0.3f) {
                Oxel::RestorePrimarySamples(samples, undo);
                // Entries of the current state (time t - 1) exactly as they were; older
                // ones as they stand after the small steps of the iterations they had
                // missed, which belong to the chain's past, not to the proposal.
                for (std::size_t i = 0; i < before.size(); ++i) {
                    if (before[i].time + 1 == t || i >= reads) {
                        ASSERT_EQ(samples[i].value, before[i].value) << i;
                        ASSERT_EQ(samples[i].time, before[i].time) << i;
                    } else if (samples[i].value != before[i].value || samples[i].time != before[i].time) {
                        ASSERT_EQ(samples[i].time, t - 1) << i;
                    }
                }
                // Entries the proposal created stay, as drawn at the last large step
                // (and caught up to t - 1 by a small step).
                for (std::size_t i = before.size(); i < samples.size(); ++i)
                    ASSERT_EQ(samples[i].time, large ? tL : t - 1) << i;
                ++restored;
            } else {
                if (large) tL = t;
                ++t;
                undo.set_count(0);
            }
        }
        EXPECT_GT(restored, 10);
        // Bring every entry up to date and count them in 20 bins.
        stream.BeginProposal(false, t, tL);
        stream.Bind(&samples, &undo, 0);
        int bins[20] = {};
        for (std::size_t i = 0; i < entries; ++i) ++bins[std::min(19, static_cast<int>(stream.next() * 20))];
        double chi2 = 0;
        const double expected = entries / 20.0;
        for (int n : bins) chi2 += (n - expected) * (n - expected) / expected;
        // 19 degrees of freedom: 43.8 at p = 0.001.
        EXPECT_LT(chi2, 43.8) << "large step probability " << large_probability;
    }
}

}  // namespace

// Colour sampling, grouping and selection on small hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/FakeHost.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

using fixtures::TestWorld;

// Black-ish ground far from the default target: it differs by 245, 90 and 90, a distance of about
// 276, well over the tolerance of 80.
constexpr PF_Pixel kDark{255, 10, 10, 10};
// Equal to the target in red, green and blue, so its distance is 0 and any positive tolerance
// takes it.
constexpr PF_Pixel kMatch{255, 255, 100, 100};
const DetectionSettings kDefaults{255, 100, 100, 80.0f, 5};

// Changes only the object count, so a differing result comes from what depends on that count, such
// as the sampling step, and not from colour or tolerance.
DetectionSettings WithObjects(int32_t n) {
    DetectionSettings s = kDefaults;
    s.maxObjects = n;
    return s;
}

// The margin is a twentieth of each side, 96 and 54, and the step is 4. Columns run from 96 to
// below 1824, which gives 1728 / 4 = 432, and rows from 54 to below 1026, which gives 972 / 4 =
// 243.
TEST(CollectSamples, FullHdGridKeepsItsMarginsAndOrder) {
    TestWorld frame(1920, 1080, kMatch);
    const std::vector<SamplePoint> samples = SamplePoints(CollectSamples(frame.def, 1920, 1080, kDefaults));
    // Must stop the test on failure, because the lines below index into the list.
    ASSERT_EQ(samples.size(), 432u * 243u);
    EXPECT_EQ(samples.front().x, 96.0f);
    EXPECT_EQ(samples.front().y, 54.0f);
    EXPECT_EQ(samples[431].x, 1820.0f);  // 1824 is not below 1824
    EXPECT_EQ(samples[432].y, 58.0f);    // rows are the outer loop
    EXPECT_EQ(samples.back().x, 1820.0f);
    EXPECT_EQ(samples.back().y, 1022.0f);
}

struct SinglePixelCase {
    const char* what;
    int32_t width, height, maxObjects, x, y;
    bool sampled;
};

TEST(CollectSamples, WhichSinglePixelsTheGridSees) {
    // The band cases lie in step with the grid (1026 = 54 + 243 * 4, 92 = 96 - 4), so only the
    // margin can exclude them. In the 100 x 100 frame the margin is 5: x = 7 is reached by step 2
    // but not by step 4, while 9 is reached by both.
    const SinglePixelCase cases[] = {
        {"first grid point", 1920, 1080, 5, 96, 54, true},
        {"between two grid columns", 1920, 1080, 5, 98, 58, false},
        {"in the bottom band", 1920, 1080, 5, 100, 1026, false},
        {"in the left band", 1920, 1080, 5, 92, 54, false},
        {"narrow frame has no margin", 19, 40, 5, 0, 2, true},
        {"one pixel high frame", 40, 1, 5, 6, 0, true},
        {"step 4 at 30 objects", 100, 100, 30, 7, 5, false},
        {"step 2 at 31 objects", 100, 100, 31, 7, 5, true},
        {"step 4 at 30 objects, on grid", 100, 100, 30, 9, 9, true},
    };
    for (const SinglePixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestWorld frame(c.width, c.height, kDark);
        frame.At(c.x, c.y) = kMatch;
        const auto samples = SamplePoints(CollectSamples(frame.def, c.width, c.height, WithObjects(c.maxObjects)));
        EXPECT_EQ(samples.size(), c.sampled ? 1u : 0u);
        // The emptiness check keeps a missed sample from being read out of bounds, so the
        // remaining cases still run.
        if (c.sampled && !samples.empty()) {
            EXPECT_EQ(samples[0].x, static_cast<float>(c.x));
            EXPECT_EQ(samples[0].y, static_cast<float>(c.y));
        }
    }
}

struct ColorCase {
    PF_Pixel pixel;
    float tolerance;
    bool sampled;
};

TEST(CollectSamples, DistanceIsStrictAndIgnoresAlpha) {
    const ColorCase cases[] = {
        {{255, 200, 100, 100}, 80.0f, true},   // distance 55
        {{255, 175, 100, 100}, 80.0f, false},  // exactly 80
        {{255, 176, 100, 100}, 80.0f, true},   // 79
        {{0, 200, 100, 100}, 80.0f, true},     // transparent pixels count too
        {{255, 255, 100, 100}, 0.0f, false},   // tolerance 0 takes nothing
        {{255, 0, 0, 0}, 255.0f, false},       // black lies at about 291.6
        {{255, 0, 0, 0}, 291.5f, false},
        {{255, 0, 0, 0}, 291.6f, true},
    };
    for (const ColorCase& c : cases) {
        // One colour fills the frame, so every grid point gives the same answer and the position
        // of the grid cannot affect the result.
        TestWorld frame(8, 8, c.pixel);
        DetectionSettings s = kDefaults;
        s.tolerance = c.tolerance;
        const auto samples = SamplePoints(CollectSamples(frame.def, 8, 8, s));
        EXPECT_EQ(!samples.empty(), c.sampled) << int(c.pixel.red) << " at tolerance " << c.tolerance;
    }
}

TEST(CollectSamples, PaddedRowsAndEmptyFrames) {
    // Each row is 120 bytes of pixels plus 12 of padding. A scan that stepped by width alone would
    // be 156 bytes, or 39 pixels, off by row 13 and miss the match.
    TestWorld frame(30, 30, kDark, 12);
    // On the grid: the margin is 1 and the step 4, so 9 = 1 + 2 * 4 and 13 = 1 + 3 * 4.
    frame.At(9, 13) = kMatch;
    const auto samples = SamplePoints(CollectSamples(frame.def, 30, 30, kDefaults));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].x, 9.0f);
    EXPECT_EQ(samples[0].y, 13.0f);
    EXPECT_TRUE(SamplePoints(CollectSamples(frame.def, 0, 30, kDefaults)).empty());
    EXPECT_TRUE(SamplePoints(CollectSamples(frame.def, 30, 0, kDefaults)).empty());
    EXPECT_TRUE(SamplePoints(CollectSamples(frame.def, -5, -5, kDefaults)).empty());
}

// With a radius of 40, the sample at 136 joins the seed at 100, but 172 is 72 from that seed and
// starts a new group, although it is only 36 from 136. Groups therefore do not chain. The first
// mean is (100 + 136) / 2 = 118, in cell 5 across and 3 down.
TEST(GroupSamples, DistancesAreMeasuredFromTheSeed) {
    const std::vector<SamplePoint> samples = {{100, 60}, {136, 60}, {172, 60}};
    const std::vector<Blob> candidates = GroupSamples(samples, 5);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].x, 118.0f);
    EXPECT_EQ(candidates[0].y, 60.0f);
    EXPECT_EQ(candidates[0].id, 5 * 31 + 3 * 17);
    EXPECT_EQ(candidates[1].x, 172.0f);
    EXPECT_EQ(candidates[1].id, 8 * 31 + 3 * 17);
}

TEST(GroupSamples, RadiusIsStrictAndDependsOnMaxObjects) {
    struct Case {
        int32_t maxObjects;
        float gap;
        size_t groups;
    } cases[] = {{30, 40, 2}, {30, 39, 1}, {31, 20, 2}, {31, 19, 1}, {100, 20, 2}};
    for (const Case& c : cases) {
        const std::vector<SamplePoint> samples = {{200, 200}, {200 + c.gap, 200}};
        EXPECT_EQ(GroupSamples(samples, c.maxObjects).size(), c.groups) << c.maxObjects << " gap " << c.gap;
    }
    // The type is spelled out because GroupSamples also accepts a ScanSamples grid, which a bare
    // pair of braces could mean as well.
    EXPECT_TRUE(GroupSamples(std::vector<SamplePoint>{}, 5).empty());
    ASSERT_EQ(GroupSamples({{1000, 900}}, 5).size(), 1u);  // a lone sample is an object
}

TEST(GroupSamples, MeansAreSingleSumsInListOrder) {
    // Sums kept in float and added seed first: the mean of these is not the
    // exact mean, and a double or reordered sum would differ in the last bit.
    const std::vector<SamplePoint> samples = {{16777000, 0}, {16777001, 1}, {16777003, 2}, {16777002, 3}};
    // Each addition rounds to float, whose steps here are 2 and then 4: the running sum goes
    // 33554000, 50331004, 67108008.
    float sx = 16777000.0f;
    sx += 16777001.0f;
    sx += 16777003.0f;
    sx += 16777002.0f;
    const std::vector<Blob> c = GroupSamples(samples, 5);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].x, sx / 4.0f);
}

TEST(BlobId, HashesTheTwentyPixelCellIntoSixteenBits) {
    EXPECT_EQ(BlobId(0, 0), 0);
    EXPECT_EQ(BlobId(19.99f, 19.99f), 0);
    EXPECT_EQ(BlobId(20, 0), 31);
    EXPECT_EQ(BlobId(0, 20), 17);
    // Here 1550 + 1700 = 3250 fits, so the mask changes nothing. Ids are not unique: 17 cells
    // across and 31 cells down both give 527.
    EXPECT_EQ(BlobId(1000, 2000), (50 * 31 + 100 * 17) & 0xFFFF);
    // Large frames wrap into 16 bits and never go negative.
    const int32_t big = BlobId(4.0e9f, 3.0e9f);
    EXPECT_GE(big, 0);
    EXPECT_LE(big, 0xFFFF);
}

// Below 20 objects the values fit width / (2 * (n + 1)), for example 1920 / 12 = 160, with a floor
// of 50. From 20 on the spacing is a fixed 30, then 15 from 50, whatever the frame size.
TEST(SelectionConstants, ThresholdsOfMaxObjects) {
    EXPECT_EQ(SelectionSpacing(5, 1920, 1080), 160.0f);
    EXPECT_EQ(SelectionSpacing(19, 1920, 1080), 50.0f);  // 48 raised to 50
    EXPECT_EQ(SelectionSpacing(1, 1920, 1080), 480.0f);
    EXPECT_EQ(SelectionSpacing(19, 3840, 2160), 96.0f);
    EXPECT_EQ(SelectionSpacing(20, 3840, 2160), 30.0f);
    EXPECT_EQ(SelectionSpacing(49, 1920, 1080), 30.0f);
    EXPECT_EQ(SelectionSpacing(50, 1920, 1080), 15.0f);
    EXPECT_EQ(GroupingRadius(30), 40.0f);
    EXPECT_EQ(GroupingRadius(31), 20.0f);
    // The step halves at the same count as the grouping radius, so a radius always spans ten
    // steps.
    EXPECT_EQ(SamplingStep(30), 4);
    EXPECT_EQ(SamplingStep(31), 2);
}

// Each candidate sits on its own cell's centre, so the ids show the visiting order. The limit of 5
// is reached before the sixth cell, which leaves id 6 out.
TEST(SelectBlobs, CellsAreVisitedInReadingOrder) {
    // 1920x1080, n = 5: 3 x 2 cells of 640 x 540; candidates listed backwards.
    const std::vector<Blob> candidates = {
        {1600, 810, 6}, {960, 810, 5}, {320, 810, 4}, {1600, 270, 3}, {960, 270, 2}, {320, 270, 1}};
    const std::vector<Blob> s = SelectBlobs(candidates, 5, 1920, 1080);
    ASSERT_EQ(s.size(), 5u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(s[k].id, k + 1);
}

TEST(SelectBlobs, OneObjectTakesTheCandidateNearestTheOnlyUsefulCell) {
    // n = 1: 2 columns x 1 row; the first cell's centre is (480, 540).
    const std::vector<Blob> candidates = {{1400, 540, 1}, {470, 300, 2}, {500, 560, 3}, {460, 520, 4}};
    // Candidate 1 is only 40 from the second cell's centre at (1440, 540), but the first cell has
    // already used up the single place.
    const std::vector<Blob> s = SelectBlobs(candidates, 1, 1920, 1080);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].id, 3);  // (500,560) and (460,520) tie at 28.28: the earlier wins
}

TEST(SelectBlobs, FillPassUsesHalfTheSpacing) {
    // The gaps are 100, 80, 79 and 170. Half the spacing is 80, and a gap of exactly 80 is still
    // accepted.
    struct Case {
        float secondX;
        size_t selected;
    } cases[] = {{400, 2}, {380, 2}, {379, 1}, {470, 2}};
    for (const Case& c : cases) {
        // D = 160 at n = 5: the second is too near for the first pass.
        const std::vector<Blob> candidates = {{300, 300, 1}, {c.secondX, 300, 2}};
        const std::vector<Blob> s = SelectBlobs(candidates, 5, 1920, 1080);
        EXPECT_EQ(s.size(), c.selected) << c.secondX;
        // The first cell's centre is (320, 270), and the candidate at (300, 300) is the nearest to
        // it in every case, so it is taken first.
        EXPECT_EQ(s[0].id, 1);
    }
    EXPECT_TRUE(SelectBlobs({}, 5, 1920, 1080).empty());
}

TEST(SelectBlobs, SpacingHoldsOnRandomCandidates) {
    // A fixed seed makes the engine's sequence repeatable, though standard libraries may turn it
    // into different floats. The checks below therefore rely on rules that hold for any
    // candidates, not on particular positions.
    std::mt19937 random(7);
    for (int32_t n : {1, 5, 19, 20, 30, 31, 49, 50, 100}) {
        std::vector<Blob> candidates;
        std::uniform_real_distribution<float> x(0, 640), y(0, 360);
        for (int k = 0; k < 300; ++k) candidates.push_back(Blob{x(random), y(random), k});
        const std::vector<Blob> s = SelectBlobs(candidates, n, 640, 360);
        const float d = SelectionSpacing(n, 640, 360);
        EXPECT_LE(s.size(), static_cast<size_t>(n));
        for (size_t a = 0; a < s.size(); ++a)
            for (size_t b = a + 1; b < s.size(); ++b) {
                const float dx = s[a].x - s[b].x, dy = s[a].y - s[b].y;
                // Only half the spacing can be promised for every pair, since the fill pass admits
                // candidates that the first pass found too near.
                EXPECT_GE(std::sqrt(dx * dx + dy * dy), d * 0.5f) << n;
            }
    }
}

// Four candidates at least 800 apart for five places: the result is simply shorter than the limit,
// without repeats to fill it.
TEST(SelectBlobs, WellSpacedCandidatesAreAllTaken) {
    const std::vector<Blob> candidates = {{100, 100, 1}, {900, 100, 2}, {100, 900, 3}, {900, 900, 4}};
    EXPECT_EQ(SelectBlobs(candidates, 5, 1000, 1000).size(), 4u);
}

}  // namespace
}  // namespace halvory

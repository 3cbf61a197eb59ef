// Connection lines: pair order, the per-object cap, the distance and chance
// tests, tri-tone colours and the dotted walk.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/overlay/OverlayTestSupport.h"
#include "overlay/Overlay.h"

namespace halvory {
namespace {

using fixtures::Changed;
using fixtures::CopyOf;
using fixtures::kGround;
using fixtures::Point;
using fixtures::Points;
using fixtures::Sorted;
using fixtures::TestWorld;

// Each test joins a few objects on a 40 by 30 canvas and checks which pixels changed, and how many
// connections each object was given. Lines supplies settings that refuse no pair, and a test
// tightens just the limit it studies. Connect then draws on a copy of a plain ground and compares
// the two, while LinePixels and DrawnSteps supply the pixels to expect. Pairs are taken in list
// order, earlier object first, and that order decides the chance hash, the colour, the start of
// the dots and who is served before the cap is reached.
constexpr PF_Pixel kLineColor{255, 250, 250, 250};
constexpr PF_Pixel kNodeColor{255, 255, 0, 0};
constexpr PF_Pixel kColor2{255, 0, 255, 0};
constexpr PF_Pixel kColor3{255, 0, 0, 255};

// "Connection Chance %" as the render reads it.
float ChanceFraction(double percent) { return static_cast<float>(percent / 100.0); }

// The limits are wide enough to refuse nothing: the canvas diagonal is 50 pixels against a reach
// of 2000, and no test here has more than four objects against a cap of 10. The tests below use
// type 1 for a solid line, 2 for a dotted one and 3 for none.
ConnectionSettings Lines(int32_t type = 1) {
    ConnectionSettings s{};
    s.showLines = true;
    s.lineType = type;
    s.maxDistance = 2000.0f;
    s.maxConnections = 10;
    s.chanceFraction = 1.0f;
    s.triTone = false;
    s.lineColor = kLineColor;
    s.triToneColors[0] = kNodeColor;
    s.triToneColors[1] = kColor2;
    s.triToneColors[2] = kColor3;
    return s;
}

struct Drawn {
    Points pixels;
    std::vector<int32_t> counts;
    TestWorld world;
};

// The counts must start at zero with one entry for each object, because DrawConnections reports
// into them by the object's index.
Drawn Connect(const std::vector<Blob>& blobs, const ConnectionSettings& settings) {
    const TestWorld before(40, 30, kGround, 4);
    Drawn d{{}, std::vector<int32_t>(blobs.size(), 0), CopyOf(before)};
    DrawConnections(d.world.def, blobs, settings, d.counts);
    d.pixels = Changed(before, d.world);
    return d;
}

// The expected pixels come from WalkLine itself, so these tests check which pairs are joined and
// from where to where, not the shape of a line. Sorting puts the walk in the order Changed
// reports.
Points LinePixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Points points;
    WalkLine(x0, y0, x1, y1, [&](int64_t, int32_t x, int32_t y) { points.emplace_back(x, y); });
    return Sorted(points);
}

TEST(ConnectionsTest, PairExactlyAtMaxDistanceIsJoinedAndFartherIsNot) {
    // 3-4-5 triangle: the pair is 5 pixels apart.
    const std::vector<Blob> blobs = {{10.5f, 10.2f, 7}, {13.5f, 14.2f, 8}};
    ConnectionSettings s = Lines();
    // The limit can be met exactly: 10.2f and 14.2f have the same float spacing, so their rounding
    // errors cancel and the difference is exactly 4.
    s.maxDistance = 5.0f;
    const Drawn joined = Connect(blobs, s);
    EXPECT_EQ(joined.pixels, LinePixels(10, 10, 13, 14));
    EXPECT_EQ(joined.counts, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(joined.world.At(10, 10).red, kLineColor.red);

    s.maxDistance = 4.99f;
    const Drawn apart = Connect(blobs, s);
    EXPECT_TRUE(apart.pixels.empty());
    EXPECT_EQ(apart.counts, (std::vector<int32_t>{0, 0}));
}

struct ChanceCase {
    int32_t earlierId, laterId;
    double percent;
    bool joined;
};

// The values fit 31 * earlier + 17 * later, kept to 16 bits, then mod 1000 over 1000. For 2000
// then 1000 that is 79000, kept as 13464, so the ratio is 0.464; swapped, it is 65000 and the
// ratio 0. A ratio of 0 passes even at 0 percent, because equal is accepted.
const ChanceCase kChanceCases[] = {
    {1000, 2000, 0.0, true},                          // 65000 mod 1000 = 0
    {2000, 1000, 0.0, false},                         // the other order hashes to 464
    {3000, 1, 48.0, false},                           // 93017 kept to 16 bits is 27481: ratio 0.481
    {3000, 1, 48.1, true},                            // equal is accepted
    {3000, 1, 50.0, true},    {1, 3000, 48.0, true},  // the other order: 51031, ratio 0.031
};

TEST(ConnectionsTest, ChanceHashesTheIdsInListOrder) {
    for (const ChanceCase& c : kChanceCases) {
        ConnectionSettings s = Lines();
        // The percentage is divided as a double and only then narrowed, so 48.1 becomes the float
        // nearest 0.481. The case that expects equality depends on that.
        s.chanceFraction = ChanceFraction(c.percent);
        const Drawn d = Connect({{5, 5, c.earlierId}, {20, 5, c.laterId}}, s);
        EXPECT_EQ(!d.pixels.empty(), c.joined) << c.earlierId << " then " << c.laterId << " at " << c.percent;
        EXPECT_EQ(d.counts[0], c.joined ? 1 : 0);
    }
}

TEST(ConnectionsTest, FullChanceJoinsEveryPairWithinReach) {
    // The first two objects are the pair that 0 percent refuses, so they are joined here only
    // because the chance is full. Four objects make six pairs, three for each object.
    const std::vector<Blob> blobs = {{2, 2, 2000}, {30, 2, 1000}, {2, 25, 3}, {30, 25, 12345}};
    const Drawn d = Connect(blobs, Lines());
    EXPECT_EQ(d.counts, (std::vector<int32_t>{3, 3, 3, 3}));
}

TEST(ConnectionsTest, OneConnectionEachJoinsGreedilyInPairOrder) {
    // All within reach: 0 joins 1, after which 2 has no free partner.
    const std::vector<Blob> blobs = {{2, 2, 1}, {30, 2, 2}, {2, 25, 3}};
    ConnectionSettings s = Lines();
    s.maxConnections = 1;
    const Drawn d = Connect(blobs, s);
    EXPECT_EQ(d.counts, (std::vector<int32_t>{1, 1, 0}));
    EXPECT_EQ(d.pixels, LinePixels(2, 2, 30, 2));
}

TEST(ConnectionsTest, SkippedPairsDoNotCountTowardTheCap) {
    // 0-1 is too far; 0 still joins 2, then 1 joins 2 is refused by 2's cap.
    const std::vector<Blob> blobs = {{1, 1, 1}, {38, 1, 2}, {5, 5, 3}};
    ConnectionSettings s = Lines();
    // 0 and 1 are 37 pixels apart and leave both counts at zero, so 0 is still free when 2 comes
    // up, 5.7 pixels away.
    s.maxDistance = 10.0f;
    s.maxConnections = 1;
    const Drawn d = Connect(blobs, s);
    EXPECT_EQ(d.counts, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(d.pixels, LinePixels(1, 1, 5, 5));
}

TEST(ConnectionsTest, TriToneLineTakesItsColorFromTheEarlierObject) {
    ConnectionSettings s = Lines();
    s.triTone = true;
    // A reach of 12 joins the two objects that are 8 pixels apart. In the second drawing it leaves
    // out the far object, whose only part is to move id 5 from index 0 to index 1.
    s.maxDistance = 12.0f;
    // id 5 at index 0: (13 * 5 + 0) mod 3 = 2, "Color 3".
    const Drawn first = Connect({{2, 2, 5}, {10, 2, 1}}, s);
    EXPECT_TRUE(fixtures::SamePixel(first.world.At(6, 2), kColor3));
    // id 5 at index 1: (65 + 11) mod 3 = 1, "Color 2"; index 0 is out of reach.
    const Drawn second = Connect({{35, 25, 4}, {2, 2, 5}, {10, 2, 1}}, s);
    EXPECT_TRUE(fixtures::SamePixel(second.world.At(6, 2), kColor2));
    EXPECT_EQ(second.counts, (std::vector<int32_t>{0, 1, 1}));
}

TEST(ConnectionsTest, LaterPairsDrawOverEarlierOnes) {
    ConnectionSettings s = Lines();
    s.triTone = true;
    // (0,2) draws "Color 3" through (15, 2), then (1,2) draws "Color 2" over it.
    const Drawn d = Connect({{2, 2, 5}, {10, 2, 5}, {20, 2, 1}}, s);
    // x = 5 lies left of object 1, so only the lines that start at object 0 pass through it.
    EXPECT_TRUE(fixtures::SamePixel(d.world.At(5, 2), kColor3));
    EXPECT_TRUE(fixtures::SamePixel(d.world.At(15, 2), kColor2));
}

TEST(ConnectionsTest, NothingIsDrawnWhenLinesAreOffOrNone) {
    const std::vector<Blob> blobs = {{2, 2, 1}, {30, 2, 2}};
    ConnectionSettings off = Lines();
    off.showLines = false;
    // The switch and the line type are tried separately, each with the other left on. A pair that
    // is not drawn must not be counted either.
    for (const ConnectionSettings& s : {off, Lines(3)}) {
        const Drawn d = Connect(blobs, s);
        EXPECT_TRUE(d.pixels.empty());
        EXPECT_EQ(d.counts, (std::vector<int32_t>{0, 0}));
    }
    EXPECT_TRUE(Connect({{2, 2, 1}}, Lines()).pixels.empty());
}

TEST(ConnectionsTest, CentresInOnePixelAreJoinedByThatPixel) {
    // Both centres truncate to (7, 8). Rounding to nearest would give (7, 9) and (8, 8), and so a
    // longer line.
    const Drawn d = Connect({{7.2f, 8.9f, 1}, {7.8f, 8.1f, 2}}, Lines());
    EXPECT_EQ(d.pixels, (Points{{7, 8}}));
    EXPECT_EQ(d.counts, (std::vector<int32_t>{1, 1}));
}

// Steps k of the walk that are drawn: eight on, eight off from the start.
std::vector<int32_t> DrawnSteps(int32_t length) {
    std::vector<int32_t> steps;
    // The end step is included: a line of length 8 has nine pixels, and step 8 is the first one
    // left out.
    for (int32_t k = 0; k <= length; ++k)
        if (k % 16 < 8) steps.push_back(k);
    return steps;
}

TEST(ConnectionsTest, DottedLineDrawsEightOnEightOffFromItsStart) {
    // The lengths lie around the changes of the pattern: 7 ends on the last drawn step, 8 on the
    // first gap, 15 on the last gap and 16 on the next drawn step.
    for (int32_t length : {0, 7, 8, 9, 15, 16, 17, 25}) {
        const TestWorld before(40, 30, kGround);
        TestWorld world = CopyOf(before);
        // Shallow diagonal, walked right to left so the start is at the right.
        DrawDottedLine(world.def, 30, 20, 30 - length, 20 - length / 3, kNodeColor);
        Points walk;
        // The walk has to stay in step order, because walk[k] below must be the pixel of step k.
        // Only the chosen pixels are sorted, for the comparison.
        WalkLine(30, 20, 30 - length, 20 - length / 3,
                 [&](int64_t, int32_t x, int32_t y) { walk.emplace_back(x, y); });
        Points expected;
        for (int32_t k : DrawnSteps(length)) expected.push_back(walk[static_cast<size_t>(k)]);
        EXPECT_EQ(Changed(before, world), Sorted(expected)) << "length " << length;
    }
    // These two check the helper itself, since the expectations above rest on it.
    EXPECT_EQ(DrawnSteps(7).size(), 8u);
    EXPECT_EQ(DrawnSteps(16).size(), 9u);  // the seventeenth pixel, the end, is on again
}

TEST(ConnectionsTest, DottedConnectionsStartOnTheEarlierObject) {
    const Drawn d = Connect({{30, 5, 1}, {5, 5, 2}}, Lines(2));
    Points expected;
    // Steps 0 to 7 cover x = 30 to 23 and steps 16 to 23 cover 14 to 7, so the far end at x = 5
    // falls in a gap. Starting from the other object would draw 5 to 12 and 21 to 28 instead.
    for (int32_t x = 30; x > 22; --x) expected.emplace_back(x, 5);
    for (int32_t x = 14; x > 6; --x) expected.emplace_back(x, 5);
    EXPECT_EQ(d.pixels, Sorted(expected));
}

}  // namespace
}  // namespace halvory

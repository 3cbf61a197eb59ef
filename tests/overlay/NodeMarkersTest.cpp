// Node markers: size classes and the pulse, colours, the six shapes, fill
// opacity, the invert decision and the clipped interior.
#include <gtest/gtest.h>

#include <set>

#include "tests/overlay/OverlayTestSupport.h"
#include "core/Popups.h"
#include "overlay/Nodes.h"

namespace halvory {
namespace {

using fixtures::Changed;
using fixtures::CopyOf;
using fixtures::kGround;
using fixtures::Point;
using fixtures::Points;
using fixtures::Rect;
using fixtures::SamePixel;
using fixtures::Sorted;
using fixtures::TestWorld;

// Inverting kGround gives 245, 235, 225, which is 5 below kNodeColor in each colour channel. The
// two stay distinct, so an exact comparison can tell an outline pixel from an inverted one.
constexpr PF_Pixel kNodeColor{255, 250, 240, 230};
constexpr PF_Pixel kColor2{255, 0, 200, 255};
constexpr PF_Pixel kColor3{255, 255, 100, 200};

// The settings start zeroed, so triTone is off unless a test turns it on. Inversion and labels are
// off too, which leaves the marker as the only thing that can change pixels until a test overrides
// a field.
NodeSettings Nodes(int32_t shape, float targetSize = 60.0f) {
    NodeSettings s{};
    s.shape = shape;
    s.fillOpacity = 50.0f;
    s.targetSize = targetSize;
    s.invertPercent = 0.0f;
    s.nodeColor = kNodeColor;
    s.triToneColors[0] = kNodeColor;
    s.triToneColors[1] = kColor2;
    s.triToneColors[2] = kColor3;
    s.showLabels = false;
    s.labelDensity = 23.0f;
    s.labelContent = kRandomHex;
    s.textScale = 2;
    return s;
}

struct SizeCase {
    int32_t id, index;
    float targetSize;
    float baseSize, pulse;
    int32_t halfWidth, halfHeight, radius;
};

const SizeCase kSizeCases[] = {
    {1000, 0, 60.0f, 150.0f, 1.0f, 75, 75, 75},  // large
    {5, 0, 20.0f, 11.6667f, 1.0f, 15, 12, 13},   // small: half sizes raised to their minimums
    {2, 1, 60.0f, 74.4f, 1.22548f, 45, 30, 37},  // medium, 0.7 rad into its pulse
};

TEST(NodeMarkersTest, SizeClassesPulseAndHalfSizesAtTimeZero) {
    for (const SizeCase& c : kSizeCases) {
        const NodeFrame frame = PrepareNodeFrame(Nodes(kOutlinedBox, c.targetSize), 0.0f);
        const NodeMarker m = MeasureNode(frame, Blob{50.7f, 40.2f, c.id}, c.index);
        EXPECT_NEAR(m.baseSize, c.baseSize, 1e-3f) << "id " << c.id;
        EXPECT_NEAR(m.pulse, c.pulse, 1e-4f) << "id " << c.id;
        EXPECT_EQ(m.halfWidth, c.halfWidth) << "id " << c.id;
        EXPECT_EQ(m.halfHeight, c.halfHeight) << "id " << c.id;
        EXPECT_EQ(m.radius, c.radius) << "id " << c.id;
        // The centre is truncated, not rounded: 50.7 gives 50.
        EXPECT_EQ(m.cx, 50);
        EXPECT_EQ(m.cy, 40);
    }
}

TEST(NodeMarkersTest, PulseWidensAndFlattensWithTime) {
    // id 1000 is large (amplitude 0.5); at 1.5 * t = pi / 2 the pulse peaks.
    const NodeFrame frame = PrepareNodeFrame(Nodes(kOutlinedBox), 1.0471976f);
    // Index 0 adds no phase of its own, as the time zero cases show, so the time alone sets the
    // pulse here.
    const NodeMarker m = MeasureNode(frame, Blob{0, 0, 1000}, 0);
    EXPECT_NEAR(m.pulse, 1.5f, 1e-6f);
    EXPECT_EQ(m.halfWidth, 112);  // 1.5 * 150 / 2
    EXPECT_EQ(m.halfHeight, 50);  // 150 / 1.5 / 2
}

TEST(NodeMarkersTest, FillAlphaFromOpacity) {
    // 50 percent of 255 is 127.5, and the expected 127 pins truncation.
    const std::pair<float, int32_t> cases[] = {{0.0f, 0}, {50.0f, 127}, {100.0f, 255}};
    for (const auto& [opacity, alpha] : cases) {
        NodeSettings s = Nodes(kFilledCircle);
        s.fillOpacity = opacity;
        EXPECT_EQ(PrepareNodeFrame(s, 0.0f).fillAlpha, alpha) << opacity;
    }
}

TEST(NodeMarkersTest, TriToneColorByIdAndIndex) {
    NodeSettings s = Nodes(kOutlinedBox);
    const NodeFrame plain = PrepareNodeFrame(s, 0.0f);
    // Id 5 would take kColor2 with three tones, so this also shows that the plain colour ignores
    // the id.
    EXPECT_TRUE(SamePixel(MeasureNode(plain, Blob{0, 0, 5}, 0).color, kNodeColor));
    s.triTone = true;
    const NodeFrame tri = PrepareNodeFrame(s, 0.0f);
    // The sums in these cases are 17 * id + 7 * index, so the same id changes colour with its
    // place in the list.
    EXPECT_TRUE(SamePixel(MeasureNode(tri, Blob{0, 0, 5}, 0).color, kColor2));     // 85 mod 3 = 1
    EXPECT_TRUE(SamePixel(MeasureNode(tri, Blob{0, 0, 5}, 1).color, kColor3));     // 92 mod 3 = 2
    EXPECT_TRUE(SamePixel(MeasureNode(tri, Blob{0, 0, 1}, 1).color, kNodeColor));  // 24 mod 3 = 0
}

// Draws the nodes of `blobs` into a fresh 100x100 world, labels off.
struct Scene {
    TestWorld before;
    TestWorld world;
    Points changed;
};

Scene Draw(const std::vector<Blob>& blobs, const NodeSettings& s, PF_Pixel ground = kGround) {
    Scene scene{TestWorld(100, 100, ground, 12), TestWorld(1, 1), {}};
    // The drawn world needs bytes of its own. A plain copy would still point at the pixels of
    // scene.before, so drawing would alter both and Changed would find no difference.
    scene.world = CopyOf(scene.before);
    DrawNodes(scene.world.def, blobs, s, 0.0f);
    scene.changed = Changed(scene.before, scene.world);
    return scene;
}

// id 5 at index 0, time 0, "Target Size" 20: half sizes 15 and 12, radius 13.
const Blob kSmall{50.9f, 50.9f, 5};

// Filtering Rect keeps its reading order, so the result compares directly with what Changed
// returns, without Sorted. For r = 13 the offset (12, 5) is just inside, at 144 + 25 = 169, and
// (13, 1) is outside at 170.
Points Disc(int32_t cx, int32_t cy, int32_t r) {
    Points points;
    for (const Point& p : Rect(cx - r, cy - r, cx + r, cy + r)) {
        const int32_t dx = p.first - cx;
        const int32_t dy = p.second - cy;
        if (dx * dx + dy * dy <= r * r) points.push_back(p);
    }
    return points;
}

TEST(NodeMarkersTest, FilledCircleIsOpaqueAtFullOpacityAndInvisibleAtZero) {
    NodeSettings s = Nodes(kFilledCircle, 20.0f);
    s.fillOpacity = 100.0f;
    const Scene full = Draw({kSmall}, s, PF_Pixel{0, 10, 20, 30});
    EXPECT_EQ(full.changed, Disc(50, 50, 13));
    EXPECT_TRUE(SamePixel(full.world.At(50, 37), kNodeColor));  // alpha set to 255 too

    s.fillOpacity = 0.0f;
    EXPECT_TRUE(Draw({kSmall}, s).changed.empty());
}

TEST(NodeMarkersTest, HalfOpacityCircleBlendsAndKeepsAlpha) {
    const Scene half = Draw({kSmall}, Nodes(kFilledCircle, 20.0f), PF_Pixel{40, 10, 20, 30});
    EXPECT_EQ(half.changed, Disc(50, 50, 13));
    const PF_Pixel p = half.world.At(50, 50);
    // An alpha of 40 matches neither the marker nor an opaque pixel, so a blend that wrote alpha
    // would show.
    EXPECT_EQ(p.alpha, 40);
    EXPECT_EQ(p.red, 129);  // 10 * 128/255 + 250 * 127/255, truncated
}

TEST(NodeMarkersTest, FilledBoxBlendsEvenAtFullOpacitySoAlphaStays) {
    NodeSettings s = Nodes(kFilledBox, 20.0f);
    s.fillOpacity = 100.0f;
    const Scene full = Draw({kSmall}, s, PF_Pixel{0, 10, 20, 30});
    // Centre 50 with half sizes 15 and 12 gives columns 35 to 65 and rows 38 to 62, both ends
    // included.
    EXPECT_EQ(full.changed, Rect(35, 38, 65, 62));
    EXPECT_TRUE(SamePixel(full.world.At(35, 38), PF_Pixel{0, 250, 240, 230}));

    s.fillOpacity = 0.0f;
    EXPECT_TRUE(Draw({kSmall}, s).changed.empty());
}

TEST(NodeMarkersTest, CircleOutlineFollowsItsOctantWalk) {
    // For r = 13 the first octant steps b down at once after the top point.
    const Point octant[] = {{0, 13}, {1, 12}, {2, 12}, {3, 12}, {4, 12}, {5, 11}, {6, 11}, {7, 10}, {8, 9}};
    Points expected;
    for (const auto& [a, b] : octant) {
        // Mirrors each octant point eight ways. With a = 0 some mirrors coincide, so the list
        // holds duplicates and is out of order; Sorted repairs both before the comparison.
        for (const Point& p : {Point{b, a}, Point{a, b}, Point{-a, b}, Point{-b, a}, Point{-b, -a},
                               Point{-a, -b}, Point{a, -b}, Point{b, -a}}) {
            expected.emplace_back(50 + p.first, 50 + p.second);
        }
    }
    const Scene outline = Draw({kSmall}, Nodes(kCircleOutline, 20.0f));
    EXPECT_EQ(outline.changed, Sorted(expected));
}

// The decision compares (59 * id + 43 * index) mod 100 with the truncated percentage. Remainders
// run from 0 to 99 for these ids, so 100 inverts each object and 0 inverts none.
struct InvertCase {
    float invertPercent;
    int32_t id, index;
    bool inverted;
};

// clang-format off
const InvertCase kInvertCases[] = {
    {60.0f,  1,  0, true},   // (59 * 1) mod 100 = 59 < 60
    {59.9f,  1,  0, false},  // truncated to 59
    {100.0f, 1,  0, true},
    {100.0f, 37, 3, true},
    {0.0f,   1,  0, false},
    {0.0f,   41, 1, false},
    {1.0f,   0,  0, true},   // hash 0 < 1
    {1.0f,   57, 1, false},  // (3363 + 43) mod 100 = 6
};
// clang-format on

TEST(NodeMarkersTest, InvertDecisionPerObject) {
    for (const InvertCase& c : kInvertCases) {
        NodeSettings s = Nodes(kOutlinedBox, 20.0f);
        s.invertPercent = c.invertPercent;
        // The filler blobs only push the tested one to its index. Their id 0 at index 0 hashes to
        // 0 and may be inverted itself, but so far outside the frame that it cannot reach the
        // centre pixel.
        std::vector<Blob> blobs(static_cast<size_t>(c.index) + 1, Blob{-500, -500, 0});  // off the frame
        blobs.back() = Blob{50.5f, 50.5f, c.id};
        const Scene scene = Draw(blobs, s);
        const PF_Pixel centre = scene.world.At(50, 50);
        // An outlined box leaves its centre undrawn, so this pixel is either plain ground or
        // inverted ground.
        EXPECT_EQ(centre.red == 255 - kGround.red, c.inverted) << c.invertPercent << " id " << c.id;
        EXPECT_EQ(centre.alpha, kGround.alpha);
    }
}

TEST(NodeMarkersTest, OutlinedBoxNearTheCornerInvertsItsClippedInterior) {
    NodeSettings s = Nodes(kOutlinedBox, 20.0f);
    s.invertPercent = 100.0f;
    const Scene scene = Draw({Blob{10.5f, 10.5f, 5}}, s);  // half sizes 15 and 12
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 100; ++x) {
            const PF_Pixel p = scene.world.At(x, y);
            // From centre (10, 10) the box spans columns -5 to 25 and rows -2 to 22. Only its
            // right and bottom sides are visible, and the interior starts at the frame's edge.
            const bool edge = (x == 25 && y <= 22) || (y == 22 && x <= 25);
            const bool inside = x <= 24 && y <= 21;
            if (edge) {
                EXPECT_TRUE(SamePixel(p, kNodeColor)) << x << ", " << y;
            } else if (inside) {
                EXPECT_TRUE(SamePixel(p, PF_Pixel{255, 245, 235, 225})) << x << ", " << y;
            } else {
                EXPECT_TRUE(SamePixel(p, kGround)) << x << ", " << y;
            }
        }
    }
}

TEST(NodeMarkersTest, InversionTouchesWhatIsAlreadyDrawn) {
    TestWorld world(20, 20, kGround);
    world.At(5, 5) = PF_Pixel{9, 0, 100, 255};
    // The outline would occupy columns 2 and 8, so the inverted interior is columns 3 to 7.
    InvertBoxInterior(world.def, 5, 5, 3, 3);
    EXPECT_TRUE(SamePixel(world.At(5, 5), PF_Pixel{9, 255, 155, 0}));
    EXPECT_TRUE(SamePixel(world.At(2, 5), kGround));  // the outline's column is left
    EXPECT_FALSE(SamePixel(world.At(3, 5), kGround));
    // Wholly outside: nothing, on either side.
    const TestWorld before = CopyOf(world);
    // Columns -55 to -25 miss the world while the rows overlap it, so the horizontal clip alone
    // must reject this box.
    InvertBoxInterior(world.def, -40, 5, 15, 12);
    InvertBoxInterior(world.def, 60, 60, 15, 12);
    EXPECT_TRUE(Changed(before, world).empty());
}

TEST(NodeMarkersTest, TextOnlyAndNoneDrawNoMarker) {
    // The bare values 0 and 7 must draw nothing either. Labels are off, so text only has nothing
    // to show.
    for (int32_t shape : {int32_t{kTextOnly}, int32_t{kNoShape}, 0, 7}) {
        EXPECT_TRUE(Draw({kSmall}, Nodes(shape, 20.0f)).changed.empty()) << shape;
    }
}

TEST(NodeMarkersTest, NoneDropsTheLabelAndTextOnlyKeepsIt) {
    NodeSettings s = Nodes(kNoShape, 20.0f);
    s.showLabels = true;
    s.labelDensity = 100.0f;
    EXPECT_TRUE(Draw({kSmall}, s).changed.empty());
    // Only the shape differs from the call above, so the changed pixels must come from the label.
    s.shape = kTextOnly;
    EXPECT_FALSE(Draw({kSmall}, s).changed.empty());
}

TEST(NodeMarkersTest, LaterMarkerCoversEarlierLabel) {
    NodeSettings s = Nodes(kFilledBox, 20.0f);
    // Full opacity matters: a half transparent second box would let the first label show through.
    s.fillOpacity = 100.0f;
    s.showLabels = true;
    s.labelDensity = 100.0f;
    s.triTone = true;
    // Object 0's label ("Color 2") sits above its box at rows 22..31; object
    // 1's box ("Color 3", rows 18..42) is drawn after it and covers it.
    const Blob first{50.5f, 50.5f, 5};
    const Blob second{50.5f, 30.5f, 14};
    const Scene both = Draw({first, second}, s);
    // The same scene without labels is the reference. The second object's own label lies above row
    // 18, outside the compared rectangle, so a difference there could only be the first label
    // showing.
    const Scene boxOnly = [&] {
        NodeSettings noLabels = s;
        noLabels.showLabels = false;
        return Draw({first, second}, noLabels);
    }();
    for (const Point& p : Rect(35, 18, 65, 42)) {
        EXPECT_TRUE(SamePixel(both.world.At(p.first, p.second), boxOnly.world.At(p.first, p.second)));
    }
}

}  // namespace
}  // namespace halvory

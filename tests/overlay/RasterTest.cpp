// Pixel primitives: clipping, the alpha rules of the two writes, blend
// truncation and the pixels and order of the line walk.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/overlay/OverlayTestSupport.h"
#include "overlay/Overlay.h"

namespace halvory {
namespace {

using fixtures::Changed;
using fixtures::CopyOf;
using fixtures::kGround;
using fixtures::kInk;
using fixtures::Point;
using fixtures::Points;
using fixtures::TestWorld;

// One pixel to write and whether it lies in the world. The INT32_MIN and INT32_MAX rows need a
// check on the coordinate itself, before any offset is computed from it.
struct ClipCase {
    int32_t x, y;
    bool inside;
};

// A 5x4 world with two pixels of row padding.
const ClipCase kClipCases[] = {
    {-1, 0, false},  {5, 0, false}, {0, -1, false},        {0, 4, false},
    {-1, -1, false}, {5, 4, false}, {INT32_MIN, 0, false}, {0, INT32_MAX, false},
    {0, 0, true},    {4, 3, true},  {4, 0, true},          {0, 3, true},
};

TEST(RasterTest, BothWritesClipAtEveryEdge) {
    for (const ClipCase& c : kClipCases) {
        for (bool blended : {false, true}) {
            // A fresh world for each case and each kind of write, so that no earlier write can
            // hide or add a change.
            const TestWorld before(5, 4, kGround, 8);
            TestWorld world = CopyOf(before);
            if (blended) {
                // At alpha 255 the blend takes the colour exactly, so a blended write that lands
                // shows as clearly as an opaque one.
                PlotPixelAlpha(world.def, c.x, c.y, kInk, 255);
            } else {
                PlotPixel(world.def, c.x, c.y, kInk);
            }
            const Points changed = Changed(before, world);
            const Points expected = c.inside ? Points{{c.x, c.y}} : Points{};
            EXPECT_EQ(changed, expected) << "(" << c.x << ", " << c.y << ") blended " << blended;
        }
    }
}

TEST(RasterTest, OpaqueWriteSetsAlpha255WhateverTheColorAlpha) {
    TestWorld world(2, 2, PF_Pixel{0, 1, 2, 3});
    // Both the old pixel and the colour have alpha 0, so the 255 expected below can only come from
    // the write itself.
    PlotPixel(world.def, 1, 1, PF_Pixel{0, 40, 50, 60});
    const PF_Pixel p = world.At(1, 1);
    EXPECT_EQ(p.alpha, 255);
    EXPECT_EQ(p.red, 40);
    EXPECT_EQ(p.green, 50);
    EXPECT_EQ(p.blue, 60);
}

struct BlendCase {
    uint8_t old, color;
    int32_t alpha;
    uint8_t expected;
};

// In exact arithmetic 3 blended with 3 is 3 at any alpha. The expected 2 therefore pins the
// rounding of the weights as well as the final truncation, and a blend that is merely more exact
// fails here.
const BlendCase kBlendCases[] = {
    {100, 200, 127, 149},  // 149.8 truncated
    {3, 3, 65, 2},         // toward its own value, one lower
    {17, 230, 255, 230},   // full alpha takes the colour exactly
    {17, 230, 0, 17},      // zero alpha leaves the pixel
};

TEST(RasterTest, BlendedWriteTruncatesEachChannelAndKeepsTheAlphaByte) {
    for (const BlendCase& c : kBlendCases) {
        // Two old alphas tell a kept byte from a constant one; 77 also differs from the colour's
        // alpha of 0.
        for (uint8_t oldAlpha : {uint8_t{0}, uint8_t{77}}) {
            TestWorld world(1, 1, PF_Pixel{oldAlpha, c.old, c.old, c.old});
            PlotPixelAlpha(world.def, 0, 0, PF_Pixel{0, c.color, c.color, c.color}, c.alpha);
            const PF_Pixel p = world.At(0, 0);
            EXPECT_EQ(p.red, c.expected) << int(c.old) << " toward " << int(c.color) << " at " << c.alpha;
            EXPECT_EQ(p.green, c.expected);
            EXPECT_EQ(p.blue, c.expected);
            EXPECT_EQ(p.alpha, oldAlpha);
        }
    }
}

// Collects the visited pixels and checks that k counts 0, 1, 2 and so on without a gap, since it
// must equal the number of points already stored.
Points Walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Points points;
    WalkLine(x0, y0, x1, y1, [&](int64_t k, int32_t x, int32_t y) {
        EXPECT_EQ(k, static_cast<int64_t>(points.size()));
        points.emplace_back(x, y);
    });
    return points;
}

struct LineCase {
    Point from, to;
    Points pixels;  // in walk order
};

// From (0, 0) to (7, 3), y is k * 3 / 7 rounded to nearest: k = 2 gives 0.86, so 1, and k = 5
// gives 2.14, so 2. A half rounds away from the starting point: x = 0.5 becomes 1 going from 0 to
// 1, but 0 going from 1 to 0.
const LineCase kLineCases[] = {
    {{0, 0}, {7, 3}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}}},
    {{7, 3}, {0, 0}, {{7, 3}, {6, 3}, {5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
    // The direction of travel decides a tie.
    {{0, 0}, {1, 2}, {{0, 0}, {1, 1}, {1, 2}}},
    {{1, 2}, {0, 0}, {{1, 2}, {0, 1}, {0, 0}}},
    {{4, 4}, {4, 4}, {{4, 4}}},
    {{2, 5}, {-1, 5}, {{2, 5}, {1, 5}, {0, 5}, {-1, 5}}},
    {{3, 0}, {3, 3}, {{3, 0}, {3, 1}, {3, 2}, {3, 3}}},
};

TEST(RasterTest, LineWalksItsPixelsInOrderFromTheFirstPoint) {
    for (const LineCase& c : kLineCases) {
        EXPECT_EQ(Walk(c.from.first, c.from.second, c.to.first, c.to.second), c.pixels)
            << "(" << c.from.first << ", " << c.from.second << ") to (" << c.to.first << ", " << c.to.second
            << ")";
    }
}

TEST(RasterTest, LinesInEveryOctantAreConnectedAndHitBothEnds) {
    for (int32_t x1 = -6; x1 <= 6; ++x1) {
        for (int32_t y1 = -6; y1 <= 6; ++y1) {
            const Points walk = Walk(0, 0, x1, y1);
            // One step per pixel of the longer axis plus the starting pixel: (-6, 4) gives 7, and
            // (0, 0) gives 1. This is an ASSERT because front() and back() below need a walk that
            // isn't empty.
            ASSERT_EQ(walk.size(), static_cast<size_t>(std::max(std::abs(x1), std::abs(y1)) + 1));
            EXPECT_EQ(walk.front(), Point(0, 0));
            EXPECT_EQ(walk.back(), Point(x1, y1));
            for (size_t k = 1; k < walk.size(); ++k) {
                EXPECT_LE(std::abs(walk[k].first - walk[k - 1].first), 1);
                EXPECT_LE(std::abs(walk[k].second - walk[k - 1].second), 1);
            }
        }
    }
}

TEST(RasterTest, LineIsOpaqueAndClippedPixelByPixel) {
    const TestWorld before(4, 4, PF_Pixel{0, 1, 2, 3}, 4);
    TestWorld world = CopyOf(before);
    // Both ends lie outside the world, yet the part between must still be drawn, so a line can't
    // be dropped because its ends are clipped.
    DrawLine(world.def, -3, -3, 6, 6, kInk);
    EXPECT_EQ(Changed(before, world), (Points{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(world.At(2, 2).alpha, 255);

    // The first line has valid rows but only negative columns, the second valid columns but only
    // rows past the bottom, so each depends on the check of one axis.
    TestWorld outside = CopyOf(before);
    DrawLine(outside.def, -5, 1, -1, 3, kInk);
    DrawLine(outside.def, 0, 4, 3, 9, kInk);
    EXPECT_TRUE(Changed(before, outside).empty());
}

}  // namespace
}  // namespace halvory

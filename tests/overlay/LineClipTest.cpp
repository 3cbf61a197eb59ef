// The clipped line drawing against the plain walk: DrawLine and
// DrawDottedLine must leave exactly the bytes that WalkLine with a clipped
// write per pixel leaves, in a tiny padded world, for lines of every
// direction, of no length, wholly outside, across every edge and corner, and
// from end points as far out as 32 bits reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "tests/overlay/OverlayTestSupport.h"
#include "overlay/Overlay.h"

namespace halvory {
namespace {

using fixtures::kGround;
using fixtures::kInk;
using fixtures::TestWorld;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct Line {
    int32_t x0, y0, x1, y1;
};

// A world cut out of a larger frame, three pixels in from each side, so a
// write outside the world lands in the frame around it and shows.
constexpr int32_t kMargin = 3;

struct FramedWorld {
    TestWorld frame;
    PF_LayerDef world;

    FramedWorld(int32_t width, int32_t height)
        : frame(width + 2 * kMargin, height + 2 * kMargin, kGround, 3), world(frame.def) {
        world.width = width;
        world.height = height;
        world.data = &frame.At(kMargin, kMargin);
    }
};

// The world used throughout: 6x5 pixels.
constexpr int32_t kWidth = 6;
constexpr int32_t kHeight = 5;

std::string Describe(const Line& l) {
    return "(" + std::to_string(l.x0) + ", " + std::to_string(l.y0) + ") to (" + std::to_string(l.x1) + ", " +
           std::to_string(l.y1) + ")";
}

// The drawing as it was: the plain walk with a clipped write per pixel.
void PlainLine(PF_LayerDef& world, const Line& l, bool dotted) {
    WalkLine(l.x0, l.y0, l.x1, l.y1, [&](int64_t k, int32_t x, int32_t y) {
        if (!dotted || (k & 8) == 0) PlotPixel(world, x, y, kInk);
    });
}

void FastLine(PF_LayerDef& world, const Line& l, bool dotted) {
    if (dotted) {
        DrawDottedLine(world, l.x0, l.y0, l.x1, l.y1, kInk);
    } else {
        DrawLine(world, l.x0, l.y0, l.x1, l.y1, kInk);
    }
}

// For lines too long to walk: pixel k of the walk from its closed form,
// taken in 128-bit arithmetic straight from the definition, visited only
// where the major coordinate lies inside the world (a few steps), clipped
// per pixel. Checked against the plain walk on the lines that can be walked.
__extension__ typedef __int128 Wide;

void WideLine(PF_LayerDef& world, const Line& l, bool dotted) {
    const Wide dx = l.x1 > l.x0 ? Wide{l.x1} - l.x0 : Wide{l.x0} - l.x1;
    const Wide dy = l.y1 > l.y0 ? Wide{l.y1} - l.y0 : Wide{l.y0} - l.y1;
    const Wide sx = l.x1 > l.x0 ? 1 : -1;
    const Wide sy = l.y1 > l.y0 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const Wide major = xMajor ? dx : dy;
    const Wide minor = xMajor ? dy : dx;
    const Wide start = xMajor ? l.x0 : l.y0;
    const Wide step = xMajor ? sx : sy;
    const int32_t extent = xMajor ? world.width : world.height;
    for (int32_t m = 0; m < extent; ++m) {
        const Wide k = (m - start) * step;
        if (k < 0 || k > major) continue;
        if (dotted && (k & 8) != 0) continue;
        const Wide offset = major == 0 ? 0 : (2 * minor * k + major) / (2 * major);
        const Wide x = xMajor ? Wide{m} : l.x0 + sx * offset;
        const Wide y = xMajor ? l.y0 + sy * offset : Wide{m};
        if (x >= 0 && x < world.width && y >= 0 && y < world.height) {
            PlotPixel(world, static_cast<int32_t>(x), static_cast<int32_t>(y), kInk);
        }
    }
}

using Drawing = void (*)(PF_LayerDef&, const Line&, bool);

// Draws the line with both routines into fresh worlds of one size; true when
// every byte of the frames around them, row padding included, agrees.
bool Agree(const Line& l, bool dotted, Drawing reference, Drawing drawing = FastLine, int32_t width = kWidth,
           int32_t height = kHeight) {
    FramedWorld expected(width, height);
    FramedWorld actual(width, height);
    reference(expected.world, l, dotted);
    drawing(actual.world, l, dotted);
    return expected.frame.bytes == actual.frame.bytes;
}

TEST(LineClipTest, EveryShortLineAroundATinyWorldMatchesThePlainWalk) {
    // Every pair of end points from three pixels outside each edge to three
    // beyond: all directions, ties both ways, zero length, lines outside,
    // through each edge and corner, inside, in both directions of travel.
    int mismatches = 0;
    for (int32_t x0 = -3; x0 <= 8; ++x0)
        for (int32_t y0 = -3; y0 <= 7; ++y0)
            for (int32_t x1 = -3; x1 <= 8; ++x1)
                for (int32_t y1 = -3; y1 <= 7; ++y1)
                    for (bool dotted : {false, true}) {
                        const Line l{x0, y0, x1, y1};
                        const bool fast = Agree(l, dotted, PlainLine);
                        const bool wide = Agree(l, dotted, PlainLine, WideLine);
                        if (fast && wide) continue;
                        if (++mismatches <= 10) {
                            ADD_FAILURE() << (fast ? "wide reference, " : "") << Describe(l)
                                          << (dotted ? " dotted" : "");
                        }
                    }
    EXPECT_EQ(mismatches, 0);
}

// Long lines the plain walk can still take: steep and shallow, crossing
// each edge, each corner and the whole world, and missing it narrowly.
const Line kLongLines[] = {
    {-1000, 2, 1000, 3},          {1000, 3, -1000, 2},        {2, -1000, 3, 1000},
    {3, 1000, 2, -1000},          {-999, -1000, 1000, 1001},  {1000, 1001, -999, -1000},
    {-999, 1004, 1006, -1001},    {-1000, 1000, 1000, -1000}, {-250000, -3, 250001, 9},
    {250001, 9, -250000, -3},     {-4, -350000, 9, 350003},   {7, 350003, -4, -350000},
    {-1000000, 1, 5, 0},          {5, 0, -1000000, 1},        {2, 1000000, 2, -1000000},
    {-600000, -1, 600000, -1},    {-600000, 5, 600000, 5},    {6, -600000, 6, 600000},
    {-1000, -999, 1000, 1001},    {-300001, -299995, 300000, 300006},
    {-700000, 700004, 700000, -700000},
};

TEST(LineClipTest, LongLinesMatchThePlainWalkAndTheWideReference) {
    for (const Line& l : kLongLines) {
        for (bool dotted : {false, true}) {
            EXPECT_TRUE(Agree(l, dotted, PlainLine)) << Describe(l) << (dotted ? " dotted" : "");
            // The wide reference holds up wherever it can be checked.
            EXPECT_TRUE(Agree(l, dotted, PlainLine, WideLine))
                << "wide reference, " << Describe(l) << (dotted ? " dotted" : "");
        }
    }
}

// End points at the limits of 32 bits, where the products of the walk's
// closed form need 65 bits: each edge and corner crossed, near-ties in the
// middle of a four-billion-step line, and lines that pass just by.
const Line kFarLines[] = {
    {kMin, kMin, kMax, kMax},     {kMax, kMax, kMin, kMin},     {kMin, kMax, kMax, kMin},
    {kMax, kMin, kMin, kMax},     {kMin, 2, kMax, 3},           {kMax, 3, kMin, 2},
    {3, kMin, 2, kMax},           {2, kMax, 3, kMin},           {kMin, 0, kMax, 4},
    {kMin, 4, kMax, 0},           {kMin, -1, kMax, 5},          {kMin, 5, kMax, -1},
    {0, kMin, 5, kMax},           {5, kMax, 0, kMin},           {kMin, kMin + 3, 3, 2},
    {3, 2, kMin, kMin + 3},       {kMax, kMax - 7, 4, 4},       {4, 4, kMax, kMax - 7},
    {kMin, kMin, 0, 0},           {5, 4, kMax, kMax},           {kMin, kMax, -1, 0},
    {kMin, kMin, kMax, kMin},     {kMax, kMax, kMax, kMin},     {kMin, 5, kMax, 5},
    {-1, kMin, -1, kMax},         {6, kMax, 6, kMin},           {kMax, kMax, kMax, kMax},
    {kMin, kMin, kMin, kMin},     {kMin, -1, kMax, 4},          {kMin, 100, kMax, -100},
    {kMax - 1, kMin + 1, kMin + 2, kMax - 3},
    // Dotted lines whose eight-on, eight-off pattern breaks inside the world.
    {kMin + 5, 1, kMax, 3},       {kMax - 12, 2, kMin, 4},      {1, kMin + 3, 4, kMax},
};

TEST(LineClipTest, LinesFromTheLimitsOf32BitsMatchTheWideReference) {
    for (const Line& l : kFarLines) {
        for (bool dotted : {false, true}) {
            EXPECT_TRUE(Agree(l, dotted, WideLine)) << Describe(l) << (dotted ? " dotted" : "");
        }
    }
}

TEST(LineClipTest, AWorldWithoutPixelsIsLeftAlone) {
    for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0}}) {
        for (const Line& l : {Line{0, 0, 0, 0}, Line{-5, -5, 5, 5}, Line{2, 7, 3, -9}}) {
            EXPECT_TRUE(Agree(l, false, PlainLine, FastLine, width, height)) << Describe(l);
        }
        EXPECT_TRUE(Agree(Line{kMin, kMin, kMax, kMax}, false, WideLine, FastLine, width, height));
    }
}

}  // namespace
}  // namespace halvory

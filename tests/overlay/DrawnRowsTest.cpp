// The record of drawn rows that live hosts write back from: every pixel any
// mark changes lies inside its row's recorded span, whatever the mark and
// however it is clipped, so a write-back that compares only those spans
// misses nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/overlay/OverlayTestSupport.h"
#include "core/Popups.h"
#include "overlay/Nodes.h"

namespace halvory {
namespace {

using fixtures::Changed;
using fixtures::CopyOf;
using fixtures::kInk;
using fixtures::Points;
using fixtures::TestWorld;

constexpr int32_t kWidth = 72;
constexpr int32_t kHeight = 56;

// A ground that changes from pixel to pixel, so blends and inversions show.
TestWorld Ground() {
    TestWorld world(kWidth, kHeight, fixtures::kGround, 8);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            world.At(x, y) = PF_Pixel{255, static_cast<uint8_t>(3 * x + y), static_cast<uint8_t>(5 * y),
                                      static_cast<uint8_t>(x ^ y)};
    return world;
}

NodeSettings Nodes(int32_t shape, int32_t content) {
    NodeSettings s{};
    s.shape = shape;
    s.fillOpacity = 40.0f;
    s.targetSize = 9.0f;
    s.invertPercent = 100.0f;
    s.nodeColor = kInk;
    s.showLabels = true;
    s.labelDensity = 100.0f;
    s.labelContent = content;
    s.textScale = 2;
    return s;
}

// Objects inside, on the edges and past the corners of the frame.
const std::vector<Blob> kBlobs = {{30.5f, 30.5f, 7}, {2.0f, 50.0f, 1234}, {70.0f, 3.0f, 65535},
                                  {-5.0f, 20.0f, 42}, {40.0f, 60.0f, 9}};

struct Drawing {
    std::string name;
    std::function<void(const Canvas&)> draw;
};

std::vector<Drawing> Drawings() {
    std::vector<Drawing> drawings = {
        {"shallow line right and down", [](const Canvas& c) { DrawLine(c, 3, 4, 60, 20, kInk); }},
        {"shallow line left and up", [](const Canvas& c) { DrawLine(c, 60, 20, 3, 4, kInk); }},
        {"nearly flat line of long runs", [](const Canvas& c) { DrawLine(c, 70, 33, 2, 30, kInk); }},
        {"steep line down and left", [](const Canvas& c) { DrawLine(c, 40, 2, 31, 50, kInk); }},
        {"steep line up and right", [](const Canvas& c) { DrawLine(c, 31, 50, 40, 2, kInk); }},
        {"line clipped over every edge", [](const Canvas& c) { DrawLine(c, -30, -7, 100, 80, kInk); }},
        {"line wholly outside", [](const Canvas& c) { DrawLine(c, -30, -7, -1, 80, kInk); }},
        {"one pixel line", [](const Canvas& c) { DrawLine(c, 71, 55, 71, 55, kInk); }},
        {"dotted steep line", [](const Canvas& c) { DrawDottedLine(c, 5, -20, 20, 90, kInk); }},
        {"pixels in and out of the frame",
         [](const Canvas& c) {
             PlotPixel(c, 0, 0, kInk);
             PlotPixel(c, kWidth, 3, kInk);
             PlotPixelAlpha(c, 71, 55, kInk, 128);
             PlotPixelAlpha(c, -1, 55, kInk, 128);
         }},
    };
    for (const int32_t shape : {kFilledCircle, kCircleOutline, kFilledBox, kOutlinedBox, kTextOnly}) {
        for (const int32_t content : {kRandomHex, kTimecode, kBinary, kSequential, kJapaneseTrack}) {
            drawings.push_back({"shape " + std::to_string(shape) + " label " + std::to_string(content),
                                [shape, content](const Canvas& c) { DrawNodes(c, kBlobs, Nodes(shape, content), 1.25f); }});
        }
    }
    return drawings;
}

// Whether the record holds pixel (x, y).
bool Recorded(const DrawnRows& drawn, int32_t x, int32_t y) {
    return (drawn.rows[static_cast<size_t>(y)] >> (x >> drawn.chunkShift) & 1) != 0;
}

TEST(DrawnRowsTest, EveryChangedPixelLiesInAChunkItsRowRecords) {
    for (const Drawing& d : Drawings()) {
        SCOPED_TRACE(d.name);
        const TestWorld before = Ground();
        TestWorld after = CopyOf(before);
        DrawnRows drawn;
        drawn.Clear(kWidth, kHeight);
        d.draw(Canvas(after.def, &drawn));
        for (const auto& [x, y] : Changed(before, after)) {
            EXPECT_TRUE(Recorded(drawn, x, y)) << "(" << x << ", " << y << ") not recorded";
        }
    }
}

// A frame as wide as a 4K one: chunks of 64 pixels, and a line that
// crosses two rows far apart records the chunks it crosses, not those between.
TEST(DrawnRowsTest, ChunksAreNarrowAndRecordOnlyWhereMarksFall) {
    DrawnRows drawn;
    drawn.Clear(3840, 4);
    EXPECT_EQ(drawn.ChunkPixels(), 64);
    drawn.Mark(1, 10, 12);
    drawn.Mark(1, 3000, 3000);
    drawn.Mark(2, 63, 64);
    EXPECT_EQ(drawn.Across(0, 1), 0u);
    EXPECT_EQ(drawn.Across(1, 1), (uint64_t{1} << 0) | (uint64_t{1} << (3000 / 64)));
    EXPECT_EQ(drawn.Across(1, 2), 0b11u | (uint64_t{1} << (3000 / 64)));
    drawn.Clear(7680, 4);  // 8K: wider chunks, still at most 64 to a row
    EXPECT_EQ(drawn.ChunkPixels(), 128);
    EXPECT_EQ(drawn.Across(0, 4), 0u);  // a new frame forgets the last one's marks
    drawn.Mark(3, 7679, 7679);
    EXPECT_EQ(drawn.Across(3, 1), uint64_t{1} << 59);
}

}  // namespace
}  // namespace halvory

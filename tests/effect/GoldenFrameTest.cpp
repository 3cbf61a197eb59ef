// Whole frames through EffectMain: a small generated scene rendered with
// representative settings, each compared to a stored checksum (FNV-1a 64 of
// the pixel bytes), and short tracked clips whose frames' checksums are
// folded into one, so the glide, objects joining and leaving and the ids
// carried from frame to frame reach a checksum too. With HALVORY_GOLDEN_DIR
// set, each frame is also written there as a PPM picture to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/Checksum.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Scenes.h"
#include "effect/ControlTable.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"

namespace halvory {
namespace {

using fixtures::FakeHost;
using fixtures::MovingScene;
using fixtures::StillScene;
using fixtures::TestWorld;
using fixtures::WritePpm;

// One row of the table below. The name becomes both the gtest parameter name and the PPM file
// name, so it has to be unique and made of letters, digits and underscores. The settings run on a
// host already set up, so a row lists only what departs from the registered values.
struct Golden {
    const char* name;
    std::function<void(FakeHost&)> settings;
    uint64_t checksum;
};

// Each sum pins the whole picture, so a deliberate change to the drawing can move several rows at
// once. A failing row prints its new sum in hex, ready to be copied here once the picture has been
// looked at.
const Golden kGoldens[] = {
    {"defaults", [](FakeHost&) {}, 0xb5dbd372edc18a5a},
    {"tritone_dotted",
     [](FakeHost& h) {
         h.SetCheck(kTriToneColors, true);
         h.SetPopup(kLineType, kDotted);
         h.SetFloat(kMaxDistance, 90);
         h.SetInt(kMaxConnections, 2);
         h.SetFloat(kTargetSize, 20);
     },
     0x24e60e43589d0966},
    {"filled_circle",
     [](FakeHost& h) {
         h.SetPopup(kNodeShape, kFilledCircle);
         h.SetFloat(kTargetSize, 15);
         // At density 100 every object gets a label, so the label content chosen below reaches the
         // checksum.
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kTimecode);
         h.SetFloat(kTextSize, 1);
     },
     0xf44ed8ed67c6a2c5},
    {"circle_outline",
     [](FakeHost& h) {
         h.SetPopup(kNodeShape, kCircleOutline);
         h.SetFloat(kTargetSize, 20);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kBinary);
         h.SetFloat(kTextSize, 1);
     },
     0xeb334c2bf03372b0},
    {"filled_box",
     [](FakeHost& h) {
         h.SetPopup(kNodeShape, kFilledBox);
         h.SetFloat(kTargetSize, 20);
         h.SetFloat(kFillOpacity, 70);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kSequential);
         h.SetFloat(kTextSize, 1);
     },
     0xccdc56d2b6235639},
    {"outlined_box_inverted",
     [](FakeHost& h) {
         // No node shape is set in this row: it draws the registered default, so changing that
         // default changes this sum too.
         h.SetFloat(kTargetSize, 20);
         h.SetFloat(kInvertFill, 50);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kHexMemory);
         h.SetFloat(kTextSize, 1);
     },
     0x4227f61db37d6240},
    {"text_only",
     [](FakeHost& h) {
         h.SetPopup(kNodeShape, kTextOnly);
         h.SetFloat(kLabelDensity, 100);
         h.SetFloat(kTextSize, 1);
     },
     0x523cafc94290f0fe},
    {"no_shape", [](FakeHost& h) { h.SetPopup(kNodeShape, kNoShape); }, 0xd25d6473cd9d1f4c},
    {"katakana_words",
     [](FakeHost& h) {
         h.SetFloat(kTargetSize, 20);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kKatakana);
         h.SetFloat(kTextSize, 1);
         h.SetColor(kNodeColor, 120, 255, 160);
     },
     0xf2a0a285d93abe43},
};

// gtest finds this by argument-dependent lookup, so it must stay in Golden's namespace. Without it
// a failing parameter would be printed as raw bytes.
void PrintTo(const Golden& golden, std::ostream* os) { *os << golden.name; }

class GoldenFrameTest : public ::testing::TestWithParam<Golden> {
protected:
    // The cache is process-wide and a render carries objects on from it, so blobs left by an
    // earlier test would make the checksum depend on test order.
    void SetUp() override { g_cachedBlobs.clear(); }
    void TearDown() override { g_cachedBlobs.clear(); }
};

TEST_P(GoldenFrameTest, MatchesItsChecksum) {
    const Golden& golden = GetParam();
    FakeHost host;
    ASSERT_EQ(host.Setup(), 0);
    golden.settings(host);
    TestWorld input = StillScene();
    // Starts as all-zero pixels with padded rows, so a pixel the render failed to write would stay
    // zero and show up in the checksum.
    TestWorld output(160, 120, PF_Pixel{0, 0, 0, 0}, 4);
    ASSERT_EQ(host.Render(input, output, 1500, 1000), 0);  // 1.5 s

    if (const char* dir = std::getenv("HALVORY_GOLDEN_DIR"))
        WritePpm(output, std::string(dir) + "/" + golden.name + ".ppm");
    // Keeps a sum taken from a plain copy of the input from passing as a golden value.
    EXPECT_FALSE(output.SamePixels(input)) << "nothing was drawn";
    EXPECT_EQ(output.Checksum(), golden.checksum) << golden.name << ": 0x" << std::hex << output.Checksum();
}

INSTANTIATE_TEST_SUITE_P(Overlay, GoldenFrameTest, ::testing::ValuesIn(kGoldens),
                         [](const ::testing::TestParamInfo<Golden>& info) {
                             return std::string(info.param.name);
                         });

// A clip of MovingScene's frames 25 a second from an empty cache. Below
// "Tracking Speed %" 99 the markers glide at most 2 x speed + 5 pixels a frame
// after discs that move about 13: at 0 and 4 they trail, at 40 they keep up.
struct TrackedClip {
    const char* name;
    std::function<void(FakeHost&)> settings;
    uint64_t checksum;  // the frames' checksums folded with FNV-1a
};

// The glide limit works out at 5 pixels a frame for speed 0, 2 x 4 + 5 = 13 for speed 4 and 85 for
// speed 40.
const TrackedClip kTrackedClips[] = {
    {"glide_speed_0", [](FakeHost& h) { h.SetFloat(kTrackingSpeed, 0); }, 0x1699b6020b74c050},
    {"glide_speed_4_tritone",
     [](FakeHost& h) {
         h.SetFloat(kTrackingSpeed, 4);
         h.SetCheck(kTriToneColors, true);
         h.SetFloat(kTargetSize, 20);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kCoordinates);
         h.SetFloat(kTextSize, 1);
     },
     0xcd04f335b47be559},
    {"glide_speed_40_circles",
     [](FakeHost& h) {
         h.SetFloat(kTrackingSpeed, 40);
         h.SetPopup(kNodeShape, kCircleOutline);
         h.SetPopup(kLineType, kDotted);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kSequential);
         h.SetFloat(kTextSize, 1);
     },
     0x24937aa4a82e0a4c},
    {"snap_speed_100_text_only",
     [](FakeHost& h) {
         // Tracking speed is left unset here, so the row relies on the registered default.
         h.SetPopup(kNodeShape, kTextOnly);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kHexMemory);
         h.SetFloat(kTextSize, 1);
     },
     0xca1ce9b88a72510a},
};

void PrintTo(const TrackedClip& clip, std::ostream* os) { *os << clip.name; }

class TrackedClipTest : public ::testing::TestWithParam<TrackedClip> {
protected:
    // Clearing happens between clips only; within a clip the cache must survive from frame to
    // frame, since it holds the positions and ids being tracked.
    void SetUp() override { g_cachedBlobs.clear(); }
    void TearDown() override { g_cachedBlobs.clear(); }
};

TEST_P(TrackedClipTest, MatchesItsChecksum) {
    const TrackedClip& clip = GetParam();
    FakeHost host;
    ASSERT_EQ(host.Setup(), 0);
    clip.settings(host);
    // The fold starts from the FNV offset basis and feeds each result into the next step, so the
    // order of the frames counts as well as their content.
    uint64_t folded = fixtures::kFnvOffsetBasis;
    std::ostringstream frames;
    for (int32_t k = 0; k < fixtures::kMovingSceneFrames; ++k) {
        TestWorld input = MovingScene(k);
        TestWorld output(160, 120, PF_Pixel{0, 0, 0, 0}, 4);
        // Frame k is rendered at k/25 s, so frame 1 falls at 0.04 s. A failed render ends the
        // test, because later frames build on the cache this one leaves.
        ASSERT_EQ(host.Render(input, output, k, 25), 0);
        if (const char* dir = std::getenv("HALVORY_GOLDEN_DIR"))
            WritePpm(output, std::string(dir) + "/" + clip.name + "_" + std::to_string(k) + ".ppm");
        EXPECT_FALSE(output.SamePixels(input)) << "nothing was drawn on frame " << k;
        const uint64_t sum = output.Checksum();
        // Only the folded sum is stored, so the single sums are collected for the failure message:
        // set against those of a passing run, they show the first frame that differs.
        frames << " 0x" << std::hex << sum;
        folded = fixtures::Fnv1aWord(sum, folded);
    }
    EXPECT_EQ(folded, clip.checksum) << clip.name << ": 0x" << std::hex << folded << "; frames" << frames.str();
}

INSTANTIATE_TEST_SUITE_P(Tracking, TrackedClipTest, ::testing::ValuesIn(kTrackedClips),
                         [](const ::testing::TestParamInfo<TrackedClip>& info) {
                             // gtest needs these names to be unique within the suite, so two clips
                             // can't share one.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace halvory

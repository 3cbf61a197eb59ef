// The whole render through EffectMain and the pipeline function the
// adapters call: copies, the cache, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <new>

#include "tests/support/FakeHost.h"
#include "tests/support/Scenes.h"
#include "effect/ControlTable.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"

// Allocations counted, and failures on demand: when armed, the n-th allocation throws.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> g_allocations{0};
std::atomic<long> g_allocationsUntilFailure{-1};
}
void* operator new(size_t size) {
    g_allocations.fetch_add(1);
    if (g_allocationsUntilFailure.load() >= 0 && g_allocationsUntilFailure.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace halvory {
namespace {

using fixtures::FakeHost;
using fixtures::TestWorld;

constexpr PF_Pixel kDark{255, 20, 30, 40};
constexpr PF_Pixel kRed{255, 240, 100, 100};

// A frame with a few target-coloured squares on a textured dark ground.
TestWorld SceneFrame(int32_t width, int32_t height, int32_t shift = 0, int32_t pad = 0) {
    TestWorld frame(width, height, kDark, pad);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) frame.At(x, y).green = static_cast<uint8_t>((x * 7 + y * 3) & 63);
    frame.FillRect(30 + shift, 30, 45 + shift, 45, kRed);
    frame.FillRect(120 + shift, 40, 130 + shift, 52, kRed);
    frame.FillRect(70 + shift, 96, 84 + shift, 108, kRed);
    return frame;
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_cachedBlobs.clear();
        ASSERT_EQ(host.Setup(), 0);
    }
    void TearDown() override { g_cachedBlobs.clear(); }
    FakeHost host;
};

TEST_F(RenderTest, FrameWithoutMatchComesOutUnchangedAndEmptiesTheCache) {
    TestWorld input(160, 120, kDark);
    for (int32_t y = 0; y < 120; ++y) input.At(y, y).red = 200;  // nothing near the target
    TestWorld output(160, 120, PF_Pixel{7, 7, 7, 7});
    g_cachedBlobs = {{10, 10, 1}, {50, 50, 2}};
    EXPECT_EQ(host.Render(input, output), 0);
    EXPECT_TRUE(output.SamePixels(input));
    EXPECT_TRUE(g_cachedBlobs.empty());
    EXPECT_EQ(host.copies, 1);
}

TEST_F(RenderTest, FailedHostCopyStillRendersTheFrameAndReturnsItsCode) {
    TestWorld input = SceneFrame(160, 120);
    TestWorld expected(160, 120);
    ASSERT_EQ(host.Render(input, expected), 0);
    EXPECT_FALSE(expected.SamePixels(input));  // the overlay was drawn

    g_cachedBlobs.clear();
    host.copyResult = 9;
    TestWorld output(160, 120, PF_Pixel{0, 0, 0, 0});
    EXPECT_EQ(host.Render(input, output), 9);
    EXPECT_TRUE(output.SamePixels(expected));
}

TEST_F(RenderTest, RowPaddingChangesNothing) {
    TestWorld input = SceneFrame(160, 120);
    TestWorld output(160, 120);
    ASSERT_EQ(host.Render(input, output), 0);

    g_cachedBlobs.clear();
    TestWorld paddedInput = SceneFrame(160, 120, 0, 20);
    TestWorld paddedOutput(160, 120, kDark, 36);
    ASSERT_EQ(host.Render(paddedInput, paddedOutput), 0);
    EXPECT_TRUE(paddedOutput.SamePixels(output));
}

TEST_F(RenderTest, SmallerOutputIsWrittenOnlyWithinItself) {
    TestWorld input = SceneFrame(160, 120);
    TestWorld output(90, 70, PF_Pixel{0, 0, 0, 0});
    host.SetPopup(kNodeShape, kFilledCircle);
    host.SetFloat(kTargetSize, 300);
    EXPECT_EQ(host.Render(input, output), 0);
    ASSERT_FALSE(g_cachedBlobs.empty());
    for (const Blob& b : g_cachedBlobs) {
        EXPECT_LT(b.x, 90.0f);
        EXPECT_LT(b.y, 70.0f);
    }
}

TEST_F(RenderTest, TheCacheCarriesFromOneRenderToTheNext) {
    host.SetFloat(kTrackingSpeed, 0);
    TestWorld first = SceneFrame(160, 120);
    TestWorld output(160, 120);
    ASSERT_EQ(host.Render(first, output), 0);
    const std::vector<Blob> before = g_cachedBlobs;
    ASSERT_EQ(before.size(), 3u);

    // Same frame again: everything is on target already, nothing moves.
    ASSERT_EQ(host.Render(first, output), 0);
    ASSERT_EQ(g_cachedBlobs.size(), 3u);

    // The squares move 20 pixels right: at speed 0 each object glides 5.
    TestWorld moved = SceneFrame(160, 120, 20);
    ASSERT_EQ(host.Render(moved, output), 0);
    ASSERT_EQ(g_cachedBlobs.size(), 3u);
    int glided = 0;
    for (const Blob& b : g_cachedBlobs)
        for (const Blob& a : before)
            if (a.id == b.id && b.x == a.x + 5.0f && b.y == a.y) ++glided;
    EXPECT_EQ(glided, 3);
}

TEST_F(RenderTest, AllocationFailureReturns512AndTheNextRenderWorks) {
    TestWorld input = SceneFrame(160, 120);
    TestWorld expected(160, 120);
    ASSERT_EQ(host.Render(input, expected), 0);

    bool failedSomewhere = false;
    for (long failAt = 0; failAt < 40; ++failAt) {
        g_cachedBlobs.clear();
        g_renderScratch = RenderScratch{};  // as the process's first render, which takes the memory
        TestWorld output(160, 120);
        std::vector<PF_ParamDef*> pointers;
        for (PF_ParamDef& p : host.values) pointers.push_back(&p);
        host.values[0].u.ld = input.def;
        host.in.current_time = 0;
        g_allocationsUntilFailure = failAt;
        const PF_Err err = EffectMain(PF_Cmd_RENDER, &host.in, &host.out, pointers.data(), &output.def, nullptr);
        g_allocationsUntilFailure = -1;
        EXPECT_TRUE(err == 0 || err == PF_Err_INTERNAL_STRUCT_DAMAGED) << err;
        failedSomewhere |= err == PF_Err_INTERNAL_STRUCT_DAMAGED;

        g_cachedBlobs.clear();
        TestWorld again(160, 120);
        ASSERT_EQ(host.Render(input, again), 0);
        EXPECT_TRUE(again.SamePixels(expected)) << "after failing allocation " << failAt;
    }
    EXPECT_TRUE(failedSomewhere);
}

TEST_F(RenderTest, ExtremeTimesAndControlEndsRenderWithoutFault) {
    TestWorld input = SceneFrame(160, 120);
    struct Time {
        int32_t current;
        uint32_t scale;
    } times[] = {{0, 1}, {INT_MAX, 1}, {INT_MIN, 1}, {-1, 1000}, {INT_MAX, UINT_MAX}, {123456789, 24}};
    for (const ControlRow& row : kRegisteredControls) {
        if (row.type != PF_Param_FLOAT_SLIDER && row.type != PF_Param_SLIDER && row.type != PF_Param_POPUP) continue;
        for (double value : {row.min, row.max}) {
            FakeHost local;
            ASSERT_EQ(local.Setup(), 0);
            local.SetFloat(kLabelDensity, 100);
            PF_ParamDef& p = local.Param(row.index);
            if (row.type == PF_Param_FLOAT_SLIDER) p.u.fs_d.value = value;
            else if (row.type == PF_Param_SLIDER) p.u.sd.value = static_cast<int32_t>(value);
            else p.u.pd.value = static_cast<int32_t>(value);
            for (const Time& t : times) {
                TestWorld output(160, 120);
                EXPECT_EQ(local.Render(input, output, t.current, t.scale), 0) << row.name << " = " << value;
            }
        }
    }
    for (int content = 1; content <= 11; ++content) {
        FakeHost local;
        ASSERT_EQ(local.Setup(), 0);
        local.SetPopup(kLabelContent, content);
        local.SetFloat(kLabelDensity, 100);
        for (const Time& t : times) {
            TestWorld output(160, 120);
            EXPECT_EQ(local.Render(input, output, t.current, t.scale), 0) << content;
        }
    }
}

TEST_F(RenderTest, EmptyAndDegenerateWorlds) {
    for (auto [w, h] : {std::pair{0, 0}, {0, 10}, {10, 0}, {1, 1}, {1, 200}, {200, 1}, {19, 19}}) {
        TestWorld input(w, h, kRed);
        TestWorld output(w, h);
        EXPECT_EQ(host.Render(input, output), 0) << w << "x" << h;
    }
}

// A live host renders frame after frame: once RenderFrame has drawn a frame
// of a size, the next ones take no memory, on a busy frame (many objects,
// every one labelled, a web of lines) under every label content, each shape
// and both line types.
TEST_F(RenderTest, RenderFrameAllocatesNothingAfterTheFirstFrameAtASize) {
    // Forty discs on a 640x360 frame, drifting a few pixels a frame.
    const auto busyFrame = [](int32_t k) {
        TestWorld frame(640, 360, kDark);
        for (int32_t d = 0; d < 40; ++d) {
            const int32_t cx = 50 + (d % 8) * 75 + k * 3;
            const int32_t cy = 40 + (d / 8) * 70 + k * 2;
            frame.FillRect(cx - 8, cy - 8, cx + 8, cy + 8, kRed);
        }
        return frame;
    };
    struct Case {
        int32_t labelContent, shape, lineType;
    };
    std::vector<Case> cases;
    for (int32_t content = kCoordinates; content <= kChineseLock; ++content) cases.push_back({content, kOutlinedBox, kLines});
    for (int32_t shape = kFilledCircle; shape <= kNoShape; ++shape) cases.push_back({kTimecode, shape, kDotted});
    host.SetInt(kMaxObjects, 60);
    host.SetFloat(kLabelDensity, 100);
    host.SetFloat(kInvertFill, 50);
    host.SetCheck(kTriToneColors, true);
    for (const Case& c : cases) {
        SCOPED_TRACE("label content " + std::to_string(c.labelContent) + ", shape " + std::to_string(c.shape) +
                     ", line type " + std::to_string(c.lineType));
        host.SetPopup(kLabelContent, c.labelContent);
        host.SetPopup(kNodeShape, c.shape);
        host.SetPopup(kLineType, c.lineType);
        std::vector<PF_ParamDef*> params;
        for (PF_ParamDef& p : host.values) params.push_back(&p);
        std::vector<Blob> cache;
        RenderScratch scratch;
        TestWorld output(640, 360);
        for (int32_t k = 0; k < 6; ++k) {
            const TestWorld input = busyFrame(k);
            const long before = g_allocations.load();
            RenderFrame(input.def, output.def, params.data(), 40 * k, 1000, cache, scratch);
            if (k > 0) {
                EXPECT_EQ(g_allocations.load() - before, 0) << "frame " << k;
            }
        }
        EXPECT_GE(cache.size(), 30u);
    }
}

// Adapters call RenderFrame with a cache of their own and no host copy: over
// a tracked clip it draws what EffectMain's render draws, and its cache
// follows the same objects while the process-wide one is left alone.
TEST_F(RenderTest, RenderFrameWithItsOwnCacheDrawsWhatRenderDraws) {
    host.SetFloat(kTrackingSpeed, 10);
    host.SetFloat(kLabelDensity, 100);
    std::vector<Blob> cache;
    RenderScratch scratch;
    for (int32_t k = 0; k < fixtures::kMovingSceneFrames; ++k) {
        TestWorld input = fixtures::MovingScene(k);
        TestWorld viaRender(160, 120);
        ASSERT_EQ(host.Render(input, viaRender, k, 25), 0);
        const std::vector<Blob> renderCache = g_cachedBlobs;
        g_cachedBlobs.clear();

        TestWorld viaPipeline(160, 120, PF_Pixel{9, 9, 9, 9});
        std::vector<PF_ParamDef*> params;
        for (PF_ParamDef& p : host.values) params.push_back(&p);
        RenderFrame(input.def, viaPipeline.def, params.data(), k, 25, cache, scratch);
        EXPECT_TRUE(viaPipeline.SamePixels(viaRender)) << "frame " << k;
        EXPECT_TRUE(g_cachedBlobs.empty());
        ASSERT_EQ(cache.size(), renderCache.size()) << "frame " << k;
        for (size_t i = 0; i < cache.size(); ++i) {
            EXPECT_EQ(cache[i].x, renderCache[i].x);
            EXPECT_EQ(cache[i].y, renderCache[i].y);
            EXPECT_EQ(cache[i].id, renderCache[i].id);
        }
        g_cachedBlobs = renderCache;
    }
}

// An empty output is filled and scanned in one pass over the rows; the
// picture and the objects are those of a scan after the copy, on both grid
// steps, odd sizes, padded rows, a smaller output, one world for both, and
// worlds that share part of one buffer (which take the copy, then the scan).
TEST_F(RenderTest, TheRowCopyScansAsTheScanAfterTheCopy) {
    struct Case {
        int32_t width, height, pad, outWidth, outHeight, maxObjects;
    };
    std::vector<PF_ParamDef*> params;
    for (PF_ParamDef& p : host.values) params.push_back(&p);
    for (const Case c : {Case{160, 120, 0, 160, 120, 5}, Case{161, 117, 12, 161, 117, 31},
                         Case{203, 131, 4, 150, 100, 100}, Case{19, 7, 0, 19, 7, 30}, Case{1, 1, 0, 1, 1, 31}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", max objects " +
                     std::to_string(c.maxObjects));
        host.SetInt(kMaxObjects, c.maxObjects);
        // Frames too small for the scene's squares are all in the target colour.
        const TestWorld input =
            c.width < 100 ? TestWorld(c.width, c.height, kRed, c.pad) : SceneFrame(c.width, c.height, 0, c.pad);
        TestWorld copiedFirst(c.outWidth, c.outHeight, PF_Pixel{7, 7, 7, 7});
        CopyRows(input.def, copiedFirst.def);
        std::vector<Blob> plainCache, fusedCache;
        RenderScratch plainScratch, fusedScratch;
        RenderFrame(input.def, copiedFirst.def, params.data(), 0, 25, plainCache, plainScratch,
                    OutputStart::kHoldsInput);
        TestWorld fused(c.outWidth, c.outHeight, PF_Pixel{7, 7, 7, 7});
        RenderFrame(input.def, fused.def, params.data(), 0, 25, fusedCache, fusedScratch, OutputStart::kEmpty);
        EXPECT_TRUE(fused.SamePixels(copiedFirst));
        EXPECT_EQ(fusedScratch.detection.samples.matches, plainScratch.detection.samples.matches);
        ASSERT_EQ(fusedCache.size(), plainCache.size());
        EXPECT_FALSE(fusedCache.empty());

        // Rendered in place: the one world is both input and output.
        TestWorld inPlace = input;
        inPlace.def.data = reinterpret_cast<PF_Pixel*>(inPlace.bytes.data());
        std::vector<Blob> inPlaceCache;
        RenderScratch inPlaceScratch;
        PF_LayerDef inPlaceInput = inPlace.def;
        inPlaceInput.width = c.outWidth;
        inPlaceInput.height = c.outHeight;
        RenderFrame(inPlaceInput, inPlace.def, params.data(), 0, 25, inPlaceCache, inPlaceScratch);
        for (int32_t y = 0; y < c.outHeight; ++y)
            for (int32_t x = 0; x < c.outWidth; ++x)
                ASSERT_EQ(std::memcmp(&inPlace.At(x, y), &copiedFirst.At(x, y), 4), 0) << x << "," << y;
    }

    // The output three rows below the input in one buffer: the copy moves
    // rows the scan has not read yet, so it copies everything first.
    host.SetInt(kMaxObjects, 31);
    const TestWorld scene = SceneFrame(160, 120);
    TestWorld shared(160, 123);
    std::memcpy(shared.bytes.data(), scene.bytes.data(), static_cast<size_t>(scene.def.rowbytes) * 120);
    TestWorld expected = shared;
    expected.def.data = reinterpret_cast<PF_Pixel*>(expected.bytes.data());
    const auto rowsFrom = [](TestWorld& world, int32_t firstRow) {
        PF_LayerDef def = world.def;
        def.height = 120;
        def.data = reinterpret_cast<PF_Pixel*>(world.bytes.data() + static_cast<size_t>(firstRow) * def.rowbytes);
        return def;
    };
    PF_LayerDef expectedOutput = rowsFrom(expected, 3);
    CopyRows(rowsFrom(expected, 0), expectedOutput);
    std::vector<Blob> expectedCache, sharedCache;
    RenderScratch expectedScratch, sharedScratch;
    RenderFrame(rowsFrom(expected, 0), expectedOutput, params.data(), 0, 25, expectedCache, expectedScratch,
                OutputStart::kHoldsInput);
    PF_LayerDef sharedOutput = rowsFrom(shared, 3);
    RenderFrame(rowsFrom(shared, 0), sharedOutput, params.data(), 0, 25, sharedCache, sharedScratch);
    EXPECT_EQ(shared.bytes, expected.bytes);
    EXPECT_EQ(sharedScratch.detection.samples.matches, expectedScratch.detection.samples.matches);
}

// The tracking pass runs TrackFrame where the render runs RenderFrame, or
// splits it: every frame's detection first, as machines of a farm would,
// then the association over those lists in order. After every frame of a
// clip with objects joining, leaving (all of them, once) and gliding, all
// three leave the same objects to the bit, for slow and fast tracking and
// one to a hundred objects.
TEST_F(RenderTest, TrackFrameAndTheSplitPassLeaveTheStateRenderFrameLeaves) {
    struct Case {
        double speed;
        int32_t maxObjects;
    };
    // Twice over, so the second pass starts from a full state, with an empty frame between.
    std::vector<TestWorld> clip;
    for (int32_t k = 0; k < 2 * fixtures::kMovingSceneFrames + 1; ++k) {
        clip.push_back(k == fixtures::kMovingSceneFrames ? TestWorld(160, 120, kDark)
                                                         : fixtures::MovingScene(k % (fixtures::kMovingSceneFrames + 1)));
    }
    for (const Case c : {Case{0, 20}, Case{3, 2}, Case{10, 5}, Case{100, 50}, Case{3, 1}, Case{0.5, 100}}) {
        SCOPED_TRACE("speed " + std::to_string(c.speed) + ", max objects " + std::to_string(c.maxObjects));
        host.SetFloat(kTrackingSpeed, c.speed);
        host.SetInt(kMaxObjects, c.maxObjects);
        std::vector<PF_ParamDef*> params;
        for (PF_ParamDef& p : host.values) params.push_back(&p);
        std::vector<std::vector<Blob>> detected;
        RenderScratch detectScratch;
        for (TestWorld& input : clip) detected.push_back(DetectFrame(input.def, params.data(), detectScratch));

        std::vector<Blob> rendered, tracked, associated;
        RenderScratch renderScratch, trackScratch, associateScratch;
        for (size_t k = 0; k < clip.size(); ++k) {
            TestWorld output(160, 120);
            RenderFrame(clip[k].def, output.def, params.data(), static_cast<int32_t>(k), 25, rendered, renderScratch);
            TrackFrame(clip[k].def, params.data(), tracked, trackScratch);
            AssociateFrame(detected[k], static_cast<float>(c.speed), associated, associateScratch);
            for (const std::vector<Blob>* state : {&tracked, &associated}) {
                ASSERT_EQ(state->size(), rendered.size()) << "frame " << k;
                EXPECT_EQ(std::memcmp(state->data(), rendered.data(), rendered.size() * sizeof(Blob)), 0)
                    << "frame " << k;
            }
        }
        EXPECT_FALSE(rendered.empty());
    }
}

}  // namespace
}  // namespace halvory

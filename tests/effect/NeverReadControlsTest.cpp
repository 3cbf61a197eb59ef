// The controls whose table row says the render never reads them really do
// not change the picture: each is moved across its range on a few looks over
// a short tracked clip, and every frame stays the same. Hosts hide or mark
// these controls on the table's word, so the word must not go stale.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/FakeHost.h"
#include "tests/support/Scenes.h"
#include "effect/ControlTable.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"

namespace halvory {
namespace {

using fixtures::FakeHost;
using fixtures::MovingScene;
using fixtures::TestWorld;

struct Look {
    const char* name;
    std::function<void(FakeHost&)> settings;
};

const Look kLooks[] = {
    {"defaults", [](FakeHost& h) { h.SetFloat(kTrackingSpeed, 20); }},
    {"filled circles, tri-tone, dotted, timecode",
     [](FakeHost& h) {
         h.SetPopup(kNodeShape, kFilledCircle);
         h.SetCheck(kTriToneColors, true);
         h.SetPopup(kLineType, kDotted);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kTimecode);
         h.SetFloat(kTextSize, 1);
         h.SetFloat(kTrackingSpeed, 0);
     }},
    {"filled boxes, katakana",
     [](FakeHost& h) {
         h.SetPopup(kNodeShape, kFilledBox);
         h.SetFloat(kFillOpacity, 70);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kKatakana);
         h.SetFloat(kTargetSize, 20);
     }},
    {"text only", [](FakeHost& h) {
         h.SetPopup(kNodeShape, kTextOnly);
         h.SetFloat(kLabelDensity, 100);
     }},
    {"inverted boxes, many objects", [](FakeHost& h) {
         h.SetFloat(kInvertFill, 100);
         h.SetInt(kMaxObjects, 40);
         h.SetFloat(kTargetSize, 10);
     }},
};

// Checksums of the clip's frames rendered from an empty cache.
std::vector<uint64_t> RenderClip(FakeHost& host) {
    g_cachedBlobs.clear();
    std::vector<uint64_t> sums;
    for (int32_t k = 0; k < fixtures::kMovingSceneFrames; ++k) {
        TestWorld input = MovingScene(k);
        TestWorld output(160, 120);
        EXPECT_EQ(host.Render(input, output, 40 * k, 1000), PF_Err_NONE);
        sums.push_back(output.Checksum());
    }
    g_cachedBlobs.clear();
    return sums;
}

// Values across the control's range: both ends, the middle and a few between.
std::vector<PF_ParamDef> ValuesAcross(const ControlRow& row, const PF_ParamDef& registered) {
    std::vector<PF_ParamDef> values;
    auto with = [&](auto set) {
        PF_ParamDef def = registered;
        set(def.u);
        values.push_back(def);
    };
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
            for (double f : {0.0, 0.1, 0.5, 0.77, 1.0}) with([&](PF_ParamDefUnion& u) { u.fs_d.value = row.min + f * (row.max - row.min); });
            break;
        case PF_Param_SLIDER:
        case PF_Param_POPUP:
            for (double v = row.min; v <= row.max; ++v) {
                with([&](PF_ParamDefUnion& u) {
                    if (row.type == PF_Param_SLIDER) u.sd.value = static_cast<int32_t>(v);
                    else u.pd.value = static_cast<int32_t>(v);
                });
            }
            break;
        case PF_Param_CHECKBOX:
            for (int32_t on : {0, 1}) with([&](PF_ParamDefUnion& u) { u.bd.value = on; });
            break;
        case PF_Param_COLOR:
            for (PF_Pixel c : {PF_Pixel{255, 0, 0, 0}, PF_Pixel{255, 255, 100, 100}, PF_Pixel{0, 12, 200, 90}})
                with([&](PF_ParamDefUnion& u) { u.cd.value = c; });
            break;
        default:
            break;
    }
    return values;
}

TEST(NeverReadControlsTest, MovingOneAcrossItsRangeLeavesEveryFrameAlone) {
    int unread = 0;
    for (const ControlRow& row : kRegisteredControls) {
        if (!row.TakesValue() || row.ChangesPicture()) continue;
        ++unread;
        SCOPED_TRACE(row.name);
        for (const Look& look : kLooks) {
            SCOPED_TRACE(look.name);
            FakeHost host;
            ASSERT_EQ(host.Setup(), PF_Err_NONE);
            look.settings(host);
            const std::vector<uint64_t> expected = RenderClip(host);
            const PF_ParamDef registered = host.Param(row.index);
            for (const PF_ParamDef& value : ValuesAcross(row, registered)) {
                host.Param(row.index) = value;
                EXPECT_EQ(RenderClip(host), expected);
            }
            host.Param(row.index) = registered;
        }
    }
    // The table marks nine; a control that starts to matter must lose its mark.
    EXPECT_EQ(unread, 9);
}

}  // namespace
}  // namespace halvory

// Fuzzes the render through EffectMain: frame sizes, row padding, pixels near
// the target colour, every control anywhere in its registered range (ends
// included), any frame time, smaller output worlds, several renders in a row
// so the tracking cache carries over.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/FakeHost.h"
#include "effect/ControlTable.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"

using halvory::kRegisteredControls;
using halvory::ControlRow;
using halvory::fixtures::FakeHost;
using halvory::fixtures::TestWorld;

namespace {

// Returns each end of the range about a quarter of the time and a value from anywhere between them
// otherwise, because a plain floating-point draw would hardly ever land exactly on min or max.
// Needs min <= max.
double PickInRange(FuzzedDataProvider& data, double min, double max) {
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return min;
        case 1: return max;
        default: return data.ConsumeFloatingPointInRange<double>(min, max);
    }
}

// Runs once per input, before the first render, so the values hold for all its renders. Each row
// uses up a bool even when it keeps its default.
void SetControls(FuzzedDataProvider& data, FakeHost& host) {
    for (const ControlRow& row : kRegisteredControls) {
        if (!data.ConsumeBool()) continue;  // keep the default
        PF_ParamDef& p = host.Param(row.index);
        switch (row.type) {
            case PF_Param_FLOAT_SLIDER: p.u.fs_d.value = PickInRange(data, row.min, row.max); break;
            case PF_Param_SLIDER:
                p.u.sd.value = data.ConsumeIntegralInRange<int32_t>(static_cast<int32_t>(row.min),
                                                                     static_cast<int32_t>(row.max));
                break;
            // Popup choices count from 1, so the draw starts there and not at row.min.
            case PF_Param_POPUP: p.u.pd.value = data.ConsumeIntegralInRange<int32_t>(1, static_cast<int32_t>(row.max)); break;
            case PF_Param_CHECKBOX: p.u.bd.value = data.ConsumeBool() ? 1 : 0; break;
            case PF_Param_COLOR: {
                const uint32_t c = data.ConsumeIntegral<uint32_t>();
                // The lowest byte is alpha, then red, green and blue: 0x11223344 gives alpha 0x44,
                // red 0x33, green 0x22, blue 0x11.
                p.u.cd.value = PF_Pixel{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
                break;
            }
            default: break;
        }
    }
}

TestWorld MakeFrame(FuzzedDataProvider& data, int32_t width, int32_t height, int32_t pad, PF_Pixel target) {
    TestWorld frame(width, height, PF_Pixel{255, 0, 0, 0}, pad);
    // A few rectangles, most of them near the target colour.
    const int rects = data.ConsumeIntegralInRange<int>(0, 12);
    for (int k = 0; k < rects; ++k) {
        // Corners may lie outside the frame: with width 100, x0 runs from -8 to 100 and x1 up to
        // 200. Equal corners give an empty rectangle.
        const int32_t x0 = data.ConsumeIntegralInRange<int32_t>(-8, width);
        const int32_t y0 = data.ConsumeIntegralInRange<int32_t>(-8, height);
        const int32_t x1 = x0 + data.ConsumeIntegralInRange<int32_t>(0, width);
        const int32_t y1 = y0 + data.ConsumeIntegralInRange<int32_t>(0, height);
        const int8_t jitter = data.ConsumeIntegral<int8_t>();
        // One jitter shifts all three channels by -64 to 63. The sum is an int, so 250 with jitter
        // 20 becomes 260 and clamps to 255 instead of wrapping to 4.
        auto near = [&](uint8_t c) { return static_cast<uint8_t>(std::clamp(c + jitter / 2, 0, 255)); };
        const PF_Pixel color{data.ConsumeIntegral<uint8_t>(), near(target.red), near(target.green), near(target.blue)};
        frame.FillRect(x0, y0, x1, y1, color);
    }
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    // The cache is global and outlives this call; clearing it here makes a finding depend on its
    // own input alone, while the renders below still share it.
    halvory::g_cachedBlobs.clear();
    FakeHost host;
    if (host.Setup() != 0) __builtin_trap();
    SetControls(data, host);
    host.copyResult = data.ConsumeBool() ? 0 : 3;

    const int renders = data.ConsumeIntegralInRange<int>(1, 4);
    // Stops early once the bytes run out, so an input may render fewer times than drawn, or not at
    // all.
    for (int r = 0; r < renders && data.remaining_bytes() > 0; ++r) {
        const int32_t width = data.ConsumeIntegralInRange<int32_t>(0, 320);
        const int32_t height = data.ConsumeIntegralInRange<int32_t>(0, 240);
        const int32_t pad = data.ConsumeIntegralInRange<int32_t>(0, 3) * 4;
        const bool smaller = data.ConsumeBool();
        const int32_t outWidth = smaller ? data.ConsumeIntegralInRange<int32_t>(0, width) : width;
        const int32_t outHeight = smaller ? data.ConsumeIntegralInRange<int32_t>(0, height) : height;
        const int32_t currentTime = data.ConsumeIntegral<int32_t>();
        // Starts at 1 to keep a zero time scale out; the time itself may be negative.
        const uint32_t timeScale = data.ConsumeIntegralInRange<uint32_t>(1, UINT32_MAX);
        // Reads the target colour after SetControls, so the rectangles sit near the colour this
        // input chose.
        TestWorld input = MakeFrame(data, width, height, pad, host.Param(halvory::kTargetColor).u.cd.value);
        TestWorld output(outWidth, outHeight, PF_Pixel{0, 0, 0, 0}, data.ConsumeIntegralInRange<int32_t>(0, 2) * 4);
        const PF_Err err = host.Render(input, output, currentTime, timeScale);
        // The host's copy result, 0 or 3, must come back unchanged; any other code is a finding.
        if (err != host.copyResult) __builtin_trap();
        if (halvory::g_cachedBlobs.size() > 100) __builtin_trap();
    }
    return 0;
}

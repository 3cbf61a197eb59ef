// A small host for tests: the recording host's set-up, the controls' current
// values, and renders through EffectMain.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/HostRecords.h"
#include "hosting/RecordingHost.h"
#include "tests/support/Checksum.h"

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

namespace halvory::fixtures {

// An 8-bit world with optional row padding, filled with one colour.
struct TestWorld {
    std::vector<uint8_t> bytes;
    PF_LayerDef def{};

    TestWorld(int32_t width, int32_t height, PF_Pixel fill = PF_Pixel{255, 0, 0, 0}, int32_t padBytes = 0)
        : bytes(static_cast<size_t>(width * 4 + padBytes) * static_cast<size_t>(height > 0 ? height : 0) + 1) {
        def.width = width;
        def.height = height;
        def.rowbytes = width * 4 + padBytes;
        def.data = reinterpret_cast<PF_Pixel*>(bytes.data());
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) At(x, y) = fill;
    }
    PF_Pixel& At(int32_t x, int32_t y) {
        return *reinterpret_cast<PF_Pixel*>(bytes.data() + static_cast<size_t>(y) * def.rowbytes + x * 4);
    }
    const PF_Pixel& At(int32_t x, int32_t y) const {
        return *reinterpret_cast<const PF_Pixel*>(bytes.data() + static_cast<size_t>(y) * def.rowbytes + x * 4);
    }
    void FillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, PF_Pixel c) {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                if (x >= 0 && y >= 0 && x < def.width && y < def.height) At(x, y) = c;
    }
    // Pixels only (row padding left out).
    bool SamePixels(const TestWorld& other) const {
        if (def.width != other.def.width || def.height != other.def.height) return false;
        for (int32_t y = 0; y < def.height; ++y)
            if (std::memcmp(&At(0, y), &other.At(0, y), static_cast<size_t>(def.width) * 4) != 0) return false;
        return true;
    }
    // FNV-1a over the pixel bytes, row by row.
    uint64_t Checksum() const {
        uint64_t h = kFnvOffsetBasis;
        for (int32_t y = 0; y < def.height; ++y) h = Fnv1a(&At(0, y), static_cast<size_t>(def.width) * 4, h);
        return h;
    }
};

// The recording host with the knobs a test turns (rules: a registration to
// refuse), the result of the world copy, a count of copies, and the
// controls' current values.
struct FakeHost : hosting::RecordingHost {
    PF_EffectMainFunc effectMain = &::EffectMain;
    std::vector<PF_ParamDef>& registered = registration.records;  // copies, as a host keeps them
    int& refuseAt = rules.refuseAt;  // 1-based registration to refuse
    PF_Err& refusal = rules.refusal;
    PF_Err copyResult = 0;
    int copies = 0;
    std::vector<PF_ParamDef> values;  // index 0 is the input layer

    static PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect, PF_Rect* dstRect) {
        auto* host = static_cast<FakeHost*>(static_cast<hosting::RecordingHost*>(ref));
        ++host->copies;
        if (host->copyResult != 0) return host->copyResult;
        return hosting::CopyWholeWorld(ref, src, dst, srcRect, dstRect);
    }

    explicit FakeHost(PF_EffectMainFunc entry = &::EffectMain) : effectMain(entry) {
        utils.copy = &Copy;
        in.time_scale = 1000;
    }

    PF_Err Setup() {
        const PF_Err err = hosting::SendSetUp(effectMain, *this);
        values = hosting::ValuesFromRecords(registered);
        return err;
    }

    PF_ParamDef& Param(int index) { return values.at(static_cast<size_t>(index)); }
    void SetFloat(int index, double v) { Param(index).u.fs_d.value = v; }
    void SetInt(int index, int32_t v) { Param(index).u.sd.value = v; }
    void SetCheck(int index, bool on) { Param(index).u.bd.value = on ? 1 : 0; }
    void SetPopup(int index, int32_t v) { Param(index).u.pd.value = v; }
    void SetColor(int index, uint8_t r, uint8_t g, uint8_t b) { Param(index).u.cd.value = PF_Pixel{255, r, g, b}; }

    PF_Err Render(TestWorld& input, TestWorld& output, int32_t currentTime = 0, uint32_t timeScale = 1000) {
        values[0].u.ld = input.def;
        in.current_time = currentTime;
        in.time_scale = timeScale;
        return hosting::SendRender(effectMain, values, output.def,
                                   {currentTime, timeScale, &utils, static_cast<hosting::RecordingHost*>(this)});
    }
};

}  // namespace halvory::fixtures

// Test helpers for the frei0r module: the built module loaded the way a
// frei0r host loads it, a generated clip of moving discs, and a reference
// render of the same frames through EffectMain.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "tests/support/FakeHost.h"
#include "core/PixelOrder.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"

namespace halvory::fixtures {

// The module at HALVORY_FREI0R_MODULE, opened privately as ffmpeg opens it.
struct Frei0rModule {
    void* handle = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
    void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
    f0r_instance_t (*construct)(unsigned int, unsigned int) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

    Frei0rModule() {
        handle = dlopen(HALVORY_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        Resolve(init, "f0r_init");
        Resolve(deinit, "f0r_deinit");
        Resolve(pluginInfo, "f0r_get_plugin_info");
        Resolve(paramInfo, "f0r_get_param_info");
        Resolve(construct, "f0r_construct");
        Resolve(destruct, "f0r_destruct");
        Resolve(setParam, "f0r_set_param_value");
        Resolve(getParam, "f0r_get_param_value");
        Resolve(update, "f0r_update");
        init();
    }
    ~Frei0rModule() {
        if (!handle) return;
        if (deinit) deinit();
        dlclose(handle);
    }
    Frei0rModule(const Frei0rModule&) = delete;
    Frei0rModule& operator=(const Frei0rModule&) = delete;

    bool Loaded() const { return handle && init && pluginInfo && paramInfo && construct && destruct && setParam && getParam && update; }

    int ParamCount() const {
        f0r_plugin_info_t info{};
        pluginInfo(&info);
        return info.num_params;
    }
    // The frei0r index of the parameter with this name, or -1.
    int IndexOf(const std::string& name) const {
        for (int i = 0; i < ParamCount(); ++i) {
            f0r_param_info_t info{};
            paramInfo(&info, i);
            if (name == info.name) return i;
        }
        return -1;
    }

  private:
    template <typename F>
    void Resolve(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
    }
};

// One frame in frei0r's layout: RGBA bytes, stride width x 4.
using RgbaFrame = std::vector<uint8_t>;

struct Clip {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<RgbaFrame> frames;
};

// Discs near the default target colour (255, 100, 100) drifting over a dark
// ground, plus one blue disc the tracking must ignore. With `varyAlpha` the
// ground's alpha changes from pixel to pixel.
inline Clip MakeDiscClip(int32_t width, int32_t height, int frameCount, bool varyAlpha) {
    struct Disc {
        float x, y, vx, vy, r;
        uint8_t red, green, blue;
    };
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // Sizes and speeds are those of a 160 x 120 frame, scaled to this one;
    // discs keep a radius of 3 so the colour scan's grid still meets them.
    const float scale = std::min(w / 160.0f, h / 120.0f);
    const Disc discs[] = {
        {0.20f * w, 0.25f * h, 4, 1, 7, 255, 100, 100},   {0.75f * w, 0.30f * h, -3, 2, 6, 245, 110, 95},
        {0.45f * w, 0.75f * h, 2, -3, 8, 255, 92, 108},   {0.25f * w, 0.80f * h, 5, -1, 5, 250, 104, 100},
        {0.62f * w, 0.60f * h, -2, -2, 6, 60, 120, 255},
    };
    Clip clip{width, height, {}};
    for (int k = 0; k < frameCount; ++k) {
        RgbaFrame frame(static_cast<size_t>(width) * height * 4);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
                p[0] = static_cast<uint8_t>(18 + x % 16);
                p[1] = 22;
                p[2] = static_cast<uint8_t>(30 + y % 16);
                p[3] = varyAlpha ? static_cast<uint8_t>(128 + (x * 3 + y * 5) % 128) : 255;
                for (const Disc& d : discs) {
                    const float r = std::max(3.0f, d.r * scale);
                    const float dx = static_cast<float>(x) - (d.x + d.vx * scale * k);
                    const float dy = static_cast<float>(y) - (d.y + d.vy * scale * k);
                    if (dx * dx + dy * dy <= r * r) {
                        p[0] = d.red;
                        p[1] = d.green;
                        p[2] = d.blue;
                    }
                }
            }
        }
        clip.frames.push_back(std::move(frame));
    }
    return clip;
}

// Renders frames through EffectMain with the process-wide cache emptied
// first, so the sequence starts afresh as a new frei0r instance does. Frame k
// of a clip at rateNum/rateDen frames per second gets current_time
// k * rateDen and time_scale rateNum, as in the halvory command.
struct ReferenceRenderer {
    FakeHost host;
    int32_t rateNum = 25;
    int32_t rateDen = 1;

    ReferenceRenderer() {
        EXPECT_EQ(host.Setup(), PF_Err_NONE);
        g_cachedBlobs.clear();
    }
    RgbaFrame Render(const RgbaFrame& rgba, int32_t width, int32_t height, int32_t frameIndex) {
        TestWorld input(width, height), output(width, height);
        RgbaToArgb(rgba.data(), input.def.data, static_cast<size_t>(width) * height);
        EXPECT_EQ(host.Render(input, output, frameIndex * rateDen, static_cast<uint32_t>(rateNum)), PF_Err_NONE);
        RgbaFrame result(rgba.size());
        ArgbToRgba(output.def.data, result.data(), static_cast<size_t>(width) * height);
        return result;
    }
};

// The frames of a raw RGBA file of `width` x `height` frames; a cut last
// frame is left out.
inline std::vector<RgbaFrame> SplitFrames(const std::string& rawPath, int32_t width, int32_t height) {
    std::ifstream in(rawPath, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const size_t frameBytes = static_cast<size_t>(width) * height * 4;
    std::vector<RgbaFrame> frames;
    for (size_t at = 0; frameBytes > 0 && at + frameBytes <= bytes.size(); at += frameBytes) {
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    }
    return frames;
}

// The number of pixels in which two frames differ (any byte).
inline int DifferentPixels(const RgbaFrame& a, const RgbaFrame& b) {
    if (a.size() != b.size()) return -1;
    int count = 0;
    for (size_t i = 0; i < a.size(); i += 4) count += std::memcmp(&a[i], &b[i], 4) != 0;
    return count;
}

}  // namespace halvory::fixtures

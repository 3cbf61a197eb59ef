// A 1080p camera's frames for the live benchmarks (the OBS filter, the
// GStreamer element): a lit, noisy backdrop with six coral objects (near the
// default target colour) moving across it, BT.709 limited range, in the
// layouts cameras hand over: NV12, I420, YUY2, UYVY, BGRA and 10-bit P010.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/YuvToArgb.h"

namespace halvory::bench {

enum class CameraLayout { kNV12, kI420, kYUY2, kUYVY, kBGRA, kP010 };
constexpr int kCameraLayouts = 6;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kLumaBytes = static_cast<size_t>(kWidth) * kHeight;
constexpr size_t kFrameBytes = kLumaBytes * 3 / 2;  // of NV12 and I420
constexpr int kFrames = 8;

// BT.709 limited-range NV12 frames of a camera looking at six coral objects.
inline std::vector<std::vector<uint8_t>> CameraFrames() {
    std::vector<std::vector<uint8_t>> frames;
    uint32_t noise = 12345;
    for (int k = 0; k < kFrames; ++k) {
        std::vector<uint8_t> frame(kFrameBytes);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int lit = 40 + static_cast<int>(x * 60 / kWidth + y * 40 / kHeight);
                frame[y * kWidth + x] = static_cast<uint8_t>(lit + static_cast<int>(noise >> 29));
            }
        }
        for (size_t i = kLumaBytes; i < kFrameBytes; i += 2) {
            noise = noise * 1664525u + 1013904223u;
            frame[i] = static_cast<uint8_t>(126 + (noise >> 30));
            frame[i + 1] = static_cast<uint8_t>(129 + (noise >> 30));
        }
        // Coral (255, 100, 100) is Y 130, Cb 112, Cr 196 in BT.709 limited range.
        for (int object = 0; object < 6; ++object) {
            const uint32_t left = 150 + object * 280 + k * 4, top = 200 + (object % 3) * 250 + k * 2;
            for (uint32_t y = top; y < top + 90; ++y) {
                for (uint32_t x = left; x < left + 120; ++x) {
                    frame[y * kWidth + x] = 130;
                    uint8_t* chroma = &frame[kLumaBytes + (y / 2) * kWidth + (x / 2) * 2];
                    chroma[0] = 112;
                    chroma[1] = 196;
                }
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The same pictures in another layout: I420's planes, YUY2 or UYVY with
// each chroma row serving both rows of its pair, BGRA as the converter sees
// the frame, P010 with each sample in the top 10 bits of a 16-bit word.
inline std::vector<uint8_t> Repacked(const std::vector<uint8_t>& nv12, CameraLayout layout) {
    if (layout == CameraLayout::kNV12) return nv12;
    const uint8_t* chroma = nv12.data() + kLumaBytes;
    if (layout == CameraLayout::kI420) {
        std::vector<uint8_t> i420(nv12.begin(), nv12.begin() + kLumaBytes);
        for (int plane = 0; plane < 2; ++plane) {
            for (size_t i = 0; i < kLumaBytes / 4; ++i) i420.push_back(chroma[2 * i + plane]);
        }
        return i420;
    }
    if (layout == CameraLayout::kP010) {
        std::vector<uint8_t> p010(kFrameBytes * 2);
        for (size_t i = 0; i < kFrameBytes; ++i) {
            const uint16_t word = static_cast<uint16_t>(nv12[i] << 8);
            std::memcpy(&p010[2 * i], &word, 2);
        }
        return p010;
    }
    if (layout == CameraLayout::kBGRA) {
        std::vector<uint8_t> bgra(kLumaBytes * 4);
        const YuvCoefficients c = CoefficientsFor(YuvMatrix{1}, false);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint8_t* uv = &chroma[(y / 2) * kWidth + (x / 2) * 2];
                uint8_t argb[4];
                YuvPixelToArgb(c, nv12[static_cast<size_t>(y) * kWidth + x], uv[0], uv[1], argb);
                uint8_t* pixel = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
                pixel[0] = argb[3];
                pixel[1] = argb[2];
                pixel[2] = argb[1];
                pixel[3] = 255;
            }
        }
        return bgra;
    }
    const bool lumaFirst = layout == CameraLayout::kYUY2;
    std::vector<uint8_t> packed(kLumaBytes * 2);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* pixel = &packed[(static_cast<size_t>(y) * kWidth + x) * 2];
            // U on even pixels, V on odd ones, as NV12 pairs them
            pixel[lumaFirst ? 0 : 1] = nv12[static_cast<size_t>(y) * kWidth + x];
            pixel[lumaFirst ? 1 : 0] = chroma[(y / 2) * kWidth + x];
        }
    }
    return packed;
}

// The camera's frames in `layout`, each layout made once, when first asked
// for: a benchmark of three layouts does not pay for repacking all six.
inline const std::vector<std::vector<uint8_t>>& FramesIn(CameraLayout layout) {
    static const std::vector<std::vector<uint8_t>> nv12 = CameraFrames();
    static std::vector<std::vector<uint8_t>> made[kCameraLayouts];
    std::vector<std::vector<uint8_t>>& frames = made[static_cast<size_t>(layout)];
    if (frames.empty()) {
        for (const std::vector<uint8_t>& frame : nv12) frames.push_back(Repacked(frame, layout));
    }
    return frames;
}

}  // namespace halvory::bench

// RGBA8888 pixels (bytes red, green, blue, alpha), as frei0r hosts and the
// browser's canvas hold them, to the effect's PF_Pixel (alpha, red, green,
// blue) and back. The same four bytes turned by one place: a 32-bit rotation
// of each pixel, which the compiler turns into vector code. Source and
// destination may be the same memory. Alpha is carried, never changed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/HostRecords.h"

namespace halvory {

static_assert(sizeof(PF_Pixel) == 4, "a pixel is four bytes");

// The word of four bytes b0 b1 b2 b3 turned to b3 b0 b1 b2 (`last byte
// first`) or b1 b2 b3 b0, whatever the machine's byte order.
inline uint32_t LastByteFirst(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return (v << 8) | (v >> 24);
    return (v >> 8) | (v << 24);
}

inline uint32_t FirstByteLast(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return (v >> 8) | (v << 24);
    return (v << 8) | (v >> 24);
}

inline void RgbaToArgb(const uint8_t* rgba, uint8_t* argb, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, rgba + 4 * i, 4);
        v = LastByteFirst(v);  // alpha, the last byte, becomes the first
        std::memcpy(argb + 4 * i, &v, 4);
    }
}

inline void ArgbToRgba(const uint8_t* argb, uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t v;
        std::memcpy(&v, argb + 4 * i, 4);
        v = FirstByteLast(v);
        std::memcpy(rgba + 4 * i, &v, 4);
    }
}

inline void RgbaToArgb(const uint8_t* rgba, PF_Pixel* argb, size_t pixels) {
    RgbaToArgb(rgba, reinterpret_cast<uint8_t*>(argb), pixels);
}

inline void ArgbToRgba(const PF_Pixel* argb, uint8_t* rgba, size_t pixels) {
    ArgbToRgba(reinterpret_cast<const uint8_t*>(argb), rgba, pixels);
}

}  // namespace halvory

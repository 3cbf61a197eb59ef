// frei0r's RGBA8888 pixels (bytes red, green, blue, alpha) to the effect's
// PF_Pixel (alpha, red, green, blue) and back. Alpha is carried, never changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/HostRecords.h"

namespace halvory::frei0r {

inline void RgbaToArgb(const uint8_t* rgba, PF_Pixel* argb, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, rgba += 4) argb[i] = PF_Pixel{rgba[3], rgba[0], rgba[1], rgba[2]};
}

inline void ArgbToRgba(const PF_Pixel* argb, uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, rgba += 4) {
        rgba[0] = argb[i].red;
        rgba[1] = argb[i].green;
        rgba[2] = argb[i].blue;
        rgba[3] = argb[i].alpha;
    }
}

}  // namespace halvory::frei0r

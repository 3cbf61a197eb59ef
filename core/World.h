// Pixel addressing in one place: pixel (x, y) of a world lies at
// data + y * rowbytes + 4 * x, formed in 64 bits so no frame size overflows.
#pragma once

#include <cstdint>

#include "core/HostRecords.h"

namespace halvory {

inline PF_Pixel* PixelAt(const PF_LayerDef& world, int32_t x, int32_t y) {
    return reinterpret_cast<PF_Pixel*>(reinterpret_cast<uint8_t*>(world.data) +
                                       static_cast<int64_t>(y) * world.rowbytes +
                                       static_cast<int64_t>(x) * 4);
}

inline bool InsideWorld(const PF_LayerDef& world, int32_t x, int32_t y) {
    return x >= 0 && x < world.width && y >= 0 && y < world.height;
}

}  // namespace halvory

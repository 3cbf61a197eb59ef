// The rule players follow for YUV footage that says nothing of its matrix,
// shared by the command and the page so both see the same colours.
#pragma once

#include <cstdint>

namespace halvory {

// BT.709 for HD (at least 1280 wide or more than 576 high), BT.601 below.
inline bool UntaggedIsBt709(int32_t width, int32_t height) { return width >= 1280 || height > 576; }

}  // namespace halvory

// The one record every layer passes around: an object of the target colour,
// found by the detection stages, followed by the tracking and drawn by the
// overlay. Plain and copied by value.
#pragma once

#include <cstdint>

namespace halvory {

struct Blob {
    float x;     // centre column, pixels from the left
    float y;     // centre row, pixels from the top
    int32_t id;  // 0..65535: hash of the 20-pixel cell where the object first appeared
};

}  // namespace halvory

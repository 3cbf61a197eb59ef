// Where the overlay's marks go: a world, and, for a host that writes the
// drawing back into a frame of another layout, the record of the rows the
// marks touch. Any world is a canvas without a record.
#pragma once

#include "core/DrawnRows.h"
#include "core/HostRecords.h"

namespace halvory {

struct Canvas {
    PF_LayerDef& world;
    DrawnRows* drawn = nullptr;

    Canvas(PF_LayerDef& target, DrawnRows* record = nullptr) : world(target), drawn(record) {}  // NOLINT(google-explicit-constructor)
};

}  // namespace halvory

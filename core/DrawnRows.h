// The part of a frame a drawing wrote into, row by row: for each row the
// stretches of columns (64 pixels or more each, at most 64 to a row) that
// hold a written pixel. A host that writes a drawing back into the frame's
// own layout compares only these stretches with the frame, instead of every
// pixel of it: lines that cross a row far apart leave the columns between
// them out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace halvory {

struct DrawnRows {
    // Bit k of a row: a pixel among columns k << chunkShift to
    // ((k + 1) << chunkShift) - 1 was written.
    std::vector<uint64_t> rows;
    int32_t chunkShift = 6;

    // Every row of a width x height frame empty; no allocation once a frame
    // of that height has been seen.
    void Clear(int32_t width, int32_t height) {
        chunkShift = 6;
        while (width > 0 && ((width - 1) >> chunkShift) >= 64) ++chunkShift;
        rows.assign(static_cast<size_t>(std::max(height, 0)), 0);
    }

    int32_t ChunkPixels() const { return int32_t{1} << chunkShift; }

    // Columns x0 to x1 (x0 <= x1) of row y written; the caller has clipped
    // them to the frame.
    void Mark(int32_t y, int32_t x0, int32_t x1) {
        const int32_t first = x0 >> chunkShift;
        const int32_t last = x1 >> chunkShift;
        rows[static_cast<size_t>(y)] |= (~uint64_t{0} << first) & (~uint64_t{0} >> (63 - last));
    }

    // The chunks drawn in any of rows y to y + count - 1.
    uint64_t Across(int32_t y, int32_t count) const {
        uint64_t all = 0;
        for (int32_t r = y; r < y + count; ++r) all |= rows[static_cast<size_t>(r)];
        return all;
    }
};

}  // namespace halvory

// Helpers for the overlay tests: which pixels a drawing changed, as a list
// of points in reading order, with a check that row padding stayed intact.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/FakeHost.h"

namespace halvory::fixtures {

using Point = std::pair<int32_t, int32_t>;  // (x, y)
using Points = std::vector<Point>;

constexpr PF_Pixel kGround{255, 10, 20, 30};
constexpr PF_Pixel kInk{255, 250, 200, 150};

// A copy of a world whose data points at the copy's own bytes.
inline TestWorld CopyOf(const TestWorld& world) {
    TestWorld copy = world;
    copy.def.data = reinterpret_cast<PF_Pixel*>(copy.bytes.data());
    return copy;
}

inline bool SamePixel(const PF_Pixel& a, const PF_Pixel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pixels that differ between two worlds of one size, row by row. Fails the
// test if a byte of row padding differs.
inline Points Changed(const TestWorld& before, const TestWorld& after) {
    Points changed;
    for (int32_t y = 0; y < after.def.height; ++y) {
        for (int32_t x = 0; x < after.def.width; ++x) {
            if (!SamePixel(before.At(x, y), after.At(x, y))) changed.emplace_back(x, y);
        }
        const size_t rowEnd =
            static_cast<size_t>(y) * after.def.rowbytes + static_cast<size_t>(after.def.width) * 4;
        for (size_t b = rowEnd; b < static_cast<size_t>(y + 1) * after.def.rowbytes; ++b) {
            EXPECT_EQ(before.bytes[b], after.bytes[b]) << "row padding written in row " << y;
        }
    }
    return changed;
}

inline Points Sorted(Points points) {
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// Every pixel of the rectangle, inclusive, in reading order.
inline Points Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Points points;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) points.emplace_back(x, y);
    return points;
}

}  // namespace halvory::fixtures

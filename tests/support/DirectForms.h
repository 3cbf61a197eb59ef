// The detection stages in their plain, obviously correct forms: the reference
// the fast forms in tracking/ must match bit for bit, and the baseline the
// benchmarks compare them with. Grouping here is quadratic in the samples and
// selection costs cells x candidates x selected; do not call them on large
// inputs in tests. They take nothing from tracking/ but its record types:
// the constants, the id rule and the grid are written out here again, so a
// fault in the fast forms' set-up shows as a difference.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Arithmetic.h"
#include "core/World.h"
#include "tracking/Tracking.h"

namespace halvory::direct {

// The constants that depend on "Max Objects" (n), by range of n.
struct CountRange {
    int32_t firstCount;     // the row holds for n from here up to the next row's first count
    int32_t samplingStep;   // pixels across and down between tests
    float groupingRadius;   // pixels
    float minimumSpacing;   // pixels; 0: max(W, H) / (n + 1) * 0.5, at least 50
};
inline constexpr CountRange kCountRanges[] = {
    {1, 4, 40.0f, 0.0f},
    {20, 4, 40.0f, 30.0f},
    {31, 2, 20.0f, 30.0f},
    {50, 2, 20.0f, 15.0f},
};

inline const CountRange& RangeOf(int32_t n) {
    const CountRange* row = &kCountRanges[0];
    for (const CountRange& r : kCountRanges) {
        if (n >= r.firstCount) row = &r;
    }
    return *row;
}

inline float MinimumSpacing(int32_t n, int32_t width, int32_t height) {
    const CountRange& row = RangeOf(n);
    if (row.minimumSpacing > 0.0f) return row.minimumSpacing;
    const float larger = std::max(static_cast<float>(width), static_cast<float>(height));
    return std::max(larger / static_cast<float>(n + 1) * 0.5f, 50.0f);
}

// The low 16 bits of column x 31 + row y 17 of the 20-pixel cell, in
// wrapping 32-bit arithmetic.
inline int32_t CellId(float x, float y) {
    const uint32_t a = static_cast<uint32_t>(TruncToInt(x / 20.0f));
    const uint32_t b = static_cast<uint32_t>(TruncToInt(y / 20.0f));
    return static_cast<int32_t>((a * 31u + b * 17u) & 0xFFFFu);
}

inline std::vector<SamplePoint> CollectSamples(const PF_LayerDef& input, int32_t width, int32_t height,
                                               const DetectionSettings& settings) {
    std::vector<SamplePoint> samples;
    if (width <= 0 || height <= 0) return samples;
    const int32_t step = RangeOf(settings.maxObjects).samplingStep;
    const int32_t marginX = width / 20;
    const int32_t marginY = height / 20;
    for (int32_t y = marginY; y < height - marginY; y += step) {
        for (int32_t x = marginX; x < width - marginX; x += step) {
            const PF_Pixel& p = *PixelAt(input, x, y);
            const int32_t dr = int32_t{p.red} - settings.targetRed;
            const int32_t dg = int32_t{p.green} - settings.targetGreen;
            const int32_t db = int32_t{p.blue} - settings.targetBlue;
            const int32_t q = dr * dr + dg * dg + db * db;
            const float distance = std::sqrt(static_cast<float>(q));
            if (distance < settings.tolerance) {
                samples.push_back(SamplePoint{static_cast<float>(x), static_cast<float>(y)});
            }
        }
    }
    return samples;
}

inline std::vector<Blob> GroupSamples(const std::vector<SamplePoint>& samples, int32_t maxObjects) {
    std::vector<Blob> candidates;
    const float radius = RangeOf(maxObjects).groupingRadius;
    std::vector<bool> visited(samples.size(), false);
    for (size_t seed = 0; seed < samples.size(); ++seed) {
        if (visited[seed]) continue;
        visited[seed] = true;
        const SamplePoint& s = samples[seed];
        float sumX = s.x;
        float sumY = s.y;
        int32_t count = 1;
        for (size_t k = seed + 1; k < samples.size(); ++k) {
            if (visited[k]) continue;
            const float dx = samples[k].x - s.x;
            const float dy = samples[k].y - s.y;
            if (std::sqrt(dx * dx + dy * dy) < radius) {
                visited[k] = true;
                sumX += samples[k].x;
                sumY += samples[k].y;
                ++count;
            }
        }
        const float x = sumX / static_cast<float>(count);
        const float y = sumY / static_cast<float>(count);
        candidates.push_back(Blob{x, y, CellId(x, y)});
    }
    return candidates;
}

inline float Distance(float ax, float ay, float bx, float by) {
    const float dx = ax - bx;
    const float dy = ay - by;
    return std::sqrt(dx * dx + dy * dy);
}

inline bool KeepsSpacing(const std::vector<Blob>& selection, const Blob& c, float spacing) {
    for (const Blob& s : selection) {
        if (Distance(c.x, c.y, s.x, s.y) < spacing) return false;
    }
    return true;
}

inline std::vector<Blob> SelectBlobs(const std::vector<Blob>& candidates, int32_t maxObjects, int32_t width,
                                     int32_t height) {
    std::vector<Blob> selection;
    if (candidates.empty() || maxObjects <= 0 || width <= 0 || height <= 0) return selection;
    const size_t wanted = static_cast<size_t>(maxObjects);
    const float spacing = MinimumSpacing(maxObjects, width, height);

    const float n = static_cast<float>(maxObjects);
    const float columnsF = std::ceil(std::sqrt(n * static_cast<float>(width) / static_cast<float>(height)));
    const float rowsF = std::ceil(n / columnsF);
    const int32_t columns = TruncToInt(columnsF);
    const int32_t rows = TruncToInt(rowsF);
    const float cellWidth = static_cast<float>(width) / static_cast<float>(columns);
    const float cellHeight = static_cast<float>(height) / static_cast<float>(rows);

    for (int32_t i = 0; i < rows && selection.size() < wanted; ++i) {
        for (int32_t j = 0; j < columns && selection.size() < wanted; ++j) {
            const float centreX = (static_cast<float>(j) + 0.5f) * cellWidth;
            const float centreY = (static_cast<float>(i) + 0.5f) * cellHeight;
            float bestDistance = 999999.0f;
            const Blob* best = nullptr;
            for (const Blob& c : candidates) {
                if (!KeepsSpacing(selection, c, spacing)) continue;
                const float d = Distance(c.x, c.y, centreX, centreY);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = &c;
                }
            }
            if (best != nullptr) selection.push_back(*best);
        }
    }

    if (selection.size() < wanted && selection.size() < candidates.size()) {
        const float fillSpacing = spacing * 0.5f;
        for (const Blob& c : candidates) {
            if (selection.size() >= wanted) break;
            if (KeepsSpacing(selection, c, fillSpacing)) selection.push_back(c);
        }
    }
    return selection;
}

}  // namespace halvory::direct

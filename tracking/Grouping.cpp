// Grouping: samples near a seed sample become one candidate object.
//
// Each seed takes every later unvisited sample nearer than R. Comparing the
// seed with all of them is quadratic on a frame full of the target colour.
// The colour scan lists its samples row by row, left to right, and that order
// bounds the search: every sample before the seed is visited already, so
// members lie in the seed's row after it or in the rows below, less than R
// further down, and within each row in a run of x found by binary search.
// The walk over those runs meets members in list order, so the mean's float
// sums are added in the same order as a walk over all samples, and the
// distance test (the float squared distance at most the largest square whose
// float root lies below R) answers exactly as the square root does.
// A list in any other order is grouped by the walk over all later samples.
#include <algorithm>
#include <cmath>

#include "effect/Arithmetic.h"
#include "tracking/DetectionThresholds.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

// A group's sums in float, added seed first, then members in list order.
struct GroupSums {
    float sumX;
    float sumY;
    int32_t count;

    explicit GroupSums(const SamplePoint& seed) : sumX(seed.x), sumY(seed.y), count(1) {}
    void Add(const SamplePoint& member) {
        sumX += member.x;
        sumY += member.y;
        ++count;
    }
    Blob Mean() const {
        const float x = sumX / static_cast<float>(count);
        const float y = sumY / static_cast<float>(count);
        return Blob{x, y, BlobId(x, y)};
    }
};

// Rows top to bottom, left to right within a row (equal points allowed): the
// order of the colour scan. A NaN fails every comparison, so a list of more
// than one sample with a NaN is never in scan order.
bool InScanOrder(const std::vector<SamplePoint>& samples) {
    for (size_t k = 1; k < samples.size(); ++k) {
        const SamplePoint& p = samples[k - 1];
        const SamplePoint& s = samples[k];
        if (!(p.y < s.y || (p.y == s.y && p.x <= s.x))) return false;
    }
    return true;
}

// The first position in [begin, end), a run of one row in scan order, whose
// x - seedX, rounded, lies above -radius.
size_t FirstWithin(const std::vector<SamplePoint>& samples, size_t begin, size_t end, float seedX, float radius) {
    const SamplePoint* first = std::partition_point(samples.data() + begin, samples.data() + end,
                                                    [&](const SamplePoint& p) { return !(p.x - seedX > -radius); });
    return static_cast<size_t>(first - samples.data());
}

// The walk over all later samples, for lists not in scan order.
std::vector<Blob> GroupAnyOrder(const std::vector<SamplePoint>& samples, float largestSquare) {
    std::vector<Blob> candidates;
    std::vector<uint8_t> visited(samples.size(), 0);
    for (size_t seed = 0; seed < samples.size(); ++seed) {
        if (visited[seed]) continue;
        visited[seed] = 1;
        const SamplePoint& s = samples[seed];
        GroupSums group(s);
        // Distances are measured from the seed, never from the running mean.
        for (size_t k = seed + 1; k < samples.size(); ++k) {
            if (visited[k]) continue;
            const float dx = samples[k].x - s.x;
            const float dy = samples[k].y - s.y;
            if (dx * dx + dy * dy <= largestSquare) {
                visited[k] = 1;
                group.Add(samples[k]);
            }
        }
        candidates.push_back(group.Mean());
    }
    return candidates;
}

std::vector<Blob> GroupScanOrder(const std::vector<SamplePoint>& samples, float radius, float largestSquare) {
    // rowStart[r] is the first sample of the r-th distinct row; one past the end closes the list.
    std::vector<uint32_t> rowStart;
    for (size_t k = 0; k < samples.size(); ++k) {
        if (k == 0 || samples[k].y != samples[k - 1].y) rowStart.push_back(static_cast<uint32_t>(k));
    }
    const size_t rows = rowStart.size();
    rowStart.push_back(static_cast<uint32_t>(samples.size()));

    std::vector<Blob> candidates;
    std::vector<uint8_t> visited(samples.size(), 0);
    size_t seedRow = 0;
    for (size_t seed = 0; seed < samples.size(); ++seed) {
        while (rowStart[seedRow + 1] <= seed) ++seedRow;
        if (visited[seed]) continue;
        visited[seed] = 1;
        const SamplePoint& s = samples[seed];
        GroupSums group(s);
        // A member is less than R away in x and in y, and x - seed x and
        // y - seed y, rounded, never decrease along a row or down the rows.
        for (size_t row = seedRow; row < rows; ++row) {
            const size_t rowEnd = rowStart[row + 1];
            if (!(samples[rowStart[row]].y - s.y < radius)) break;
            size_t k = row == seedRow ? seed + 1 : FirstWithin(samples, rowStart[row], rowEnd, s.x, radius);
            for (; k < rowEnd; ++k) {
                const float dx = samples[k].x - s.x;
                if (!(dx < radius)) break;
                if (visited[k]) continue;
                // Distances are measured from the seed, never from the running mean.
                const float dy = samples[k].y - s.y;
                if (dx * dx + dy * dy <= largestSquare) {
                    visited[k] = 1;
                    group.Add(samples[k]);
                }
            }
        }
        candidates.push_back(group.Mean());
    }
    return candidates;
}

}  // namespace

float GroupingRadius(int32_t maxObjects) { return maxObjects <= 30 ? 40.0f : 20.0f; }

float LargestSquareBelow(float distance) {
    float square = distance * distance;
    while (!(std::sqrt(square) < distance)) square = std::nextafter(square, 0.0f);
    return square;
}

int32_t BlobId(float x, float y) {
    // Ids hash the 20-pixel cell; the sum wraps and keeps its low 16 bits.
    const int32_t a = TruncToInt(x / 20.0f);
    const int32_t b = TruncToInt(y / 20.0f);
    return WrapAdd(WrapMul(a, 31), WrapMul(b, 17)) & 0xFFFF;
}

std::vector<Blob> GroupSamples(const std::vector<SamplePoint>& samples, int32_t maxObjects) {
    const float radius = GroupingRadius(maxObjects);
    const float largestSquare = LargestSquareBelow(radius);
    if (!InScanOrder(samples)) return GroupAnyOrder(samples, largestSquare);
    return GroupScanOrder(samples, radius, largestSquare);
}

}  // namespace halvory

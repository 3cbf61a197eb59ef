// The colour scan: the first detection stage, the only one that reads pixels.
//
// A grid point matches when the float square root of its integer squared
// colour distance q lies below the tolerance. The square root is monotonic in
// q, so that test is the same as q <= the largest q that passes, found once
// per render; the per-pixel work is then integer only, and a row is tested in
// one branch-free loop before its matches are listed.
#include <algorithm>
#include <cmath>

#include "effect/World.h"
#include "tracking/DetectionThresholds.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

constexpr int32_t kLargestSquaredDistance = 3 * 255 * 255;

// A grid row's pixels are tested into `matched` (one byte per grid column);
// returns how many matched. The step is a constant so the loop vectorises.
template <int32_t kStep>
int32_t MatchRow(const PF_Pixel* row, int32_t columns, const DetectionSettings& settings,
                 int32_t largestMatch, uint8_t* matched) {
    const int32_t targetRed = settings.targetRed;
    const int32_t targetGreen = settings.targetGreen;
    const int32_t targetBlue = settings.targetBlue;
    int32_t count = 0;
    for (int32_t k = 0; k < columns; ++k) {
        const PF_Pixel& p = row[k * kStep];
        const int32_t dr = int32_t{p.red} - targetRed;
        const int32_t dg = int32_t{p.green} - targetGreen;
        const int32_t db = int32_t{p.blue} - targetBlue;
        const int32_t q = dr * dr + dg * dg + db * db;
        const uint8_t hit = q <= largestMatch ? 1 : 0;
        matched[k] = hit;
        count += hit;
    }
    return count;
}

template <int32_t kStep>
void ScanGrid(const PF_LayerDef& input, int32_t width, int32_t height, const DetectionSettings& settings,
              int32_t largestMatch, std::vector<SamplePoint>& samples) {
    // The outer twentieth of the frame is never sampled.
    const int32_t marginX = width / 20;
    const int32_t marginY = height / 20;
    const int32_t columns = (width - 2 * marginX + kStep - 1) / kStep;
    if (columns <= 0) return;
    const int32_t rows = (height - 2 * marginY + kStep - 1) / kStep;
    std::vector<uint8_t> matched(static_cast<size_t>(columns));
    bool reserved = false;
    for (int32_t y = marginY; y < height - marginY; y += kStep) {
        const int32_t count = MatchRow<kStep>(PixelAt(input, marginX, y), columns, settings, largestMatch,
                                              matched.data());
        if (count == 0) continue;
        if (!reserved) {
            // Room for every grid point: the list never moves, and only the
            // pages it fills are ever touched.
            samples.reserve(static_cast<size_t>(columns) * static_cast<size_t>(rows));
            reserved = true;
        }
        const float rowY = static_cast<float>(y);
        for (int32_t k = 0; k < columns; ++k) {
            if (matched[k]) samples.push_back(SamplePoint{static_cast<float>(marginX + k * kStep), rowY});
        }
    }
}

}  // namespace

int32_t SamplingStep(int32_t maxObjects) { return maxObjects <= 30 ? 4 : 2; }

int32_t LargestMatchingSquaredDistance(float tolerance) {
    // Binary search for the first q whose distance is not below the tolerance.
    int32_t passing = 0;
    int32_t failing = kLargestSquaredDistance + 1;
    if (!(std::sqrt(0.0f) < tolerance)) return -1;
    if (std::sqrt(static_cast<float>(kLargestSquaredDistance)) < tolerance) return kLargestSquaredDistance;
    while (failing - passing > 1) {
        const int32_t middle = passing + (failing - passing) / 2;
        if (std::sqrt(static_cast<float>(middle)) < tolerance) {
            passing = middle;
        } else {
            failing = middle;
        }
    }
    return passing;
}

std::vector<SamplePoint> CollectSamples(const PF_LayerDef& input, int32_t width, int32_t height,
                                        const DetectionSettings& settings) {
    std::vector<SamplePoint> samples;
    if (width <= 0 || height <= 0) return samples;
    const int32_t largestMatch = LargestMatchingSquaredDistance(settings.tolerance);
    if (largestMatch < 0) return samples;
    if (SamplingStep(settings.maxObjects) == 2) {
        ScanGrid<2>(input, width, height, settings, largestMatch, samples);
    } else {
        ScanGrid<4>(input, width, height, settings, largestMatch, samples);
    }
    return samples;
}

}  // namespace halvory

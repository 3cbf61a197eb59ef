// The colour scan: the first detection stage, the only one that reads pixels.
#include <cmath>

#include "effect/World.h"
#include "tracking/Tracking.h"

namespace halvory {

int32_t SamplingStep(int32_t maxObjects) { return maxObjects <= 30 ? 4 : 2; }

std::vector<SamplePoint> CollectSamples(const PF_LayerDef& input, int32_t width, int32_t height,
                                        const DetectionSettings& settings) {
    std::vector<SamplePoint> samples;
    if (width <= 0 || height <= 0) return samples;
    const int32_t step = SamplingStep(settings.maxObjects);
    // The outer twentieth of the frame is never sampled.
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

}  // namespace halvory

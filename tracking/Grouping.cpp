// Grouping: samples near a seed sample become one candidate object.
#include <cmath>

#include "effect/Arithmetic.h"
#include "tracking/Tracking.h"

namespace halvory {

float GroupingRadius(int32_t maxObjects) { return maxObjects <= 30 ? 40.0f : 20.0f; }

int32_t BlobId(float x, float y) {
    // Ids hash the 20-pixel cell; the sum wraps and keeps its low 16 bits.
    const int32_t a = TruncToInt(x / 20.0f);
    const int32_t b = TruncToInt(y / 20.0f);
    return WrapAdd(WrapMul(a, 31), WrapMul(b, 17)) & 0xFFFF;
}

std::vector<Blob> GroupSamples(const std::vector<SamplePoint>& samples, int32_t maxObjects) {
    std::vector<Blob> candidates;
    const float radius = GroupingRadius(maxObjects);
    std::vector<bool> visited(samples.size(), false);
    for (size_t seed = 0; seed < samples.size(); ++seed) {
        if (visited[seed]) continue;
        visited[seed] = true;
        const SamplePoint& s = samples[seed];
        float sumX = s.x;
        float sumY = s.y;
        int32_t count = 1;
        // Distances are measured from the seed, never from the running mean.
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
        candidates.push_back(Blob{x, y, BlobId(x, y)});
    }
    return candidates;
}

}  // namespace halvory

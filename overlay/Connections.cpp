// Connection lines: the web between nearby objects. Which pairs are joined
// follows from their distance, a cap on lines per object and a thinning
// hashed from the two ids, so the same list always draws the same web.
#include <algorithm>
#include <cmath>

#include "core/Arithmetic.h"
#include "core/Look.h"
#include "core/Popups.h"
#include "overlay/Overlay.h"

namespace halvory {

namespace {

// The thinning: a pair passes when its hashed ratio in [0, 0.999] is at most
// the fraction. The two ids weigh differently, so the same two ids can pass
// in one order and not the other.
bool PassesChance(int32_t earlierId, int32_t laterId, float chanceFraction) {
    if (chanceFraction >= 1.0f) return true;
    const uint32_t h =
        (kChanceEarlierWeight * static_cast<uint32_t>(earlierId) + kChanceLaterWeight * static_cast<uint32_t>(laterId)) &
        0xFFFFu;
    const float ratio = static_cast<float>(h % 1000u) / 1000.0f;
    return ratio <= chanceFraction;
}

}  // namespace

void DrawDottedLine(const Canvas& canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, PF_Pixel color) {
    // Eight pixels on, eight off, starting on at (x0, y0): steps k with k mod 16 below 8.
    const LineWalk line = MakeLineWalk(x0, y0, x1, y1);
    const StepRange inside = StepsInsideWorld(canvas.world, line);
    if (inside.first > inside.last) return;
    for (int64_t on = inside.first - inside.first % 16; on <= inside.last; on += 16) {
        DrawWalkSteps(canvas, line, {std::max(on, inside.first), std::min(on + 7, inside.last)}, color);
    }
}

void DrawConnections(const Canvas& canvas, const std::vector<Blob>& blobs, const ConnectionSettings& settings,
                     std::vector<int32_t>& connectionCount) {
    if (!settings.showLines || settings.lineType == kNoLines || blobs.empty()) return;
    // One counter per object; a shorter counter list would only shorten the web.
    const int32_t count = static_cast<int32_t>(std::min(blobs.size(), connectionCount.size()));
    for (int32_t i = 0; i < count; ++i) {
        const Blob& a = blobs[static_cast<size_t>(i)];
        for (int32_t j = i + 1; j < count; ++j) {
            const Blob& b = blobs[static_cast<size_t>(j)];
            if (connectionCount[static_cast<size_t>(i)] >= settings.maxConnections ||
                connectionCount[static_cast<size_t>(j)] >= settings.maxConnections) {
                continue;
            }
            const float dx = b.x - a.x;
            const float dy = b.y - a.y;
            if (std::sqrt(dx * dx + dy * dy) > settings.maxDistance) continue;
            if (!PassesChance(a.id, b.id, settings.chanceFraction)) continue;

            // A line takes its colour from the earlier object of the pair.
            const PF_Pixel color = settings.triTone ? settings.triToneColors[BlobHash(kLineColorHash, a.id, i)]
                                                    : settings.lineColor;
            const int32_t x0 = TruncToInt(a.x);
            const int32_t y0 = TruncToInt(a.y);
            const int32_t x1 = TruncToInt(b.x);
            const int32_t y1 = TruncToInt(b.y);
            if (settings.lineType == kLines) {
                DrawLine(canvas, x0, y0, x1, y1, color);
            } else if (settings.lineType == kDotted) {
                DrawDottedLine(canvas, x0, y0, x1, y1, color);
            }
            ++connectionCount[static_cast<size_t>(i)];
            ++connectionCount[static_cast<size_t>(j)];
        }
    }
}

}  // namespace halvory

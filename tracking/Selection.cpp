// Selection: a grid of about "Max Objects" cells; each cell keeps the
// candidate nearest its centre that is not too close to those already kept.
#include <algorithm>
#include <cmath>

#include "effect/Arithmetic.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

float Distance(float ax, float ay, float bx, float by) {
    const float dx = ax - bx;
    const float dy = ay - by;
    return std::sqrt(dx * dx + dy * dy);
}

// True when no selected blob lies nearer than `spacing`.
bool KeepsSpacing(const std::vector<Blob>& selection, const Blob& c, float spacing) {
    for (const Blob& s : selection) {
        if (Distance(c.x, c.y, s.x, s.y) < spacing) return false;
    }
    return true;
}

}  // namespace

float SelectionSpacing(int32_t maxObjects, int32_t width, int32_t height) {
    if (maxObjects >= 50) return 15.0f;
    if (maxObjects >= 20) return 30.0f;
    const float larger = std::max(static_cast<float>(width), static_cast<float>(height));
    const float spacing = larger / static_cast<float>(maxObjects + 1) * 0.5f;
    return spacing < 50.0f ? 50.0f : spacing;
}

std::vector<Blob> SelectBlobs(const std::vector<Blob>& candidates, int32_t maxObjects, int32_t width,
                              int32_t height) {
    std::vector<Blob> selection;
    if (candidates.empty() || maxObjects <= 0 || width <= 0 || height <= 0) return selection;
    const size_t wanted = static_cast<size_t>(maxObjects);
    const float spacing = SelectionSpacing(maxObjects, width, height);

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
            // The candidate may lie anywhere in the frame; ties go to the earlier one.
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

    // Fill pass at half the spacing, in candidate order.
    if (selection.size() < wanted && selection.size() < candidates.size()) {
        const float fillSpacing = spacing * 0.5f;
        for (const Blob& c : candidates) {
            if (selection.size() >= wanted) break;
            if (KeepsSpacing(selection, c, fillSpacing)) selection.push_back(c);
        }
    }
    return selection;
}

}  // namespace halvory

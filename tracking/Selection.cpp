// Selection: a grid of about "Max Objects" cells; each cell keeps the
// candidate nearest its centre that is not too close to those already kept.
//
// The answers are those of testing every candidate against every kept object
// for every cell, found with less work:
// - a cell looks at the candidates in order of x outward from its centre and
//   stops on each side once the x distance alone exceeds the best distance
//   found; only a candidate that would become the best is tested for spacing
//   (both tests are pure, so their order does not matter). Equal distances
//   go to the earlier candidate, whatever order they were met in;
// - a candidate once too close to a kept object stays too close while the
//   first pass only adds objects, so it is passed over from then on;
// - "nearer than D" is the float squared distance at most the largest square
//   whose float root lies below D.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/Arithmetic.h"
#include "core/Look.h"
#include "tracking/DetectionThresholds.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

// True when no selected blob lies nearer than the spacing whose largest
// square below is `largestSquare`.
bool KeepsSpacing(const std::vector<Blob>& selection, const Blob& c, float largestSquare) {
    for (const Blob& s : selection) {
        const float dx = c.x - s.x;
        const float dy = c.y - s.y;
        if (dx * dx + dy * dy <= largestSquare) return false;
    }
    return true;
}

// x's bits turned so that their unsigned order is the order of x, with -0
// and +0 alike.
uint32_t OrderKey(float x) {
    const uint32_t bits = FloatBits(x + 0.0f);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

void OrderByX(const std::vector<Blob>& candidates, CandidatesByX& byX) {
    // A radix sort of the order keys, 11 bits a pass: stable, so candidates
    // of equal x stay in candidate order, and without the unpredictable
    // branches of a sort by comparison.
    std::vector<CandidatesByX::Entry>& entries = byX.entries;
    std::vector<CandidatesByX::Entry>& sorted = byX.sorted;
    entries.clear();
    for (uint32_t k = 0; k < candidates.size(); ++k) {
        if (std::isfinite(candidates[k].x) && std::isfinite(candidates[k].y))
            entries.push_back({OrderKey(candidates[k].x), k});
    }
    constexpr int kDigitBits = 11;
    constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
    sorted.resize(entries.size());
    for (int shift = 0; shift < 32; shift += kDigitBits) {
        std::array<uint32_t, kDigitMask + 2> next{};  // where each digit's entries go
        for (const CandidatesByX::Entry& e : entries) ++next[((e.key >> shift) & kDigitMask) + 1];
        for (size_t d = 1; d < next.size(); ++d) next[d] += next[d - 1];
        for (const CandidatesByX::Entry& e : entries) sorted[next[(e.key >> shift) & kDigitMask]++] = e;
        entries.swap(sorted);
    }
    byX.index.clear();
    byX.x.clear();
    for (const CandidatesByX::Entry& e : entries) {
        byX.index.push_back(e.index);
        byX.x.push_back(candidates[e.index].x);
    }
    byX.closed.assign(entries.size(), 0);
}

// The eligible candidate nearest to the centre, the earlier one among equals;
// null when none is nearer than kBeyondAnyCandidate. Closes the ineligible ones it meets.
const Blob* NearestEligible(const std::vector<Blob>& candidates, CandidatesByX& byX, const std::vector<Blob>& selection,
                            float spacingSquare, float centreX, float centreY) {
    float bestDistance = kBeyondAnyCandidate;
    size_t best = SIZE_MAX;  // position in byX
    // Returns false once this side's x distance alone exceeds the best distance.
    auto visit = [&](size_t position) {
        const float dx = byX.x[position] - centreX;
        if (std::sqrt(dx * dx) > bestDistance) return false;
        if (byX.closed[position]) return true;
        const uint32_t k = byX.index[position];
        const Blob& c = candidates[k];
        const float dy = c.y - centreY;
        const float d = std::sqrt(dx * dx + dy * dy);
        const bool better = d < bestDistance || (best != SIZE_MAX && d == bestDistance && k < byX.index[best]);
        if (!better) return true;
        if (!KeepsSpacing(selection, c, spacingSquare)) {
            byX.closed[position] = 1;
            return true;
        }
        bestDistance = d;
        best = position;
        return true;
    };
    // Outward from the centre's x, always on the side whose next x is nearer.
    const size_t count = byX.x.size();
    size_t right = static_cast<size_t>(std::lower_bound(byX.x.begin(), byX.x.end(), centreX) - byX.x.begin());
    size_t left = right;  // the next on the left is left - 1
    bool rightOpen = right < count;
    bool leftOpen = left > 0;
    while (rightOpen || leftOpen) {
        const bool goRight = rightOpen && (!leftOpen || byX.x[right] - centreX <= centreX - byX.x[left - 1]);
        if (goRight) {
            rightOpen = visit(right) && ++right < count;
        } else {
            leftOpen = visit(left - 1) && --left > 0;
        }
    }
    if (best == SIZE_MAX) return nullptr;
    // Its own copy now lies at distance 0, nearer than the spacing.
    byX.closed[best] = 1;
    return &candidates[byX.index[best]];
}

}  // namespace

float SelectionSpacing(int32_t maxObjects, int32_t width, int32_t height) {
    if (maxObjects >= kDenseSelection) return kDenseSpacing;
    if (maxObjects >= kBusySelection) return kBusySpacing;
    const float larger = std::max(static_cast<float>(width), static_cast<float>(height));
    const float spacing = larger / static_cast<float>(maxObjects + 1) * 0.5f;
    return spacing < kSpacingFloor ? kSpacingFloor : spacing;
}

void SelectBlobs(const std::vector<Blob>& candidates, int32_t maxObjects, int32_t width, int32_t height,
                 CandidatesByX& byX, std::vector<Blob>& selection) {
    selection.clear();
    if (candidates.empty() || maxObjects <= 0 || width <= 0 || height <= 0) return;
    const size_t wanted = static_cast<size_t>(maxObjects);
    const float spacing = SelectionSpacing(maxObjects, width, height);
    const float spacingSquare = LargestSquareBelow(spacing);

    const float n = static_cast<float>(maxObjects);
    const float columnsF = std::ceil(std::sqrt(n * static_cast<float>(width) / static_cast<float>(height)));
    const float rowsF = std::ceil(n / columnsF);
    const int32_t columns = TruncToInt(columnsF);
    const int32_t rows = TruncToInt(rowsF);
    const float cellWidth = static_cast<float>(width) / static_cast<float>(columns);
    const float cellHeight = static_cast<float>(height) / static_cast<float>(rows);

    OrderByX(candidates, byX);
    for (int32_t i = 0; i < rows && selection.size() < wanted; ++i) {
        for (int32_t j = 0; j < columns && selection.size() < wanted; ++j) {
            const float centreX = (static_cast<float>(j) + 0.5f) * cellWidth;
            const float centreY = (static_cast<float>(i) + 0.5f) * cellHeight;
            // The candidate may lie anywhere in the frame.
            const Blob* best = NearestEligible(candidates, byX, selection, spacingSquare, centreX, centreY);
            if (best != nullptr) selection.push_back(*best);
        }
    }

    // Fill pass at half the spacing, in candidate order.
    if (selection.size() < wanted && selection.size() < candidates.size()) {
        const float fillSquare = LargestSquareBelow(spacing * 0.5f);
        for (const Blob& c : candidates) {
            if (selection.size() >= wanted) break;
            if (KeepsSpacing(selection, c, fillSquare)) selection.push_back(c);
        }
    }
}

std::vector<Blob> SelectBlobs(const std::vector<Blob>& candidates, int32_t maxObjects, int32_t width, int32_t height) {
    CandidatesByX byX;
    std::vector<Blob> selection;
    SelectBlobs(candidates, maxObjects, width, height, byX, selection);
    return selection;
}

}  // namespace halvory

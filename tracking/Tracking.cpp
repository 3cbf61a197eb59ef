// Frame-to-frame tracking: the previous objects follow the new selection in
// reading order, gliding by at most a fixed step and keeping their ids.
#include <algorithm>
#include <cmath>

#include "core/Look.h"
#include "tracking/Tracking.h"

namespace halvory {

bool BlobBefore(const Blob& a, const Blob& b) {
    const float dy = a.y - b.y;
    if (std::fabs(dy) > kReadingBand) return a.y < b.y;
    return a.x < b.x;
}

// BlobBefore is not a strict weak ordering: it has ties (same band, same x)
// and cycles ((5,40) < (10,0) < (0,80) < (5,40)). A library sort may then
// run outside the list or answer differently from build to build, so we fix
// the order ourselves: a stable insertion sort in which each blob moves left
// only past the blobs it comes strictly before. The lists hold at most 100.
void SortReadingOrder(std::vector<Blob>& blobs) {
    for (size_t i = 1; i < blobs.size(); ++i) {
        const Blob moving = blobs[i];
        size_t j = i;
        while (j > 0 && BlobBefore(moving, blobs[j - 1])) {
            blobs[j] = blobs[j - 1];
            --j;
        }
        blobs[j] = moving;
    }
}

void TrackBlobs(std::vector<Blob>& objects, const std::vector<Blob>& selection, float speed,
                std::vector<Blob>& targets) {
    // Nothing to follow: the selection stands as it comes, in its own order.
    if (objects.empty() || selection.empty()) {
        objects.assign(selection.begin(), selection.end());
        return;
    }

    const size_t n = selection.size();
    std::vector<Blob>& working = objects;
    working.resize(std::min(working.size(), n));
    // New objects join with their own positions and ids.
    for (size_t k = working.size(); k < n; ++k) working.push_back(selection[k]);

    targets.assign(selection.begin(), selection.end());
    SortReadingOrder(targets);
    SortReadingOrder(working);

    const float step = (speed + speed) + kGlideBase;
    for (size_t i = 0; i < n; ++i) {
        Blob& b = working[i];
        const Blob& t = targets[i];
        if (speed >= kSnapSpeed) {
            b.x = t.x;
            b.y = t.y;
            continue;
        }
        const float dx = t.x - b.x;
        const float dy = t.y - b.y;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d <= step) {
            b.x = t.x;
            b.y = t.y;
        } else {
            const float f = step / d;
            b.x = b.x + dx * f;
            b.y = b.y + dy * f;
        }
    }
}

std::vector<Blob> TrackBlobs(const std::vector<Blob>& previous, const std::vector<Blob>& selection,
                             float speed) {
    std::vector<Blob> objects = previous;
    std::vector<Blob> targets;
    TrackBlobs(objects, selection, speed, targets);
    return objects;
}

}  // namespace halvory

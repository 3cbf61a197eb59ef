// What every saved list of objects the fuzzers read must hold, as halvory
// writes it: at most "Max Objects", finite positions inside the frame, ids
// 0..65535.
#pragma once

#include <cmath>
#include <vector>

#include "cli/TrackFile.h"

inline bool ObjectsFit(const std::vector<halvory::Blob>& blobs, const halvory::cli::TrackedInput& input,
                       int64_t maxObjects) {
    if (blobs.size() > static_cast<size_t>(maxObjects)) return false;
    for (const halvory::Blob& blob : blobs) {
        if (!std::isfinite(blob.x) || !std::isfinite(blob.y) || blob.x < 0 || blob.y < 0 ||
            blob.x > static_cast<float>(input.width) || blob.y > static_cast<float>(input.height) || blob.id < 0 ||
            blob.id > 65535) {
            return false;
        }
    }
    return true;
}

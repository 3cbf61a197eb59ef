// One chunk of a clip's detection, saved by `halvory detect` and read by the
// association (`halvory track --detections`): the objects each frame of a
// range of timestamps selects, exact to the bit, with what they belong to
// (the input and the controls that shape tracking), so the association can
// run over every frame in order without opening the video.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/TrackFile.h"
#include "core/Blob.h"

namespace halvory::cli {

constexpr int kDetectionFileVersion = 1;

// A frame's timestamp and the objects its detection selected.
struct DetectedFrame {
    int64_t pts = 0;
    std::vector<Blob> objects;
};

struct DetectionFile {
    TrackedInput input;
    TrackingControls controls;
    int64_t chunk = 1;   // this file's chunk, from 1
    int64_t chunks = 1;  // of this many
    // The frames whose timestamps lie from fromPts up to, not including,
    // toPts: the first chunk starts at the clip's first frame, the last one
    // runs to the end (INT64_MAX), and each starts where the one before ends.
    int64_t fromPts = 0;
    int64_t toPts = INT64_MAX;
    int64_t firstPts = 0;  // of the clip's first frame
    int timeBaseNum = 1;
    int timeBaseDen = 1;
    std::vector<DetectedFrame> frames;  // by timestamp, rising
    std::string checksum;               // of the body as read
};

// Writes `file` to `path` whole or not at all (a temporary name, renamed
// when complete); never over the input, a device or a link's target.
void WriteDetectionFile(const std::string& path, const DetectionFile& file, bool overwrite,
                        const std::string& inputPath);

// Reads and checks a detection file, a regular file of bounded size; a
// damaged, cut-short, foreign or other-version file, or one holding a value
// halvory detect never writes, fails with one line naming it and the fault.
DetectionFile ReadDetectionFile(const std::string& path);
DetectionFile ParseDetectionFile(const std::string& path, std::string_view text);

}  // namespace halvory::cli

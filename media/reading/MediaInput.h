// Reading footage through FFmpeg: video files, numbered image sequences and
// still images, each frame converted to the effect's 8-bit ARGB world.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/Media.h"

namespace halvory::media {

struct InputOptions {
    FrameRate sequenceRate = kDefaultFrameRate;  // of an image sequence
    bool autorotate = true;                 // show the picture upright, as players do
    int stream = -1;                        // the video stream to render, by its index in the file; -1: the default
    // The audio streams carried into the output, by their indices in the
    // file, in the file's order; none: every audio stream.
    std::optional<std::vector<int>> audioStreams;
};

// Opens a video file ("-": standard input), an image sequence (a pattern) or
// a still image. Unreadable or unsupported input throws a failure.
std::unique_ptr<FrameSource> OpenMediaInput(const std::string& path, const InputOptions& options);

}  // namespace halvory::media

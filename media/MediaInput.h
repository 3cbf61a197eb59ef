// Reading footage through FFmpeg: video files, numbered image sequences and
// still images, each frame converted to the effect's 8-bit ARGB world.
#pragma once

#include <memory>
#include <string>

#include "media/Media.h"

namespace halvory::media {

struct InputOptions {
    FrameRate sequenceRate = kDefaultFrameRate;  // of an image sequence
    bool autorotate = true;                 // show the picture upright, as players do
    int stream = -1;                        // the video stream to render, by its index in the file; -1: the default
};

// Opens a video file ("-": standard input), an image sequence (a pattern) or
// a still image. Unreadable or unsupported input throws a failure.
std::unique_ptr<FrameSource> OpenMediaInput(const std::string& path, const InputOptions& options);

}  // namespace halvory::media

// Reading footage through FFmpeg: video files, numbered image sequences and
// still images, each frame converted to the effect's 8-bit ARGB world.
#pragma once

#include <memory>
#include <string>

#include "host/Media.h"

namespace halvory::host {

// Whether `path` is a printf pattern for numbered files ("in/%04d.png").
bool IsFramePattern(const std::string& path);

// The file name of frame `number` of a pattern.
std::string FrameFileName(const std::string& pattern, int number);

// Opens a video file, an image sequence (a pattern, read at `sequenceRate`)
// or a still image. Unreadable or unsupported input throws a failure.
std::unique_ptr<FrameSource> OpenMediaInput(const std::string& path, FrameRate sequenceRate);

}  // namespace halvory::host

// Writing rendered frames: H.264 video (mp4, mov, mkv) with the input's audio
// copied alongside, numbered PNG sequences and still PNGs. Every output is
// written under a temporary name in its folder and renamed when complete.
#pragma once

#include <memory>
#include <string>

#include "host/Media.h"

namespace halvory::host {

enum class OutputKind { Video, ImageSequence, Still };

struct OutputOptions {
    double crf = 20;                     // x264's constant rate factor
    std::string encoderPreset = "medium";  // x264's speed/size trade-off
    bool fullChroma = false;             // 4:4:4 instead of 4:2:0
    bool overwrite = false;
    std::string format;  // the container for standard output ("-"): mkv or nut
};

// The kind of output a path ("-": standard output, in `format`) asks for; a
// usage error for unsupported names.
OutputKind ClassifyOutput(const std::string& path, const std::string& format);

// Opens the output for frames of `source`'s size and rate. Throws a failure
// when the path cannot be written.
std::unique_ptr<FrameSink> OpenMediaOutput(const std::string& path, const OutputOptions& options,
                                           const SourceInfo& source);

}  // namespace halvory::host

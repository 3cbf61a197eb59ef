// Writing rendered frames: video in the codecs of media/Codecs (mp4, mov, mkv,
// webm) with the input's audio alongside, numbered PNG sequences and still
// PNGs, each in the layout that keeps what the input has. Every file output
// is written into a media/OutputFile and takes its name when complete.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/Media.h"
#include "media/writing/Codecs.h"

namespace halvory::media {

enum class OutputKind { Video, ImageSequence, Still };

struct OutputOptions {
    std::string codec;                     // a CodecTable() name; empty: the container's default
    std::optional<double> crf;             // on the codec's own scale; none: its default
    std::string encoderPreset;             // x264's and x265's speed/size trade-off; empty: medium
    ChromaRequest chroma;                  // none: the input's own chroma resolution
    bool overwrite = false;
    std::string format;  // the container for standard output ("-"): mkv or nut
    std::vector<std::pair<std::string, std::string>> tags;  // set on a video file's container
    std::optional<int64_t> startNumber;  // a numbered output's first number; none: the input sequence's, or 1
    std::string encoderTag;  // the writing application a video output names, such as "Halvory 1.0.0"
};

// The kind of output a path ("-": standard output, in `format`) asks for; a
// usage error for unsupported names.
OutputKind ClassifyOutput(const std::string& path, const std::string& format);

// Opens the output for frames of `source`'s size and rate. Throws a failure
// when the path cannot be written.
std::unique_ptr<FrameSink> OpenMediaOutput(const std::string& path, const OutputOptions& options,
                                           const SourceInfo& source);

}  // namespace halvory::media

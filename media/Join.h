// Joining the parts of a split render: the parts' video copied packet for
// packet in frame order, and the source's audio, subtitles, chapters and
// metadata copied whole beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/MediaOutput.h"

namespace halvory::media {

// The container tag that names what a part holds.
constexpr const char* kPartTag = "HALVORY_PART";

// What a part of a split render holds: frames first to last (counted from 0)
// of a clip of `clipFrames`, whose fingerprint starts with `fingerprint`.
struct PartLabel {
    int64_t first = 0;
    int64_t last = 0;
    int64_t clipFrames = 0;
    int stream = 0;  // the source's video stream rendered
    std::string fingerprint;
};

std::string PartTagText(const PartLabel& label);
std::optional<PartLabel> ParsePartTag(const std::string& text);

// Writes `output` from `source` and its parts, in any order given. The
// video's timestamps are the source's own (the parts' container may have
// rounded them). Fails,
// naming the part, when a part is missing, short, overlaps another, belongs
// to another clip or is coded differently from the first; an existing
// output is replaced only with `overwrite`. Returns warning lines.
std::vector<std::string> JoinParts(const std::string& source, const std::vector<std::string>& parts,
                                   const std::string& output, bool overwrite);

// As JoinParts, but the parts' frames (lossless ones) are decoded and
// encoded once into `output` as a render of `source` with `options` writes
// them, with the source's audio, tags and chapters.
std::vector<std::string> EncodeParts(const std::string& source, const std::vector<std::string>& parts,
                                     const std::string& output, const OutputOptions& options);

}  // namespace halvory::media

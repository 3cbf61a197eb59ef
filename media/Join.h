// Joining the parts of a split render: the parts' video copied packet for
// packet in frame order, and the source's audio, subtitles, chapters and
// metadata copied whole beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/MediaOutput.h"

namespace halvory::media {

// The container tag that names what a part holds.
constexpr const char* kPartTag = "HALVORY_PART";

// What a part of a split render holds: frames first to last (counted from 0)
// of a clip of `clipFrames`, whose fingerprint starts with `fingerprint`,
// rendered from the track file whose checksum is `track` with the controls
// whose picture fingerprint is `controls`.
struct PartLabel {
    int64_t first = 0;
    int64_t last = 0;
    int64_t clipFrames = 0;
    int stream = 0;  // the source's video stream rendered
    std::string fingerprint;
    std::string track;
    std::string controls;
};

std::string PartTagText(const PartLabel& label);
// The label a tag names; none when the text is not one PartTagText writes.
std::optional<PartLabel> ParsePartTag(const std::string& text);

// The order in which the parts (`labels[k]` read from `paths[k]`) join:
// by first frame, checked to cover the clip whose fingerprint is
// `fingerprint` once, all from one track file and one set of controls.
// Throws one line naming the part that does not fit.
std::vector<size_t> JoinOrder(const std::vector<PartLabel>& labels, const std::vector<std::string>& paths,
                              const std::string& fingerprint);

// Writes `output` from `source` and its parts, in any order given, opening
// one part at a time, as one render of `source` with `options` writes it:
// the parts' video copied packet for packet at the source's own times (the
// parts' container may have rounded them), or, with a codec in `options`,
// the parts' (lossless) frames encoded once; beside it, what a render
// carries of the source (sound, subtitles, tags, chapters), written by the
// render's own path. Fails, naming the part, when a part is missing, short,
// overlaps another, belongs to another clip, track file or controls, or is
// coded differently from the first. The caller checks the output may be
// replaced and is none of the inputs. Returns warning lines.
// `beforePart` is called before each part is opened, and may throw to stop.
std::vector<std::string> JoinParts(const std::string& source, const std::vector<std::string>& parts,
                                   const std::string& output, const OutputOptions& options,
                                   const std::function<void()>& beforePart);

}  // namespace halvory::media

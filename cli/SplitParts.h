// The parts of a split render: the label each part's container carries
// (which frames of which clip, rendered from which track file and controls)
// and the order the parts join in, checked to cover the clip once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/streams/Join.h"

namespace halvory::cli {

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

// Reads the label of each part (one file open at a time; `beforePart` is
// called before each and may throw to stop) and puts the parts of the clip
// `source` in join order.
std::vector<media::JoinPart> PartsInJoinOrder(const std::string& source, const std::vector<std::string>& paths,
                                              const std::function<void()>& beforePart);

}  // namespace halvory::cli

// Joining the parts of a split render: the parts' video copied packet for
// packet in frame order, and the source's audio, subtitles, chapters and
// metadata copied whole beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/writing/MediaOutput.h"

namespace halvory::media {

// A part of a split render as its label places it: frames first to last
// (counted from 0) of a clip of `clipFrames`, rendered from the source's
// video stream `stream`.
struct JoinPart {
    std::string path;
    std::string label;  // the label's text, as the part's container tag carried it
    int64_t first = 0;
    int64_t last = 0;
    int64_t clipFrames = 0;
    int stream = 0;
};

// "frame 7", "frames 30-59".
std::string FramesText(int64_t first, int64_t last);

// Writes `output` from `source` and its parts, given in join order (each
// still carrying `label` in its container tag `labelTag`), opening one part
// at a time, as one render of `source` with `options` writes it:
// the parts' video copied packet for packet at the source's own times (the
// parts' container may have rounded them), or, with a codec in `options`,
// the parts' (lossless) frames encoded once; beside it, what a render
// carries of the source (sound, subtitles, tags, chapters), written by the
// render's own path. Fails, naming the part, when a part is short, holds
// more than its frames, has changed since its label was read, or is coded
// differently from the first. The caller orders the parts, checks they cover
// the clip once, and checks the output may be replaced and is none of the
// inputs. Returns warning lines.
// `beforePart` is called before each part is opened, and may throw to stop.
std::vector<std::string> JoinParts(const std::string& source, const std::vector<JoinPart>& parts,
                                   const std::string& labelTag, const std::string& output,
                                   const OutputOptions& options, const std::function<void()>& beforePart);

}  // namespace halvory::media

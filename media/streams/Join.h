// Joining the parts of a split render: the parts' video copied packet for
// packet in frame order, and the source's audio, subtitles, chapters and
// metadata copied whole beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/writing/MediaOutput.h"

namespace halvory::media {

// What a part's header says, read in one opening: its label and its video's
// coding, which every part must share with the first.
struct PartHeader {
    std::string path;
    std::optional<std::string> label;  // the container tag the join was asked for; none: not a part
    const AVInputFormat* container = nullptr;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int pixelFormat = -1;  // where the header names it
    std::string codecPrivate;
    AVRational timeBase{0, 1};  // of its video
};

// Reads the header of the part at `path` and its container tag `labelTag`.
// Parts after the `first` one read are opened as its container, unprobed: a
// part in another container fails with one line naming both.
PartHeader ReadPartHeader(const std::string& path, const std::string& labelTag, const PartHeader* first);

// A part of a split render as its label places it: frames first to last
// (counted from 0) of a clip of `clipFrames`, rendered from the source's
// video stream `stream`; with its header as ReadPartHeader read it.
struct JoinPart : PartHeader {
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

// The render loop: the frames of a source, in order, through the effect and
// into a sink, each at its own time: a whole clip, or a range of it that
// starts from a saved tracking state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/FrameTime.h"
#include "core/HostRecords.h"
#include "media/Media.h"

namespace halvory::cli {

// The command works on the media layer's frames and records.
using namespace halvory::media;

// The effect's time of a frame with timestamp `pts` (in source.timeBase):
// counted from the first frame's timestamp, on the source's nominal frame
// grid where it lies on it (core/FrameTime). A still image is at
// `stillSeconds`. Throws when the time is past the effect's clock.
EffectTime TimeOfFrame(const SourceInfo& source, int64_t pts, int64_t firstPts, double stillSeconds);

// The effect's view of an ARGB frame.
PF_LayerDef WorldOf(AVFrame* argb);

// The effect's picture of `input` at `time` into `output`.
using EffectRender = std::function<PF_Err(const PF_LayerDef& input, PF_LayerDef& output, EffectTime time)>;

// What the loop asks of the effect: each frame written drawn by `render`;
// the lead-in of a range (frames decoded before its first) tracked only,
// by `track`, which a whole render never calls.
struct EffectSteps {
    EffectRender render;
    std::function<void(const PF_LayerDef& input)> track;
};

// A frame decoded and the state of the effect before it: where a range
// renders from, after a seek back to the key frame at or before it.
struct RangeStart {
    int64_t frame = 0;  // counted from the clip's first, 0
    int64_t pts = 0;    // in the source's time base
};

// The frames a render writes: first to last of the clip, counted from 0.
// The whole clip is the default: from its start, to its end, with its sound.
struct FrameRange {
    int64_t first = 0;
    std::optional<int64_t> last;       // none: to the clip's end
    std::optional<RangeStart> start;   // none: decoding starts at the clip's first frame
    std::optional<int64_t> firstPts;   // the clip's first timestamp; none: the first frame decoded
    std::optional<int64_t> clipFrames; // frames in the clip, where known: a range that ends it finds no more
    bool carryAudio = true;            // the source's sound and subtitles go to the sink
};

// Renders frames `range.first` to `range.last` of `source` into `sink` and
// finishes it. Each frame keeps its timestamp in the whole clip and gets the
// effect's time counted from the clip's first frame. `beforeFrame` is called
// with the count of frames written before each frame is decoded, and once
// more where a whole clip ends (it may throw to stop). Returns the count of frames written.
int64_t RenderFrames(FrameSource& source, FrameSink& sink, const EffectSteps& effect, const FrameRange& range,
                     double stillSeconds, const std::function<void(int64_t done)>& beforeFrame);

// One line for stderr when the input was damaged but rendered; empty when it was not.
std::string DamageWarning(const std::string& path, const SourceDamage& damage);
// Prints the damage warning, and a note for frames left out before the
// first key frame of a file cut inside a group of pictures.
void ReportDamage(const std::string& path, const SourceDamage& damage);

}  // namespace halvory::cli

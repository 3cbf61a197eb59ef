// The render loop: every frame of a source, in order, through the effect
// and into a sink, each at its own time.
#pragma once

#include <cstdint>
#include <functional>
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

// The effect's picture of `input` at `time` into `output`.
using EffectRender = std::function<PF_Err(const PF_LayerDef& input, PF_LayerDef& output, EffectTime time)>;

// Renders every frame of `source` into `sink` and finishes it. `beforeFrame`
// is called with the count of frames done before each frame and once after
// the last (it may throw to stop). Returns the count of frames rendered.
int64_t RenderFrames(FrameSource& source, FrameSink& sink, const EffectRender& render, double stillSeconds,
                     const std::function<void(int64_t done)>& beforeFrame);

// One line for stderr when the input was damaged but rendered; empty when it was not.
std::string DamageWarning(const std::string& path, const SourceDamage& damage);
// Prints the damage warning, and a note for frames left out before the
// first key frame of a file cut inside a group of pictures.
void ReportDamage(const std::string& path, const SourceDamage& damage);

}  // namespace halvory::cli

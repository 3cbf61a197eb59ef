// A render split by frame ranges: the tracking pass over the whole clip,
// which runs detection and tracking only and keeps the state before chosen
// frames, and the render of frames A to B from the state at A. The effect's
// pipeline is linked into the command for these, with a tracking state the
// command owns: the module's entry point keeps its state to itself.
#pragma once

#include <cstdint>
#include <functional>

#include "cli/TrackFile.h"
#include "core/HostRecords.h"
#include "media/Media.h"

namespace halvory::cli {

using namespace halvory::media;

// Called with the count of frames done before each frame; may throw to stop.
using Progress = std::function<void(int64_t done)>;

// Decodes every frame of `source` and tracks it with the controls `params`
// ([0] is filled in here); `saveBefore(k)` says whether to keep the state
// before frame k (it is kept before frame 0 always). Fills the file's
// frames, timestamps and states.
void TrackClip(FrameSource& source, PF_ParamDef* params[], const std::function<bool(int64_t frame)>& saveBefore,
               TrackFile& file, const Progress& progress);

// Renders frames first to last of `source` into `sink` and finishes it: from
// the last saved state at or before `first`, decoding from the key frame
// before it, tracking without drawing up to `first` and writing nothing
// before it. Frames keep their timestamps in the whole clip. Returns the
// count of frames written.
int64_t RenderRange(FrameSource& source, FrameSink& sink, PF_ParamDef* params[], const TrackFile& track,
                    int64_t first, int64_t last, const Progress& progress);

}  // namespace halvory::cli

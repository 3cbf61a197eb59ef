// A tracking pass split in two: the detection of chunks of a clip, which
// needs only their own frames and runs on any machines at once, and the
// association of the saved detections over every frame in order, which
// reads lists of objects and never the video.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/DetectionFile.h"
#include "cli/SplitRender.h"
#include "cli/TrackFile.h"

namespace halvory::cli {

// The first frame of chunk `index` (from 0) of `count` chunks of about
// equal length of a clip of `frames` frames; chunk `count` is the clip's end.
int64_t ChunkStart(int64_t index, int64_t frames, int64_t count);

// Detects the frames of chunk file.chunk of file.chunks of `source` with the
// controls `params` ([0] is filled in here). Chunks split the clip's
// `durationMicroseconds` evenly by timestamp, from its first frame, so no
// chunk needs to know the frame count; it seeks to the key frame before its
// range and detects only its own frames. Fills the file's frames and times.
void DetectChunk(FrameSource& source, PF_ParamDef* params[], int64_t durationMicroseconds, DetectionFile& file,
                 const Progress& progress);

// Whether to keep the state before frame `frame` of a clip of `frames`.
using SaveBefore = std::function<bool(int64_t frame, int64_t frames)>;

// The track file the tracking pass over the video writes, made from the
// detection files at `paths` (in any order) alone: every file is checked
// first (the same input, `controls`, one chunking, every chunk once), then
// the files are read again one at a time in order and the association runs
// over their frames, keeping only the states `saveBefore` asks for.
TrackFile AssociateDetections(const std::vector<std::string>& paths, const TrackingControls& controls,
                              const SaveBefore& saveBefore, const Progress& progress);

}  // namespace halvory::cli

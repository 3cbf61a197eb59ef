// The render pipeline: one frame from the host's records to the drawn output.
#pragma once

#include <cstdint>
#include <vector>

#include "effect/HostRecords.h"
#include "overlay/Overlay.h"
#include "tracking/Tracking.h"

namespace halvory {

// Every control the render uses, in the form the stages take it.
struct RenderControls {
    DetectionSettings detection;
    float trackingSpeed;
    ConnectionSettings connections;
    NodeSettings nodes;
};

// Reads the snapshot from the host's parameter array (indices 1 to 37).
RenderControls ReadControls(PF_ParamDef* const params[]);

// The frame's time in seconds, single precision.
float FrameTimeSeconds(int32_t currentTime, uint32_t timeScale);

// Copies `input` row by row into `output` over the area both share.
void CopyRows(const PF_LayerDef& input, PF_LayerDef& output);

// Detection, tracking and drawing of one frame whose pixels are already in
// `output`. `cache` holds the previous render's objects and receives this
// render's final list.
void RenderOverlay(const PF_LayerDef& input, PF_LayerDef& output, const RenderControls& controls,
                   float timeSeconds, std::vector<Blob>& cache);

// The render command: host copy, row copy, the stages with the process-wide
// cache. Returns the host copy's result code.
PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);

// The process-wide cache used by Render.
extern std::vector<Blob> g_cachedBlobs;

}  // namespace halvory

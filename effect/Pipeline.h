// The render pipeline: one frame from the host's records to the drawn
// output, the fixed sequence of stages above detection (tracking/) and
// drawing (overlay/). The classic entry point and every adapter call
// RenderFrame, each with its own tracking state.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Blob.h"
#include "core/DrawnRows.h"
#include "core/HostRecords.h"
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

// The lists a render fills, kept by the host beside its tracking cache so
// that renders after the first at a frame size allocate nothing.
struct RenderScratch {
    DetectionScratch detection;
    std::vector<int32_t> connectionCount;  // lines drawn from each object
    // Where a host that writes the drawing back into its own frame learns
    // which pixels the render drew on: cleared and filled by each render.
    DrawnRows* drawn = nullptr;
};

// Whether the output world already holds the input's pixels when the
// pipeline starts (a host copied them); otherwise the pipeline copies them.
enum class OutputStart : bool { kEmpty, kHoldsInput };

// One frame: the row copy (unless the output holds the input already), the
// control snapshot, detection, tracking and drawing. `params` is the host's
// parameter array, [0] the input layer; the frame's time is currentTime /
// timeScale seconds. `cache` holds the previous frame's objects of this
// instance and receives this frame's; `scratch` is the instance's room to
// work in.
void RenderFrame(const PF_LayerDef& input, PF_LayerDef& output, PF_ParamDef* const params[], int32_t currentTime,
                 uint32_t timeScale, std::vector<Blob>& cache, RenderScratch& scratch,
                 OutputStart start = OutputStart::kEmpty);

// Detection and tracking of one frame without drawing: `cache` ends as
// RenderFrame would leave it for an output of the input's size. A tracking
// pass runs this over a clip to learn the state before any frame cheaply.
void TrackFrame(const PF_LayerDef& input, PF_ParamDef* const params[], std::vector<Blob>& cache,
                RenderScratch& scratch);

// The same in two halves, for a tracking pass split across machines: the
// detection of a frame alone gives its selected objects (valid until the
// scratch is used again), which depend on that frame and the controls only;
// the association of a frame's selection with the objects before it is the
// one step that must run in order. AssociateFrame(DetectFrame(...)) leaves
// `cache` as TrackFrame does.
const std::vector<Blob>& DetectFrame(const PF_LayerDef& input, PF_ParamDef* const params[], RenderScratch& scratch);
void AssociateFrame(const std::vector<Blob>& selection, float trackingSpeed, std::vector<Blob>& cache,
                    RenderScratch& scratch);

}  // namespace halvory

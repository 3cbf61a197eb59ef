// The classic entry point's own render: the only user of the process-wide
// tracking state. Other hosts call RenderFrame with a state of their own.
#pragma once

#include <vector>

#include "core/Blob.h"
#include "core/HostRecords.h"
#include "effect/Pipeline.h"

namespace halvory {

// The render command: the host's copy, then RenderFrame with the
// process-wide cache. Returns the host copy's result code.
PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);

// The objects tracked by the classic entry point's renders, shared by every
// caller of EffectMain in the process (the module has one instance).
extern std::vector<Blob> g_cachedBlobs;
// The room those renders work in.
extern RenderScratch g_renderScratch;

}  // namespace halvory

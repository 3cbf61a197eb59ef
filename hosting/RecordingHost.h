// The host side of the effect's protocol, as every host of ours speaks it:
// global set-up and parameter set-up with each registration recorded, and
// the render command with a callback that copies whole worlds. The command's
// module loader, the frei0r and browser adapters, the Kdenlive description
// and the tests' fake hosts all set the effect up through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/HostRecords.h"

namespace halvory::hosting {

// What the effect told its host at set-up.
struct Registration {
    PF_Err result = PF_Err_NONE;  // the first refusal, or PF_Err_NONE
    PF_Cmd refusedCommand = 0;    // the command that refused, when result says so
    std::string name;             // as global set-up reports it
    uint32_t versionWord = 0;     // the effect's packed version
    int32_t reportedParams = 0;   // num_params after parameter set-up, the input layer included
    // The records as the effect passed them to add_param, in order (control
    // k at k - 1). Their text pointers still point into the effect.
    std::vector<PF_ParamDef> records;
};

// Ways a test host may misbehave during parameter set-up.
struct RecordingRules {
    int refuseAt = -1;  // 1-based registration whose add_param fails
    PF_Err refusal = PF_Err_NONE;
    size_t maxRecords = SIZE_MAX;  // add_param fails past this many records
};

// The host side of one effect instance: `in` is what the effect is called
// with (its add_param records into `registration` under `rules`, its utils
// copy whole worlds), `out` what it answers in. effect_ref points here.
struct RecordingHost {
    RecordingRules rules;
    Registration registration;
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_OutData out{};

    RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;
};

// Sends global set-up and then parameter set-up, recording each registration
// into host.registration. Stops at the first command the effect refuses and
// returns its code.
PF_Err SendSetUp(PF_EffectMainFunc effectMain, RecordingHost& host);

// SendSetUp on a fresh host: what the effect registers.
Registration RecordSetUp(PF_EffectMainFunc effectMain, const RecordingRules& rules = {});

// The records ready to render with: [0] an empty input layer, [k] a copy of
// registration k's record, holding its default.
std::vector<PF_ParamDef> ValuesFromRecords(const std::vector<PF_ParamDef>& records);

// Copies the source world into the destination over the area both share; a
// copy of a world onto itself does nothing.
PF_Err CopyWholeWorld(PF_ProgPtr effectRef, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
                      PF_Rect* dstRect);

// How a render command reaches the effect: the frame's time and the host's
// callbacks (by default CopyWholeWorld, with no effect_ref).
struct RenderCall {
    int32_t currentTime = 0;
    uint32_t timeScale = 1;
    PF_UtilCallbacks* utils = nullptr;
    PF_ProgPtr effectRef = nullptr;
};

// Sends the render command with `values` as the parameters ([0] the input
// layer, set by the caller) into `output`. Returns the effect's result code.
PF_Err SendRender(PF_EffectMainFunc effectMain, std::vector<PF_ParamDef>& values, PF_LayerDef& output,
                  const RenderCall& call);

}  // namespace halvory::hosting

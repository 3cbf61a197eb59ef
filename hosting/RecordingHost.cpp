/*
 * Calls an effect's entry point for set-up and for rendering, and collects what it answers. During
 * set-up the effect calls back through add_param, and effect_ref leads that callback to the host
 * whose registration it fills. ValuesFromRecords turns such records into the parameter list
 * SendRender passes on. Rendering needs no RecordingHost, as each call builds its own input and
 * output blocks.
 */
#include "hosting/RecordingHost.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace halvory::hosting {
namespace {

// The index is ignored, so records keep the order of the calls. With refuseAt 3, two records are
// stored and the third call gets the refusal; nothing is stored then, so another call meets the
// same rule.
PF_Err Record(PF_ProgPtr effectRef, int32_t /*index*/, PF_ParamDef* def) {
    auto* host = static_cast<RecordingHost*>(effectRef);
    if (host == nullptr || def == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    std::vector<PF_ParamDef>& records = host->registration.records;
    if (host->rules.refuseAt == static_cast<int>(records.size()) + 1) return host->rules.refusal;
    if (records.size() >= host->rules.maxRecords) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    records.push_back(*def);
    return PF_Err_NONE;
}

PF_UtilCallbacks g_copyWholeWorld{CopyWholeWorld};

}  // namespace

// in points at this object's own utils and at the object itself, so a copy would still call back
// into the original.
RecordingHost::RecordingHost() {
    utils.copy = CopyWholeWorld;
    in.inter.add_param = Record;
    in.utils = &utils;
    in.effect_ref = this;
}

PF_Err SendSetUp(PF_EffectMainFunc effectMain, RecordingHost& host) {
    Registration& registration = host.registration;
    registration = Registration{};
    for (const PF_Cmd command : {PF_Cmd_GLOBAL_SETUP, PF_Cmd_PARAMS_SETUP}) {
        if (command == PF_Cmd_PARAMS_SETUP) {
            // Read between the commands, so a refused global set-up leaves the name empty. strnlen
            // stops at the array's end when the name fills it without a terminator.
            registration.name.assign(host.out.name, strnlen(host.out.name, sizeof host.out.name));
            registration.versionWord = host.out.my_version;
        }
        const PF_Err err = effectMain(command, &host.in, &host.out, nullptr, nullptr, nullptr);
        if (err != PF_Err_NONE) {
            registration.result = err;
            registration.refusedCommand = command;
            return err;
        }
    }
    registration.reportedParams = host.out.num_params;
    return PF_Err_NONE;
}

Registration RecordSetUp(PF_EffectMainFunc effectMain, const RecordingRules& rules) {
    RecordingHost host;
    host.rules = rules;
    SendSetUp(effectMain, host);
    return std::move(host.registration);
}

std::vector<PF_ParamDef> ValuesFromRecords(const std::vector<PF_ParamDef>& records) {
    std::vector<PF_ParamDef> values(records.size() + 1);
    std::memset(&values[0], 0, sizeof values[0]);
    values[0].param_type = PF_Param_LAYER;
    std::copy(records.begin(), records.end(), values.begin() + 1);
    return values;
}

PF_Err CopyWholeWorld(PF_ProgPtr /*effectRef*/, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* /*srcRect*/,
                      PF_Rect* /*dstRect*/) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    if (src->data == dst->data) return PF_Err_NONE;
    const int32_t width = std::min(src->width, dst->width);
    const int32_t height = std::min(src->height, dst->height);
    if (width <= 0 || height <= 0) return PF_Err_NONE;
    const auto* from = reinterpret_cast<const uint8_t*>(src->data);
    auto* to = reinterpret_cast<uint8_t*>(dst->data);
    // Each world steps by its own rowbytes, as rows may be padded. Copying 100x50 into 80x60 moves
    // 50 rows of 80 * 4 = 320 bytes and leaves the last 10 rows alone; the rectangles are ignored.
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(to + static_cast<ptrdiff_t>(y) * dst->rowbytes, from + static_cast<ptrdiff_t>(y) * src->rowbytes,
                    static_cast<size_t>(width) * 4);
    }
    return PF_Err_NONE;
}

PF_Err SendRender(PF_EffectMainFunc effectMain, std::vector<PF_ParamDef>& values, PF_LayerDef& output,
                  const RenderCall& call) {
    PF_InData in{};
    in.utils = call.utils != nullptr ? call.utils : &g_copyWholeWorld;
    in.effect_ref = call.effectRef;
    in.current_time = call.currentTime;
    in.time_scale = call.timeScale;
    PF_OutData out{};
    std::vector<PF_ParamDef*> params(values.size());
    // The pointers lead into values, so the effect works on the caller's records directly and
    // values must not be resized during the call.
    for (size_t k = 0; k < values.size(); ++k) params[k] = &values[k];
    return effectMain(PF_Cmd_RENDER, &in, &out, params.data(), &output, nullptr);
}

}  // namespace halvory::hosting

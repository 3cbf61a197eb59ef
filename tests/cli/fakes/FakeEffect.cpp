// A stand-in effect module for the halvory command's tests. It registers a
// handful of controls of its own (so a listing of them can only come from
// the module), copies each frame through, and reports what it was given.
//
// HALVORY_FAKE_LOG: a file that gets one line per render,
//   "<current_time> <time_scale> <width> <height> <red of the first pixel>".
// HALVORY_FAKE_MODE: "refuse-global", "refuse-params", "fail-render-at=N"
//   (the N-th render of the process, counted from 0, returns 512), or "leak"
//   (every render loses a small block, for showing that leak checks bite).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/HostRecords.h"

namespace {

int g_renders = 0;
void* volatile g_lastBlock = nullptr;  // overwritten each render, so earlier blocks are lost

std::string Mode() {
    const char* mode = std::getenv("HALVORY_FAKE_MODE");
    return mode == nullptr ? "" : mode;
}

void Register(PF_ParamDef& def, int32_t id, PF_ParamType type, const char* name) {
    std::memset(&def, 0, sizeof def);
    def.id = id;
    def.param_type = type;
    std::strncpy(def.name, name, sizeof def.name - 1);
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    PF_ParamDef def;
    PF_Err err = PF_Err_NONE;
    const auto add = [&]() { return err = in_data->inter.add_param(in_data->effect_ref, -1, &def); };

    Register(def, 1, PF_Param_FLOAT_SLIDER, "Strength");
    def.u.fs_d.value = 2.5;
    def.u.fs_d.dephault = 2.5f;
    def.u.fs_d.valid_max = def.u.fs_d.slider_max = 10.0f;
    if (add()) return err;
    if (Mode() == "refuse-params") return 9;

    Register(def, 2, PF_Param_GROUP_START, "Extras");
    if (add()) return err;
    Register(def, 3, PF_Param_POPUP, "Mode");
    def.u.pd.value = def.u.pd.dephault = 2;
    def.u.pd.num_choices = 2;
    def.u.pd.namesptr = "Plain|Fancy";
    if (add()) return err;
    Register(def, 4, PF_Param_SLIDER, "Count");
    def.u.sd.value = def.u.sd.dephault = 3;
    def.u.sd.valid_min = def.u.sd.slider_min = 1;
    def.u.sd.valid_max = def.u.sd.slider_max = 9;
    if (add()) return err;
    Register(def, 5, PF_Param_GROUP_END, "");
    if (add()) return err;
    out_data->num_params = 6;
    return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
    PF_LayerDef& input = params[0]->u.ld;
    const PF_Err copied = in_data->utils->copy(in_data->effect_ref, &input, output, nullptr, nullptr);
    if (const char* log = std::getenv("HALVORY_FAKE_LOG")) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%d %u %d %d %d\n", in_data->current_time, in_data->time_scale, input.width,
                         input.height, input.data[0].red);
            std::fclose(file);
        }
    }
    const std::string mode = Mode();
    const int failAt = mode.rfind("fail-render-at=", 0) == 0 ? std::atoi(mode.c_str() + 15) : -1;
    if (mode == "leak") g_lastBlock = std::malloc(48);
    if (g_renders++ == failAt) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    return copied;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data,
                                                                    PF_OutData* out_data, PF_ParamDef* params[],
                                                                    PF_LayerDef* output, void*) {
    switch (cmd) {
        case PF_Cmd_GLOBAL_SETUP:
            if (Mode() == "refuse-global") return 7;
            std::strncpy(out_data->name, "Fake", sizeof out_data->name);
            out_data->my_version = 0x80001;
            return PF_Err_NONE;
        case PF_Cmd_PARAMS_SETUP:
            return ParamsSetup(in_data, out_data);
        case PF_Cmd_RENDER:
            return Render(in_data, params, output);
        default:
            return PF_Err_NONE;
    }
}

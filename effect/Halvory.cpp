// Halvory's entry point: the host's commands, global set-up and the
// registration of the 37 controls from their table.
#include <cstring>
#include <new>

#include "core/HostRecords.h"
#include "core/Version.h"
#include "effect/ControlTable.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"

namespace halvory {
namespace {


PF_Err GlobalSetup(PF_OutData* out_data) {
    out_data->my_version = kVersionWord;
    // The render handles 8-bit worlds only: claiming deep colour would hand it
    // 16-bit frames that it would misread.
    out_data->out_flags = 0;
    out_data->out_flags2 = 0;
    std::strncpy(out_data->name, kEffectName, PF_MAX_EFFECT_NAME_LEN);
    return PF_Err_NONE;
}

// Fills the type's fields of a cleared record from its table row.
void FillDefinition(const ControlRow& row, PF_ParamDef& def) {
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER: {
            PF_FloatSliderDef& fs = def.u.fs_d;
            fs.value = row.def;
            fs.valid_min = fs.slider_min = static_cast<float>(row.min);
            fs.valid_max = fs.slider_max = static_cast<float>(row.max);
            fs.dephault = static_cast<float>(row.def);
            fs.precision = 1;
            fs.display_flags = 0;
            fs.curve_tolerance = 0;
            break;
        }
        case PF_Param_SLIDER: {
            PF_SliderDef& sd = def.u.sd;
            sd.value = sd.dephault = static_cast<int32_t>(row.def);
            sd.valid_min = sd.slider_min = static_cast<int32_t>(row.min);
            sd.valid_max = sd.slider_max = static_cast<int32_t>(row.max);
            break;
        }
        case PF_Param_COLOR:
            def.u.cd.value = def.u.cd.dephault = row.defColor;
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = static_cast<int32_t>(row.def);
            def.u.bd.dephault = static_cast<uint8_t>(row.def);
            def.u.bd.nameptr = row.label;
            break;
        case PF_Param_POPUP:
            def.u.pd.value = static_cast<int32_t>(row.def);
            def.u.pd.dephault = static_cast<int16_t>(row.def);
            def.u.pd.num_choices = static_cast<int16_t>(row.popup.choices.size());
            def.u.pd.namesptr = row.popup.joined;
            break;
        default:  // group start: its name only
            break;
    }
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    // One record serves every registration; the host copies it.
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    for (const ControlRow& row : kRegisteredControls) {
        if (row.type == PF_Param_GROUP_END) {
            // A group end keeps whatever the previous registration left behind.
            def.param_type = row.type;
            def.id = row.index;
        } else {
            std::memset(&def, 0, sizeof def);
            def.id = row.index;
            def.param_type = row.type;
            def.flags = row.flags;
            std::strncpy(def.name, row.name, PF_MAX_EFFECT_PARAM_NAME_LEN - 1);
            FillDefinition(row, def);
        }
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) return err;
    }
    out_data->num_params = kParamCount;
    return PF_Err_NONE;
}

}  // namespace

std::vector<Blob> g_cachedBlobs;
RenderScratch g_renderScratch;

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
    PF_LayerDef& input = params[kInputLayer]->u.ld;
    // A failed host copy does not stop the render: the row copy fills the output.
    // After a successful copy between worlds of one size the row copy would
    // write the same bytes again, so it is left out only then.
    const PF_Err copyResult = in_data->utils->copy(in_data->effect_ref, &input, output, nullptr, nullptr);
    const bool sameSize = input.width == output->width && input.height == output->height;
    const OutputStart start =
        copyResult == PF_Err_NONE && sameSize ? OutputStart::kHoldsInput : OutputStart::kEmpty;
    RenderFrame(input, *output, params, in_data->current_time, in_data->time_scale, g_cachedBlobs, g_renderScratch,
                start);
    return copyResult;
}

}  // namespace halvory

extern "C" __attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data,
                                                                    PF_OutData* out_data,
                                                                    PF_ParamDef* params[],
                                                                    PF_LayerDef* output, void* /*extra*/) {
    try {
        switch (cmd) {
            case PF_Cmd_GLOBAL_SETUP:
                return halvory::GlobalSetup(out_data);
            case PF_Cmd_PARAMS_SETUP:
                return halvory::ParamsSetup(in_data, out_data);
            case PF_Cmd_RENDER:
                return halvory::Render(in_data, params, output);
            default:
                return PF_Err_NONE;
        }
    } catch (...) {
        // Nothing may cross into the host; the render's lists are already released.
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

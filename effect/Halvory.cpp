// Halvory's entry point: the host's commands, global set-up and the
// registration of the 37 controls.
//
// The host stores control values by index, so the table below is a stored
// format: rows are never reordered, removed or inserted.
#include <cstring>
#include <new>

#include "effect/Controls.h"
#include "effect/HostRecords.h"
#include "tracking/Render.h"

namespace halvory {
namespace {

constexpr PF_Pixel Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) { return PF_Pixel{a, r, g, b}; }
constexpr PF_Pixel kNoColor{0, 0, 0, 0};

constexpr const char* kLineTypeChoices = "Lines|Dotted|None";
constexpr const char* kNodeShapeChoices =
    "Filled Circle|Circle Outline|Filled Box|Outlined Box|Text Only|None";
constexpr const char* kLabelContentChoices =
    "Coordinates|Random Hex|Custom|Sequential 001|Timecode|Binary|Hex Memory|"
    "Japanese Track|Japanese Target|Katakana|Chinese Lock";

// Only "Show Labels" carries a flag (bit 0).
constexpr PF_ParamFlags kShowLabelsFlags = 1;

constexpr PF_ParamType kFloat = PF_Param_FLOAT_SLIDER;
constexpr PF_ParamType kInt = PF_Param_SLIDER;
constexpr PF_ParamType kColor = PF_Param_COLOR;
constexpr PF_ParamType kCheck = PF_Param_CHECKBOX;
constexpr PF_ParamType kPopup = PF_Param_POPUP;
constexpr PF_ParamType kGroup = PF_Param_GROUP_START;
constexpr PF_ParamType kGroupEnd = PF_Param_GROUP_END;

constexpr uint32_t kVersionWord = 0x80001;  // version 1.0.0, development stage, build 1
constexpr const char* kEffectName = "Halvory";

}  // namespace

// clang-format off
const ControlRow CONTROLS[kControlCount] = {
//   index                     name                   type       min    max   default colour                   choices text                   flags
    {kMasterIntensity,        "Master Intensity %",   kFloat,    0,    100,   100, kNoColor,                0, nullptr,               0},
    {kTrackingEngineGroup,    "Tracking Engine",      kGroup,    0,      0,     0, kNoColor,                0, nullptr,               0},
    {kTargetColor,            "Target Color",         kColor,    0,      0,     0, Argb(255, 255, 100, 100), 0, nullptr,              0},
    {kColorTolerance,         "Color Tolerance",      kFloat,    0,    255,    80, kNoColor,                0, nullptr,               0},
    {kMinBlobSize,            "Min Blob Size",        kFloat,    0,    500,    45, kNoColor,                0, nullptr,               0},
    {kMaxObjects,             "Max Objects",          kInt,      1,    100,     5, kNoColor,                0, nullptr,               0},
    {kTrackingSpeed,          "Tracking Speed %",     kFloat,    0,    100,   100, kNoColor,                0, nullptr,               0},
    {kTrackingEngineGroupEnd, "",                     kGroupEnd, 0,      0,     0, kNoColor,                0, nullptr,               0},
    {kConnectionsGroup,       "Connections",          kGroup,    0,      0,     0, kNoColor,                0, nullptr,               0},
    {kShowLines,              "Show Lines",           kCheck,    0,      1,     1, kNoColor,                0, "Enabled",             0},
    {kLineType,               "Type",                 kPopup,    1,      3,     1, kNoColor,                3, kLineTypeChoices,      0},
    {kMaxDistance,            "Max Distance",         kFloat,    0,   2000,  2000, kNoColor,                0, nullptr,               0},
    {kMaxConnections,         "Max Connections",      kInt,      1,     20,    10, kNoColor,                0, nullptr,               0},
    {kConnectionChance,       "Connection Chance %",  kFloat,    0,    100,   100, kNoColor,                0, nullptr,               0},
    {kConnectionsGroupEnd,    "",                     kGroupEnd, 0,      0,     0, kNoColor,                0, nullptr,               0},
    {kVisualsGroup,           "Visuals",              kGroup,    0,      0,     0, kNoColor,                0, nullptr,               0},
    {kTriToneColors,          "Tri-Tone Colors",      kCheck,    0,      1,     0, kNoColor,                0, "Enabled",             0},
    {kColor2,                 "Color 2",              kColor,    0,      0,     0, Argb(255, 0, 200, 255),  0, nullptr,               0},
    {kColor3,                 "Color 3",              kColor,    0,      0,     0, Argb(255, 255, 100, 200), 0, nullptr,              0},
    {kLineWidth,              "Line Width",           kFloat,    0,     50,     1, kNoColor,                0, nullptr,               0},
    {kLineColor,              "Line Color",           kColor,    0,      0,     0, Argb(255, 255, 255, 255), 0, nullptr,              0},
    {kLineCurvature,          "Line Curvature %",     kFloat,    0,    100,     0, kNoColor,                0, nullptr,               0},
    {kFadeByDistance,         "Fade by Distance %",   kFloat,    0,    100,   100, kNoColor,                0, nullptr,               0},
    {kNodeSize,               "Node Size",            kFloat,    0,    100,     2, kNoColor,                0, nullptr,               0},
    {kNodeColor,              "Node Color",           kColor,    0,      0,     0, Argb(255, 255, 255, 255), 0, nullptr,              0},
    {kNodeShape,              "Node Shape",           kPopup,    1,      6,     4, kNoColor,                6, kNodeShapeChoices,     0},
    {kFillOpacity,            "Fill Opacity %",       kFloat,    0,    100,    50, kNoColor,                0, nullptr,               0},
    {kBoxPadding,             "Box Padding %",        kFloat,  -50,    200,     0, kNoColor,                0, nullptr,               0},
    {kUniformBoxSize,         "Uniform Box Size",     kCheck,    0,      1,     0, kNoColor,                0, "Force Uniform",       0},
    {kTargetSize,             "Target Size",          kFloat,    5,    300,    60, kNoColor,                0, nullptr,               0},
    {kLabelDensity,           "Label Density %",      kFloat,    0,    100,    23, kNoColor,                0, nullptr,               0},
    {kLabelContent,           "Label Content",        kPopup,    1,     11,     2, kNoColor,               11, kLabelContentChoices,  0},
    {kShowLabels,             "Show Labels",          kCheck,    0,      1,     1, kNoColor,                0, "Enabled",             kShowLabelsFlags},
    {kTextSize,               "Text Size",            kFloat,    1,     20,     2, kNoColor,                0, nullptr,               0},
    {kTextColor,              "Text Color",           kColor,    0,      0,     0, Argb(255, 255, 255, 255), 0, nullptr,              0},
    {kInvertFill,             "Invert Fill %",        kFloat,    0,    100,     0, kNoColor,                0, nullptr,               0},
    {kVisualsGroupEnd,        "",                     kGroupEnd, 0,      0,     0, kNoColor,                0, nullptr,               0},
};
// clang-format on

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
            def.u.bd.nameptr = row.text;
            break;
        case PF_Param_POPUP:
            def.u.pd.value = static_cast<int32_t>(row.def);
            def.u.pd.dephault = static_cast<int16_t>(row.def);
            def.u.pd.num_choices = static_cast<int16_t>(row.choiceCount);
            def.u.pd.namesptr = row.text;
            break;
        default:  // group start: its name only
            break;
    }
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    // One record serves every registration; the host copies it.
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    for (const ControlRow& row : CONTROLS) {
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

// The host records and callbacks that Halvory uses, and nothing more.
//
// The effect runs inside a host that calls one entry point with a command
// code and these records. We write them ourselves so that any host of ours
// (the `halvory` command, the frei0r adapter, the tests) can provide them.
// Layouts are plain C so that a host compiled separately can share them.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
typedef int32_t PF_ParamType;
typedef int32_t PF_ParamFlags;
typedef int32_t PF_OutFlags;
typedef int32_t PF_OutFlags2;
typedef void* PF_ProgPtr;  // the host's handle for this effect instance

enum : PF_Err {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
};

enum : PF_Cmd {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_RENDER = 11,
};

enum : PF_ParamType {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POPUP = 7,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
};

namespace halvory {
// Whether a parameter of this type holds a value (groups and layers do not).
constexpr bool TakesValue(PF_ParamType type) {
    return type == PF_Param_FLOAT_SLIDER || type == PF_Param_SLIDER || type == PF_Param_COLOR ||
           type == PF_Param_CHECKBOX || type == PF_Param_POPUP;
}
}  // namespace halvory

// Bit 25: the effect accepts 16-bit-per-channel worlds. Halvory does not set it.
enum : PF_OutFlags { PF_OutFlag_DEEP_COLOR_AWARE = 0x2000000 };

enum { PF_MAX_EFFECT_NAME_LEN = 32, PF_MAX_EFFECT_PARAM_NAME_LEN = 32 };

// One 8-bit pixel, in memory order alpha, red, green, blue. Passed by value it
// is one 32-bit word whose low byte is alpha.
typedef struct {
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} PF_Pixel;

typedef struct {
    int32_t left, top, right, bottom;
} PF_Rect;

// A world: pixel (x, y) is the 4 bytes at data + y * rowbytes + 4 * x.
typedef struct {
    PF_Pixel* data;
    int32_t rowbytes;
    int32_t width;
    int32_t height;
} PF_LayerDef;

typedef PF_LayerDef PF_EffectWorld;

typedef struct {
    int32_t value;
    int32_t valid_min, valid_max;
    int32_t slider_min, slider_max;
    int32_t dephault;
} PF_SliderDef;

typedef struct {
    double value;
    float valid_min, valid_max;
    float slider_min, slider_max;
    float dephault;
    int16_t precision;
    int16_t display_flags;
    float curve_tolerance;
} PF_FloatSliderDef;

typedef struct {
    PF_Pixel value;
    PF_Pixel dephault;
} PF_ColorDef;

typedef struct {
    int32_t value;
    uint8_t dephault;
    const char* nameptr;  // the label shown beside the box
} PF_CheckBoxDef;

typedef struct {
    int32_t value;  // counted from 1
    int16_t num_choices;
    int16_t dephault;
    const char* namesptr;  // the choices, separated by '|'
} PF_PopupDef;

typedef union {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FloatSliderDef fs_d;
    PF_ColorDef cd;
    PF_CheckBoxDef bd;
    PF_PopupDef pd;
} PF_ParamDefUnion;

typedef struct {
    int32_t id;
    PF_ParamType param_type;
    char name[PF_MAX_EFFECT_PARAM_NAME_LEN];
    PF_ParamFlags flags;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef* PF_ParamList;

// The host takes a copy of `def`: the effect reuses one record for every call.
typedef PF_Err (*PF_AddParamFunc)(PF_ProgPtr effect_ref, int32_t index, PF_ParamDef* def);

// Copies the whole source world into the destination when both rects are null.
typedef PF_Err (*PF_CopyFunc)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                              PF_Rect* src_rect, PF_Rect* dst_rect);

typedef struct {
    PF_AddParamFunc add_param;
} PF_InteractCallbacks;

typedef struct {
    PF_CopyFunc copy;
} PF_UtilCallbacks;

typedef struct {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    int32_t current_time;
    uint32_t time_scale;
} PF_InData;

typedef struct {
    uint32_t my_version;
    char name[PF_MAX_EFFECT_NAME_LEN];
    PF_OutFlags out_flags;
    PF_OutFlags2 out_flags2;
    int32_t num_params;
} PF_OutData;

typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"

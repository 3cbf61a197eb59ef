// Every fact about the effect's 37 controls, one row each: name, type,
// range, default, choices, whether the render reads the value, the first
// stage it shapes (detection, tracking or only the drawing), and a help
// line. Registration, the render's reading of the values, the frei0r
// parameters, the command's `params` listing and any other panel derive from
// this table and restate nothing.
//
// Hosts store control values by index in projects, so the row order is a
// stored format: rows are never reordered, removed or inserted, only added
// at the end. A row's position is its index, checked below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/HostRecords.h"
#include "core/Popups.h"

namespace halvory {

// Index in the host's parameter array; also the control's id.
enum ControlIndex : int {
    kInputLayer = 0,
    kMasterIntensity = 1,
    kTrackingEngineGroup = 2,
    kTargetColor = 3,
    kColorTolerance = 4,
    kMinBlobSize = 5,
    kMaxObjects = 6,
    kTrackingSpeed = 7,
    kTrackingEngineGroupEnd = 8,
    kConnectionsGroup = 9,
    kShowLines = 10,
    kLineType = 11,
    kMaxDistance = 12,
    kMaxConnections = 13,
    kConnectionChance = 14,
    kConnectionsGroupEnd = 15,
    kVisualsGroup = 16,
    kTriToneColors = 17,
    kColor2 = 18,
    kColor3 = 19,
    kLineWidth = 20,
    kLineColor = 21,
    kLineCurvature = 22,
    kFadeByDistance = 23,
    kNodeSize = 24,
    kNodeColor = 25,
    kNodeShape = 26,
    kFillOpacity = 27,
    kBoxPadding = 28,
    kUniformBoxSize = 29,
    kTargetSize = 30,
    kLabelDensity = 31,
    kLabelContent = 32,
    kShowLabels = 33,
    kTextSize = 34,
    kTextColor = 35,
    kInvertFill = 36,
    kVisualsGroupEnd = 37,
};

// The effect's name, as hosts list it.
constexpr const char* kEffectName = "Halvory";

// What the effect does, in one line, for hosts that list effects with a summary.
constexpr const char* kEffectSummary =
    "Finds the places of a target colour, follows them from frame to frame and draws lines, markers and labels "
    "over them";

constexpr int kControlCount = 37;
constexpr int kParamCount = kControlCount + 1;  // the input layer and the controls

// Whether the render reads a control. A control it never reads is still
// registered and stored, so projects that set it keep opening, but it does
// not change the picture; hosts say so beside it.
enum class Use : bool { kUnread = false, kRead = true };

// What a control's value changes first; each stage feeds the next.
enum class Shapes : uint8_t { kDrawing, kDetection, kTracking };

// One control. Which fields apply follows from the type: sliders use min,
// max and def; colours defColor; checkboxes def (0 or 1) and label; popups
// def (a choice, from 1) and popup; groups and the input layer only name.
struct ControlRow {
    ControlIndex index;
    const char* name;
    PF_ParamType type;
    double min = 0;
    double max = 0;
    double def = 0;
    PF_Pixel defColor{};
    PopupList popup{};
    const char* label = nullptr;
    PF_ParamFlags flags = 0;
    Use use = Use::kRead;
    const char* help = "";
    const char* unit = "";  // shown beside a slider's number ("px", "%"); empty when it counts things
    // The first stage the control changes: which objects a frame's
    // detection finds, how the found objects are tracked, or only how they
    // are drawn. Saved detections and tracking states hold for the values
    // of the controls that shape them alone.
    Shapes shapes = Shapes::kDrawing;

    constexpr bool TakesValue() const { return halvory::TakesValue(type); }
    constexpr bool ChangesPicture() const { return use == Use::kRead; }
    constexpr bool ShapesDetection() const { return shapes == Shapes::kDetection; }
    constexpr bool ShapesTracking() const { return shapes != Shapes::kDrawing; }  // detection feeds tracking
};

namespace control_rows {

constexpr PF_Pixel Rgb(uint8_t r, uint8_t g, uint8_t b) { return PF_Pixel{255, r, g, b}; }

constexpr ControlRow FloatSlider(ControlIndex i, const char* name, double min, double max, double def, Use use,
                                 const char* help, const char* unit = "") {
    return {.index = i, .name = name, .type = PF_Param_FLOAT_SLIDER, .min = min, .max = max, .def = def,
            .use = use, .help = help, .unit = unit};
}
constexpr ControlRow IntSlider(ControlIndex i, const char* name, int32_t min, int32_t max, int32_t def, Use use,
                               const char* help) {
    return {.index = i, .name = name, .type = PF_Param_SLIDER, .min = static_cast<double>(min),
            .max = static_cast<double>(max), .def = static_cast<double>(def), .use = use, .help = help};
}
constexpr ControlRow Color(ControlIndex i, const char* name, PF_Pixel def, Use use, const char* help) {
    return {.index = i, .name = name, .type = PF_Param_COLOR, .defColor = def, .use = use, .help = help};
}
constexpr ControlRow Checkbox(ControlIndex i, const char* name, const char* label, bool def, Use use,
                              const char* help, PF_ParamFlags flags = 0) {
    return {.index = i, .name = name, .type = PF_Param_CHECKBOX, .min = 0, .max = 1, .def = def ? 1.0 : 0.0,
            .label = label, .flags = flags, .use = use, .help = help};
}
constexpr ControlRow Popup(ControlIndex i, const char* name, PopupList popup, int32_t def, Use use,
                           const char* help) {
    return {.index = i, .name = name, .type = PF_Param_POPUP, .min = 1,
            .max = static_cast<double>(popup.choices.size()), .def = static_cast<double>(def), .popup = popup,
            .use = use, .help = help};
}
constexpr ControlRow Shaping(Shapes stage, ControlRow row) {
    row.shapes = stage;
    return row;
}
constexpr Shapes kDetection = Shapes::kDetection;
constexpr Shapes kTracking = Shapes::kTracking;
constexpr ControlRow Group(ControlIndex i, const char* name) {
    return {.index = i, .name = name, .type = PF_Param_GROUP_START};
}
constexpr ControlRow GroupEnd(ControlIndex i) { return {.index = i, .name = "", .type = PF_Param_GROUP_END}; }

constexpr Use kRead = Use::kRead;
constexpr Use kUnread = Use::kUnread;

// Only "Show Labels" carries a flag (bit 0).
constexpr PF_ParamFlags kShowLabelsFlags = 1;

}  // namespace control_rows

// clang-format off
inline constexpr std::array<ControlRow, kParamCount> kControlTable = [] {
    using namespace control_rows;
    return std::to_array<ControlRow>({
    {.index = kInputLayer, .name = "Input", .type = PF_Param_LAYER},  // given by the host, never registered
    FloatSlider(kMasterIntensity, "Master Intensity %", 0, 100, 100, kUnread,
        "Stored for projects that set it; the overlay is always drawn at full strength", "%"),
    Group(kTrackingEngineGroup, "Tracking Engine"),
    Shaping(kDetection, Color(kTargetColor, "Target Color", Rgb(255, 100, 100), kRead,
        "The colour to follow: areas of about this colour become tracked objects")),
    Shaping(kDetection, FloatSlider(kColorTolerance, "Color Tolerance", 0, 255, 80, kRead,
        "How far a pixel's red, green, blue may lie from Target Color (distance in 0-255 units) and still match; "
        "raise it to catch more of the frame", "levels")),
    FloatSlider(kMinBlobSize, "Min Blob Size", 0, 500, 45, kUnread,
        "Stored for projects that set it; objects of every size are found"),
    Shaping(kDetection, IntSlider(kMaxObjects, "Max Objects", 1, 100, 5, kRead,
        "Most objects tracked at once; above 30 the frame is scanned twice as finely and close objects stay apart")),
    Shaping(kTracking, FloatSlider(kTrackingSpeed, "Tracking Speed %", 0, 100, 100, kRead,
        "How fast markers glide after their objects: at most 2 x speed + 5 pixels a frame; 99 and up jump straight there",
        "%")),
    GroupEnd(kTrackingEngineGroupEnd),
    Group(kConnectionsGroup, "Connections"),
    Checkbox(kShowLines, "Show Lines", "Enabled", true, kRead,
        "Join nearby objects with lines"),
    Popup(kLineType, "Type", kLineTypeList, kLines, kRead,
        "Solid one-pixel lines, dotted lines (8 pixels on, 8 off) or none"),
    FloatSlider(kMaxDistance, "Max Distance", 0, 2000, 2000, kRead,
        "Objects further apart than this many pixels are not joined", "px"),
    IntSlider(kMaxConnections, "Max Connections", 1, 20, 10, kRead,
        "Most lines that meet at one object"),
    FloatSlider(kConnectionChance, "Connection Chance %", 0, 100, 100, kRead,
        "Share of the close pairs that get a line; the pairs follow from the objects' ids, so the web holds still",
        "%"),
    GroupEnd(kConnectionsGroupEnd),
    Group(kVisualsGroup, "Visuals"),
    Checkbox(kTriToneColors, "Tri-Tone Colors", "Enabled", false, kRead,
        "Colour each object's marker and label, and the lines from it, with one of Node Color, Color 2 and "
        "Color 3, picked from its id and place in the list"),
    Color(kColor2, "Color 2", Rgb(0, 200, 255), kRead,
        "The second colour of Tri-Tone Colors"),
    Color(kColor3, "Color 3", Rgb(255, 100, 200), kRead,
        "The third colour of Tri-Tone Colors"),
    FloatSlider(kLineWidth, "Line Width", 0, 50, 1, kUnread,
        "Stored for projects that set it; lines are always one pixel wide", "px"),
    Color(kLineColor, "Line Color", Rgb(255, 255, 255), kRead,
        "The colour of the lines when Tri-Tone Colors is off"),
    FloatSlider(kLineCurvature, "Line Curvature %", 0, 100, 0, kUnread,
        "Stored for projects that set it; lines are always straight", "%"),
    FloatSlider(kFadeByDistance, "Fade by Distance %", 0, 100, 100, kUnread,
        "Stored for projects that set it; long lines are drawn as solid as short ones", "%"),
    FloatSlider(kNodeSize, "Node Size", 0, 100, 2, kUnread,
        "Stored for projects that set it; Target Size sets the markers' size"),
    Color(kNodeColor, "Node Color", Rgb(255, 255, 255), kRead,
        "The colour of markers and labels; with Tri-Tone Colors, the first of the three"),
    Popup(kNodeShape, "Node Shape", kNodeShapeList, kOutlinedBox, kRead,
        "The marker on each object; Text Only draws the label alone, centred and sized per object; "
        "None draws no marker and no label"),
    FloatSlider(kFillOpacity, "Fill Opacity %", 0, 100, 50, kRead,
        "Opacity of Filled Circle and Filled Box markers; 100 is solid", "%"),
    FloatSlider(kBoxPadding, "Box Padding %", -50, 200, 0, kUnread,
        "Stored for projects that set it; Target Size sets the boxes' size", "%"),
    Checkbox(kUniformBoxSize, "Uniform Box Size", "Force Uniform", false, kUnread,
        "Stored for projects that set it; each object's marker keeps the size its id gives it"),
    FloatSlider(kTargetSize, "Target Size", 5, 300, 60, kRead,
        "Markers' size in pixels: each object's marker is about 0.5 to 4 times this, by its id, and pulses", "px"),
    FloatSlider(kLabelDensity, "Label Density %", 0, 100, 23, kRead,
        "Share of the objects that carry a label; 100 labels every one", "%"),
    Popup(kLabelContent, "Label Content", kLabelContentList, kRandomHex, kRead,
        "What the labels say: hex numbers, numbered names, timecode, binary, memory addresses or "
        "Japanese and Chinese words, changing with time"),
    Checkbox(kShowLabels, "Show Labels", "Enabled", true, kRead,
        "Draw a label above each chosen object's marker", kShowLabelsFlags),
    FloatSlider(kTextSize, "Text Size", 1, 20, 2, kRead,
        "Label scale: each dot of the font becomes this many pixels square (fractions are dropped)", "px"),
    Color(kTextColor, "Text Color", Rgb(255, 255, 255), kUnread,
        "Stored for projects that set it; labels take their marker's colour"),
    FloatSlider(kInvertFill, "Invert Fill %", 0, 100, 0, kRead,
        "Share of Outlined Box markers that show the picture inside them in inverted colours", "%"),
    GroupEnd(kVisualsGroupEnd),
    });
}();
// clang-format on

// The 37 rows a host registers, in order: the table without the input layer.
inline constexpr std::span<const ControlRow> kRegisteredControls{kControlTable.data() + 1, kControlCount};

namespace control_rows {

constexpr bool Consistent() {
    for (size_t k = 0; k < kControlTable.size(); ++k) {
        const ControlRow& row = kControlTable[k];
        if (row.index != static_cast<int>(k)) return false;  // the position is the index
        size_t nameLength = 0;
        while (row.name[nameLength] != '\0') ++nameLength;
        if (nameLength >= PF_MAX_EFFECT_PARAM_NAME_LEN) return false;
        if (row.TakesValue() && (row.help[0] == '\0' || !(row.min <= row.def && row.def <= row.max))) return false;
        if (row.ShapesTracking() && !row.ChangesPicture()) return false;
        if (row.type == PF_Param_SLIDER || row.type == PF_Param_POPUP) {
            if (row.def != static_cast<double>(static_cast<int32_t>(row.def))) return false;
        }
    }
    return true;
}
static_assert(Consistent(), "each row sits at its index, with a help line and a default inside its range, and "
                             "only controls the render reads shape tracking");

}  // namespace control_rows

// A control's current value in the form its row's type gives it: double
// for float sliders, int32_t for integer sliders and popups, bool for
// checkboxes, PF_Pixel for colours. The union member follows from the row,
// and only a control whose row says the render reads it can be read.
template <ControlIndex kIndex>
auto ControlValue(PF_ParamDef* const params[]) {
    constexpr ControlRow row = kControlTable[kIndex];
    static_assert(row.ChangesPicture(), "the row of a control the render reads must say so");
    const PF_ParamDefUnion& u = params[kIndex]->u;
    if constexpr (row.type == PF_Param_FLOAT_SLIDER) {
        return u.fs_d.value;
    } else if constexpr (row.type == PF_Param_SLIDER) {
        return u.sd.value;
    } else if constexpr (row.type == PF_Param_POPUP) {
        return u.pd.value;
    } else if constexpr (row.type == PF_Param_CHECKBOX) {
        return u.bd.value != 0;
    } else if constexpr (row.type == PF_Param_COLOR) {
        return u.cd.value;
    } else {
        static_assert(row.TakesValue(), "groups and the input layer hold no value");
    }
}

}  // namespace halvory

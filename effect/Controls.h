// The effect's 37 controls: their indices (which hosts store in projects, so
// the numbering is a stored format) and the one table that registration reads.
#pragma once

#include "effect/HostRecords.h"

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

constexpr int kControlCount = 37;
constexpr int kParamCount = kControlCount + 1;  // the input layer and the controls

// Popup values, counted from 1 as the host stores them.
enum LineType : int { kLines = 1, kDotted = 2, kNoLines = 3 };
enum NodeShape : int {
    kFilledCircle = 1,
    kCircleOutline = 2,
    kFilledBox = 3,
    kOutlinedBox = 4,
    kTextOnly = 5,
    kNoShape = 6,
};
enum LabelContent : int {
    kCoordinates = 1,
    kRandomHex = 2,
    kCustom = 3,
    kSequential = 4,
    kTimecode = 5,
    kBinary = 6,
    kHexMemory = 7,
    kJapaneseTrack = 8,
    kJapaneseTarget = 9,
    kKatakana = 10,
    kChineseLock = 11,
};

// One row per control. Sliders use min, max and def; colours defColor;
// checkboxes def and text (the label); popups def, choiceCount and text
// (the choices separated by '|'); groups only name.
struct ControlRow {
    int index;
    const char* name;
    PF_ParamType type;
    double min;
    double max;
    double def;
    PF_Pixel defColor;
    int choiceCount;
    const char* text;
    PF_ParamFlags flags;
};

// Rows in index order: CONTROLS[k] describes control k + 1.
extern const ControlRow CONTROLS[kControlCount];

}  // namespace halvory

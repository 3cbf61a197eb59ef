// The effect's controls as the halvory command knows them, and the plain
// text forms users give their values in (--set, presets, `halvory params`).
//
// The model is built from the records the effect registers at parameter
// set-up: names, types, ranges, defaults and choices all come from there.
// What a record cannot carry (a help line, whether the render reads the
// control) comes from the effect's control table, for a registration that
// matches its row. Nothing here touches FFmpeg or the module loader, so these
// functions can be driven directly by tests and fuzzers.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/HostRecords.h"

namespace halvory::hosting {

struct Control {
    // The registered record, copied. Its text pointers are cleared: the texts
    // they pointed at are kept below, owned by the model.
    PF_ParamDef def;
    std::string name;                  // as registered; empty for a group end
    std::string group;                 // the enclosing group's name; empty outside any group
    std::string label;                 // a checkbox's label
    std::vector<std::string> choices;  // a popup's choices, in order
    std::string help;                  // one line from the control table; empty for other modules
    std::string unit;                  // a slider's unit from the control table ("px", "%"), or empty
    bool changesPicture = true;        // false for a control the render never reads
};

// controls[k] is the parameter at index k + 1; index 0 is the input layer.
struct ControlModel {
    std::vector<Control> controls;
};

// One record per parameter index, as the render receives them: [0] is the
// input layer, [k] holds the current value of controls[k - 1].
using ControlValues = std::vector<PF_ParamDef>;

// A name and a value in text, from --set or a preset.
using Setting = std::pair<std::string, std::string>;

// Appends a registered record to the model, copying the texts it points at
// (the effect may reuse its record and buffers for the next registration).
void AddRegisteredControl(ControlModel& model, const PF_ParamDef& def);

// Whether the control holds a value a user can set (not a group or layer).
bool TakesValue(const Control& control);

// The registered defaults, ready to render.
ControlValues DefaultValues(const ControlModel& model);

// The control with exactly this name, or null.
const Control* FindControl(const ControlModel& model, std::string_view name);

// Up to three names of settable controls that look like `name`, nearest first.
std::vector<std::string> NearestNames(const ControlModel& model, std::string_view name);

// Parses a value in the control's text form into a copy of its record.
// Throws a usage HostError saying the accepted form and range.
PF_ParamDef ParseControlValue(const Control& control, std::string_view text);

// Sets one control by name. Unknown names and bad values throw a usage
// HostError (the message names the nearest controls, or the range).
void ApplySetting(const ControlModel& model, ControlValues& values, const Setting& setting);

// A fingerprint of the values of the controls that change the picture: two
// renders with the same one draw the same (the others may differ).
std::string PictureControlsFingerprint(const ControlModel& model, const ControlValues& values);

// One line naming the controls whose chosen value differs from their default
// although they do not change the picture, or "" when there are none.
std::string UnreadControlsWarning(const ControlModel& model, const ControlValues& values);

// Splits "NAME=VALUE" at the first '='.
Setting SplitAssignment(std::string_view assignment);

// The name/value pairs of a JSON object, in the object's order. Values may be
// numbers, strings, true/false (checkboxes) or [R, G, B] (colours).
std::vector<Setting> ParsePreset(std::string_view json);

// ParsePreset on a file's contents; an unreadable file is a failure.
std::vector<Setting> ReadPresetFile(const std::string& path);

// A value in the text form that ParseControlValue reads back.
std::string FormatValue(const Control& control, const PF_ParamDef& value);

// Human-readable name of a parameter type ("float slider", "popup", ...).
std::string TypeName(PF_ParamType type);

// The controls as the effect panel groups them, one row per parameter, each
// followed by its help line; controls that do not change the picture say so.
void PrintControls(const ControlModel& model, std::ostream& out);

// The defaults as a preset JSON object, ready to edit and pass to --preset.
std::string DefaultsAsPreset(const ControlModel& model);

// Current values as a preset JSON object, in the effect's order.
std::string ValuesAsPreset(const ControlModel& model, const ControlValues& values);

}  // namespace halvory::hosting

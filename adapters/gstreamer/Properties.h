// The element's properties, one for each control that changes the picture,
// made from the control table: a float slider is a double and an integer
// slider an int with the control's range and default, a checkbox a boolean,
// a colour one ARGB word (0xFFFF6464), a popup an enum type of its own whose
// values are the choices (numbered from 1, as projects store them). Each
// property's nick is the control's name and its blurb the control's help.
//
// A property's name is the control's name in lower case, each run of other
// characters a '-' ("Max Objects" is max-objects, "Tracking Speed %" is
// tracking-speed), and its id is the control's index.
#pragma once

#include <string>
#include <string_view>

#include <glib-object.h>

#include "core/HostRecords.h"
#include "effect/ControlTable.h"

namespace halvory::gstreamer {

// Whether the element has a property for the control.
bool HasProperty(const ControlRow& row);

std::string PropertyName(std::string_view controlName);

// A colour as one ARGB word and back.
guint ArgbWord(PF_Pixel pixel);
PF_Pixel PixelOfArgb(guint word);

// The property of a control, controllable, to install on the element's class.
GParamSpec* MakeParamSpec(const ControlRow& row);

// The control's value from a property value, and back. The value's type is
// the property's, so GObject has already checked its range.
void SetFromValue(const ControlRow& row, const GValue* value, PF_ParamDef& current);
void GetAsValue(const ControlRow& row, const PF_ParamDef& current, GValue* value);

}  // namespace halvory::gstreamer

// Halvory's filter in Shotcut, made from the control table: Shotcut lists a
// frei0r effect only when a folder of its own under qml/filters describes it
// (meta.qml: the name, the MLT service, the keyframable parameters) and
// lays out its panel (ui.qml). Every control that changes the picture is
// there in its own units and group: sliders (keyframable), lists of the
// popups' choices, checkboxes and colour pickers, with the help line as the
// tooltip.
//
// The panel stores what MLT's frei0r filter hands the module, each
// parameter under its frei0r name: a slider's value laid onto [0, 1] as the
// module reads it (adapters/frei0r/Parameters.h), a choice as (n - 1) /
// (choices - 1), a checkbox as 1 or 0, a colour as Shotcut's colour text.
#pragma once

#include <string>

namespace halvory::shotcut {

// The folder's name under qml/filters, and the filter's id in saved projects
// (its "shotcut:filter" property).
constexpr const char* kFilterId = "halvory";

std::string MetaQml();
std::string UiQml();

}  // namespace halvory::shotcut

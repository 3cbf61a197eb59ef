// The panel's texts and which controls it shows, apart from libobs so that
// the build can write the locale file from the control table.
#pragma once

#include <string>

#include "effect/ControlTable.h"

namespace halvory::obs {

// Whether the panel shows the control.
bool InPanel(const ControlRow& row);

// The locale keys of a control's texts.
std::string NameKey(const ControlRow& row);
std::string HelpKey(const ControlRow& row);
std::string ChoiceKey(const ControlRow& row, int choice);
constexpr const char* kRestartTrackingKey = "RestartTracking";
constexpr const char* kSummaryKey = "Summary";

// The en-US locale file: every text above, in the module's locale format.
std::string EnglishLocale();

}  // namespace halvory::obs

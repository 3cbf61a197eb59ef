/*
 * Names the locale keys of the panel's texts and writes the English locale from the control table.
 * EnglishLocale uses the same InPanel filter and key functions as the panel, so the keys looked up
 * for a control have an English entry. Keys hang on the control's index, so renumbering a control
 * detaches its existing translations.
 */
#include "adapters/obs/PanelTexts.h"

#include <stdexcept>

namespace halvory::obs {

bool InPanel(const ControlRow& row) {
    return row.type == PF_Param_GROUP_START || (row.TakesValue() && row.ChangesPicture());
}

std::string NameKey(const ControlRow& row) { return "Control" + std::to_string(row.index); }
std::string HelpKey(const ControlRow& row) { return NameKey(row) + ".Help"; }
std::string ChoiceKey(const ControlRow& row, int choice) {
    return NameKey(row) + ".Choice" + std::to_string(choice);
}

std::string EnglishLocale() {
    auto line = [](const std::string& key, const char* text) {
        const std::string value(text);
        // The value goes between plain quotes without escaping, so either character would end it
        // early.
        if (value.find('"') != std::string::npos || value.find('\n') != std::string::npos) {
            throw std::runtime_error("the text of " + key + " cannot be written in a locale file");
        }
        return key + "=\"" + value + "\"\n";
    };
    std::string out = line(kEffectName, kEffectName) + line(kSummaryKey, kEffectSummary) +
                      line(kRestartTrackingKey, "Restart tracking");
    for (const ControlRow& row : kRegisteredControls) {
        if (!InPanel(row)) continue;
        out += line(NameKey(row), row.name);
        if (row.TakesValue()) out += line(HelpKey(row), row.help);
        for (const PopupChoice& choice : row.popup.choices) out += line(ChoiceKey(row, choice.value), choice.text);
    }
    return out;
}

}  // namespace halvory::obs

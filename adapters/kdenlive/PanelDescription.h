// Halvory's panel in Kdenlive: the frei0r module's parameters described in
// Kdenlive's effect-description format, so its effect panel shows sliders in
// the controls' own units, popups with their choices, checkboxes and colour
// pickers instead of raw [0, 1] numbers.
//
// Kdenlive stores what MLT's frei0r filter reads (the module's [0, 1] value)
// and shows `stored * factor`; factors and list values are the inverse of the
// module's own mapping (adapters/frei0r/Parameters.h), so 30 "Max Objects"
// in the panel gives the module 30.
#pragma once

#include <string>
#include <vector>

namespace halvory::kdenlive {

enum class Widget { kSlider, kList, kCheckbox, kColor };

// One control as Kdenlive's panel shows it.
struct PanelControl {
    Widget widget = Widget::kSlider;
    std::string property;  // the MLT property: the frei0r parameter's name
    std::string label;
    std::string help;      // a line under the control; empty for none
    // Sliders (keyframable): shown = stored * factor, from min to max, with
    // `decimals` digits after the point.
    double factor = 1;
    double min = 0;
    double max = 1;
    int decimals = 0;
    std::string stored;  // the default, as the project stores it
    // Lists: the stored value of each choice and its text.
    std::vector<std::string> choiceValues;
    std::vector<std::string> choiceTexts;
};

// The module's parameters in its order, built from the effect's
// registrations and the module's mapping of each control onto [0, 1].
// Throws std::runtime_error when the two disagree or a choice's text cannot
// be written in Kdenlive's format.
std::vector<PanelControl> DescribePanel();

// The description file (frei0r_halvory.xml) Kdenlive reads from its
// effects folders.
std::string EffectDescriptionXml(const std::vector<PanelControl>& controls);

// A double in the fewest digits that read back as the same double.
std::string ShortestText(double v);

}  // namespace halvory::kdenlive

// Builds Kdenlive's description of the frei0r module from what the effect
// registers and how the module maps each control onto [0, 1].
#include "adapters/kdenlive/PanelDescription.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "adapters/frei0r/Parameters.h"
#include "core/HostRecords.h"
#include "effect/ControlTable.h"
#include "hosting/RecordingHost.h"

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

namespace halvory::kdenlive {
namespace {

// Kdenlive shows the effect by this MLT service: the frei0r module's file name.
constexpr const char* kService = "frei0r.halvory";

// The records the effect registers, in its order (control k at k - 1).
std::vector<PF_ParamDef> Registrations() {
    hosting::Registration registration = hosting::RecordSetUp(EffectMain);
    if (registration.result != PF_Err_NONE) throw std::runtime_error("the effect refused to register its controls");
    return std::move(registration.records);
}

[[noreturn]] void Disagree(const ControlRow& row, const std::string& what) {
    throw std::runtime_error("control \"" + std::string(row.name) + "\": " + what);
}

// The frei0r value the module reports for this control value.
double Frei0rValue(const ControlRow& row, const PF_ParamDef& value) {
    double v = 0;
    frei0r::GetAsFrei0r(row, value, &v);
    return v;
}

// A list's value as Kdenlive writes numbers (six significant digits): it
// finds the choice a project holds by comparing that text.
std::string ListValue(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// Checks that the stored text reaches `want` through the module's mapping.
void ExpectReadsBack(const ControlRow& row, const PF_ParamDef& registered, const std::string& stored,
                     const PF_ParamDef& want) {
    PF_ParamDef got = registered;
    const double v = std::strtod(stored.c_str(), nullptr);
    frei0r::SetFromFrei0r(row, &v, got);
    if (std::memcmp(&got.u, &want.u, sizeof got.u) != 0) {
        Disagree(row, "the stored value " + stored + " reads back differently");
    }
}

// The registered range, checked against the range the module lays onto [0, 1].
void ExpectSameRange(const ControlRow& row, const PF_ParamDef& def) {
    const bool same = def.param_type == PF_Param_FLOAT_SLIDER
                          ? def.u.fs_d.valid_min == static_cast<float>(row.min) &&
                                def.u.fs_d.valid_max == static_cast<float>(row.max)
                          : def.u.sd.valid_min == static_cast<int32_t>(row.min) &&
                                def.u.sd.valid_max == static_cast<int32_t>(row.max);
    if (!same) Disagree(row, "the registered range differs from the module's");
}

// A range from 0: a keyframable slider whose factor is the module's scale.
PanelControl Slider(const ControlRow& row, const PF_ParamDef& def) {
    PanelControl c;
    c.widget = Widget::kSlider;
    c.min = row.min;
    c.max = row.max;
    c.factor = row.max - row.min;
    c.decimals = def.param_type == PF_Param_FLOAT_SLIDER ? def.u.fs_d.precision : 0;
    c.stored = ShortestText(Frei0rValue(row, def));
    return c;
}

// A range from elsewhere: the module stores (value - min) / (max - min), but
// Kdenlive 22.12 shows stored * factor and ignores the description's offset,
// so no slider can show such a value in its own units. A list of the whole
// values from min to max can, exactly; "Text Size" draws at whole sizes
// anyway, and "Target Size" loses only its fractions.
PanelControl WholeValues(const ControlRow& row, const PF_ParamDef& def) {
    PanelControl c;
    c.widget = Widget::kList;
    PF_ParamDef value = def;
    for (int32_t n = static_cast<int32_t>(row.min); n <= static_cast<int32_t>(row.max); ++n) {
        if (def.param_type == PF_Param_FLOAT_SLIDER) {
            value.u.fs_d.value = n;
        } else {
            value.u.sd.value = n;
        }
        const std::string stored = ListValue(Frei0rValue(row, value));
        ExpectReadsBack(row, def, stored, value);
        c.choiceValues.push_back(stored);
        c.choiceTexts.push_back(std::to_string(n));
    }
    const double registered = def.param_type == PF_Param_FLOAT_SLIDER ? def.u.fs_d.value : def.u.sd.value;
    if (registered != static_cast<int32_t>(registered)) Disagree(row, "the default is not a whole number");
    c.stored = c.choiceValues.at(static_cast<size_t>(registered - row.min));
    return c;
}

PanelControl List(const ControlRow& row, const PF_ParamDef& def) {
    PanelControl c;
    c.widget = Widget::kList;
    for (const PopupChoice& choice : row.popup.choices) {
        // Kdenlive separates the texts by commas and the values by semicolons.
        if (std::strpbrk(choice.text, ",;")) Disagree(row, std::string("the choice \"") + choice.text + "\" has a comma");
        PF_ParamDef value = def;
        value.u.pd.value = choice.value;
        const std::string stored = ListValue(Frei0rValue(row, value));
        ExpectReadsBack(row, def, stored, value);
        c.choiceValues.push_back(stored);
        c.choiceTexts.push_back(choice.text);
    }
    c.stored = c.choiceValues.at(static_cast<size_t>(def.u.pd.dephault - 1));
    return c;
}

PanelControl Checkbox(const ControlRow& row, const PF_ParamDef& def) {
    PanelControl c;
    c.widget = Widget::kCheckbox;
    c.stored = Frei0rValue(row, def) >= 0.5 ? "1" : "0";
    return c;
}

PanelControl Color(const PF_ParamDef& def) {
    PanelControl c;
    c.widget = Widget::kColor;
    // MLT hands frei0r each byte / 255, which the module rounds back to the byte.
    const PF_Pixel p = def.u.cd.dephault;
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x%02x%02xff", p.red, p.green, p.blue);
    c.stored = text;
    return c;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string Joined(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : std::string(1, separator)) + item;
    return out;
}

std::string Attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + Escaped(value) + "\"";
}

}  // namespace

std::string ShortestText(double v) {
    char text[40];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, v);
    return std::string(text, written.ptr);
}


std::vector<PanelControl> DescribePanel() {
    const std::vector<PF_ParamDef> registered = Registrations();
    std::vector<PanelControl> panel;
    for (int i = 0; i < frei0r::ExposedCount(); ++i) {
        const ControlRow& row = frei0r::ExposedControl(i);
        const size_t at = static_cast<size_t>(row.index) - 1;
        if (at >= registered.size() || registered[at].id != row.index || registered[at].param_type != row.type) {
            Disagree(row, "the module's parameter is not what the effect registers");
        }
        const PF_ParamDef& def = registered[at];
        PanelControl control;
        switch (def.param_type) {
            case PF_Param_FLOAT_SLIDER:
            case PF_Param_SLIDER:
                ExpectSameRange(row, def);
                control = row.min == 0 ? Slider(row, def) : WholeValues(row, def);
                break;
            case PF_Param_POPUP:
                control = List(row, def);
                break;
            case PF_Param_CHECKBOX:
                control = Checkbox(row, def);
                break;
            case PF_Param_COLOR:
                control = Color(def);
                break;
            default:
                Disagree(row, "the module exposes a control Kdenlive cannot show");
        }
        control.property = row.name;
        control.label = def.name;
        control.help = row.help;
        panel.push_back(control);
    }
    return panel;
}

std::string EffectDescriptionXml(const std::vector<PanelControl>& controls) {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
    xml += "<!-- Generated from the effect's registrations; the build writes it anew. -->\n";
    xml += std::string("<effect LC_NUMERIC=\"C\"") + Attribute("tag", kService) + Attribute("id", kService) +
           " type=\"video\">\n";
    xml += "    <name>" + Escaped(kEffectName) + "</name>\n";
    xml += "    <description>" + Escaped(kEffectSummary) + "</description>\n";
    xml += "    <author>" + Escaped(kEffectName) + "</author>\n";
    for (const PanelControl& c : controls) {
        xml += "    <parameter";
        switch (c.widget) {
            case Widget::kSlider:
                xml += Attribute("type", "animated") + Attribute("name", c.property) + Attribute("default", c.stored) +
                       Attribute("min", ShortestText(c.min)) + Attribute("max", ShortestText(c.max)) +
                       Attribute("factor", ShortestText(c.factor)) + Attribute("decimals", std::to_string(c.decimals));
                break;
            case Widget::kList:
                xml += Attribute("type", "list") + Attribute("name", c.property) + Attribute("default", c.stored) +
                       Attribute("paramlist", Joined(c.choiceValues, ';'));
                break;
            case Widget::kCheckbox:
                xml += Attribute("type", "bool") + Attribute("name", c.property) + Attribute("default", c.stored);
                break;
            case Widget::kColor:
                xml += Attribute("type", "color") + Attribute("name", c.property) + Attribute("default", c.stored);
                break;
        }
        xml += ">\n";
        if (c.widget == Widget::kList) {
            xml += "        <paramlistdisplay>" + Escaped(Joined(c.choiceTexts, ',')) + "</paramlistdisplay>\n";
        }
        xml += "        <name>" + Escaped(c.label) + "</name>\n";
        if (!c.help.empty()) xml += "        <comment>" + Escaped(c.help) + "</comment>\n";
        xml += "    </parameter>\n";
    }
    xml += "</effect>\n";
    return xml;
}

}  // namespace halvory::kdenlive

/*
 * Turns the effect's control table into an OBS properties panel, its default settings and the
 * parameter records the effect reads. SetDefaults, MakeProperties and ReadSettings walk the same
 * table through InPanel and use row.name as the setting key, so a widget, its default and its
 * stored value meet under one key. ReadSettings overwrites only the values of shown controls;
 * records from RegisteredParams supply the registered defaults for the rest.
 */
#include "adapters/obs/Panel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosting/RecordingHost.h"

// C linkage leaves parameter types out of the symbol, so the linker will not notice if this
// declaration drifts from the definition.
extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

namespace halvory::obs {
namespace {

// The module's text for `key`, or the table's when the locale lacks it.
const char* Text(const std::string& key, const char* fallback) {
    const char* text = nullptr;
    if (obs_module_get_string(key.c_str(), &text) && text != nullptr) return text;
    return fallback;
}

// A float slider's step: the precision the effect registers (one decimal).
constexpr double kFloatStep = 0.1;

// Returns null for a type without a widget, and MakeProperties attaches the tooltip only to a
// non-null result. The setting key is the untranslated row.name, so changing the locale keeps
// stored settings valid.
obs_property_t* AddControl(obs_properties_t* props, const ControlRow& row) {
    const char* label = Text(NameKey(row), row.name);
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
            return obs_properties_add_float_slider(props, row.name, label, row.min, row.max, kFloatStep);
        case PF_Param_SLIDER:
            return obs_properties_add_int_slider(props, row.name, label, static_cast<int>(row.min),
                                                 static_cast<int>(row.max), 1);
        case PF_Param_COLOR:
            return obs_properties_add_color(props, row.name, label);
        case PF_Param_CHECKBOX:
            return obs_properties_add_bool(props, row.name, label);
        case PF_Param_POPUP: {
            obs_property_t* list =
                obs_properties_add_list(props, row.name, label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
            for (const PopupChoice& choice : row.popup.choices) {
                obs_property_list_add_int(list, Text(ChoiceKey(row, choice.value), choice.text), choice.value);
            }
            return list;
        }
        default:
            return nullptr;
    }
}

// The bounds are cast to T first, so integers are compared as integers and a fractional bound is
// cut toward zero.
template <typename T>
T Within(T value, double min, double max) {
    return std::clamp(value, static_cast<T>(min), static_cast<T>(max));
}

}  // namespace

void SetDefaults(obs_data_t* settings) {
    for (const ControlRow& row : kRegisteredControls) {
        // InPanel also admits group starts, which have no setting to give a default, hence the
        // second test.
        if (!InPanel(row) || !row.TakesValue()) continue;
        switch (row.type) {
            case PF_Param_FLOAT_SLIDER: obs_data_set_default_double(settings, row.name, row.def); break;
            case PF_Param_CHECKBOX: obs_data_set_default_bool(settings, row.name, row.def != 0); break;
            case PF_Param_COLOR: obs_data_set_default_int(settings, row.name, ObsColour(row.defColor)); break;
            default: obs_data_set_default_int(settings, row.name, static_cast<long long>(row.def)); break;
        }
    }
}

obs_properties_t* MakeProperties(obs_property_clicked_t restart, void* data) {
    obs_properties_t* panel = obs_properties_create();
    obs_properties_t* into = panel;  // the group being filled
    for (const ControlRow& row : kRegisteredControls) {
        // Checked before InPanel: if that filter dropped the group end, `into` would stay on the
        // closed group and swallow the controls after it.
        if (row.type == PF_Param_GROUP_END) {
            into = panel;
            continue;
        }
        if (!InPanel(row)) continue;
        if (row.type == PF_Param_GROUP_START) {
            into = obs_properties_create();
            // The index keeps the key unique: row 7 gives "group.7". The panel takes ownership of
            // the group, which is still empty here and is filled through `into`.
            obs_properties_add_group(panel, ("group." + std::to_string(row.index)).c_str(),
                                     Text(NameKey(row), row.name), OBS_GROUP_NORMAL, into);
            continue;
        }
        if (obs_property_t* control = AddControl(into, row)) {
            obs_property_set_long_description(control, Text(HelpKey(row), row.help));
        }
    }
    obs_properties_add_button2(panel, "restart_tracking", Text(kRestartTrackingKey, "Restart tracking"), restart,
                               data);
    return panel;
}

ParamRecords RegisteredParams() {
    const hosting::Registration registration = hosting::RecordSetUp(&EffectMain);
    if (registration.result != PF_Err_NONE || registration.records.size() != kControlCount) {
        throw std::runtime_error("the effect refused to register its controls");
    }
    const std::vector<PF_ParamDef> values = hosting::ValuesFromRecords(registration.records);
    ParamRecords records{};
    // The copy has no bound of its own, so the values must number at most kParamCount; the count
    // check above fixes how many records they are made from.
    std::copy(values.begin(), values.end(), records.begin());
    return records;
}

void ReadSettings(obs_data_t* settings, ParamRecords& params) {
    for (const ControlRow& row : kRegisteredControls) {
        if (!InPanel(row) || !row.TakesValue()) continue;
        PF_ParamDefUnion& u = params[static_cast<size_t>(row.index)].u;
        switch (row.type) {
            case PF_Param_FLOAT_SLIDER: {
                const double v = obs_data_get_double(settings, row.name);
                // NaN takes the default because std::clamp would let it through; an infinity ends
                // up at the nearer bound.
                u.fs_d.value = std::isnan(v) ? row.def : Within(v, row.min, row.max);
                break;
            }
            case PF_Param_SLIDER:
                // Clamped as a 64-bit value before narrowing; the other way round, a stored
                // 4294967297 would turn into 1.
                u.sd.value = static_cast<int32_t>(Within(obs_data_get_int(settings, row.name), row.min, row.max));
                break;
            case PF_Param_POPUP:
                u.pd.value = static_cast<int32_t>(Within(obs_data_get_int(settings, row.name), row.min, row.max));
                break;
            case PF_Param_CHECKBOX:
                u.bd.value = obs_data_get_bool(settings, row.name) ? 1 : 0;
                break;
            case PF_Param_COLOR:
                u.cd.value = PixelOf(obs_data_get_int(settings, row.name));
                break;
            default:
                break;
        }
    }
}

// Red sits in the low byte and alpha is forced to opaque: red 255, green 128, blue 0 gives
// 0xFF0080FF.
long long ObsColour(PF_Pixel pixel) {
    return static_cast<long long>(0xFF000000u | static_cast<uint32_t>(pixel.blue) << 16 |
                                  static_cast<uint32_t>(pixel.green) << 8 | pixel.red);
}

// Each narrowing cast keeps one byte, so 0xFF0080FF yields red 255, green 128, blue 0. The stored
// alpha is dropped in favour of 255.
PF_Pixel PixelOf(long long obsColour) {
    const auto word = static_cast<uint32_t>(obsColour);
    return PF_Pixel{255, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16)};
}

}  // namespace halvory::obs

/*
 * Turns rows of the control table into GObject properties and carries values between a GValue and
 * the effect's parameter record. MakeParamSpec builds the property from a row, and SetFromValue
 * and GetAsValue then move its value in and out. All three switch on the row's type, so the GValue
 * type chosen in one must match the other two. The only state kept between calls is GObject's own:
 * interned strings and registered enum types.
 */
#include "adapters/gstreamer/Properties.h"

#include <gst/gst.h>

#include <cctype>
#include <cstdio>
#include <vector>

namespace halvory::gstreamer {
namespace {

// G_PARAM_STATIC_STRINGS makes GObject keep the string pointers it is given, so each name, nick
// and blurb must outlive the property.
constexpr GParamFlags kFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_CONTROLLABLE);

// "Node Shape" becomes the type HalvoryNodeShape.
std::string EnumTypeName(const ControlRow& row) {
    std::string name = "Halvory";
    for (const char* c = row.name; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

// The popup's enum type, registered once: its values live as long as the
// type, so they are kept for the life of the process.
GType EnumType(const ControlRow& row) {
    const std::string typeName = EnumTypeName(row);
    // GObject refuses a second registration under the same name, so later calls for a popup get
    // the existing type.
    if (const GType known = g_type_from_name(typeName.c_str())) return known;
    auto* values = new std::vector<GEnumValue>;
    for (const PopupChoice& choice : row.popup.choices) {
        const std::string nick = PropertyName(choice.text);
        // The entry holds only pointers: `nick` dies with this pass and is interned, while the
        // choice's text is used in place and must last.
        values->push_back(GEnumValue{choice.value, choice.text, g_intern_string(nick.c_str())});
    }
    // GObject finds the end of the values by this null entry.
    values->push_back(GEnumValue{0, nullptr, nullptr});
    return g_enum_register_static(g_intern_string(typeName.c_str()), values->data());
}

}  // namespace

// MakeParamSpec does not test this itself; the caller has to.
bool HasProperty(const ControlRow& row) { return row.TakesValue() && row.ChangesPicture(); }

std::string PropertyName(std::string_view controlName) {
    std::string name;
    bool gap = false;
    for (const char c : controlName) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            // The '-' waits for the next letter or digit, so leading and trailing runs leave none:
            // the " %" ending "Tracking Speed %" only sets `gap`.
            if (gap && !name.empty()) name += '-';
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

guint ArgbWord(PF_Pixel pixel) {
    // Alpha is widened first because 255 << 24 does not fit a signed int. Alpha 255, red 255,
    // green 100, blue 100 gives 0xFFFF6464.
    return static_cast<guint>(pixel.alpha) << 24 | static_cast<guint>(pixel.red) << 16 |
           static_cast<guint>(pixel.green) << 8 | pixel.blue;
}

PF_Pixel PixelOfArgb(guint word) {
    return PF_Pixel{static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                    static_cast<uint8_t>(word)};
}

GParamSpec* MakeParamSpec(const ControlRow& row) {
    const char* name = g_intern_string(PropertyName(row.name).c_str());
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
            return g_param_spec_double(name, row.name, row.help, row.min, row.max, row.def, kFlags);
        case PF_Param_SLIDER:
            return g_param_spec_int(name, row.name, row.help, static_cast<gint>(row.min), static_cast<gint>(row.max),
                                    static_cast<gint>(row.def), kFlags);
        case PF_Param_CHECKBOX:
            return g_param_spec_boolean(name, row.name, row.help, row.def != 0, kFlags);
        case PF_Param_COLOR: {
            // The blurb says how the word is read, and the default in that form.
            char word[16];
            std::snprintf(word, sizeof word, "0x%08X", ArgbWord(row.defColor));
            const std::string blurb = std::string(row.help) + " (ARGB, as 0xAARRGGBB; default " + word + ")";
            // The blurb is built here, so it is interned to outlive this call.
            return g_param_spec_uint(name, row.name, g_intern_string(blurb.c_str()), 0, G_MAXUINT32,
                                     ArgbWord(row.defColor), kFlags);
        }
        case PF_Param_POPUP:
            // The default must be the number of one of the choices, or GObject rejects the
            // property.
            return g_param_spec_enum(name, row.name, row.help, EnumType(row), static_cast<gint>(row.def), kFlags);
        default:
            // Other control types yield null, which must not be installed.
            return nullptr;
    }
}

void SetFromValue(const ControlRow& row, const GValue* value, PF_ParamDef& current) {
    // Only the union member for the row's type is written; the rest of the record stays as it was.
    PF_ParamDefUnion& u = current.u;
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER: u.fs_d.value = g_value_get_double(value); break;
        case PF_Param_SLIDER: u.sd.value = g_value_get_int(value); break;
        case PF_Param_CHECKBOX: u.bd.value = g_value_get_boolean(value) ? 1 : 0; break;
        case PF_Param_COLOR: u.cd.value = PixelOfArgb(g_value_get_uint(value)); break;
        case PF_Param_POPUP: u.pd.value = g_value_get_enum(value); break;
        default: break;
    }
}

void GetAsValue(const ControlRow& row, const PF_ParamDef& current, GValue* value) {
    // `value` must already be initialised to the property's type, since the setters do not
    // convert.
    const PF_ParamDefUnion& u = current.u;
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER: g_value_set_double(value, u.fs_d.value); break;
        case PF_Param_SLIDER: g_value_set_int(value, u.sd.value); break;
        case PF_Param_CHECKBOX: g_value_set_boolean(value, u.bd.value != 0); break;
        case PF_Param_COLOR: g_value_set_uint(value, ArgbWord(u.cd.value)); break;
        case PF_Param_POPUP: g_value_set_enum(value, u.pd.value); break;
        default: break;
    }
}

}  // namespace halvory::gstreamer

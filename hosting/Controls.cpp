// The control model built from the effect's registrations, and the text
// forms of control values: parsing, formatting, presets and the listing.
#include "hosting/Controls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <ostream>

#include <nlohmann/json.hpp>

#include "effect/ControlTable.h"
#include "hosting/InputFiles.h"
#include "core/HostError.h"
#include "core/Text.h"

namespace halvory::hosting {
namespace {

// A preset names each of the effect's few dozen controls once: a megabyte
// holds any written by hand or by `halvory params --json` many times over.
constexpr uint64_t kPresetMaxBytes = 1 << 20;

// Returns a view into the caller's characters, so the result must not outlive them. Text made only
// of these four characters comes back empty.
std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A control's number: a finite decimal, spaces around it and a leading '+'
// allowed, as people type them.
bool ParseControlNumber(std::string_view text, double& number) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Catches blank text and a lone "+", which the line above has just emptied, and lets the code
    // below look at the first character.
    if (text.empty()) return false;
#if defined(__EMSCRIPTEN__)
    // The browser build's C++ library has no floating-point from_chars: the
    // C library's strtod reads the same decimal forms once hex, a second
    // sign and spaces are turned away.
    if (text.front() == '+' || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return false;
    if (text.size() > 1 && text[0] == '-' && (text[1] == '+' || text[1] == '-')) return false;
    // strtod needs a terminating NUL, and a view may stop in the middle of a longer text, as a
    // colour channel in "10,20,30" does.
    const std::string copy(text);
    char* parsedEnd = nullptr;
    number = std::strtod(copy.c_str(), &parsedEnd);
    // The whole copy must be used up: "1.2.3" fails because strtod stops after "1.2". A number too
    // large for a double comes back infinite and is refused too.
    return parsedEnd == copy.c_str() + copy.size() && std::isfinite(number);
#else
    return ParseNumber(text, number);
#endif
}

// Judges the value and not the spelling, so "3.0" passes as 3 while "2.5" fails. The number may
// have been written even when the result is false, so callers must test the result first.
bool ParseWholeNumber(std::string_view text, double& number) {
    return ParseControlNumber(text, number) && number == std::trunc(number);
}

// Shortest text that reads back to the same value.
template <typename Number>
std::string FormatNumber(Number number) {
    // Number stays the type of the field passed in: the float nearest to 0.1 gives "0.1", but
    // widened to double beforehand it would give "0.10000000149011612".
    char buffer[64];
#if defined(__EMSCRIPTEN__)
    // No floating-point to_chars in the browser build: the fewest significant
    // digits that read back to the same value.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(number));
        // For 0.25, one digit gives a text that does not read back as 0.25, and two digits give
        // "0.25", which ends the loop. Seventeen digits are enough for any finite double, so the
        // last pass leaves a faithful text.
        if (static_cast<Number>(std::strtod(buffer, nullptr)) == number) break;
    }
    return buffer;
#else
    // The shortest form of a double fits easily in the buffer, so the error code is not consulted.
    // to_chars writes no NUL, which is why the string is built from the end pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
#endif
}

// Writes the same R,G,B form that ParseColor reads. Alpha is left out.
std::string FormatColor(const PF_Pixel& color) {
    return std::to_string(color.red) + "," + std::to_string(color.green) + "," + std::to_string(color.blue);
}

// Empty pieces are kept, because a choice's position is its popup value: "A||C" gives three
// choices and C stays number 3. Null gives no choices, but an empty string gives one empty choice.
std::vector<std::string> SplitChoices(const char* text) {
    std::vector<std::string> choices;
    if (text == nullptr) return choices;
    std::string_view rest(text);
    while (true) {
        const size_t bar = rest.find('|');
        // When no bar is left, bar is npos and substr takes all the remaining text as the last
        // choice.
        choices.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return choices;
}

std::string JoinChoices(const std::vector<std::string>& choices, const char* separator) {
    std::string joined;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) joined += separator;
        joined += choices[i];
    }
    return joined;
}

// Levenshtein distance held in a single row: after pass i, row[j] is the cost of turning the first
// i characters of a into the first j of b. For "ab" and "b" the row goes from 0,1 to 1,1 to 2,1,
// so the answer is 1.
size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] must be saved before it is overwritten, since the next column needs
            // it as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Takes the smaller of the declared count and the names actually split out, so that every choice
// from 1 to this count has an entry in choices. Five declared with three names gives 3.
int PopupCount(const Control& control) {
    return std::min<int>(control.def.u.pd.num_choices, static_cast<int>(control.choices.size()));
}

// Reads the same valid_min and valid_max that ParseControlValue checks against, so the range shown
// in listings and messages is the range enforced. Types without a value give an empty text.
std::string RangeText(const Control& control) {
    const PF_ParamDef& def = control.def;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            return FormatNumber(def.u.fs_d.valid_min) + " to " + FormatNumber(def.u.fs_d.valid_max);
        case PF_Param_SLIDER:
            return std::to_string(def.u.sd.valid_min) + " to " + std::to_string(def.u.sd.valid_max);
        case PF_Param_COLOR:
            return "R,G,B 0-255";
        case PF_Param_CHECKBOX:
            return "on/off";
        case PF_Param_POPUP:
            return "1 to " + std::to_string(PopupCount(control));
        default:
            return "";
    }
}

// ParseControlValue relies on this never returning: its last case has no return of its own. A type
// that takes no value is reported at once, since there is no expected form to describe.
[[noreturn]] void ThrowBadValue(const Control& control, std::string_view text) {
    const PF_ParamDef& def = control.def;
    std::string expected;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            expected = "a number from " + RangeText(control);
            break;
        case PF_Param_SLIDER:
            expected = "a whole number from " + RangeText(control);
            break;
        case PF_Param_COLOR:
            expected = "R,G,B (each 0 to 255) or #RRGGBB";
            break;
        case PF_Param_CHECKBOX:
            expected = "on, off, 1 or 0";
            break;
        case PF_Param_POPUP:
            expected = "one of " + JoinChoices(control.choices, ", ") + " (or 1 to " +
                       std::to_string(PopupCount(control)) + ")";
            break;
        default:
            ThrowUsage(Quoted(control.name) + " is a " + TypeName(def.param_type) + " and takes no value");
    }
    ThrowUsage(Quoted(control.name) + " takes " + expected + ", not " + Quoted(text));
}

// The colour is written only after all three channels have been read, so a failure leaves it
// untouched. Alpha is never written and keeps whatever the caller had there.
bool ParseColor(std::string_view text, PF_Pixel& color) {
    text = Trim(text);
    int channels[3];
    if (!text.empty() && text.front() == '#') {
        // Hex digits only: from_chars would also take a sign ("#-F-0-0").
        if (text.size() != 7 || text.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string_view::npos) {
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            // The pairs start at offsets 1, 3 and 5: "#FF8000" gives 255, 128 and 0.
            const char* first = text.data() + 1 + 2 * c;
            const auto result = std::from_chars(first, first + 2, channels[c], 16);
            if (result.ec != std::errc() || result.ptr != first + 2) return false;
        }
    } else {
        for (int c = 0; c < 3; ++c) {
            const size_t comma = text.find(',');
            // A comma must follow the first two channels and must not follow the third: "1,2"
            // fails at c = 1 and "1,2,3,4" fails at c = 2.
            if ((comma == std::string_view::npos) != (c == 2)) return false;
            double channel = 0;
            // Spaces around a channel are allowed, since the number parser trims them. The range
            // is tested before the cast below, because converting a double that does not fit an
            // int is undefined.
            if (!ParseWholeNumber(text.substr(0, comma), channel) || channel < 0 || channel > 255) return false;
            channels[c] = static_cast<int>(channel);
            if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
        }
    }
    color.red = static_cast<uint8_t>(channels[0]);
    color.green = static_cast<uint8_t>(channels[1]);
    color.blue = static_cast<uint8_t>(channels[2]);
    return true;
}

// Replays the group starts and ends registered so far and returns the innermost group still open,
// or an empty name at top level. After start A, start B and one end, the answer is A. An end with
// nothing open is ignored.
std::string CurrentGroup(const ControlModel& model) {
    std::vector<std::string> open;
    for (const Control& control : model.controls) {
        if (control.def.param_type == PF_Param_GROUP_START) open.push_back(control.name);
        if (control.def.param_type == PF_Param_GROUP_END && !open.empty()) open.pop_back();
    }
    return open.empty() ? std::string() : open.back();
}

[[noreturn]] void ThrowBadPresetValue(const std::string& name, const std::string& described) {
    ThrowUsage("preset value of " + Quoted(name) + " must be a number, text, true/false or [R, G, B], not " +
               described);
}

// Reads a preset in one pass, value by value, into settings in the file's
// order: nothing deeper than [R, G, B] is ever built, and a preset of many
// names costs no more than its length.
class PresetReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // A name that appears twice in the preset gives two entries; nothing is merged or matched
    // against the effect's controls here.
    std::vector<Setting> settings;

    // Every plain value is wrapped as a json value and sent through Scalar, so the choice of
    // accepted types is made in one place. Null goes there as well, to be refused with the
    // control's name in the message.
    bool null() override { return Scalar(nullptr); }
    bool boolean(bool value) override { return Scalar(value); }
    bool number_integer(number_integer_t value) override { return Scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return Scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return Scalar(value); }
    bool string(string_t& value) override { return Scalar(value); }
    bool binary(binary_t&) override { return Scalar(nullptr); }

    // Only the outermost brace gets past this point. At any other depth the call throws, which is
    // why there is no return after it.
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        ThrowBadPresetValue(name_, depth_ == 1 ? "an object" : "a list holding an object");
    }
    // Nested objects are refused when they open, so the object that closes here is the preset
    // itself.
    bool end_object() override {
        depth_ = 0;
        return true;
    }
    bool key(string_t& name) override {
        name_ = name;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) NotAnObject();
        if (depth_ == 2) ThrowBadPresetValue(name_, "a list within a list");
        // The channels are cleared along with the change of depth, or the numbers of an earlier
        // colour would be counted in this one.
        depth_ = 2;
        channels_.clear();
        return true;
    }
    bool end_array() override {
        depth_ = 1;
        // Scalar refuses a fourth number as it arrives, so the lists caught here are the short
        // ones, with none, one or two.
        if (channels_.size() != 3) ThrowBadPresetValue(name_, "a list of " + std::to_string(channels_.size()));
        // Joins the list into the text ParseColor reads. Ranges are not checked yet: [300, 0, 0]
        // becomes "300,0,0" and is refused only when the setting is applied.
        settings.emplace_back(name_, channels_[0] + "," + channels_[1] + "," + channels_[2]);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // nlohmann's messages start with "[json.exception.parse_error.101] ".
        const std::string what = error.what();
        const size_t bracket = what.find("] ");
        // Throwing here ends the parse with a usage error in place of the library's own exception.
        // The text after the first "] " is kept, or the whole message if there is no such prefix.
        ThrowUsage("preset is not valid JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2)));
    }

private:
    [[noreturn]] static void NotAnObject() { ThrowUsage("preset must be a JSON object of control names and values"); }

    // Turns one value into the text a person would type for it, so that presets and --set share
    // one set of parsing rules. Returning true tells the parser to go on; every refusal throws
    // instead of returning false.
    bool Scalar(const nlohmann::json& value) {
        if (depth_ == 0) NotAnObject();
        if (depth_ == 2) {
            if (!value.is_number() || channels_.size() == 3) ThrowBadPresetValue(name_, "a list holding " + value.dump());
            // A whole channel written as 128.0 becomes "128" through FormatNumber. Integers are
            // dumped digit for digit.
            channels_.push_back(value.is_number_float() ? FormatNumber(value.get<double>()) : value.dump());
            return true;
        }
        if (value.is_string()) {
            settings.emplace_back(name_, value.get<std::string>());
        } else if (value.is_boolean()) {
            // ParseControlValue knows "on" and "off" but not "true" and "false", so the words are
            // changed here.
            settings.emplace_back(name_, value.get<bool>() ? "on" : "off");
        } else if (value.is_number_float()) {
            settings.emplace_back(name_, FormatNumber(value.get<double>()));
        } else if (value.is_number()) {
            // Floats were taken by the branch above, so only integers arrive here, and dump writes
            // them exactly without a detour through double.
            settings.emplace_back(name_, value.dump());
        } else {
            ThrowBadPresetValue(name_, value.dump());
        }
        return true;
    }

    int depth_ = 0;  // 1 inside the preset's object, 2 inside a colour's list
    // The latest key read. It names the setting being built and the control in error messages.
    std::string name_;
    std::vector<std::string> channels_;
};

// The table row this registration came from: same index, type and name.
const ControlRow* TableRow(const PF_ParamDef& def, const std::string& name) {
    // The id is used as an index into the table, so it is bounded first. The input layer is left
    // out as well.
    if (def.id <= kInputLayer || def.id >= kParamCount) return nullptr;
    const ControlRow& row = kControlTable[def.id];
    // A registration that disagrees with its row gets no row at all, so a control never shows help
    // or a unit belonging to another one.
    if (row.type != def.param_type || name != row.name) return nullptr;
    return &row;
}

}  // namespace

// Must be called in registration order: a control's group is worked out from those added before
// it, and its position k in the model becomes slot k + 1 in ControlValues.
void AddRegisteredControl(ControlModel& model, const PF_ParamDef& def) {
    Control control;
    control.def = def;
    // Makes the name safe to read as a C string even when it fills the whole array.
    control.def.name[PF_MAX_EFFECT_PARAM_NAME_LEN - 1] = '\0';
    // Taken before this control is added, so a group start gets the group around it, and a group
    // end gets the group it closes.
    control.group = CurrentGroup(model);
    // A group end carries only its type and id: whatever else its record
    // holds is left over from an earlier registration.
    if (def.param_type != PF_Param_GROUP_END) control.name = control.def.name;
    if (def.param_type == PF_Param_CHECKBOX) {
        if (def.u.bd.nameptr != nullptr) control.label = def.u.bd.nameptr;
        // The label now lives in the control's own string. Clearing the pointer keeps the stored
        // record from referring to memory that belongs to the registration; the popup's names
        // below are handled the same way.
        control.def.u.bd.nameptr = nullptr;
    }
    if (def.param_type == PF_Param_POPUP) {
        control.choices = SplitChoices(def.u.pd.namesptr);
        control.def.u.pd.namesptr = nullptr;
    }
    if (const ControlRow* row = TableRow(def, control.name)) {
        control.help = row->help;
        control.unit = row->unit;
        control.changesPicture = row->ChangesPicture();
    }
    model.controls.push_back(std::move(control));
}

// The halvory:: is needed: inside this namespace the plain name finds this function and hides the
// outer one that takes a type.
bool TakesValue(const Control& control) { return halvory::TakesValue(control.def.param_type); }

// Slot 0 stands for the input layer and the controls follow from slot 1, so three controls give
// four records. Each control's record is copied whole, with the value it was registered with.
ControlValues DefaultValues(const ControlModel& model) {
    ControlValues values(model.controls.size() + 1);
    std::memset(&values[0], 0, sizeof values[0]);
    values[0].param_type = PF_Param_LAYER;
    for (size_t k = 0; k < model.controls.size(); ++k) values[k + 1] = model.controls[k].def;
    return values;
}

// The match is exact, including case, and the first of two equal names wins. The pointer leads
// into model.controls, so adding a control may invalidate it. Group ends have no name and are
// skipped, or an empty name would find one.
const Control* FindControl(const ControlModel& model, std::string_view name) {
    for (const Control& control : model.controls) {
        if (control.def.param_type != PF_Param_GROUP_END && control.name == name) return &control;
    }
    return nullptr;
}

std::vector<std::string> NearestNames(const ControlModel& model, std::string_view name) {
    const std::string wanted = Lowercase(Trim(name));
    std::vector<std::pair<size_t, std::string>> near;
    for (const Control& control : model.controls) {
        if (!TakesValue(control)) continue;
        const std::string candidate = Lowercase(control.name);
        size_t distance = EditDistance(wanted, candidate);
        // Allows two edits, or a third of the name's length if that is more: 2 for a name of 5
        // characters, 4 for one of 12.
        const size_t allowed = std::max<size_t>(2, candidate.size() / 3);
        // A fragment of a name ("tolerance") is as good as a near miss.
        if (wanted.size() >= 3 && candidate.find(wanted) != std::string::npos) distance = std::min(distance, allowed);
        // For "tolerance" against a control named "edge tolerance" the distance is 5 and the
        // allowance 4; the fragment rule lowers the distance to 4, so the name is kept but ranks
        // behind closer spellings.
        if (distance <= allowed) near.emplace_back(distance, control.name);
    }
    // The sort is stable, so names at equal distance stay in registration order before the first
    // three are taken.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < near.size() && i < 3; ++i) names.push_back(near[i].second);
    return names;
}

// Starts from a copy of the registered record and changes only the value, so limits and other
// fields stay as registered. Text that does not fit throws.
PF_ParamDef ParseControlValue(const Control& control, std::string_view text) {
    PF_ParamDef def = control.def;
    double number = 0;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const PF_FloatSliderDef& fs = control.def.u.fs_d;
            // Both limits are accepted, and a number outside them is refused, not clamped. A NaN
            // would pass both comparisons, so this relies on the parser giving finite numbers
            // only.
            if (!ParseControlNumber(text, number) || number < fs.valid_min || number > fs.valid_max) {
                ThrowBadValue(control, text);
            }
            def.u.fs_d.value = number;
            return def;
        }
        case PF_Param_SLIDER: {
            const PF_SliderDef& sd = control.def.u.sd;
            if (!ParseWholeNumber(text, number) || number < sd.valid_min || number > sd.valid_max) {
                ThrowBadValue(control, text);
            }
            // The range check above must come first: it guarantees that the number fits the
            // integer it is cast to.
            def.u.sd.value = static_cast<int32_t>(number);
            return def;
        }
        case PF_Param_COLOR:
            if (!ParseColor(text, def.u.cd.value)) ThrowBadValue(control, text);
            return def;
        case PF_Param_CHECKBOX: {
            const std::string word = Lowercase(Trim(text));
            if (word == "on" || word == "1") {
                def.u.bd.value = 1;
            } else if (word == "off" || word == "0") {
                def.u.bd.value = 0;
            } else {
                ThrowBadValue(control, text);
            }
            return def;
        }
        case PF_Param_POPUP: {
            const std::string word = Lowercase(Trim(text));
            const int count = PopupCount(control);
            // Names are tried before numbers. With the choices "2", "4" and "8", the text "2"
            // picks the first choice, while "3" matches no name and picks the third.
            for (int i = 0; i < count; ++i) {
                if (Lowercase(control.choices[i]) == word) {
                    def.u.pd.value = i + 1;
                    return def;
                }
            }
            if (!ParseWholeNumber(text, number) || number < 1 || number > count) ThrowBadValue(control, text);
            def.u.pd.value = static_cast<int32_t>(number);
            return def;
        }
        default:
            ThrowBadValue(control, text);
    }
}

// The name is looked up and the text parsed before anything is stored, so a bad setting leaves the
// values as they were. A later setting for the same control replaces the earlier one.
void ApplySetting(const ControlModel& model, ControlValues& values, const Setting& setting) {
    const auto& [name, text] = setting;
    const Control* control = FindControl(model, name);
    if (control == nullptr) {
        const std::vector<std::string> near = NearestNames(model, name);
        std::string message = "unknown control " + Quoted(name);
        if (near.empty()) {
            message += " (halvory params lists the controls)";
        } else {
            message += "; did you mean ";
            for (size_t i = 0; i < near.size(); ++i) {
                // Three names read as: "A", "B" or "C".
                if (i > 0) message += i + 1 == near.size() ? " or " : ", ";
                message += Quoted(near[i]);
            }
            message += "?";
        }
        ThrowUsage(message);
    }
    // FindControl returns a pointer into the model's vector, so subtracting its start gives the
    // position; the 1 skips the input layer's slot.
    const size_t index = static_cast<size_t>(control - model.controls.data()) + 1;
    values.at(index) = ParseControlValue(*control, text);
}

std::string UnreadControlsWarning(const ControlModel& model, const ControlValues& values) {
    std::vector<std::string> names;
    for (size_t k = 0; k < model.controls.size() && k + 1 < values.size(); ++k) {
        const Control& control = model.controls[k];
        if (control.changesPicture || !TakesValue(control)) continue;
        // Compares the values as text with the registered default, so setting such a control to
        // the value it already has brings no warning.
        if (FormatValue(control, values[k + 1]) != FormatValue(control, control.def)) names.push_back(Quoted(control.name));
    }
    if (names.empty()) return "";
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    const bool one = names.size() == 1;
    return list + (one ? " does" : " do") + " not change the picture: the render never reads " +
           (one ? "it" : "them") + " (halvory params marks such controls)";
}

// Hashes one NAME=value line per control that affects the picture, in registration order. Controls
// the render never reads leave the result alone, but renaming a control or changing how
// FormatValue writes its value alters the fingerprint.
std::string PictureControlsFingerprint(const ControlModel& model, const ControlValues& values) {
    std::string text;
    for (size_t k = 0; k < model.controls.size() && k + 1 < values.size(); ++k) {
        const Control& control = model.controls[k];
        if (control.changesPicture && TakesValue(control)) text += control.name + "=" + FormatValue(control, values[k + 1]) + "\n";
    }
    return Fnv1aHex(text);
}

Setting SplitAssignment(std::string_view assignment) {
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) {
        ThrowUsage("--set takes NAME=VALUE, not " + Quoted(assignment));
    }
    // Splits at the first '=', so the value may hold more of them. "Blur = 5" gives the name
    // "Blur" and the value " 5"; the value is left untrimmed because its parser trims where the
    // type calls for it.
    return {std::string(Trim(assignment.substr(0, equals))), std::string(assignment.substr(equals + 1))};
}

std::vector<Setting> ParsePreset(std::string_view json) {
    PresetReader reader;
    // The result can be ignored because PresetReader throws on every failure and never asks the
    // parser to stop.
    nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
    // A member is not moved on return by itself, so without std::move the whole list would be
    // copied.
    return std::move(reader.settings);
}

std::vector<Setting> ReadPresetFile(const std::string& path) {
    const std::string text = ReadBoundedFile(path, "preset", kPresetMaxBytes);
    try {
        return ParsePreset(text);
    } catch (const HostError& error) {
        // Puts the path in front of the message and keeps the exit status. The read itself is
        // outside the try, so its errors pass through unchanged.
        throw HostError(error.exitStatus, path + ": " + error.what());
    }
}

// The type comes from the control and only the value from the record. The text is also used to
// compare values and to build the fingerprint, so its format matters beyond display.
std::string FormatValue(const Control& control, const PF_ParamDef& value) {
    switch (control.def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            return FormatNumber(value.u.fs_d.value);
        case PF_Param_SLIDER:
            return std::to_string(value.u.sd.value);
        case PF_Param_COLOR:
            return FormatColor(value.u.cd.value);
        case PF_Param_CHECKBOX:
            return value.u.bd.value != 0 ? "on" : "off";
        case PF_Param_POPUP: {
            const int choice = value.u.pd.value;
            // Popup values count from 1 and choices from 0. A value without a name falls through
            // and is shown as its number.
            if (choice >= 1 && choice <= PopupCount(control)) return control.choices[choice - 1];
            return std::to_string(choice);
        }
        default:
            return "";
    }
}

std::string TypeName(PF_ParamType type) {
    switch (type) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_SLIDER: return "integer slider";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_COLOR: return "colour";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "float slider";
        case PF_Param_GROUP_START: return "group";
        case PF_Param_GROUP_END: return "group end";
        default: return "type " + std::to_string(type);
    }
}

// Marks the help line of a control that does not change the picture.
constexpr const char* kUnreadMark = "[no effect on the picture] ";

// All rows are built before any is printed, because the column widths depend on the longest cell
// in each column, headings included.
void PrintControls(const ControlModel& model, std::ostream& out) {
    struct Row {
        std::string cells[7];
        std::string help;  // printed on the next line, under the name
    };
    std::vector<Row> rows;
    rows.push_back({{"ID", "GROUP", "NAME", "TYPE", "RANGE", "DEFAULT", "CHOICES"}, ""});
    for (size_t k = 0; k < model.controls.size(); ++k) {
        const Control& control = model.controls[k];
        const PF_ParamType type = control.def.param_type;
        std::string name = type == PF_Param_GROUP_END ? "(end of " + control.group + ")" : control.name;
        std::string extra;
        if (type == PF_Param_POPUP) extra = JoinChoices(control.choices, " | ");
        if (type == PF_Param_CHECKBOX && !control.label.empty()) extra = "label: " + control.label;
        // A group's start and end rows belong to the group itself; "-" is outside any group.
        std::string group = type == PF_Param_GROUP_START ? control.name : control.group;
        if (group.empty()) group = "-";
        std::string help = control.help;
        if (!control.changesPicture && TakesValue(control)) help.insert(0, kUnreadMark);
        // The ID shown is the control's slot in ControlValues, not the id in its registration.
        rows.push_back({{std::to_string(k + 1), group, std::move(name), TypeName(type), RangeText(control),
                         FormatValue(control, control.def), std::move(extra)},
                        std::move(help)});
    }
    size_t widths[7] = {};
    for (const Row& row : rows) {
        for (int c = 0; c < 7; ++c) widths[c] = std::max(widths[c], row.cells[c].size());
    }
    // Where the NAME column starts: with an ID column 2 wide and a GROUP column 6 wide, help lines
    // are indented by 12.
    const size_t nameColumn = widths[0] + 2 + widths[1] + 2;
    for (const Row& row : rows) {
        std::string line;
        for (int c = 0; c < 7; ++c) {
            std::string cell = row.cells[c];
            // Widths are the maximum over all rows, this one included, so the subtraction cannot
            // wrap below zero.
            if (c == 0) cell.insert(0, widths[0] - cell.size(), ' ');  // ids align right
            else if (c < 6) cell.resize(widths[c], ' ');
            line += cell;
            if (c < 6) line += "  ";
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
        if (!row.help.empty()) out << std::string(nameColumn, ' ') << row.help << '\n';
    }
}

std::string ValuesAsPreset(const ControlModel& model, const ControlValues& values) {
    // The ordered form keeps the controls in registration order; the plain json type would sort
    // them by name.
    nlohmann::ordered_json preset = nlohmann::ordered_json::object();
    for (size_t k = 0; k < model.controls.size(); ++k) {
        const Control& control = model.controls[k];
        // Read before the check for a value, so values must have a slot for every control, groups
        // included, or at throws.
        const PF_ParamDef& value = values.at(k + 1);
        if (!TakesValue(control)) continue;
        switch (control.def.param_type) {
            case PF_Param_FLOAT_SLIDER:
                preset[control.name] = value.u.fs_d.value;
                break;
            case PF_Param_SLIDER:
                preset[control.name] = value.u.sd.value;
                break;
            default:
                // Colours, checkboxes and popups are written as text, such as "255,128,0" or "on",
                // which PresetReader passes on unchanged as a setting.
                preset[control.name] = FormatValue(control, value);
                break;
        }
    }
    return preset.dump(2) + "\n";
}

std::string DefaultsAsPreset(const ControlModel& model) { return ValuesAsPreset(model, DefaultValues(model)); }

}  // namespace halvory::hosting

// The effect's controls as frei0r parameters: which ones, and the mapping of
// their ranges onto [0, 1].
#include "adapters/frei0r/Parameters.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace halvory::frei0r {
namespace {

// A control the render never reads would be a slider that does nothing.
bool Exposed(const ControlRow& row) { return row.TakesValue() && row.ChangesPicture(); }

// Slots 0 to count - 1 are filled, and rows[i] and help[i] describe the same frei0r parameter i.
// The list owns the help strings because ParameterHelp hands out pointers into them.
struct ExposedList {
    std::array<const ControlRow*, kControlCount> rows{};
    std::array<std::string, kControlCount> help;
    int count = 0;
};

// %g keeps six significant digits and drops trailing zeros, so 300.0 reads "300" and 12.5 stays
// "12.5"; its longest result fits well within 32 bytes.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::string MappingHelp(const ControlRow& row) {
    const std::string min = Number(row.min);
    const std::string range = Number(row.max - row.min);
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
            // With a minimum of 0 the subtraction is left out, giving "v = value / 100" rather
            // than "v = (value - 0) / 100".
            if (row.min == 0) return "0 to " + Number(row.max) + ": v = value / " + range;
            return min + " to " + Number(row.max) + ": v = (value - " + min + ") / " + range;
        case PF_Param_SLIDER:
            return "whole number " + min + " to " + Number(row.max) + ": v = (n - " + min + ") / " + range;
        case PF_Param_POPUP: {
            std::string text;
            for (const PopupChoice& choice : row.popup.choices) {
                if (!text.empty()) text += ", ";
                text += std::to_string(choice.value) + " " + choice.text;
            }
            // Choices count from 1, so with four of them the divisor is 3 and choice 3 is reached
            // at v = 2 / 3.
            return text + ": v = (n - 1) / " + std::to_string(row.popup.choices.size() - 1);
        }
        case PF_Param_CHECKBOX:
            return "on when v >= 0.5";
        default:  // colour
            return "red, green, blue: byte = round(c * 255)";
    }
}

namespace {

// Built on the first call and kept until the program ends; the language makes that first
// initialisation safe when several threads arrive at once.
const ExposedList& List() {
    static const ExposedList list = [] {
        ExposedList l;
        for (const ControlRow& row : kRegisteredControls) {
            if (!Exposed(row)) continue;
            // The help text goes in before the count moves on, so that it shares its index with
            // the row stored next.
            l.help[l.count] = std::string(row.help) + " (" + MappingHelp(row) + ")";
            l.rows[l.count++] = &row;
        }
        return l;
    }();
    return list;
}

// [0, 1]; NaN stays NaN for the caller to refuse.
double Unit(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

}  // namespace

int ExposedCount() { return List().count; }

// The index is not checked here: callers must keep it within 0 to ExposedCount() - 1, since slots
// past the count hold null.
const ControlRow& ExposedControl(int frei0rIndex) { return *List().rows[frei0rIndex]; }

const char* ParameterHelp(int frei0rIndex) { return List().help[frei0rIndex].c_str(); }

Frei0rType TypeOf(const ControlRow& row) {
    switch (row.type) {
        case PF_Param_CHECKBOX:
            return kFrei0rBool;
        case PF_Param_COLOR:
            return kFrei0rColor;
        default:
            return kFrei0rDouble;
    }
}

// For a range of 5 to 300, v = 0.0254237 gives 12.4999915, which is rounded to 12.5.
double FloatSliderValue(double min, double max, double v) {
    const double value = min + Unit(v) * (max - min);
    // To the nearest thousandth, the double a typed decimal gives ("3",
    // "12.5"): a v typed with six or seven decimals then lands on the value
    // meant rather than a hair below it, which matters where the render
    // truncates ("Text Size" 2.999997 would draw at size 2). A thousandth is
    // finer than the one decimal the effect panel shows.
    return std::round(value * 1000.0) / 1000.0;
}

// Halves round away from zero: on 1 to 4, v = 0.5 gives 1 + round(1.5) = 3. The span is taken in
// double so that a wide range cannot overflow 32 bits. NaN must be refused before the call, as
// lround has no defined result for it.
int32_t StepValue(int32_t min, int32_t max, double v) {
    return min + static_cast<int32_t>(std::lround(Unit(v) * (static_cast<double>(max) - min)));
}

uint8_t ColorByte(float c) { return static_cast<uint8_t>(std::lround(Unit(c) * 255.0)); }

void SetFromFrei0r(const ControlRow& row, const void* frei0rValue, PF_ParamDef& current) {
    if (row.type == PF_Param_COLOR) {
        const Frei0rColor c = *static_cast<const Frei0rColor*>(frei0rValue);
        // All three channels are tested before the first is written, so a colour is never half
        // updated. The stored alpha is left as it was.
        if (std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b)) return;
        PF_Pixel& value = current.u.cd.value;
        value.red = ColorByte(c.r);
        value.green = ColorByte(c.g);
        value.blue = ColorByte(c.b);
        return;
    }
    const double v = *static_cast<const double*>(frei0rValue);
    // Without this test NaN would reach lround for sliders and popups, and would switch a checkbox
    // off because NaN >= 0.5 is false.
    if (std::isnan(v)) return;
    const auto min = static_cast<int32_t>(row.min);
    const auto max = static_cast<int32_t>(row.max);
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
            current.u.fs_d.value = FloatSliderValue(row.min, row.max, v);
            break;
        case PF_Param_SLIDER:
            current.u.sd.value = StepValue(min, max, v);
            break;
        case PF_Param_POPUP:
            current.u.pd.value = StepValue(min, max, v);
            break;
        case PF_Param_CHECKBOX:
            current.u.bd.value = v >= 0.5 ? 1 : 0;
            break;
        default:
            break;
    }
}

void GetAsFrei0r(const ControlRow& row, const PF_ParamDef& current, void* frei0rValue) {
    // A range of no width reads as 0 instead of dividing by zero. Otherwise this undoes the
    // setter: choice 3 of 1 to 4 reads as 2 / 3, and StepValue turns that back into 1 + round(2) =
    // 3.
    const auto fraction = [](double value, double min, double max) {
        return max > min ? (value - min) / (max - min) : 0.0;
    };
    double v = 0.0;
    switch (row.type) {
        case PF_Param_COLOR: {
            // A colour returns from inside the switch because the host's buffer holds three floats
            // here, not the double written at the end.
            const PF_Pixel value = current.u.cd.value;
            *static_cast<Frei0rColor*>(frei0rValue) =
                Frei0rColor{value.red / 255.0f, value.green / 255.0f, value.blue / 255.0f};
            return;
        }
        case PF_Param_FLOAT_SLIDER:
            v = fraction(current.u.fs_d.value, row.min, row.max);
            break;
        case PF_Param_SLIDER:
            v = fraction(current.u.sd.value, row.min, row.max);
            break;
        case PF_Param_POPUP:
            v = fraction(current.u.pd.value, row.min, row.max);
            break;
        case PF_Param_CHECKBOX:
            v = current.u.bd.value != 0 ? 1.0 : 0.0;
            break;
        default:
            break;
    }
    *static_cast<double*>(frei0rValue) = v;
}

}  // namespace halvory::frei0r

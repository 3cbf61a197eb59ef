// The effect's controls as frei0r parameters.
//
// frei0r hosts know three kinds of value here, all on [0, 1]: doubles, booleans
// (true from 0.5 up) and colours (three floats). Every control that changes
// the picture (its row in the control table says the render reads it) becomes
// one parameter, under its own name and in registration order; its range is
// laid onto [0, 1]:
//   float slider   value = min + v * (max - min), to the nearest thousandth
//   integer slider n = min + round(v * (max - min))
//   popup          n = 1 + round(v * (choices - 1))
//   checkbox       on when v >= 0.5
//   colour         each byte = round(c * 255)
// and reading a parameter back gives the inverse, so a value read and set
// again lands on the same control value.
#pragma once

#include <cstdint>
#include <string>

#include "core/HostRecords.h"
#include "effect/ControlTable.h"

namespace halvory::frei0r {

// frei0r parameter types (the API's F0R_PARAM_* codes).
enum Frei0rType : int { kFrei0rBool = 0, kFrei0rDouble = 1, kFrei0rColor = 2 };

// The frei0r colour value: three floats in [0, 1].
struct Frei0rColor {
    float r, g, b;
};

// How many controls a frei0r host sees.
int ExposedCount();

// The registration row of frei0r parameter `frei0rIndex`, 0 .. ExposedCount() - 1.
const ControlRow& ExposedControl(int frei0rIndex);

Frei0rType TypeOf(const ControlRow& row);

// One line for the host's parameter help: what the control does, its range
// and how to reach a value of it from [0, 1].
const char* ParameterHelp(int frei0rIndex);

// The range part of that line, "5 to 300: v = (value - 5) / 295".
std::string MappingHelp(const ControlRow& row);

// The value mappings. `v` and `c` outside [0, 1] are taken as the nearest end.
double FloatSliderValue(double min, double max, double v);
int32_t StepValue(int32_t min, int32_t max, double v);  // integer sliders and popups
uint8_t ColorByte(float c);

// Sets the control's current value from a frei0r value: a double for double
// and boolean parameters, a Frei0rColor for colours. NaN leaves it unchanged.
void SetFromFrei0r(const ControlRow& row, const void* frei0rValue, PF_ParamDef& current);

// Writes the control's current value in frei0r's form, the inverse of SetFromFrei0r.
void GetAsFrei0r(const ControlRow& row, const PF_ParamDef& current, void* frei0rValue);

}  // namespace halvory::frei0r

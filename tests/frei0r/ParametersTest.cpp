// The controls as frei0r parameters: which are exposed, and the mapping of
// each control's range onto frei0r's [0, 1] and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/FakeHost.h"
#include "adapters/frei0r/Parameters.h"

namespace halvory::fixtures {
namespace {

using frei0r::ExposedControl;
using frei0r::ExposedCount;
using frei0r::Frei0rColor;
using frei0r::GetAsFrei0r;
using frei0r::SetFromFrei0r;

// The registered definition of each control, as a host keeps it.
std::vector<PF_ParamDef> Registered() {
    FakeHost host;
    EXPECT_EQ(host.Setup(), PF_Err_NONE);
    // Returned by value, since the host ends with this function. A row's index can then be used
    // directly as the subscript.
    return host.values;  // [0] the input layer, [k] control k
}

int FindExposed(const char* name) {
    for (int i = 0; i < ExposedCount(); ++i) {
        if (std::strcmp(ExposedControl(i).name, name) == 0) return i;
    }
    // The failure is recorded without stopping the caller, which still gets 0, a usable index, and
    // runs on to the end of its test.
    ADD_FAILURE() << name << " is not exposed";
    return 0;
}

// The number a control holds, whatever its type (colours excluded).
double ValueOf(const ControlRow& row, const PF_ParamDef& def) {
    // The row's type decides which member of the union holds the value, so row and definition must
    // belong to the same control.
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
            return def.u.fs_d.value;
        case PF_Param_SLIDER:
            return def.u.sd.value;
        case PF_Param_POPUP:
            return def.u.pd.value;
        default:
            // Checkboxes end up here. A colour would too and be misread, so callers must deal with
            // colours first.
            return def.u.bd.value;
    }
}

// The counterpart of ValueOf. The casts cut off decimals, which does no harm as the caller passes
// whole numbers to the integer types.
void SetValue(const ControlRow& row, PF_ParamDef& def, double value) {
    switch (row.type) {
        case PF_Param_FLOAT_SLIDER:
            def.u.fs_d.value = value;
            break;
        case PF_Param_SLIDER:
            def.u.sd.value = static_cast<int32_t>(value);
            break;
        case PF_Param_POPUP:
            def.u.pd.value = static_cast<int32_t>(value);
            break;
        default:
            def.u.bd.value = static_cast<int32_t>(value);
            break;
    }
}

// frei0r hosts address parameters by index, so the order is part of the interface. Spelling the
// list out here makes a moved, added or dropped control fail the test.
TEST(Frei0rParameters, ExposesEveryControlThatChangesThePictureInRegistrationOrder) {
    struct Expected {
        const char* name;
        frei0r::Frei0rType type;
    };
    // frei0r has no type for a choice from a list, so popups such as Type and Node Shape are
    // expected as doubles.
    const Expected expected[] = {
        {"Target Color", frei0r::kFrei0rColor},          {"Color Tolerance", frei0r::kFrei0rDouble},
        {"Max Objects", frei0r::kFrei0rDouble},          {"Tracking Speed %", frei0r::kFrei0rDouble},
        {"Show Lines", frei0r::kFrei0rBool},             {"Type", frei0r::kFrei0rDouble},
        {"Max Distance", frei0r::kFrei0rDouble},         {"Max Connections", frei0r::kFrei0rDouble},
        {"Connection Chance %", frei0r::kFrei0rDouble},  {"Tri-Tone Colors", frei0r::kFrei0rBool},
        {"Color 2", frei0r::kFrei0rColor},               {"Color 3", frei0r::kFrei0rColor},
        {"Line Color", frei0r::kFrei0rColor},            {"Node Color", frei0r::kFrei0rColor},
        {"Node Shape", frei0r::kFrei0rDouble},           {"Fill Opacity %", frei0r::kFrei0rDouble},
        {"Target Size", frei0r::kFrei0rDouble},          {"Label Density %", frei0r::kFrei0rDouble},
        {"Label Content", frei0r::kFrei0rDouble},        {"Show Labels", frei0r::kFrei0rBool},
        {"Text Size", frei0r::kFrei0rDouble},            {"Invert Fill %", frei0r::kFrei0rDouble},
    };
    // Fatal, because the loop indexes the expected list by the module's count.
    ASSERT_EQ(ExposedCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < ExposedCount(); ++i) {
        EXPECT_STREQ(ExposedControl(i).name, expected[i].name) << "parameter " << i;
        EXPECT_EQ(frei0r::TypeOf(ExposedControl(i)), expected[i].type) << expected[i].name;
    }
}

// Every value a control can take (every step of integer sliders and popups,
// both states of checkboxes, range ends, defaults and a few typed decimals of
// float sliders) survives the trip through frei0r's [0, 1], and the ends of
// the range are the ends of [0, 1].
TEST(Frei0rParameters, EveryValueRoundTripsRangeEndsIncluded) {
    const std::vector<PF_ParamDef> registered = Registered();
    for (int i = 0; i < ExposedCount(); ++i) {
        const ControlRow& row = ExposedControl(i);
        const PF_ParamDef& defaults = registered.at(row.index);
        SCOPED_TRACE(row.name);
        if (row.type == PF_Param_COLOR) {
            for (int byte = 0; byte < 256; ++byte) {
                // The three channels run through all 256 bytes in different orders, so swapped
                // channels show. For byte 100 they are 100, 155 and 188, the last being 700 modulo
                // 256.
                PF_ParamDef def = defaults;
                def.u.cd.value = PF_Pixel{255, static_cast<uint8_t>(byte), static_cast<uint8_t>(255 - byte),
                                          static_cast<uint8_t>(byte * 7)};
                Frei0rColor c{};
                GetAsFrei0r(row, def, &c);
                // A frei0r colour carries no alpha, so the 255 compared below has to come from
                // this copy of the registered definition.
                PF_ParamDef back = defaults;
                SetFromFrei0r(row, &c, back);
                EXPECT_EQ(std::memcmp(&back.u.cd.value, &def.u.cd.value, sizeof(PF_Pixel)), 0) << "byte " << byte;
            }
            continue;
        }
        std::vector<double> values;
        const double max = row.type == PF_Param_POPUP ? row.max : row.max;
        // Popup choices are numbered from 1, so the row's own minimum is not consulted for them.
        const double min = row.type == PF_Param_POPUP ? 1 : row.min;
        if (row.type == PF_Param_FLOAT_SLIDER) {
            values = {min, max, row.def};
            // Values outside the control's range are left out: Target Size, 5 to 300, keeps 12.5,
            // 33.333, 99.9 and 254.999. None has more than three decimals, because float sliders
            // are rounded to thousandths on the way back and a finer value would not return
            // unchanged.
            for (double typed : {0.1, 1.7, 12.5, 33.333, 99.9, 254.999, 1999.9}) {
                if (typed > min && typed < max) values.push_back(typed);
            }
        } else {
            // Counting in doubles is exact here, as the steps are whole numbers. Max Objects gives
            // 100 values, both ends included.
            for (double v = min; v <= max; ++v) values.push_back(v);
        }
        for (double value : values) {
            PF_ParamDef def = defaults;
            SetValue(row, def, value);
            double v = -1;
            GetAsFrei0r(row, def, &v);
            // The ends are compared exactly, not within a tolerance, so that a host's slider at
            // either stop means the control's true limit.
            if (value == min) {
                EXPECT_EQ(v, 0.0);
            }
            if (value == max) {
                EXPECT_EQ(v, 1.0);
            }
            EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
            PF_ParamDef back = defaults;
            SetFromFrei0r(row, &v, back);
            // Exact as well: rounding in the conversion has to undo the error of dividing by the
            // range and multiplying again.
            EXPECT_EQ(ValueOf(row, back), value) << "through v = " << v;
        }
    }
}

// The values the README promises, and values outside [0, 1].
TEST(Frei0rParameters, DocumentedValuesLandExactly) {
    struct Case {
        const char* name;
        double v;
        double expected;
    };
    // A value becomes min + v * (max - min), then is rounded, to a whole number for integer
    // sliders and popups and to a thousandth for float sliders. So 0.2929 gives 1 + 28.9971 =
    // 29.9971 and lands on 30, 0.123456 of 100 gives 12.3456 and lands on 12.346, and Target Size
    // at 0.5 gives 5 + 147.5 = 152.5. Checkboxes switch on at 0.5.
    const Case cases[] = {
        {"Max Objects", (30.0 - 1) / 99, 30},
        {"Max Objects", 0.2929, 30},  // a rounded decimal still picks 30
        {"Label Content", 0.4, kTimecode},
        {"Label Content", 1.0, kChineseLock},
        {"Type", 0.5, kDotted},
        {"Node Shape", 0.0, kFilledCircle},
        {"Node Shape", 1.0, kNoShape},
        {"Text Size", 2.0 / 19, 3},  // exactly 3: the render truncates it
        {"Text Size", 0.105263, 3},  // six decimals of v: 2.999997, the nearest thousandth 3
        {"Tracking Speed %", 0.123456, 12.346},
        {"Color Tolerance", 80 / 255.0, 80},
        {"Connection Chance %", 0.6, 60},
        {"Target Size", 0.5, 152.5},
        {"Show Lines", 0.49, 0},
        {"Show Lines", 0.5, 1},
        {"Max Objects", -0.5, 1},  // outside [0, 1]: the nearest end
        {"Max Objects", 7.0, 100},
        {"Invert Fill %", -1e300, 0},
        {"Tracking Speed %", 1e300, 100},
    };
    const std::vector<PF_ParamDef> registered = Registered();
    for (const Case& c : cases) {
        const ControlRow& row = ExposedControl(FindExposed(c.name));
        // A new copy for each case, so no case starts from the value an earlier one left.
        PF_ParamDef def = registered.at(row.index);
        SetFromFrei0r(row, &c.v, def);
        EXPECT_EQ(ValueOf(row, def), c.expected) << c.name << " from " << c.v;
    }
}

TEST(Frei0rParameters, ColoursTakeTheNearestByteAndKeepTheirAlpha) {
    struct Case {
        float c;
        uint8_t expected;
    };
    // 0.5 * 255 is 127.5, which goes up to 128. 100 / 255 is computed once in float and once in
    // double and then narrowed; both have to give byte 100 back. Values beyond the range stop at 0
    // or 255.
    const Case cases[] = {
        {0.0f, 0},   {1.0f, 255},  {100 / 255.0f, 100}, {static_cast<float>(100 / 255.0), 100},
        {0.5f, 128}, {-2.0f, 0},   {7.0f, 255},
    };
    const std::vector<PF_ParamDef> registered = Registered();
    const ControlRow& row = ExposedControl(FindExposed("Line Color"));
    for (const Case& c : cases) {
        PF_ParamDef def = registered.at(row.index);
        // The tested value goes into red alone. Green and blue stay at opposite ends, so a value
        // that strays into the wrong channel is noticed.
        const Frei0rColor colour{c.c, 0.0f, 1.0f};
        SetFromFrei0r(row, &colour, def);
        EXPECT_EQ(def.u.cd.value.red, c.expected) << c.c;
        EXPECT_EQ(def.u.cd.value.green, 0);
        EXPECT_EQ(def.u.cd.value.blue, 255);
        EXPECT_EQ(def.u.cd.value.alpha, 255);
    }
}

// NaN compares false with any bound, so a clamp made of plain comparisons can let it through. The
// conversion has to refuse it before it reaches the rounding.
TEST(Frei0rParameters, NanLeavesTheValueAlone) {
    const std::vector<PF_ParamDef> registered = Registered();
    for (int i = 0; i < ExposedCount(); ++i) {
        const ControlRow& row = ExposedControl(i);
        PF_ParamDef def = registered.at(row.index);
        const double nan = std::nan("");
        // One bad channel must hold back the whole colour: red and blue are valid here, yet they
        // may not be stored either.
        const Frei0rColor nanColour{0.5f, std::nanf(""), 0.5f};
        if (row.type == PF_Param_COLOR) {
            SetFromFrei0r(row, &nanColour, def);
        } else {
            SetFromFrei0r(row, &nan, def);
        }
        // The whole definition is compared, not just its value, so a stray write to another field
        // fails too.
        EXPECT_EQ(std::memcmp(&def, &registered.at(row.index), sizeof def), 0) << row.name;
    }
}

// The help a host shows beside each parameter: what the control does, from
// its table row, then how to reach a value, popup choices numbered from 1.
TEST(Frei0rParameters, HelpTellsWhatEachDoesAndHowToReachEachValue) {
    // The four formulas differ in shape: a whole-number slider, a popup with its choices listed, a
    // range with an offset, and a range from 0 where the offset is left out. They invert the
    // conversion: 30 objects need (30 - 1) / 99, and a size of 152.5 needs 147.5 / 295 = 0.5.
    const std::pair<const char*, const char*> mappings[] = {
        {"Max Objects", "whole number 1 to 100: v = (n - 1) / 99"},
        {"Type", "1 Lines, 2 Dotted, 3 None: v = (n - 1) / 2"},
        {"Target Size", "5 to 300: v = (value - 5) / 295"},
        {"Color Tolerance", "0 to 255: v = value / 255"},
    };
    for (const auto& [name, mapping] : mappings) {
        const int i = FindExposed(name);
        EXPECT_EQ(frei0r::MappingHelp(ExposedControl(i)), mapping);
        // A host shows this one string, so the row's help and the mapping in brackets have to be
        // joined exactly like this.
        EXPECT_EQ(std::string(frei0r::ParameterHelp(i)),
                  std::string(ExposedControl(i).help) + " (" + mapping + ")");
    }
}

}  // namespace
}  // namespace halvory::fixtures

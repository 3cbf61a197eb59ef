// The text forms of control values, on the model built from what the real
// module registers.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/CommandFixtures.h"
#include "effect/ControlTable.h"
#include "hosting/Controls.h"
#include "core/HostError.h"

namespace halvory::hosting {
namespace {

using fixtures::DirectEffect;

// Checks how text becomes control values and back, using one model that is built once from the
// definitions the loaded module registers. Text goes through ParseControlValue directly, or as
// name and value settings through ApplySetting, and presets are first turned into such settings.
// Refusals are read from the thrown HostError. The tests share the effect and the model and only
// read them; a test that changes values works on its own set from DefaultValues.
class ControlTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        effect_ = new DirectEffect(HALVORY_MODULE_PATH);
        model_ = new ControlModel;
        // Controls are added in registration order, so controls[k] describes Registered()[k]. The
        // index arithmetic in the tests rests on this.
        for (const PF_ParamDef& def : effect_->Registered()) AddRegisteredControl(*model_, def);
    }
    static void TearDownTestSuite() {
        delete model_;
        delete effect_;
    }
    static const Control& Named(const char* name) {
        const Control* control = FindControl(*model_, name);
        EXPECT_NE(control, nullptr) << name;
        return *control;
    }
    // The usage error's message, or "" when the value was accepted.
    static std::string ErrorOf(const char* name, const char* text) {
        // An accepted value yields "", in which no expected message part can be found, so a
        // wrongly accepted value fails its case. Only HostError is caught; another exception type
        // escapes and fails the test.
        try {
            ParseControlValue(Named(name), text);
            return "";
        } catch (const HostError& error) {
            EXPECT_EQ(error.exitStatus, kExitUsage);
            return error.what();
        }
    }

    static DirectEffect* effect_;
    static ControlModel* model_;
};

DirectEffect* ControlTextTest::effect_ = nullptr;
ControlModel* ControlTextTest::model_ = nullptr;

TEST_F(ControlTextTest, ModelKeepsWhatTheModuleRegistered) {
    // Group starts and ends count as controls too. The k constants count from 1, so control k is
    // controls[k - 1]. The assertion is fatal because the lines below index into the vector.
    ASSERT_EQ(model_->controls.size(), 37u);
    EXPECT_EQ(model_->controls[kTrackingSpeed - 1].name, "Tracking Speed %");
    EXPECT_EQ(model_->controls[kTrackingSpeed - 1].group, "Tracking Engine");
    EXPECT_EQ(model_->controls[kMasterIntensity - 1].group, "");
    // A group end's record still holds the previous control's name; the model does not take it.
    EXPECT_EQ(model_->controls[kTrackingEngineGroupEnd - 1].name, "");
    // The end record still belongs to the group it closes.
    EXPECT_EQ(model_->controls[kTrackingEngineGroupEnd - 1].group, "Tracking Engine");
    EXPECT_EQ(model_->controls[kLineType - 1].choices, (std::vector<std::string>{"Lines", "Dotted", "None"}));
    EXPECT_EQ(model_->controls[kShowLabels - 1].label, "Enabled");

    const ControlValues values = DefaultValues(*model_);
    // One more than the 37 controls: index 0 is the input layer, so values[k] belongs to
    // controls[k - 1] and the k constants index values directly.
    ASSERT_EQ(values.size(), 38u);
    EXPECT_EQ(values[0].param_type, PF_Param_LAYER);
    for (size_t k = 1; k < values.size(); ++k) {
        const PF_ParamDef& registered = effect_->Registered()[k - 1];
        EXPECT_EQ(values[k].id, registered.id);
        EXPECT_EQ(values[k].param_type, registered.param_type);
        EXPECT_EQ(values[k].flags, registered.flags);
    }
    // The loop compares only id, type and flags, so these two check that the value fields hold the
    // defaults.
    EXPECT_EQ(values[kMaxObjects].u.sd.value, 5);
    EXPECT_EQ(values[kColorTolerance].u.fs_d.value, 80.0);
}

TEST_F(ControlTextTest, AcceptsEachTypesForms) {
    struct Case {
        const char* name;
        const char* text;
        // A popup's number is its choice counted from 1: "Filled Box" is the third choice of Node
        // Shape, hence 3.
        double number;      // sliders, checkboxes and popups
        // Alpha comes first and is 255 for each accepted colour, so "#2080ff" is {255, 0x20, 0x80,
        // 0xff}.
        PF_Pixel color;     // colours
    };
    // Numbers may have spaces around them, a plus sign or an exponent, and a whole-number control
    // takes "100.0" since its fraction is zero. Words match in either case. "Sequential 001" is
    // matched as a choice, not read as a number.
    const Case cases[] = {
        {"Color Tolerance", "12.5", 12.5, {}},
        {"Color Tolerance", " +255 ", 255, {}},
        {"Color Tolerance", "1e1", 10, {}},
        {"Box Padding %", "-50", -50, {}},
        {"Max Objects", "7", 7, {}},
        {"Max Objects", "100.0", 100, {}},
        {"Show Lines", "off", 0, {}},
        {"Show Lines", "ON", 1, {}},
        {"Show Lines", "0", 0, {}},
        {"Node Shape", "Filled Box", 3, {}},
        {"Node Shape", "text only", 5, {}},
        {"Node Shape", "6", 6, {}},
        {"Label Content", "Sequential 001", 4, {}},
        {"Target Color", "#2080ff", 0, {255, 0x20, 0x80, 0xff}},
        {"Target Color", " 1, 2 ,3 ", 0, {255, 1, 2, 3}},
        {"Target Color", "0,0,0", 0, {255, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text);
        const PF_ParamDef def = ParseControlValue(Named(c.name), c.text);
        // The type of the parsed definition says which member of the union holds the value.
        switch (def.param_type) {
            case PF_Param_FLOAT_SLIDER: EXPECT_EQ(def.u.fs_d.value, c.number); break;
            case PF_Param_SLIDER: EXPECT_EQ(def.u.sd.value, c.number); break;
            case PF_Param_CHECKBOX: EXPECT_EQ(def.u.bd.value, c.number); break;
            case PF_Param_POPUP: EXPECT_EQ(def.u.pd.value, c.number); break;
            case PF_Param_COLOR: EXPECT_EQ(std::memcmp(&def.u.cd.value, &c.color, 4), 0); break;
            // Reached only if a case names a control of a type that has no check here.
            default: ADD_FAILURE();
        }
    }
}

TEST_F(ControlTextTest, RefusesValuesSayingWhatIsAccepted) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // a part of the error
    };
    // Several cases sit just past a limit: 256 where 255 is accepted, -50.5 where -50 is, 0 and 7
    // around choices 1 to 6. "nan" needs its own case because it compares false with both limits.
    // "1e10" is whole but does not fit a 32-bit integer. "#12345g" has the right length but a
    // digit that is not hexadecimal.
    const Case cases[] = {
        {"Color Tolerance", "256", "a number from 0 to 255"},
        {"Color Tolerance", "nan", "a number from 0 to 255"},
        {"Color Tolerance", "inf", "a number from 0 to 255"},
        {"Color Tolerance", "", "a number from 0 to 255"},
        {"Color Tolerance", "12abc", "a number from 0 to 255"},
        {"Box Padding %", "-50.5", "a number from -50 to 200"},
        {"Max Objects", "0", "a whole number from 1 to 100"},
        {"Max Objects", "3.5", "a whole number from 1 to 100"},
        {"Max Objects", "1e10", "a whole number from 1 to 100"},
        {"Target Color", "#12345", "R,G,B (each 0 to 255) or #RRGGBB"},
        {"Target Color", "#12345g", "R,G,B"},
        {"Target Color", "1,2", "R,G,B"},
        {"Target Color", "1,2,3,4", "R,G,B"},
        {"Target Color", "256,0,0", "R,G,B"},
        {"Target Color", "red", "R,G,B"},
        {"Show Lines", "yes", "on, off, 1 or 0"},
        {"Node Shape", "0", "one of Filled Circle, Circle Outline, Filled Box, Outlined Box, Text Only, None (or 1 to 6)"},
        {"Node Shape", "7", "(or 1 to 6)"},
        {"Node Shape", "Hexagon", "not \"Hexagon\""},
        {"Visuals", "1", "\"Visuals\" is a group and takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.text);
        EXPECT_NE(ErrorOf(c.name, c.text).find(c.message), std::string::npos) << ErrorOf(c.name, c.text);
    }
}

TEST_F(ControlTextTest, EveryDefaultReadsBackFromItsTextForm) {
    for (const Control& control : model_->controls) {
        if (!TakesValue(control)) continue;
        SCOPED_TRACE(control.name);
        const PF_ParamDef parsed = ParseControlValue(control, FormatValue(control, control.def));
        // The whole union is compared, not just the value, so parsing has to keep the control's
        // other fields, and the text of a number needs enough digits to give back the identical
        // value.
        EXPECT_EQ(std::memcmp(&parsed.u, &control.def.u, sizeof parsed.u), 0);
    }
}

TEST_F(ControlTextTest, UnknownNamesSuggestTheNearest) {
    struct Case {
        const char* name;
        const char* suggestion;  // null: no suggestion
    };
    // One name lacks a letter, one differs only in case, which shows that names must match
    // exactly, and one is a part of the full name. The last is near nothing and gets the hint to
    // list the controls.
    const Case cases[] = {
        {"Trackng Speed %", "did you mean \"Tracking Speed %\"?"},
        {"max objects", "did you mean \"Max Objects\""},
        {"Tolerance", "did you mean \"Color Tolerance\"?"},
        {"Frobnicate", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlValues values = DefaultValues(*model_);
        try {
            ApplySetting(*model_, values, {c.name, "1"});
            ADD_FAILURE() << "accepted";
        } catch (const HostError& error) {
            const std::string message = error.what();
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(message.rfind("unknown control \"" + std::string(c.name) + "\"", 0), 0u) << message;
            if (c.suggestion != nullptr) {
                EXPECT_NE(message.find(c.suggestion), std::string::npos) << message;
            } else {
                EXPECT_NE(message.find("halvory params lists the controls"), std::string::npos) << message;
            }
        }
    }
}

TEST_F(ControlTextTest, SettingsChangeOnlyTheirControl) {
    ControlValues values = DefaultValues(*model_);
    const ControlValues defaults = values;
    ApplySetting(*model_, values, SplitAssignment("Max Objects=12"));
    ApplySetting(*model_, values, SplitAssignment("Label Content=Timecode"));
    EXPECT_EQ(values[kMaxObjects].u.sd.value, 12);
    EXPECT_EQ(values[kLabelContent].u.pd.value, kTimecode);
    for (size_t k = 1; k < values.size(); ++k) {
        if (k == kMaxObjects || k == kLabelContent) continue;
        // The whole record is compared, so a stray change to a flag or a range would show as well
        // as one to a value.
        EXPECT_EQ(std::memcmp(&values[k], &defaults[k], sizeof values[k]), 0) << k;
    }
    EXPECT_THROW(SplitAssignment("Max Objects"), HostError);
    EXPECT_EQ(SplitAssignment("Target Color=#FF0000").second, "#FF0000");
}

TEST_F(ControlTextTest, PresetsReadEveryJsonValueKind) {
    const std::vector<Setting> settings = ParsePreset(R"({
        "Max Objects": 12, "Color Tolerance": 40.5, "Show Lines": false, "Tri-Tone Colors": true,
        "Node Shape": "Filled Box", "Target Color": [10, 20, 30], "Line Color": "#00FF00"})");
    // Every JSON kind becomes the text a user could have typed: false is "off" and [10, 20, 30] is
    // "10,20,30". The comparison is ordered, so the settings must keep the document's order, not
    // an alphabetical one.
    const std::vector<Setting> expected{{"Max Objects", "12"},      {"Color Tolerance", "40.5"},
                                        {"Show Lines", "off"},      {"Tri-Tone Colors", "on"},
                                        {"Node Shape", "Filled Box"}, {"Target Color", "10,20,30"},
                                        {"Line Color", "#00FF00"}};
    EXPECT_EQ(settings, expected);

    ControlValues values = DefaultValues(*model_);
    for (const Setting& setting : settings) ApplySetting(*model_, values, setting);
    EXPECT_EQ(values[kColorTolerance].u.fs_d.value, 40.5);
    EXPECT_EQ(values[kTargetColor].u.cd.value.blue, 30);

    // The listing's --json form is a preset that sets every default again.
    const std::vector<Setting> defaults = ParsePreset(DefaultsAsPreset(*model_));
    // The values below start from the defaults, so a control left out of the preset would go
    // unnoticed there; this count catches it. It is below 37 because groups take no value.
    EXPECT_EQ(defaults.size(), 31u);
    ControlValues again = DefaultValues(*model_);
    for (const Setting& setting : defaults) ApplySetting(*model_, again, setting);
    for (size_t k = 1; k < again.size(); ++k) {
        EXPECT_EQ(std::memcmp(&again[k].u, &model_->controls[k - 1].def.u, sizeof again[k].u), 0) << k;
    }
}

TEST_F(ControlTextTest, MalformedPresetsAreUsageErrors) {
    // In turn: cut-off JSON, a top level that is not an object, a null, a colour of two parts, a
    // colour with a string among its numbers, and a nested object.
    const char* presets[] = {"{\"Max Objects\": ", "[1, 2]", "\"text\"", R"({"Max Objects": null})",
                             R"({"Target Color": [1, 2]})", R"({"Target Color": [1, "2", 3]})",
                             R"({"Max Objects": {"value": 3}})"};
    for (const char* preset : presets) {
        SCOPED_TRACE(preset);
        try {
            // No model is passed, so the refusal must come from the shape of the JSON alone,
            // before names or ranges matter.
            ParsePreset(preset);
            ADD_FAILURE() << "accepted";
        } catch (const HostError& error) {
            EXPECT_EQ(error.exitStatus, kExitUsage);
        }
    }
}

}  // namespace
}  // namespace halvory::hosting

// Fuzzes the command's control text: NAME=VALUE assignments and JSON presets.
// Only a usage error may come out; every accepted value lies in its control's
// range and reads back the same from its printed form.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "tests/support/FakeHost.h"
#include "hosting/Controls.h"
#include "core/HostError.h"

using namespace halvory;
using namespace halvory::hosting;

namespace {

// Built on the first call and then shared by all inputs. It is const, so one input cannot change
// what the next one sees.
const ControlModel& Model() {
    static const ControlModel model = [] {
        halvory::fixtures::FakeHost host;
        // Without its controls the model would leave nothing to fuzz, so a failed setup stops the
        // run at once.
        if (host.Setup() != 0) __builtin_trap();
        ControlModel m;
        for (const PF_ParamDef& def : host.registered) AddRegisteredControl(m, def);
        return m;
    }();
    return model;
}

// The limits come from the control as registered, the value from the parsed setting.
void CheckInRange(const Control& control, const PF_ParamDef& v) {
    switch (control.def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            // Written as "not inside" so that NaN, which fails both comparisons, traps as well.
            if (!(v.u.fs_d.value >= control.def.u.fs_d.valid_min && v.u.fs_d.value <= control.def.u.fs_d.valid_max))
                __builtin_trap();
            break;
        case PF_Param_SLIDER:
            if (v.u.sd.value < control.def.u.sd.valid_min || v.u.sd.value > control.def.u.sd.valid_max)
                __builtin_trap();
            break;
        case PF_Param_POPUP:
            if (v.u.pd.value < 1 || v.u.pd.value > control.def.u.pd.num_choices) __builtin_trap();
            break;
        case PF_Param_CHECKBOX:
            if (v.u.bd.value != 0 && v.u.bd.value != 1) __builtin_trap();
            break;
        default:
            break;
    }
}

void Apply(const Setting& setting) {
    const ControlModel& model = Model();
    // Each setting starts from the defaults, so a preset's settings are checked independently of
    // one another.
    ControlValues values = DefaultValues(model);
    try {
        ApplySetting(model, values, setting);
    } catch (const HostError& e) {
        // A refusal is a valid outcome if it has the usage status and a message. Other exception
        // types are not caught and end the run as a crash.
        if (e.exitStatus != kExitUsage || std::strlen(e.what()) == 0) __builtin_trap();
        return;
    }
    const Control* control = FindControl(model, setting.first);
    if (control == nullptr) __builtin_trap();
    // Values are stored by control id. If an id had no slot, at() would throw and the fuzzer would
    // report it.
    const size_t index = static_cast<size_t>(control->def.id);
    CheckInRange(*control, values.at(index));
    // What `params` and presets print must read back to the same value.
    const PF_ParamDef again = ParseControlValue(*control, FormatValue(*control, values[index]));
    // Compared byte for byte, so even a change from 0.0 to -0.0 counts.
    if (std::memcmp(&again.u, &values[index].u, sizeof again.u) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    if (data.ConsumeBool()) {
        const std::string json = data.ConsumeRemainingBytesAsString();
        std::vector<Setting> settings;
        try {
            // Only the parsing is guarded here; Apply handles refusals of single settings itself.
            settings = ParsePreset(json);
        } catch (const HostError& e) {
            if (e.exitStatus != kExitUsage) __builtin_trap();
            return 0;
        }
        for (const Setting& s : settings) Apply(s);
    } else {
        // Mostly real names, so the value parsers get exercised.
        const ControlModel& model = Model();
        // The range includes both ends, hence the - 1.
        const Control& c = model.controls[data.ConsumeIntegralInRange<size_t>(0, model.controls.size() - 1)];
        // A random name may itself contain "=", so the split can yield a different name from the
        // one built here.
        std::string name = data.ConsumeBool() ? c.name : data.ConsumeRandomLengthString(40);
        const std::string value = data.ConsumeRemainingBytesAsString();
        Setting setting;
        try {
            setting = SplitAssignment(name + "=" + value);
        } catch (const HostError& e) {
            if (e.exitStatus != kExitUsage) __builtin_trap();
            return 0;
        }
        Apply(setting);
    }
    return 0;
}

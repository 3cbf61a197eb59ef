// The plug-in as a host sees it: the exported entry point, global set-up,
// the 37 registrations field by field, refusals and the ignored commands.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/FakeHost.h"

namespace halvory::fixtures {
namespace {

// The kind picks which member of the PF_ParamDef union the field-by-field test reads, so each row
// of the table must carry the kind of its own control.
enum Kind { Float, Int, Color, Check, Popup, Group, GroupEnd };

// The controls as the effect panel must show them, written out independently
// of the effect's own table.
struct Expected {
    int id;
    // Null for a group end, which has no name of its own to expect.
    const char* name;
    Kind kind;
    // Doubles serve every kind: a slider's range and default, a checkbox's 0 or 1, or a popup's
    // choice counted from 1. Node Shape's 4, for example, is Outlined Box.
    double min, max, def;
    PF_Pixel color;
    // A checkbox's label, or a popup's choices joined by bars; null for the other kinds.
    const char* text;
    // Must agree with the text, being one more than its number of bars: two bars in
    // "Lines|Dotted|None" give 3.
    int choices;
    int flags;
};

constexpr PF_Pixel kNone{0, 0, 0, 0};
// Order matters, because row k is compared with the k-th registration. A group end can't be the
// first row, since its check looks at the record before it. Control 1 stands outside the groups,
// which run from 2 to 8, 9 to 15 and 16 to 37.
const Expected kExpected[] = {
    {1, "Master Intensity %", Float, 0, 100, 100, kNone, nullptr, 0, 0},
    {2, "Tracking Engine", Group, 0, 0, 0, kNone, nullptr, 0, 0},
    {3, "Target Color", Color, 0, 0, 0, {255, 255, 100, 100}, nullptr, 0, 0},
    {4, "Color Tolerance", Float, 0, 255, 80, kNone, nullptr, 0, 0},
    {5, "Min Blob Size", Float, 0, 500, 45, kNone, nullptr, 0, 0},
    {6, "Max Objects", Int, 1, 100, 5, kNone, nullptr, 0, 0},
    {7, "Tracking Speed %", Float, 0, 100, 100, kNone, nullptr, 0, 0},
    {8, nullptr, GroupEnd, 0, 0, 0, kNone, nullptr, 0, 0},
    {9, "Connections", Group, 0, 0, 0, kNone, nullptr, 0, 0},
    {10, "Show Lines", Check, 0, 0, 1, kNone, "Enabled", 0, 0},
    {11, "Type", Popup, 0, 0, 1, kNone, "Lines|Dotted|None", 3, 0},
    {12, "Max Distance", Float, 0, 2000, 2000, kNone, nullptr, 0, 0},
    {13, "Max Connections", Int, 1, 20, 10, kNone, nullptr, 0, 0},
    {14, "Connection Chance %", Float, 0, 100, 100, kNone, nullptr, 0, 0},
    {15, nullptr, GroupEnd, 0, 0, 0, kNone, nullptr, 0, 0},
    {16, "Visuals", Group, 0, 0, 0, kNone, nullptr, 0, 0},
    {17, "Tri-Tone Colors", Check, 0, 0, 0, kNone, "Enabled", 0, 0},
    {18, "Color 2", Color, 0, 0, 0, {255, 0, 200, 255}, nullptr, 0, 0},
    {19, "Color 3", Color, 0, 0, 0, {255, 255, 100, 200}, nullptr, 0, 0},
    {20, "Line Width", Float, 0, 50, 1, kNone, nullptr, 0, 0},
    {21, "Line Color", Color, 0, 0, 0, {255, 255, 255, 255}, nullptr, 0, 0},
    {22, "Line Curvature %", Float, 0, 100, 0, kNone, nullptr, 0, 0},
    {23, "Fade by Distance %", Float, 0, 100, 100, kNone, nullptr, 0, 0},
    {24, "Node Size", Float, 0, 100, 2, kNone, nullptr, 0, 0},
    {25, "Node Color", Color, 0, 0, 0, {255, 255, 255, 255}, nullptr, 0, 0},
    {26, "Node Shape", Popup, 0, 0, 4, kNone,
     "Filled Circle|Circle Outline|Filled Box|Outlined Box|Text Only|None", 6, 0},
    {27, "Fill Opacity %", Float, 0, 100, 50, kNone, nullptr, 0, 0},
    {28, "Box Padding %", Float, -50, 200, 0, kNone, nullptr, 0, 0},
    {29, "Uniform Box Size", Check, 0, 0, 0, kNone, "Force Uniform", 0, 0},
    {30, "Target Size", Float, 5, 300, 60, kNone, nullptr, 0, 0},
    {31, "Label Density %", Float, 0, 100, 23, kNone, nullptr, 0, 0},
    {32, "Label Content", Popup, 0, 0, 2, kNone,
     "Coordinates|Random Hex|Custom|Sequential 001|Timecode|Binary|Hex Memory|Japanese Track|"
     "Japanese Target|Katakana|Chinese Lock",
     11, 0},
    {33, "Show Labels", Check, 0, 0, 1, kNone, "Enabled", 0, 1},
    {34, "Text Size", Float, 1, 20, 2, kNone, nullptr, 0, 0},
    {35, "Text Color", Color, 0, 0, 0, {255, 255, 255, 255}, nullptr, 0, 0},
    {36, "Invert Fill %", Float, 0, 100, 0, kNone, nullptr, 0, 0},
    {37, nullptr, GroupEnd, 0, 0, 0, kNone, nullptr, 0, 0},
};

// Checks the half-open range from "from" up to "size", so an empty range counts as zero. Starting
// at a name's length includes its terminator as well as the unused tail.
bool BytesZeroFrom(const void* p, size_t from, size_t size) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = from; i < size; ++i)
        if (b[i] != 0) return false;
    return true;
}

bool SamePixel(PF_Pixel a, PF_Pixel b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The module as a host loads it.
class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the module's undefined functions here, so a missing one fails the load
        // with a dlerror text instead of stopping a later call. RTLD_LOCAL keeps the module's
        // symbols from serving libraries loaded after it.
        handle = dlopen(HALVORY_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        entry = reinterpret_cast<PF_EffectMainFunc>(dlsym(handle, "EffectMain"));
        ASSERT_NE(entry, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when the handle may still be null.
        // Objects local to a test body are gone by now, so a FakeHost holding the entry pointer
        // never outlives the module.
        if (handle) dlclose(handle);
    }
    void* handle = nullptr;
    // Points into the loaded module, so it is valid only until dlclose.
    PF_EffectMainFunc entry = nullptr;
};

TEST_F(LoadedModule, ExportsEffectMainAndNothingElse) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("nm -D --defined-only " HALVORY_MODULE_PATH, "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe.get())) symbols += line.data();
    // Equal positions rule out a second mention but also hold when nm prints nothing, since both
    // searches then give npos. The line count and the exact match below are what require the
    // symbol to be there.
    EXPECT_EQ(symbols.find("EffectMain"), symbols.rfind("EffectMain"));
    // One defined dynamic symbol: the undecorated entry point.
    size_t lines = 0;
    for (char c : symbols) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << symbols;
    // T is nm's letter for a global symbol in the code section. The space before the name and the
    // newline after it shut out any prefix or suffix.
    EXPECT_NE(symbols.find(" T EffectMain\n"), std::string::npos) << symbols;
}

TEST_F(LoadedModule, GlobalSetupReportsVersionNameAndNoFlags) {
    FakeHost host(entry);
    // Filled with a non-zero pattern so that the zeros expected below, in the flags and after the
    // name, must have been written by the command.
    std::memset(&host.out, 0xAB, sizeof host.out);
    ASSERT_EQ(entry(PF_Cmd_GLOBAL_SETUP, &host.in, &host.out, nullptr, nullptr, nullptr), 0);
    // The project's version (CMake's project(VERSION)), development stage, build 1:
    // build in bits 0-8, stage 9-10, fix 11-14, subversion 15-18, version 19-21.
    EXPECT_EQ(host.out.my_version & 0x1FF, 1u);
    EXPECT_EQ((host.out.my_version >> 9) & 0x3, 0u);
    // Each part has to fit its bits: a patch or minor number above 15, or a major above 7, would
    // fail here. As an example, version 1.2.3 packs to 524288 + 65536 + 6144 + 1 = 595969.
    EXPECT_EQ((host.out.my_version >> 11) & 0xF, static_cast<uint32_t>(HALVORY_VERSION_PATCH));
    EXPECT_EQ((host.out.my_version >> 15) & 0xF, static_cast<uint32_t>(HALVORY_VERSION_MINOR));
    EXPECT_EQ((host.out.my_version >> 19) & 0x7, static_cast<uint32_t>(HALVORY_VERSION_MAJOR));
    EXPECT_EQ(host.out.my_version >> 22, 0u);
    EXPECT_EQ(std::string(host.out.name), "Halvory");
    EXPECT_TRUE(BytesZeroFrom(host.out.name, 7, sizeof host.out.name));
    EXPECT_EQ(host.out.out_flags, 0);  // 8-bit worlds only
    EXPECT_EQ(host.out.out_flags2, 0);
}

TEST_F(LoadedModule, RegistersTheThirtySevenControlsFieldByField) {
    FakeHost host(entry);
    // No real count is negative, so the 38 expected below must have been written during Setup.
    host.out.num_params = -7;
    ASSERT_EQ(host.Setup(), 0);
    // Fatal, because the loop indexes the registrations by table row.
    ASSERT_EQ(host.registered.size(), std::size(kExpected));
    // The 37 controls plus the input layer, which the host counts as parameter 0.
    EXPECT_EQ(host.out.num_params, 38);
    for (size_t k = 0; k < std::size(kExpected); ++k) {
        const Expected& e = kExpected[k];
        const PF_ParamDef& d = host.registered[k];
        SCOPED_TRACE(e.name ? e.name : "group end");
        EXPECT_EQ(d.id, e.id);
        EXPECT_EQ(d.flags, e.flags);
        // The id and flags checked above are the group end's own; the name and union are left
        // over. Control 8, for example, still carries the name and slider values of control 7,
        // "Tracking Speed %".
        if (e.kind == GroupEnd) {
            // Not cleared: the record still holds the previous registration.
            const PF_ParamDef& before = host.registered[k - 1];
            EXPECT_EQ(d.param_type, PF_Param_GROUP_END);
            EXPECT_STREQ(d.name, before.name);
            EXPECT_EQ(std::memcmp(&d.u, &before.u, sizeof d.u), 0);
            continue;
        }
        EXPECT_STREQ(d.name, e.name);
        EXPECT_TRUE(BytesZeroFrom(d.name, std::strlen(e.name), sizeof d.name));
        switch (e.kind) {
            case Float:
                EXPECT_EQ(d.param_type, PF_Param_FLOAT_SLIDER);
                EXPECT_EQ(d.u.fs_d.value, e.def);
                // The value is held as a double, the default and limits as floats, hence the
                // casts. The table's whole numbers are small enough to convert exactly.
                EXPECT_EQ(d.u.fs_d.dephault, static_cast<float>(e.def));
                EXPECT_EQ(d.u.fs_d.valid_min, static_cast<float>(e.min));
                EXPECT_EQ(d.u.fs_d.slider_min, static_cast<float>(e.min));
                EXPECT_EQ(d.u.fs_d.valid_max, static_cast<float>(e.max));
                EXPECT_EQ(d.u.fs_d.slider_max, static_cast<float>(e.max));
                EXPECT_EQ(d.u.fs_d.precision, 1);
                EXPECT_EQ(d.u.fs_d.display_flags, 0);
                EXPECT_EQ(d.u.fs_d.curve_tolerance, 0.0f);
                break;
            case Int:
                EXPECT_EQ(d.param_type, PF_Param_SLIDER);
                EXPECT_EQ(d.u.sd.value, e.def);
                EXPECT_EQ(d.u.sd.dephault, e.def);
                EXPECT_EQ(d.u.sd.valid_min, e.min);
                EXPECT_EQ(d.u.sd.slider_min, e.min);
                EXPECT_EQ(d.u.sd.valid_max, e.max);
                EXPECT_EQ(d.u.sd.slider_max, e.max);
                break;
            case Color:
                EXPECT_EQ(d.param_type, PF_Param_COLOR);
                EXPECT_TRUE(SamePixel(d.u.cd.value, e.color));
                EXPECT_TRUE(SamePixel(d.u.cd.dephault, e.color));
                break;
            case Check:
                EXPECT_EQ(d.param_type, PF_Param_CHECKBOX);
                EXPECT_EQ(d.u.bd.value, e.def);
                EXPECT_EQ(d.u.bd.dephault, e.def);
                // Compares the characters, not the pointers, and reads them after Setup has
                // returned, so the registered pointer must still be good then.
                EXPECT_STREQ(d.u.bd.nameptr, e.text);
                break;
            case Popup:
                EXPECT_EQ(d.param_type, PF_Param_POPUP);
                EXPECT_EQ(d.u.pd.value, e.def);
                EXPECT_EQ(d.u.pd.dephault, e.def);
                EXPECT_EQ(d.u.pd.num_choices, e.choices);
                EXPECT_STREQ(d.u.pd.namesptr, e.text);
                break;
            case Group:
                EXPECT_EQ(d.param_type, PF_Param_GROUP_START);
                // A group start has no value, so its whole union must be clear, with nothing left
                // from the control before it.
                EXPECT_TRUE(BytesZeroFrom(&d.u, 0, sizeof d.u));
                break;
            // Never reached, as group ends continue above; it keeps the switch complete over the
            // enum.
            case GroupEnd:
                break;
        }
    }
}

TEST_F(LoadedModule, RefusedRegistrationStopsSetupWithTheHostsCode) {
    FakeHost host(entry);
    // The fifth registration is turned down with code 7, which the entry point must hand back
    // unchanged.
    host.refuseAt = 5;
    host.refusal = 7;
    host.out.num_params = 1234;
    // The two commands are sent one at a time so that global set-up is seen to succeed and the
    // refusal comes from parameter set-up alone.
    ASSERT_EQ(entry(PF_Cmd_GLOBAL_SETUP, &host.in, &host.out, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(entry(PF_Cmd_PARAMS_SETUP, &host.in, &host.out, nullptr, nullptr, nullptr), 7);
    ASSERT_EQ(host.registered.size(), 4u);  // controls 1 to 4; 5 to 37 missing
    EXPECT_EQ(host.registered.back().id, 4);
    // The count stays as it was when set-up stops early.
    EXPECT_EQ(host.out.num_params, 1234);
}

TEST_F(LoadedModule, OtherCommandsTouchNothingAndReturnZero) {
    FakeHost host(entry);
    ASSERT_EQ(host.Setup(), 0);
    TestWorld input(8, 6, PF_Pixel{255, 255, 100, 100});
    TestWorld output(8, 6, PF_Pixel{1, 2, 3, 4});
    host.values[0].u.ld = input.def;
    // Addresses into host.values, which must not grow from here on or they would dangle.
    std::vector<PF_ParamDef*> pointers;
    for (PF_ParamDef& p : host.values) pointers.push_back(&p);
    std::memset(&host.out, 0x5A, sizeof host.out);

    const PF_OutData outBefore = host.out;
    const std::vector<PF_ParamDef> paramsBefore = host.values;
    const std::vector<uint8_t> outputBefore = output.bytes;
    // Left out are 1, 4 and 11, the codes for global set-up, parameter set-up and render. The
    // large and negative values stand for codes no host command uses.
    for (PF_Cmd cmd : {0, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 20, 100, 1 << 20, -1}) {
        SCOPED_TRACE(cmd);
        // Real parameters and an output world are passed, so a command that wrongly drew or
        // changed a value would have something to alter.
        EXPECT_EQ(entry(cmd, &host.in, &host.out, pointers.data(), &output.def, nullptr), 0);
        EXPECT_EQ(std::memcmp(&host.out, &outBefore, sizeof outBefore), 0);
        EXPECT_EQ(std::memcmp(host.values.data(), paramsBefore.data(), sizeof(PF_ParamDef) * paramsBefore.size()), 0);
        EXPECT_EQ(output.bytes, outputBefore);
    }
    EXPECT_EQ(host.copies, 0);
}

}  // namespace
}  // namespace halvory::fixtures

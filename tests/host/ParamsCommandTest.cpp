// `halvory params`, `--help` and `--version`: what the module registered,
// shown as the effect panel groups it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "HostTestSupport.h"

namespace halvory::host_testing {
namespace {

// The listing's rows that start with an id, keyed by it.
std::map<int, std::string> RowsById(const std::string& listing) {
    std::map<int, std::string> rows;
    std::istringstream lines(listing);
    std::string header;
    // Takes the heading off the stream so that the loop sees only rows. An empty listing leaves
    // the string empty and fails the next check.
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("ID  GROUP", 0), 0u) << header;
    for (std::string line; std::getline(lines, line);) {
        // atoi stops at the first character that is not a digit and gives 0 when there is none, so
        // a stray line fails the check below.
        const int id = std::atoi(line.c_str());
        EXPECT_GT(id, 0) << line;
        // A repeated id replaces the earlier row, which the callers then notice as a row count
        // that is too small.
        rows[id] = line;
    }
    return rows;
}

// Loads the module directly as well and holds its registrations against both forms of the listing:
// the text rows by id, the JSON by name. The controls are walked in registration order because the
// current group is tracked along the way.
TEST(ParamsCommandTest, ListsThe37RegisteredControlsWithTheirDefaults) {
    const CommandResult listing = RunHalvory({"params"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::map<int, std::string> rows = RowsById(listing.out);
    DirectEffect effect(HALVORY_MODULE_PATH);
    // A reference obtained from effect, which therefore has to stay alive through the loop.
    const std::vector<PF_ParamDef>& registered = effect.Registered();
    ASSERT_EQ(registered.size(), 37u);
    // Equal counts, together with rows.at() for each registered id, leave no room for an extra
    // row.
    ASSERT_EQ(rows.size(), 37u);

    const CommandResult json = RunHalvory({"params", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::ordered_json defaults = nlohmann::ordered_json::parse(json.out);
    size_t settable = 0;
    // A dash is what the group column shows for a control outside any group.
    std::string group = "-";
    for (const PF_ParamDef& def : registered) {
        const std::string& row = rows.at(def.id);
        SCOPED_TRACE(row);
        const std::string name = def.name;
        // Set before the check below, because the row that opens a group already shows that
        // group's name.
        if (def.param_type == PF_Param_GROUP_START) group = name;
        EXPECT_NE(row.find("  " + group + "  "), std::string::npos);
        // The closing row still belongs to its group, so the name is reset only after the checks.
        // Groups are taken as flat: the dash returns after any end.
        if (def.param_type == PF_Param_GROUP_END) {
            EXPECT_NE(row.find("(end of " + group + ")"), std::string::npos);
            EXPECT_NE(row.find("  group end"), std::string::npos);
            group = "-";
            continue;
        }
        EXPECT_NE(row.find("  " + name + "  "), std::string::npos);
        // A group heading has no value, so it is neither counted nor looked up in the JSON.
        if (def.param_type == PF_Param_GROUP_START) continue;
        ++settable;
        // Fatal, because operator[] on a const JSON object has no defined result for a missing
        // key.
        ASSERT_TRUE(defaults.contains(name));
        const nlohmann::ordered_json& value = defaults[name];
        // The longest text, "255,255,255", takes 12 bytes with its terminator.
        char colour[16];
        switch (def.param_type) {
            case PF_Param_FLOAT_SLIDER:
                EXPECT_EQ(value.get<double>(), def.u.fs_d.value);
                // Both the current value and the registered default must match exactly, without
                // tolerance; the default is widened to double first.
                EXPECT_EQ(value.get<double>(), static_cast<double>(def.u.fs_d.dephault));
                break;
            case PF_Param_SLIDER:
                EXPECT_EQ(value.get<int>(), def.u.sd.value);
                break;
            case PF_Param_COLOR:
                std::snprintf(colour, sizeof colour, "%d,%d,%d", def.u.cd.value.red, def.u.cd.value.green,
                              def.u.cd.value.blue);
                EXPECT_EQ(value.get<std::string>(), colour);
                EXPECT_NE(row.find("  " + std::string(colour)), std::string::npos);
                break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(value.get<std::string>(), def.u.bd.value ? "on" : "off");
                EXPECT_NE(row.find(std::string("label: ") + def.u.bd.nameptr), std::string::npos);
                break;
            case PF_Param_POPUP: {
                std::string choices = def.u.pd.namesptr;
                std::vector<std::string> names;
                // Splits at each bar: for "A|B" the first pass takes "A" and moves start to 2, the
                // second finds no bar, takes the rest and stops.
                for (size_t start = 0, bar;; start = bar + 1) {
                    bar = choices.find('|', start);
                    names.push_back(choices.substr(start, bar - start));
                    if (bar == std::string::npos) break;
                }
                // Popup values count from 1, hence the minus one; a value outside the list makes
                // at() throw.
                EXPECT_EQ(value.get<std::string>(), names.at(def.u.pd.value - 1));
                EXPECT_NE(row.find("1 to " + std::to_string(def.u.pd.num_choices)), std::string::npos);
                // Reads the second name too, so a popup needs at least two choices here.
                EXPECT_NE(row.find(names.front() + " | " + names.at(1)), std::string::npos);
                break;
            }
            default:
                ADD_FAILURE() << "unexpected type " << def.param_type;
        }
    }
    // The loop proved that each settable control is in the JSON; equal sizes prove that nothing
    // else is. Two controls sharing a name would also fail here, since they would share one key.
    EXPECT_EQ(defaults.size(), settable);
    EXPECT_NE(rows.at(28).find("-50 to 200"), std::string::npos);
}

// With another module the listing must change completely, which shows that it comes from what was
// registered and not from a built-in table.
TEST(ParamsCommandTest, ListsWhateverTheModuleRegisters) {
    const CommandResult listing = RunHalvory({"params", "--plugin", FAKE_EFFECT_MODULE});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::map<int, std::string> rows = RowsById(listing.out);
    ASSERT_EQ(rows.size(), 5u);
    for (const char* cell : {"Strength", "float slider", "0 to 10", "2.5"}) {
        EXPECT_NE(rows.at(1).find(cell), std::string::npos) << rows.at(1);
    }
    // Two spaces separate the columns, so this checks the group cell and the name cell next to it
    // together.
    EXPECT_NE(rows.at(3).find("Extras  Mode"), std::string::npos) << rows.at(3);
    EXPECT_NE(rows.at(3).find("Fancy"), std::string::npos) << rows.at(3);
    EXPECT_NE(rows.at(5).find("(end of Extras)"), std::string::npos) << rows.at(5);
    EXPECT_EQ(listing.out.find("Max Objects"), std::string::npos);
}

TEST(ParamsCommandTest, HelpAndVersionGoToStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    // The version line states the number of controls, so it has to change together with the 37 in
    // the listing test.
    const Case cases[] = {
        {{"--help"}, "halvory render [INPUT] -o OUTPUT"},
        {{"render", "--help"}, "--set \"NAME=VALUE\""},
        {{"params", "--help"}, "usage: halvory params"},
        {{"--version"}, "effect: Halvory 1.0.0 (build 1), 37 controls"},
    };
    for (const Case& c : cases) {
        const CommandResult result = RunHalvory(c.args);
        EXPECT_EQ(result.status, 0);
        // Asking for help is a success, so nothing may reach standard error.
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find(c.text), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace halvory::host_testing

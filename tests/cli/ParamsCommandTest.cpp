// `halvory params`, `--help` and `--version`: what the module registered,
// shown as the effect panel groups it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/support/CommandFixtures.h"
#include "effect/ControlTable.h"

namespace halvory::fixtures {
namespace {

// One control as the listing prints it. The row is kept whole, id included, so tests can look for
// cells and the spacing between them; help stays empty when no indented line follows.
struct ListedControl {
    std::string row;
    std::string help;  // the indented line under the row, if any
};

// The listing's rows that start with an id, keyed by it, with their help lines.
std::map<int, ListedControl> RowsById(const std::string& listing) {
    // Keyed by id, so two rows with one id collapse into one and the callers' checks on the map's
    // size notice it. The checks in here are EXPECT rather than ASSERT because the function
    // returns a value, and ASSERT can only leave a void one.
    std::map<int, ListedControl> rows;
    std::istringstream lines(listing);
    std::string header;
    std::getline(lines, header);
    EXPECT_EQ(header.rfind("ID  GROUP", 0), 0u) << header;
    // The header gives the column instead of a fixed number, so wider id or group columns don't
    // break the parsing.
    const size_t nameColumn = header.find("NAME");
    int last = 0;
    for (std::string line; std::getline(lines, line);) {
        // A line whose first character sits under NAME is help for the row before it; a control's
        // row starts further left, with its id. Help before any row would be filed under id 0 and
        // fails the check.
        if (line.find_first_not_of(' ') == nameColumn) {
            EXPECT_GT(last, 0) << line;
            rows[last].help = line.substr(nameColumn);
            continue;
        }
        // atoi gives 0 for text without a leading number, so a stray line fails the next check.
        const int id = std::atoi(line.c_str());
        EXPECT_GT(id, 0) << line;
        rows[id].row = line;
        last = id;
    }
    return rows;
}

TEST(ParamsCommandTest, ListsThe37RegisteredControlsWithTheirDefaults) {
    const CommandResult listing = RunHalvory({"params"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::map<int, ListedControl> rows = RowsById(listing.out);
    // The expected values come from the module's own registration, and the command's two outputs,
    // table and JSON, are both held against it.
    DirectEffect effect(HALVORY_MODULE_PATH);
    const std::vector<PF_ParamDef>& registered = effect.Registered();
    ASSERT_EQ(registered.size(), 37u);
    ASSERT_EQ(rows.size(), 37u);

    const CommandResult json = RunHalvory({"params", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::ordered_json defaults = nlohmann::ordered_json::parse(json.out);
    size_t settable = 0;
    // "-" is what the group column shows outside any group. A group's start row already carries
    // its own name there, its end row still does, and the name is reset only after that row is
    // checked. Groups are taken as not nested: an end returns to "-", not to an outer group.
    std::string group = "-";
    for (const PF_ParamDef& def : registered) {
        const std::string& row = rows.at(def.id).row;
        SCOPED_TRACE(row);
        const std::string name = def.name;
        if (def.param_type == PF_Param_GROUP_START) group = name;
        // The two spaces on each side tie the match to a whole cell: a group "Text" would not be
        // found inside "  Text Color  ".
        EXPECT_NE(row.find("  " + group + "  "), std::string::npos);
        if (def.param_type == PF_Param_GROUP_END) {
            EXPECT_NE(row.find("(end of " + group + ")"), std::string::npos);
            EXPECT_NE(row.find("  group end"), std::string::npos);
            group = "-";
            continue;
        }
        EXPECT_NE(row.find("  " + name + "  "), std::string::npos);
        // Group starts hold no value, so they are left out before the count and the JSON lookup.
        if (def.param_type == PF_Param_GROUP_START) continue;
        ++settable;
        // This has to stop the test: operator[] on a const JSON object is undefined for a missing
        // key.
        ASSERT_TRUE(defaults.contains(name));
        const nlohmann::ordered_json& value = defaults[name];
        char color[16];
        switch (def.param_type) {
            case PF_Param_FLOAT_SLIDER:
                EXPECT_EQ(value.get<double>(), def.u.fs_d.value);
                EXPECT_EQ(value.get<double>(), static_cast<double>(def.u.fs_d.dephault));
                break;
            case PF_Param_SLIDER:
                EXPECT_EQ(value.get<int>(), def.u.sd.value);
                break;
            case PF_Param_COLOR:
                // The longest text, "255,255,255", takes 12 bytes with its terminator, so 16 are
                // enough.
                std::snprintf(color, sizeof color, "%d,%d,%d", def.u.cd.value.red, def.u.cd.value.green,
                              def.u.cd.value.blue);
                EXPECT_EQ(value.get<std::string>(), color);
                EXPECT_NE(row.find("  " + std::string(color)), std::string::npos);
                break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(value.get<std::string>(), def.u.bd.value ? "on" : "off");
                EXPECT_NE(row.find(std::string("label: ") + def.u.bd.nameptr), std::string::npos);
                break;
            case PF_Param_POPUP: {
                std::string choices = def.u.pd.namesptr;
                std::vector<std::string> names;
                // Splits "A|B|C" at the bars. For the last name bar is npos, substr clamps the
                // length to what remains, and the break comes before bar + 1 could wrap round to 0
                // and start over.
                for (size_t start = 0, bar;; start = bar + 1) {
                    bar = choices.find('|', start);
                    names.push_back(choices.substr(start, bar - start));
                    if (bar == std::string::npos) break;
                }
                // Popup values count from 1, so value 1 is names[0]; at() throws on a value
                // outside the list.
                EXPECT_EQ(value.get<std::string>(), names.at(def.u.pd.value - 1));
                EXPECT_NE(row.find("1 to " + std::to_string(def.u.pd.num_choices)), std::string::npos);
                EXPECT_NE(row.find(names.front() + " | " + names.at(1)), std::string::npos);
                break;
            }
            default:
                ADD_FAILURE() << "unexpected type " << def.param_type;
        }
    }
    // Each settable name was found above, so equal sizes mean the JSON has no extra keys and no
    // two controls share a name.
    EXPECT_EQ(defaults.size(), settable);
    // A range with a negative lower end keeps its sign.
    EXPECT_NE(rows.at(28).row.find("-50 to 200"), std::string::npos);
}

// Each control's help line comes from its table row, and exactly the controls
// the render never reads carry the mark.
TEST(ParamsCommandTest, HelpLinesMarkTheControlsThatDoNotChangeThePicture) {
    const CommandResult listing = RunHalvory({"params"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::map<int, ListedControl> rows = RowsById(listing.out);
    int marked = 0;
    for (const ControlRow& row : kRegisteredControls) {
        SCOPED_TRACE(row.name);
        const std::string& help = rows.at(row.index).help;
        // Group starts and ends have rows too, but must show no help.
        if (!row.TakesValue()) {
            EXPECT_EQ(help, "");
            continue;
        }
        const std::string mark = "[no effect on the picture] ";
        const bool hasMark = help.rfind(mark, 0) == 0;
        EXPECT_EQ(hasMark, !row.ChangesPicture());
        // Past the mark, whose length includes its trailing space, the text must equal the table's
        // help exactly.
        EXPECT_EQ(help.substr(hasMark ? mark.size() : 0), row.help);
        marked += hasMark ? 1 : 0;
    }
    // The loop only compares the listing with the table, so a changed table would still agree with
    // itself; the fixed total catches that.
    EXPECT_EQ(marked, 9);
}

// A value for a never-read control renders as usual with one warning line
// naming it; the defaults (as `params --json` writes them) pass in silence.
TEST(ParamsCommandTest, SettingANeverReadControlWarnsOnce) {
    TempDir dir;
    WritePng(dir / "in.png", SceneWithObjects(64, 48), false);
    const CommandResult defaults = RunHalvory({"params", "--json"});
    ASSERT_EQ(defaults.status, 0);
    WriteTextFile(dir / "defaults.json", defaults.out);
    // Together with the last case's --set, this checks the order of names in the warning: "Text
    // Color" is given before "Uniform Box Size" but named after it.
    WriteTextFile(dir / "unread.json", R"({"Node Size": 7, "Text Color": [1, 2, 3]})");
    struct Case {
        std::vector<std::string> options;
        std::string warning;  // "" for none
    };
    // Naming a never-read control is not enough to warn: "Line Width=1" passes in silence and
    // "Line Width=3" does not.
    const Case cases[] = {
        {{"--preset", dir / "defaults.json"}, ""},
        {{"--set", "Line Width=1", "--set", "Max Objects=9"}, ""},
        {{"--set", "Line Width=3"}, "halvory: warning: \"Line Width\" does not change the picture"},
        {{"--preset", dir / "unread.json", "--set", "Uniform Box Size=on"},
         "halvory: warning: \"Node Size\", \"Uniform Box Size\" and \"Text Color\" do not change the picture"},
    };
    for (const Case& c : cases) {
        // The cases share one output, so from the second on -y is needed to replace it.
        std::vector<std::string> args = {"render", dir / "in.png", "-o", dir / "out.png", "-y"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = RunHalvory(args);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(result.status, 0) << result.err;
        if (c.warning.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            // Only the start of the line is fixed; the newline count then shows that nothing else
            // was printed.
            EXPECT_EQ(result.err.rfind(c.warning, 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
}

TEST(ParamsCommandTest, ListsWhateverTheModuleRegisters) {
    const CommandResult listing = RunHalvory({"params", "--plugin", FAKE_EFFECT_MODULE});
    ASSERT_EQ(listing.status, 0) << listing.err;
    const std::map<int, ListedControl> rows = RowsById(listing.out);
    ASSERT_EQ(rows.size(), 5u);
    for (const char* cell : {"Strength", "float slider", "0 to 10", "2.5"}) {
        EXPECT_NE(rows.at(1).row.find(cell), std::string::npos) << rows.at(1).row;
    }
    // Group and name side by side, two spaces apart, show that Mode is listed inside Extras.
    EXPECT_NE(rows.at(3).row.find("Extras  Mode"), std::string::npos) << rows.at(3).row;
    EXPECT_NE(rows.at(3).row.find("Fancy"), std::string::npos) << rows.at(3).row;
    EXPECT_NE(rows.at(5).row.find("(end of Extras)"), std::string::npos) << rows.at(5).row;
    // None of the usual module's controls may slip into another module's listing.
    EXPECT_EQ(listing.out.find("Max Objects"), std::string::npos);
    // Another module's controls have no help from our table, whatever their ids.
    for (const auto& [id, listed] : rows) EXPECT_EQ(listed.help, "") << listed.row;
}

TEST(ParamsCommandTest, HelpAndVersionGoToStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"--help"}, "halvory render [INPUT] -o OUTPUT"},
        {{"render", "--help"}, "--set \"NAME=VALUE\""},
        {{"params", "--help"}, "usage: halvory params"},
        {{"join", "--help"}, "--parts-from LIST"},
        {{"track", "--help"}, "--every N"},
        {{"--version"}, "effect: Halvory 1.0.0 (build 1), 37 controls"},
    };
    for (const Case& c : cases) {
        const CommandResult result = RunHalvory(c.args);
        EXPECT_EQ(result.status, 0);
        // Help that was asked for is a result, not an error: status 0 and nothing on standard
        // error.
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find(c.text), std::string::npos) << result.out;
    }
}

// The long option names in `text`: "--name" tokens.
std::set<std::string> LongOptions(const std::string& text) {
    std::set<std::string> names;
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        // Hyphens count as part of a name, so "--start-number" stays whole. The cast to unsigned
        // char matters because isalnum is undefined for negative values, which bytes of non-ASCII
        // text can be.
        size_t end = at + 2;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        // A bare "--" has no name and is dropped.
        if (end > at + 2) names.insert(text.substr(at, end - at));
    }
    return names;
}

// The help's option lines and the README's table of options name the same
// options, so neither can drift from the option table behind both.
TEST(ParamsCommandTest, ReadmeListsTheOptionsTheHelpLists) {
    const CommandResult help = RunHalvory({"render", "--help"});
    ASSERT_EQ(help.status, 0);
    std::string optionLines;
    // Without an options heading find gives npos and substr throws, so the test fails rather than
    // comparing nothing.
    std::istringstream helpLines(help.out.substr(help.out.find("\noptions:")));
    for (std::string line; std::getline(helpLines, line) && line.rfind("examples:", 0) != 0;) {
        // Keeps the text up to the first double space after the indent: "  --fps N  text" becomes
        // "  --fps N". An option mentioned in another's description is therefore not counted as
        // listed.
        if (line.rfind("  -", 0) == 0) optionLines += line.substr(0, line.find("  ", 2)) + "\n";
    }
    std::ifstream readmeFile(std::string(HALVORY_SOURCE_DIR) + "/docs/command.md");
    ASSERT_TRUE(readmeFile) << "docs/command.md";
    std::string tableRows;
    bool inTable = false;
    for (std::string line; std::getline(readmeFile, line);) {
        // Rows count only between this heading and the next one of any level, so tables for other
        // commands stay out.
        if (line.rfind("## Options of `halvory render`", 0) == 0) inTable = true;
        else if (inTable && line.rfind("#", 0) == 0) break;
        // Cuts at the end of the first cell, for the same reason as in the help: later cells may
        // mention other options.
        if (inTable && line.rfind("| `-", 0) == 0) tableRows += line.substr(0, line.find("` |")) + "\n";
    }
    std::set<std::string> inHelp = LongOptions(optionLines);
    // --help is left out of the comparison, as the document's table does not list it.
    inHelp.erase("--help");
    // Two empty sets would compare equal, so a parse that finds nothing must fail here.
    EXPECT_FALSE(inHelp.empty());
    EXPECT_EQ(LongOptions(tableRows), inHelp);
}

}  // namespace
}  // namespace halvory::fixtures

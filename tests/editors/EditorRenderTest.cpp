// Halvory in editors and pipelines: a project written the way Kdenlive writes
// it (rendered by melt, which is what renders Kdenlive's projects) and a
// gst-launch pipeline through GStreamer's frei0r wrapper must give, frame for
// frame and byte for byte, what the halvory command gives for the same clip
// and the same control values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/frei0r/Frei0rTestSupport.h"
#include "tests/support/CommandFixtures.h"
#include "adapters/frei0r/Parameters.h"
#include "adapters/kdenlive/PanelDescription.h"

namespace halvory::fixtures {
namespace {

namespace fs = std::filesystem;
using fixtures::CommandResult;
using fixtures::RunProgram;
using kdenlive::PanelControl;
using kdenlive::Widget;

// A control as a user sets it: the value the panel shows, which is also
// what the command's --set takes ("30", "Dotted", "on", "#FA6E5F").
struct Setting {
    const char* control;
    const char* shown;
};

// Kdenlive writes numbers with six significant digits.
std::string KdenliveNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class EditorRenderTest : public ::testing::Test {
  protected:
    static constexpr int kRate = 25;

    void SetUp() override {
        env["FREI0R_PATH"] = HALVORY_FREI0R_DIR;
        env["LC_ALL"] = "C";
        if (*ASAN_RUNTIME) {
            // The module carries the sanitizers' runtime, which must be loaded first.
            env["LD_PRELOAD"] = ASAN_RUNTIME;
            env["ASAN_OPTIONS"] = "detect_leaks=0";
        }
    }

    const PanelControl& Control(const std::string& name) {
        for (const PanelControl& c : panel) {
            if (c.property == name) return c;
        }
        ADD_FAILURE() << "no control \"" << name << "\" in Kdenlive's panel";
        return panel.front();
    }

    // The choice's stored value, as the panel's list holds it.
    std::string ChoiceValue(const PanelControl& c, const std::string& shown) {
        for (size_t i = 0; i < c.choiceTexts.size(); ++i) {
            if (c.choiceTexts[i] == shown) return c.choiceValues[i];
        }
        ADD_FAILURE() << c.property << " has no choice \"" << shown << "\"";
        return c.stored;
    }

    // Runs a program; what it says is kept for a failure that shows later,
    // such as a melt that exits 0 having written no frame.
    void Run(const std::vector<std::string>& argv) {
        const CommandResult result = RunProgram(argv, env, 120);
        std::string line;
        for (const std::string& a : argv) line += " '" + a + "'";
        messages += "$" + line + "\n" + result.err + result.out;
        ASSERT_EQ(result.status, 0) << line << "\n" << result.err << result.out;
    }

    // The clip as numbered RGB PNGs, in/001.png on.
    std::string WritePngs() {
        const std::string raw = dir / "clip.rgba";
        {
            std::ofstream out(raw, std::ios::binary);
            for (const RgbaFrame& f : clip.frames) out.write(reinterpret_cast<const char*>(f.data()), f.size());
        }
        fs::create_directories(dir / "in");
        const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
        fixtures::Ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-framerate", std::to_string(kRate),
                              "-i", raw, "-pix_fmt", "rgb24", dir / "in/%03d.png"});
        return dir / "in/%03d.png";
    }

    std::vector<RgbaFrame> Split(const std::string& raw) { return SplitFrames(raw, clip.width, clip.height); }

    std::vector<RgbaFrame> Decode(const std::string& pattern, const std::string& name) {
        const std::string raw = dir / (name + ".rgba");
        fixtures::Ffmpeg({"-i", pattern, "-f", "rawvideo", "-pix_fmt", "rgba", raw});
        return Split(raw);
    }

    std::vector<RgbaFrame> RenderWithCommand(const std::string& pngs, const std::vector<Setting>& settings) {
        fs::create_directories(dir / "command");
        std::vector<std::string> args = {HALVORY_COMMAND, "render", pngs, "-o", dir / "command/%03d.png", "--fps",
                                          std::to_string(kRate), "-q", "-y"};
        for (const Setting& s : settings) {
            args.push_back("--set");
            args.push_back(std::string(s.control) + "=" + s.shown);
        }
        Run(args);
        return Decode(dir / "command/%03d.png", "command");
    }

    // A profile of the clip's size and rate, as Kdenlive sets up for a
    // project whose first clip has no profile of its own: melt scales nothing.
    std::string ProfileXml() const {
        const std::string w = std::to_string(clip.width), h = std::to_string(clip.height);
        return "<profile frame_rate_num=\"" + std::to_string(kRate) + "\" frame_rate_den=\"1\" width=\"" + w +
               "\" height=\"" + h +
               "\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"" + w +
               "\" display_aspect_den=\"" + h + "\" colorspace=\"709\" description=\"" + w + "x" + h + "\"/>";
    }

    void ExpectSameFrames(const std::vector<RgbaFrame>& got, const std::vector<RgbaFrame>& want) {
        ASSERT_EQ(got.size(), clip.frames.size()) << messages;
        ASSERT_EQ(want.size(), clip.frames.size()) << messages;
        bool drew = false;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(DifferentPixels(got[k], want[k]), 0) << "frame " << k;
            drew = drew || DifferentPixels(want[k], clip.frames[k]) > 0;
        }
        EXPECT_TRUE(drew) << "the overlay drew nothing: the comparison proves little";
    }

    std::vector<PanelControl> panel = kdenlive::DescribePanel();
    Clip clip = MakeDiscClip(160, 120, 12, false);
    fixtures::TempDir temp;
    fs::path dir = temp.Path();
    std::string messages;  // of every program run, in order
    std::map<std::string, std::string> env;
};

// ---- Kdenlive ----

class KdenliveProjectTest : public EditorRenderTest {
  protected:
    // The clip lies on the first video track after a gap, as a user drops it.
    static constexpr int kGapFrames = 5;

    // The filter's property as Kdenlive saves it from the panel: sliders as a
    // keyframe at the clip's start, value / factor; lists their choice's
    // value; checkboxes 1 or 0; colours 0xrrggbbaa.
    std::string Stored(const PanelControl& c, const std::string& shown) {
        switch (c.widget) {
            case Widget::kSlider:
                return "00:00:00.000=" + KdenliveNumber(std::strtod(shown.c_str(), nullptr) / c.factor);
            case Widget::kList:
                return ChoiceValue(c, shown);
            case Widget::kCheckbox:
                return shown == "on" ? "1" : "0";
            case Widget::kColor:
                return "0x" + Lower(shown.substr(1)) + "ff";
        }
        return {};
    }

    // The project of a new Kdenlive document with the clip on a track and
    // Halvory on the clip, every parameter stored (defaults as the panel
    // first stores them).
    std::string Project(const std::string& pngs, const std::vector<Setting>& settings) {
        std::map<std::string, std::string> stored;
        for (const PanelControl& c : panel) {
            stored[c.property] = c.widget == Widget::kSlider ? "0=" + c.stored : c.stored;
        }
        for (const Setting& s : settings) stored[Control(s.control).property] = Stored(Control(s.control), s.shown);

        const auto time = [](int frames) {
            char text[32];
            std::snprintf(text, sizeof text, "00:00:%02d.%03d", frames / kRate, frames % kRate * 1000 / kRate);
            return std::string(text);
        };
        const int n = static_cast<int>(clip.frames.size());
        std::string xml = "<?xml version='1.0' encoding='utf-8'?>\n";
        xml += "<mlt LC_NUMERIC=\"C\" producer=\"main_bin\" version=\"7.12.0\">\n " + ProfileXml() + "\n";
        xml += " <producer id=\"producer0\" in=\"00:00:00.000\" out=\"" + time(n - 1) + "\">\n";
        xml += "  <property name=\"length\">" + std::to_string(n) + "</property>\n";
        xml += "  <property name=\"eof\">pause</property>\n";
        xml += "  <property name=\"resource\">" + pngs + "</property>\n";
        xml += "  <property name=\"mlt_service\">avformat-novalidate</property>\n";
        xml += "  <property name=\"kdenlive:id\">2</property>\n";
        xml += " </producer>\n";
        xml += " <playlist id=\"main_bin\">\n  <entry producer=\"producer0\" in=\"00:00:00.000\" out=\"" + time(n - 1) +
               "\"/>\n </playlist>\n";
        xml += " <playlist id=\"playlist0\">\n";
        xml += "  <blank length=\"" + time(kGapFrames) + "\"/>\n";
        xml += "  <entry producer=\"producer0\" in=\"00:00:00.000\" out=\"" + time(n - 1) + "\">\n";
        xml += "   <property name=\"kdenlive:id\">2</property>\n";
        xml += "   <filter id=\"filter0\">\n";
        xml += "    <property name=\"version\">1</property>\n";
        xml += "    <property name=\"mlt_service\">frei0r.halvory</property>\n";
        xml += "    <property name=\"kdenlive_id\">frei0r.halvory</property>\n";
        for (const PanelControl& c : panel) {
            xml += "    <property name=\"" + c.property + "\">" + stored[c.property] + "</property>\n";
        }
        xml += "    <property name=\"kdenlive:collapsed\">0</property>\n";
        xml += "   </filter>\n  </entry>\n </playlist>\n";
        xml += " <playlist id=\"playlist1\"/>\n";
        xml += " <tractor id=\"tractor0\" in=\"00:00:00.000\" out=\"" + time(kGapFrames + n - 1) + "\">\n";
        xml += "  <track hide=\"audio\" producer=\"playlist0\"/>\n  <track hide=\"audio\" producer=\"playlist1\"/>\n";
        xml += " </tractor>\n";
        xml += " <tractor id=\"tractor1\" in=\"00:00:00.000\" out=\"" + time(kGapFrames + n - 1) + "\">\n";
        xml += "  <track producer=\"tractor0\"/>\n </tractor>\n</mlt>\n";
        return xml;
    }

    std::vector<RgbaFrame> RenderWithMelt(const std::string& pngs, const std::vector<Setting>& settings) {
        const std::string project = dir / "project.kdenlive";
        fixtures::WriteTextFile(project, Project(pngs, settings));
        const std::string raw = dir / "melt.rgba";
        // One rendering thread that drops no frame: frames in order, as the
        // tracking needs (Kdenlive's render with parallel processing off).
        Run({MELT_COMMAND, "-silent", project, "-consumer", "avformat:" + raw, "f=rawvideo", "vcodec=rawvideo",
             "pix_fmt=rgba", "real_time=-1"});
        std::vector<RgbaFrame> frames = Split(raw);
        // The gap before the clip renders as frames of its own.
        if (frames.size() >= kGapFrames) frames.erase(frames.begin(), frames.begin() + kGapFrames);
        return frames;
    }
};

// Every kind of control off its default: lists of whole values (Max Objects,
// Target Size, Text Size), sliders through their factor, popups, a checkbox
// and a colour; timecode labels show that the clip's frames keep their own
// times behind the gap.
TEST_F(KdenliveProjectTest, MeltRendersTheProjectAsTheCommandRendersTheClip) {
    if (!*MELT_COMMAND) GTEST_SKIP() << "melt is not installed";
    const std::vector<Setting> settings = {
        {"Target Color", "#FA6E5F"}, {"Color Tolerance", "60"},     {"Max Objects", "30"},
        {"Tracking Speed %", "10"},  {"Type", "Dotted"},            {"Max Connections", "3"},
        {"Connection Chance %", "60"}, {"Tri-Tone Colors", "on"},   {"Node Shape", "Filled Circle"},
        {"Fill Opacity %", "70"},    {"Target Size", "24"},         {"Label Density %", "100"},
        {"Label Content", "Timecode"}, {"Text Size", "3"},
    };
    const std::string pngs = WritePngs();
    ExpectSameFrames(RenderWithMelt(pngs, settings), RenderWithCommand(pngs, settings));
}

// HD video that says nothing of its colours is seen with BT.709 by MLT, as
// by players, and by the command too, so a colour picked in Kdenlive is the
// colour the command finds. The two convert with other rounding (MLT asks
// swscale for its exact path, the command takes ffmpeg's own picture), so
// the pictures agree to a few levels, where BT.601 would be ten or more off.
TEST_F(KdenliveProjectTest, UntaggedHdVideoIsSeenInTheSameColoursByMeltAndTheCommand) {
    if (!*MELT_COMMAND) GTEST_SKIP() << "melt is not installed";
    clip = MakeDiscClip(1280, 720, 3, false);
    const std::string video = dir / "untagged.mp4";
    fixtures::Ffmpeg({"-framerate", std::to_string(kRate), "-i", WritePngs(), "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      "-crf", "16", video});
    ASSERT_EQ(fixtures::Ffprobe({"-show_entries", "stream=color_space", "-of", "csv=p=0", video}), "unknown\n");
    const std::vector<Setting> nothingDrawn = {{"Node Shape", "None"}, {"Show Lines", "off"}};
    fs::create_directories(dir / "command");
    std::vector<std::string> args = {HALVORY_COMMAND, "render", video, "-o", dir / "command/%03d.png", "-q", "-y"};
    for (const Setting& s : nothingDrawn) args.insert(args.end(), {"--set", std::string(s.control) + "=" + s.shown});
    Run(args);
    const std::vector<RgbaFrame> melt = RenderWithMelt(video, nothingDrawn);
    const std::vector<RgbaFrame> command = Decode(dir / "command/%03d.png", "command");
    ASSERT_EQ(melt.size(), command.size());
    int worst = 0;
    for (size_t k = 0; k < melt.size(); ++k) {
        ASSERT_EQ(melt[k].size(), command[k].size());
        for (size_t i = 0; i < melt[k].size(); ++i) worst = std::max(worst, std::abs(melt[k][i] - command[k][i]));
    }
    EXPECT_LE(worst, 3);  // each path lies within 3 levels of the exact conversion
}

// A new effect in Kdenlive stores the panel's defaults: they must be the
// effect's own.
TEST_F(KdenliveProjectTest, MeltRendersTheDefaultsAsTheCommandDoes) {
    if (!*MELT_COMMAND) GTEST_SKIP() << "melt is not installed";
    const std::string pngs = WritePngs();
    ExpectSameFrames(RenderWithMelt(pngs, {}), RenderWithCommand(pngs, {}));
}

// A project Kdenlive 22.12 saved itself (tests/editors/data): a 320 x 240
// clip at 25 fps dropped on the first video track 21 frames in, Halvory
// dragged onto it and, in its panel, Max Objects set to 30 and Label Content
// to Timecode from their lists and Label Density % to 70.6 with the slider.
// The test puts its own clip where the project's was and gives the project
// the clip's profile, as Kdenlive offers when the first clip comes in;
// everything else, the filter's properties too, is as Kdenlive wrote it.
TEST_F(KdenliveProjectTest, MeltRendersAProjectKdenliveSavedAsTheCommandDoes) {
    if (!*MELT_COMMAND) GTEST_SKIP() << "melt is not installed";
    clip = MakeDiscClip(320, 240, 75, false);
    const std::string pngs = WritePngs();
    std::ifstream in(std::string(HALVORY_EDITORS_DATA) + "/saved-by-kdenlive-22.12.kdenlive");
    std::string project(std::istreambuf_iterator<char>(in), {});
    const auto replace = [&project](const std::string& from, const std::string& to) {
        const size_t at = project.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        project.replace(at, from.size(), to);
    };
    const size_t profile = project.find("<profile ");
    ASSERT_NE(profile, std::string::npos);
    project.replace(profile, project.find("/>", profile) + 2 - profile, ProfileXml());
    replace("root=\"/tmp/i15k\"", "root=\"" + dir.string() + "\"");
    for (int producer = 0; producer < 2; ++producer) {
        replace("<property name=\"resource\">clip.mp4</property>",
                "<property name=\"resource\">" + pngs + "</property>");
    }
    const std::string file = dir / "saved.kdenlive";
    fixtures::WriteTextFile(file, project);

    // The clip's frames: the timeline from the end of the gap.
    const std::string raw = dir / "melt.rgba";
    Run({MELT_COMMAND, "-silent", file, "in=21", "out=95", "-consumer", "avformat:" + raw, "f=rawvideo",
         "vcodec=rawvideo", "pix_fmt=rgba", "real_time=-1"});
    const std::vector<Setting> panelSettings = {
        {"Max Objects", "30"}, {"Label Content", "Timecode"}, {"Label Density %", "70.6"}};
    ExpectSameFrames(Split(raw), RenderWithCommand(pngs, panelSettings));
}

// ---- Shotcut ----

class ShotcutProjectTest : public EditorRenderTest {
  protected:
    // The filter's property as Shotcut's panel (adapters/shotcut) stores it
    // from the value shown: sliders on [0, 1] and choices as (n - 1) /
    // (choices - 1), both as MLT writes doubles (%g); checkboxes 1 or 0;
    // colours as QML names them, #rrggbb.
    static std::string Stored(const ControlRow& row, const std::string& shown) {
        char text[32];
        switch (row.type) {
            case PF_Param_CHECKBOX:
                return shown == "on" ? "1" : "0";
            case PF_Param_COLOR:
                return "#" + Lower(shown.substr(1));
            case PF_Param_POPUP: {
                double n = 0;
                for (const PopupChoice& choice : row.popup.choices) {
                    if (shown == choice.text) n = choice.value;
                }
                EXPECT_GT(n, 0) << row.name << " has no choice " << shown;
                std::snprintf(text, sizeof text, "%g", (n - 1) / (row.max - 1));
                return text;
            }
            default:
                std::snprintf(text, sizeof text, "%g",
                              (std::strtod(shown.c_str(), nullptr) - row.min) / (row.max - row.min));
                return text;
        }
    }

    // A project as Shotcut 22.12 saves it: the clip as a chain on track V1
    // over the black background, Halvory on the clip with every property
    // the panel stored when it was added (the defaults) and then changed.
    std::string Project(const std::string& pngs, const std::vector<Setting>& settings) {
        std::map<std::string, std::string> stored;
        for (int i = 0; i < frei0r::ExposedCount(); ++i) {
            const ControlRow& row = frei0r::ExposedControl(i);
            stored[row.name] = row.type == PF_Param_COLOR ? Stored(row, ShownColour(row.defColor))
                                                          : Stored(row, ShortestDefault(row));
        }
        for (const Setting& s : settings) {
            for (int i = 0; i < frei0r::ExposedCount(); ++i) {
                if (frei0r::ExposedControl(i).name == std::string(s.control)) {
                    stored[s.control] = Stored(frei0r::ExposedControl(i), s.shown);
                }
            }
        }
        const int n = static_cast<int>(clip.frames.size());
        const auto time = [](int frames) {
            char text[32];
            std::snprintf(text, sizeof text, "00:00:%02d.%03d", frames / kRate, frames % kRate * 1000 / kRate);
            return std::string(text);
        };
        const std::string out = time(n - 1);
        std::string xml = "<?xml version=\"1.0\" standalone=\"no\"?>\n";
        xml += "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"Shotcut version 22.12.21\" producer=\"main_bin\">\n";
        xml += "  " + ProfileXml() + "\n";
        xml += "  <playlist id=\"main_bin\">\n    <property name=\"xml_retain\">1</property>\n  </playlist>\n";
        xml += "  <producer id=\"black\" in=\"00:00:00.000\" out=\"" + out + "\">\n";
        xml += "    <property name=\"length\">" + std::to_string(n) + "</property>\n";
        xml += "    <property name=\"eof\">pause</property>\n";
        xml += "    <property name=\"resource\">0</property>\n";
        xml += "    <property name=\"aspect_ratio\">1</property>\n";
        xml += "    <property name=\"mlt_service\">color</property>\n";
        xml += "    <property name=\"mlt_image_format\">rgba</property>\n";
        xml += "    <property name=\"set.test_audio\">0</property>\n";
        xml += "  </producer>\n";
        xml += "  <playlist id=\"background\">\n    <entry producer=\"black\" in=\"00:00:00.000\" out=\"" + out +
               "\"/>\n  </playlist>\n";
        xml += "  <chain id=\"chain0\" out=\"" + out + "\">\n";
        xml += "    <property name=\"length\">" + std::to_string(n) + "</property>\n";
        xml += "    <property name=\"eof\">pause</property>\n";
        xml += "    <property name=\"resource\">" + pngs + "</property>\n";
        xml += "    <property name=\"mlt_service\">avformat-novalidate</property>\n";
        xml += "    <property name=\"seekable\">1</property>\n";
        xml += "    <property name=\"shotcut:caption\">clip</property>\n";
        xml += "    <filter id=\"filter0\" out=\"" + out + "\">\n";
        xml += "      <property name=\"mlt_service\">frei0r.halvory</property>\n";
        xml += "      <property name=\"shotcut:filter\">halvory</property>\n";
        for (const auto& [name, value] : stored) {
            xml += "      <property name=\"" + name + "\">" + value + "</property>\n";
        }
        xml += "    </filter>\n  </chain>\n";
        xml += "  <playlist id=\"playlist0\">\n";
        xml += "    <property name=\"shotcut:video\">1</property>\n";
        xml += "    <property name=\"shotcut:name\">V1</property>\n";
        xml += "    <entry producer=\"chain0\" in=\"00:00:00.000\" out=\"" + out + "\"/>\n";
        xml += "  </playlist>\n";
        xml += "  <tractor id=\"tractor0\" title=\"Shotcut version 22.12.21\" in=\"00:00:00.000\" out=\"" + out +
               "\">\n";
        xml += "    <property name=\"shotcut\">1</property>\n";
        xml += "    <track producer=\"background\"/>\n    <track producer=\"playlist0\"/>\n";
        xml += "    <transition id=\"transition0\">\n";
        xml += "      <property name=\"a_track\">0</property>\n      <property name=\"b_track\">1</property>\n";
        xml += "      <property name=\"mlt_service\">mix</property>\n";
        xml += "      <property name=\"always_active\">1</property>\n      <property name=\"sum\">1</property>\n";
        xml += "    </transition>\n";
        xml += "    <transition id=\"transition1\">\n";
        xml += "      <property name=\"a_track\">0</property>\n      <property name=\"b_track\">1</property>\n";
        xml += "      <property name=\"version\">0.1</property>\n";
        xml += "      <property name=\"mlt_service\">frei0r.cairoblend</property>\n";
        xml += "      <property name=\"threads\">0</property>\n      <property name=\"disable\">1</property>\n";
        xml += "    </transition>\n  </tractor>\n</mlt>\n";
        return xml;
    }

    static std::string ShownColour(PF_Pixel p) {
        char text[16];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", p.red, p.green, p.blue);
        return text;
    }
    static std::string ShortestDefault(const ControlRow& row) {
        if (row.type == PF_Param_CHECKBOX) return row.def != 0 ? "on" : "off";
        if (row.type == PF_Param_POPUP) return row.popup.choices[static_cast<size_t>(row.def) - 1].text;
        return kdenlive::ShortestText(row.def);
    }
};

// The project's render through melt (which is what Shotcut exports with)
// equals the command's render of the clip with the same values; the panel
// Shotcut loads stores exactly the properties MLT hands the module.
TEST_F(ShotcutProjectTest, MeltRendersTheProjectAsTheCommandRendersTheClip) {
    if (!*MELT_COMMAND) GTEST_SKIP() << "melt is not installed";
    std::ifstream in(std::string(HALVORY_SHOTCUT_DIR) + "/ui.qml");
    const std::string ui(std::istreambuf_iterator<char>(in), {});
    for (int i = 0; i < frei0r::ExposedCount(); ++i) {
        EXPECT_NE(ui.find("'" + std::string(frei0r::ExposedControl(i).name) + "'"), std::string::npos)
            << frei0r::ExposedControl(i).name << " is not in Shotcut's panel";
    }
    const std::vector<Setting> settings = {
        {"Target Color", "#FA6E5F"},   {"Color Tolerance", "60"},     {"Max Objects", "30"},
        {"Tracking Speed %", "10"},    {"Type", "Dotted"},            {"Max Connections", "3"},
        {"Max Distance", "1500"},      {"Tri-Tone Colors", "on"},     {"Node Shape", "Filled Circle"},
        {"Fill Opacity %", "70"},      {"Target Size", "24"},         {"Label Density %", "100"},
        {"Label Content", "Timecode"}, {"Text Size", "3"},
    };
    const std::string pngs = WritePngs();
    const std::string project = dir / "shotcut.mlt";
    fixtures::WriteTextFile(project, Project(pngs, settings));
    const std::string raw = dir / "melt.rgba";
    Run({MELT_COMMAND, "-silent", project, "-consumer", "avformat:" + raw, "f=rawvideo", "vcodec=rawvideo",
         "pix_fmt=rgba", "real_time=-1"});
    ExpectSameFrames(Split(raw), RenderWithCommand(pngs, settings));
}

// ---- GStreamer ----

class GStreamerTest : public EditorRenderTest {
  protected:
    // GStreamer's frei0r wrapper names a parameter's property after it:
    // lower case, every character but letters, digits, '-' and '+' a '-';
    // a colour becomes three float properties, NAME-r, -g and -b.
    static std::string PropertyName(const std::string& parameter) {
        std::string name = Lower(parameter);
        for (char& c : name) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '+')) c = '-';
        }
        return name;
    }

    // The property assignments for gst-launch: each value laid onto [0, 1]
    // as the module reads it back.
    std::vector<std::string> Properties(const std::vector<Setting>& settings) {
        std::vector<std::string> out;
        char text[64];
        for (const Setting& s : settings) {
            const PanelControl& c = Control(s.control);
            const std::string name = PropertyName(c.property);
            const std::string shown = s.shown;
            switch (c.widget) {
                case Widget::kSlider:
                    std::snprintf(text, sizeof text, "%.17g", std::strtod(shown.c_str(), nullptr) / c.factor);
                    out.push_back(name + "=" + text);
                    break;
                case Widget::kList:
                    out.push_back(name + "=" + ChoiceValue(c, shown));
                    break;
                case Widget::kCheckbox:
                    out.push_back(name + "=" + (shown == "on" ? "true" : "false"));
                    break;
                case Widget::kColor: {
                    const unsigned long rgb = std::strtoul(shown.c_str() + 1, nullptr, 16);
                    const char* channels[] = {"-r", "-g", "-b"};
                    for (int i = 0; i < 3; ++i) {
                        std::snprintf(text, sizeof text, "%.9g", ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0);
                        out.push_back(name + channels[i] + "=" + text);
                    }
                    break;
                }
            }
        }
        return out;
    }

    std::vector<RgbaFrame> RenderWithGStreamer(const std::vector<Setting>& settings) {
        fs::create_directories(dir / "gst");
        // The PNGs come in at the clip's rate, so GStreamer times frame k at
        // k / 25 s, the time the module turns back into the command's frame.
        std::vector<std::string> args = {GST_LAUNCH_COMMAND,
                                          "-q",
                                          "multifilesrc",
                                          "location=" + (dir / "in/%03d.png").string(),
                                          "start-index=1",
                                          "caps=image/png,framerate=" + std::to_string(kRate) + "/1",
                                          "!",
                                          "pngdec",
                                          "!",
                                          "videoconvert",
                                          "!",
                                          "frei0r-filter-halvory"};
        for (const std::string& p : Properties(settings)) args.push_back(p);
        for (const char* a : {"!", "videoconvert", "!", "pngenc", "!", "multifilesink"}) args.push_back(a);
        args.push_back("location=" + (dir / "gst/%03d.png").string());
        Run(args);
        return Decode(dir / "gst/%03d.png", "gst");
    }
};

TEST_F(GStreamerTest, PipelineMatchesTheCommand) {
    if (!*GST_LAUNCH_COMMAND) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    const std::vector<Setting> settings = {
        {"Max Objects", "12"},        {"Tracking Speed %", "25"},  {"Show Lines", "on"},
        {"Line Color", "#00FF80"},    {"Node Shape", "Circle Outline"}, {"Target Size", "30"},
        {"Label Density %", "100"},   {"Label Content", "Timecode"}, {"Tri-Tone Colors", "on"},
        {"Color 2", "#1E90FF"},
    };
    const std::string pngs = WritePngs();
    ExpectSameFrames(RenderWithGStreamer(settings), RenderWithCommand(pngs, settings));
}

}  // namespace
}  // namespace halvory::fixtures

// Real hosts: ffmpeg's frei0r filter and melt apply the module to a clip the
// test writes, and their frames must equal, pixel for pixel, the halvory
// command's render of the same clip with the same controls.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frei0r/Frei0rTestSupport.h"
#include "tests/support/CommandFixtures.h"
#include "adapters/frei0r/Parameters.h"

namespace halvory::fixtures {
namespace {

namespace fs = std::filesystem;

// A control set both ways: as the command's --set text and as the frei0r value.
struct HostSetting {
    const char* name;
    const char* command;  // --set "NAME=VALUE"
    double v;             // doubles and booleans
    uint32_t rgb;         // colours, 0xRRGGBB
};

struct Rate {
    int32_t num, den;
    std::string Text() const { return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den); }
};

// Runs a program with extra environment variables, its output going to
// `log`; a program that hangs is killed, so it fails its test in bounded time.
int RunProgram(const std::vector<std::string>& args, const fs::path& log, const std::map<std::string, std::string>& env) {
    const fixtures::CommandResult result = fixtures::RunProgram(args, env, 300);
    std::ofstream(log, std::ios::app) << result.out << result.err
                                      << (result.timedOut ? "(killed: it ran past its time limit)\n" : "");
    return result.timedOut ? -1 : result.status;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(HALVORY_COMMAND).empty()) GTEST_SKIP() << "the halvory command is not built";
        ASSERT_TRUE(module.Loaded()) << dlerror();
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        work = fs::path(HALVORY_FREI0R_WORK_DIR) / test->name();
        fs::remove_all(work);
        fs::create_directories(work);
        log = work / "log.txt";
        env["FREI0R_PATH"] = HALVORY_FREI0R_DIR;
        env["LC_ALL"] = "C";
        if (HALVORY_SANITIZED) {
            // The module carries the sanitizers' runtime, which must be loaded first.
            env["LD_PRELOAD"] = HALVORY_ASAN_RUNTIME;
            env["ASAN_OPTIONS"] = "detect_leaks=0";
        }
    }

    bool RunLogged(const std::vector<std::string>& args) {
        std::ofstream(log, std::ios::app) << "\n$";
        for (const std::string& a : args) std::ofstream(log, std::ios::app) << " '" << a << "'";
        std::ofstream(log, std::ios::app) << "\n";
        const int status = RunProgram(args, log, env);
        EXPECT_EQ(status, 0) << args[0] << " failed; its output:\n" << ReadText(log);
        return status == 0;
    }

    // The clip as numbered PNGs, RGBA when its alpha varies, else RGB.
    fs::path WritePngs(const Clip& clip, bool withAlpha, Rate rate) {
        const fs::path raw = work / "clip.rgba";
        {
            std::ofstream out(raw, std::ios::binary);
            for (const RgbaFrame& f : clip.frames) out.write(reinterpret_cast<const char*>(f.data()), f.size());
        }
        fs::create_directories(work / "in");
        const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
        RunLogged({HALVORY_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba",
                   "-s", size, "-framerate", rate.Text(), "-i", raw.string(), "-pix_fmt",
                   withAlpha ? "rgba" : "rgb24", (work / "in/%03d.png").string()});
        return work / "in/%03d.png";
    }

    // Any frames ffmpeg can read, as RGBA frames.
    std::vector<RgbaFrame> Decode(const fs::path& input, const Clip& clip) {
        const fs::path raw = input.parent_path() / "decoded.rgba";
        RunLogged({HALVORY_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-i", input.string(), "-f", "rawvideo",
                   "-pix_fmt", "rgba", raw.string()});
        return Split(raw, clip);
    }
    std::vector<RgbaFrame> Split(const fs::path& raw, const Clip& clip) {
        return SplitFrames(raw.string(), clip.width, clip.height);
    }

    // The command's render of an image sequence at `rate`, or of a video at
    // its own rate when `rate` is none.
    std::vector<RgbaFrame> RenderWithCommand(const fs::path& input, const Clip& clip, std::optional<Rate> rate,
                                             const std::vector<HostSetting>& settings) {
        fs::create_directories(work / "command");
        std::vector<std::string> args = {HALVORY_COMMAND, "render", input.string(), "-o",
                                          (work / "command/%03d.png").string(), "-q", "-y"};
        if (rate) {
            args.push_back("--fps");
            args.push_back(rate->Text());
        }
        for (const HostSetting& s : settings) {
            args.push_back("--set");
            args.push_back(std::string(s.name) + "=" + s.command);
        }
        RunLogged(args);
        return Decode(work / "command/%03d.png", clip);
    }

    // A parameter's value in text, for ffmpeg (y/n, 0xRRGGBB) or melt (1/0, #RRGGBB).
    enum class Syntax { kFfmpeg, kMelt };
    std::string Text(int index, const HostSetting* setting, void* defaults, Syntax syntax) {
        f0r_param_info_t info{};
        module.paramInfo(&info, index);
        char text[64];
        if (info.type == F0R_PARAM_COLOR) {
            uint32_t rgb = 0;
            if (setting) {
                rgb = setting->rgb;
            } else {
                f0r_param_color_t c{};
                module.getParam(defaults, &c, index);
                rgb = frei0r::ColorByte(c.r) << 16 | frei0r::ColorByte(c.g) << 8 | frei0r::ColorByte(c.b);
            }
            std::snprintf(text, sizeof text, syntax == Syntax::kFfmpeg ? "0x%06X" : "#%06x", rgb);
            return text;
        }
        double v = 0;
        if (setting) {
            v = setting->v;
        } else {
            module.getParam(defaults, &v, index);
        }
        if (info.type == F0R_PARAM_BOOL) {
            return syntax == Syntax::kFfmpeg ? (v >= 0.5 ? "y" : "n") : (v >= 0.5 ? "1" : "0");
        }
        std::snprintf(text, sizeof text, "%.17g", v);
        return text;
    }

    // ffmpeg's filter_params are positional: every parameter up to the last
    // one set, the others at their defaults as a fresh instance reports them.
    std::string FfmpegParams(const std::vector<HostSetting>& settings) {
        std::unique_ptr<void, void (*)(void*)> defaults(module.construct(16, 16), module.destruct);
        std::map<int, const HostSetting*> byIndex;
        for (const HostSetting& s : settings) {
            const int index = module.IndexOf(s.name);
            EXPECT_GE(index, 0) << s.name;
            byIndex[index] = &s;
        }
        std::string params;
        const int last = byIndex.empty() ? -1 : byIndex.rbegin()->first;
        for (int i = 0; i <= last; ++i) {
            if (i > 0) params += "|";
            const auto found = byIndex.find(i);
            params += Text(i, found == byIndex.end() ? nullptr : found->second, defaults.get(), Syntax::kFfmpeg);
        }
        return params;
    }

    // `cpuFlags`: ffmpeg's -cpuflags, which changes the alignment libavutil
    // reports for the processor.
    std::vector<RgbaFrame> RenderWithFfmpeg(const fs::path& pngs, const Clip& clip, Rate rate,
                                            const std::vector<HostSetting>& settings, const std::string& cpuFlags = "") {
        std::string filter = "frei0r=filter_name=halvory";
        if (!settings.empty()) filter += ":filter_params=" + FfmpegParams(settings);
        const fs::path raw = work / "ffmpeg.rgba";
        std::vector<std::string> args = {HALVORY_FFMPEG, "-nostdin", "-loglevel", "error", "-y"};
        if (!cpuFlags.empty()) args.insert(args.end(), {"-cpuflags", cpuFlags});
        args.insert(args.end(), {"-framerate", rate.Text(), "-i", pngs.string(), "-vf", filter, "-f", "rawvideo",
                                 "-pix_fmt", "rgba", raw.string()});
        RunLogged(args);
        return Split(raw, clip);
    }

    std::vector<RgbaFrame> RenderWithMelt(const fs::path& pngs, const Clip& clip, Rate rate,
                                          const std::vector<HostSetting>& settings) {
        // A profile of the clip's own size and rate, so melt scales nothing.
        const fs::path profile = work / "profile";
        std::ofstream(profile) << "description=test\nframe_rate_num=" << rate.num << "\nframe_rate_den=" << rate.den
                               << "\nwidth=" << clip.width << "\nheight=" << clip.height
                               << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                               << "display_aspect_num=" << clip.width << "\ndisplay_aspect_den=" << clip.height
                               << "\ncolorspace=709\n";
        // melt reads an image sequence at 25 fps whatever the profile says;
        // force_fps makes it read one picture per frame at the clip's rate.
        char fps[64];
        std::snprintf(fps, sizeof fps, "force_fps=%.17g", static_cast<double>(rate.num) / rate.den);
        const fs::path raw = work / "melt.rgba";
        std::vector<std::string> args = {HALVORY_MELT,
                                          "-silent",
                                          "-profile",
                                          profile.string(),
                                          "avformat:" + pngs.string(),
                                          fps,
                                          "out=" + std::to_string(clip.frames.size() - 1),
                                          "-filter",
                                          "frei0r.halvory"};
        for (const HostSetting& s : settings) {
            args.push_back(std::string(s.name) + "=" + Text(module.IndexOf(s.name), &s, nullptr, Syntax::kMelt));
        }
        // One rendering thread that drops no frame: frames in order, as the tracking needs.
        for (const char* a : {"-consumer", "", "f=rawvideo", "vcodec=rawvideo", "pix_fmt=rgba", "real_time=-1"}) {
            args.push_back(*a ? a : "avformat:" + raw.string());
        }
        RunLogged(args);
        return Split(raw, clip);
    }

    void ExpectSameFrames(const std::vector<RgbaFrame>& got, const std::vector<RgbaFrame>& want, const Clip& clip) {
        ASSERT_EQ(got.size(), clip.frames.size()) << ReadText(log);
        ASSERT_EQ(want.size(), clip.frames.size()) << ReadText(log);
        bool drew = false;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(DifferentPixels(got[k], want[k]), 0) << "frame " << k;
            drew = drew || DifferentPixels(want[k], clip.frames[k]) > 0;
        }
        EXPECT_TRUE(drew) << "the overlay drew nothing: the comparison proves little";
    }

    Frei0rModule module;
    fs::path work, log;
    std::map<std::string, std::string> env;
};

// Several controls of each kind, set off their defaults.
const std::vector<HostSetting> kManyControls = {
    {"Target Color", "#FA6E5F", 0, 0xFA6E5F},
    {"Color Tolerance", "60", 60 / 255.0, 0},
    {"Max Objects", "30", 29 / 99.0, 0},
    {"Tracking Speed %", "10", 0.1, 0},
    {"Type", "Dotted", 0.5, 0},
    {"Max Connections", "3", 2 / 19.0, 0},
    {"Connection Chance %", "60", 0.6, 0},
    {"Tri-Tone Colors", "on", 1, 0},
    {"Node Shape", "Filled Circle", 0, 0},
    {"Fill Opacity %", "70", 0.7, 0},
    {"Target Size", "24", 19 / 295.0, 0},
    {"Label Density %", "100", 1, 0},
    {"Label Content", "Timecode", 0.4, 0},
    {"Text Size", "3", 2 / 19.0, 0},
};

const std::vector<HostSetting> kTimecodeLabels = {
    {"Label Density %", "100", 1, 0},
    {"Label Content", "Timecode", 0.4, 0},
    {"Tracking Speed %", "20", 0.2, 0},
};

// ffmpeg times its frames in milliseconds when it hands them over as they
// are: here frames straight from the PNG decoder, whose rows are laid out as
// the filter's own. RGBA frames with alpha varying, default controls.
TEST_F(HostRenderTest, FfmpegMatchesTheCommandWithDefaults) {
    if (std::string(HALVORY_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip clip = MakeDiscClip(192, 128, 10, true);
    const fs::path pngs = WritePngs(clip, true, {25, 1});
    ExpectSameFrames(RenderWithFfmpeg(pngs, clip, {25, 1}, {}), RenderWithCommand(pngs, clip, Rate{25, 1}, {}), clip);
}

// A 160-pixel-wide frame that ffmpeg converts from RGB first: ffmpeg copies it
// to its own row layout and loses its time on the way, so the module numbers
// the frames itself.
TEST_F(HostRenderTest, FfmpegMatchesTheCommandWithManyControls) {
    if (std::string(HALVORY_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip clip = MakeDiscClip(160, 120, 10, false);
    const fs::path pngs = WritePngs(clip, false, {25, 1});
    ExpectSameFrames(RenderWithFfmpeg(pngs, clip, {25, 1}, kManyControls),
                     RenderWithCommand(pngs, clip, Rate{25, 1}, kManyControls), clip);
}

TEST_F(HostRenderTest, FfmpegMatchesTheCommandAtNtscRate) {
    if (std::string(HALVORY_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const Clip clip = MakeDiscClip(128, 96, 10, true);
    const Rate ntsc{30000, 1001};
    const fs::path pngs = WritePngs(clip, true, ntsc);
    ExpectSameFrames(RenderWithFfmpeg(pngs, clip, ntsc, kTimecodeLabels),
                     RenderWithCommand(pngs, clip, ntsc, kTimecodeLabels), clip);
}

// ffmpeg pads the rows of the frames it hands over to a multiple of 16
// pixels. At every width the module must read and write them with that
// stride and render exactly the command's picture: small widths (where the
// padding is most of the row), 480p's 854, 1366 and a portrait 1080 x 1920,
// RGBA frames that keep their times and RGB ones that ffmpeg converts and
// copies, losing their times on the way (the module then numbers them).
TEST_F(HostRenderTest, FfmpegMatchesTheCommandAtEveryWidth) {
    if (std::string(HALVORY_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
    struct Size {
        int32_t width, height;
    };
    std::vector<Size> sizes;
    for (int32_t width = 1; width <= 70; ++width) sizes.push_back({width, 36});
    for (Size real : {Size{854, 480}, Size{1366, 768}, Size{1080, 1920}}) sizes.push_back(real);
    const fs::path base = work;
    int drawnSizes = 0;
    for (const Size size : sizes) {
        for (const bool rgba : {true, false}) {
            if (rgba == false && size.width > 70) continue;  // the big frames once
            work = base / (std::to_string(size.width) + (rgba ? "-rgba" : "-rgb"));
            fs::create_directories(work);
            const Clip clip = MakeDiscClip(size.width, size.height, 3, rgba);
            const fs::path pngs = WritePngs(clip, rgba, {25, 1});
            const std::vector<RgbaFrame> got = RenderWithFfmpeg(pngs, clip, {25, 1}, kTimecodeLabels);
            const std::vector<RgbaFrame> want = RenderWithCommand(pngs, clip, Rate{25, 1}, kTimecodeLabels);
            ASSERT_EQ(got.size(), clip.frames.size()) << size.width << " wide: " << ReadText(log);
            ASSERT_EQ(want.size(), clip.frames.size()) << size.width << " wide: " << ReadText(log);
            bool drew = false;
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(DifferentPixels(got[k], want[k]), 0) << size.width << "x" << size.height << " frame " << k
                                                                << (rgba ? " (RGBA)" : " (RGB)");
                drew = drew || DifferentPixels(want[k], clip.frames[k]) > 0;
            }
            drawnSizes += drew;
        }
    }
    // Most sizes must show an overlay, or the comparison proves little.
    EXPECT_GE(drawnSizes, 50);
}

// The padding is the filter's own: it stays 16 pixels whatever alignment
// -cpuflags makes libavutil report (64 bytes with AVX-512, 32 with AVX2, 16
// with SSE, 8 with none), and the frames keep their times at 30000/1001.
TEST_F(HostRenderTest, FfmpegMatchesTheCommandUnderEveryCpuAlignment) {
    if (std::string(HALVORY_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path base = work;
    const Rate ntsc{30000, 1001};
    for (const int32_t width : {17, 40, 600}) {
        work = base / std::to_string(width);
        fs::create_directories(work);
        const Clip clip = MakeDiscClip(width, 64, 6, true);
        const fs::path pngs = WritePngs(clip, true, ntsc);
        const std::vector<RgbaFrame> want = RenderWithCommand(pngs, clip, ntsc, kTimecodeLabels);
        for (const char* flags : {"", "-avx512", "-avx512-avx2-avx-fma3", "0"}) {
            const std::vector<RgbaFrame> got = RenderWithFfmpeg(pngs, clip, ntsc, kTimecodeLabels, flags);
            ASSERT_EQ(got.size(), clip.frames.size()) << ReadText(log);
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(DifferentPixels(got[k], want[k]), 0)
                    << width << " wide, -cpuflags '" << flags << "', frame " << k;
            }
        }
    }
}

// H.264 footage at 30000/1001, 200 pixels wide: ffmpeg converts it to RGBA
// and re-copies it for frei0r, dropping its times. The module says so once and
// numbers the frames at 25 fps; with HALVORY_FPS set to the footage's rate the
// render equals the command's on the same RGBA frames.
TEST_F(HostRenderTest, FfmpegFootageWithoutTimesAtTheRateTheUserGives) {
    if (std::string(HALVORY_FFMPEG).empty()) GTEST_SKIP() << "ffmpeg is not installed";
    const Rate ntsc{30000, 1001};
    const Clip source = MakeDiscClip(200, 96, 8, false);
    const fs::path pngs = WritePngs(source, false, ntsc);
    const fs::path mp4 = work / "clip.mp4";
    RunLogged({HALVORY_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-framerate", ntsc.Text(), "-i",
               pngs.string(), "-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv420p", mp4.string()});
    // The frames as ffmpeg's own conversion gives them to the filter.
    fs::create_directories(work / "decoded");
    RunLogged({HALVORY_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-i", mp4.string(), "-pix_fmt", "rgba",
               (work / "decoded/%03d.png").string()});
    Clip clip{source.width, source.height, Decode(work / "decoded/%03d.png", source)};
    // The command sees the clip's YUV frames as ffmpeg's conversion does, so
    // its render of the clip itself is the filter's.
    const std::vector<RgbaFrame> want = RenderWithCommand(mp4, clip, std::nullopt, kTimecodeLabels);
    const std::vector<RgbaFrame> ofDecoded = RenderWithCommand(work / "decoded/%03d.png", clip, ntsc, kTimecodeLabels);
    ASSERT_EQ(want.size(), ofDecoded.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(DifferentPixels(want[k], ofDecoded[k]), 0) << "frame " << k;

    const std::string filter = "frei0r=filter_name=halvory:filter_params=" + FfmpegParams(kTimecodeLabels);
    const auto renderMp4 = [&](const char* fps) {
        if (fps) env["HALVORY_FPS"] = fps;
        const fs::path raw = work / "ffmpeg.rgba", errors = work / "stderr.txt";
        fs::remove(errors);
        std::vector<std::string> args = {HALVORY_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-i", mp4.string(),
                                         "-vf", filter, "-f", "rawvideo", "-pix_fmt", "rgba", raw.string()};
        EXPECT_EQ(RunProgram(args, errors, env), 0) << ReadText(errors);
        env.erase("HALVORY_FPS");
        return std::make_pair(Split(raw, clip), ReadText(errors));
    };

    const auto [blind, blindErrors] = renderMp4(nullptr);
    EXPECT_NE(blindErrors.find("halvory: ffmpeg hands these frames over without a time"), std::string::npos)
        << blindErrors;
    EXPECT_EQ(std::count(blindErrors.begin(), blindErrors.end(), '\n'), 1) << blindErrors;
    int differentFrames = 0;
    for (size_t k = 0; k < blind.size() && k < want.size(); ++k) differentFrames += DifferentPixels(blind[k], want[k]) != 0;
    EXPECT_GT(differentFrames, 0) << "numbered at 25 fps, the timecode labels must differ";

    const auto [told, toldErrors] = renderMp4("30000/1001");
    EXPECT_EQ(toldErrors, "");
    ExpectSameFrames(told, want, clip);
}

TEST_F(HostRenderTest, MeltMatchesTheCommandWithSomeControls) {
    if (std::string(HALVORY_MELT).empty() || std::string(HALVORY_FFMPEG).empty()) {
        GTEST_SKIP() << "melt or ffmpeg is not installed";
    }
    const std::vector<HostSetting> settings = {
        {"Max Objects", "12", 11 / 99.0, 0},
        {"Tracking Speed %", "25", 0.25, 0},
        {"Show Lines", "on", 1, 0},
        {"Line Color", "0,255,128", 0, 0x00FF80},
        {"Node Shape", "Circle Outline", 0.2, 0},
        {"Target Size", "30", 25 / 295.0, 0},
        {"Label Density %", "100", 1, 0},
        {"Label Content", "Sequential 001", 0.3, 0},
    };
    const Clip clip = MakeDiscClip(160, 120, 10, true);
    const fs::path pngs = WritePngs(clip, true, {25, 1});
    ExpectSameFrames(RenderWithMelt(pngs, clip, {25, 1}, settings),
                     RenderWithCommand(pngs, clip, Rate{25, 1}, settings), clip);
}

TEST_F(HostRenderTest, MeltMatchesTheCommandAtNtscRate) {
    if (std::string(HALVORY_MELT).empty() || std::string(HALVORY_FFMPEG).empty()) {
        GTEST_SKIP() << "melt or ffmpeg is not installed";
    }
    const Clip clip = MakeDiscClip(160, 120, 10, false);
    const Rate ntsc{30000, 1001};
    const fs::path pngs = WritePngs(clip, false, ntsc);
    ExpectSameFrames(RenderWithMelt(pngs, clip, ntsc, kTimecodeLabels),
                     RenderWithCommand(pngs, clip, ntsc, kTimecodeLabels), clip);
}

}  // namespace
}  // namespace halvory::fixtures

// The halvory command: renders footage through the Halvory effect module.
//
//   halvory render [INPUT] -o OUTPUT [options]
//   halvory params [--plugin PATH] [--json]
//
// This is the one place where a failure becomes a message and an exit status.
#include <signal.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/Controls.h"
#include "host/Demo.h"
#include "host/HostError.h"
#include "host/Media.h"
#include "host/MediaInput.h"
#include "host/MediaOutput.h"
#include "host/Plugin.h"
#include "host/Progress.h"

#ifndef HALVORY_VERSION
// Used when the build does not define the version.
#define HALVORY_VERSION "unknown"
#endif

namespace halvory::host {
namespace {

// Run decides which commands exist, so a command added there needs its line here.
constexpr const char* kMainHelp = R"(halvory: renders footage through the Halvory tracking-display effect

usage:
  halvory render [INPUT] -o OUTPUT [options]   render a video, image sequence or image
  halvory render -o OUTPUT [options]           render the built-in demo clip
  halvory params [--plugin PATH] [--json]      list the effect's controls
  halvory --version                            versions of the command, effect and FFmpeg
  halvory COMMAND --help                       help on a command

exit status: 0 done, 1 failed, 2 invalid command line
)";

// ParseRender does the reading; names, ranges and defaults stated here must follow it,
// OutputOptions (crf 20, medium, 4:2:0) and the other defaults RunRender falls back on.
constexpr const char* kRenderHelp = R"(usage: halvory render [INPUT] -o OUTPUT [options]

INPUT is a video file (mp4, mov, mkv, webm, ...), - for standard input (any
container FFmpeg recognises), a numbered image sequence given as a printf
pattern (in/%04d.png) or a still image (png, jpg). Without INPUT the built-in
demo clip is rendered. Frames render in order in one process, so the effect's
tracking carries from each frame to the next.

A video keeps each frame's time (variable frame rates too), its start time,
timecode, field order and sample aspect ratio. A picture stored turned (a
phone's display matrix) is turned upright before the effect draws on it.

OUTPUT is chosen by its name: .mp4, .mov or .mkv for H.264 video (with the
input's audio copied, or encoded again as AAC with a warning where the
container cannot hold it), a pattern such as out/%04d.png for numbered PNGs
(numbered from 1; with -y the whole earlier sequence is replaced), .png for
one image, or - with --format mkv|nut for standard output. Standard output is
written as the render goes: a render that fails leaves a partial stream there.

options:
  -o, --output PATH        where to write (required)
  --set "NAME=VALUE"       set a control, by its name as `halvory params` lists it;
                           repeatable. VALUE is a number for sliders, R,G,B or
                           #RRGGBB for colours, on/off/1/0 for checkboxes, a
                           choice's text or 1-based number for popups
  --preset FILE.json       control values from a JSON object {"NAME": VALUE, ...};
                           --set wins over the preset
  --time SECONDS           frame time of a still image (default 0)
  --no-autorotate          keep a video's picture as stored, and its display
                           matrix for players to apply, instead of turning it
                           upright before the effect
  --stream N               which video stream of the input to render, by its
                           number in the file (default: the default stream)
  --fps RATE               frame rate of an image sequence or the demo, an integer
                           or a fraction such as 30000/1001 (default 25)
  --crf N                  H.264 quality, 0 (lossless) to 51 (default 20)
  --chroma 420|444         H.264 colour resolution: 420 plays everywhere (default),
                           444 keeps one-pixel lines crisp
  --encoder-preset NAME    x264 speed: ultrafast ... medium (default) ... veryslow
  --size WxH               demo only: picture size (default 1280x720)
  --duration SECONDS       demo only: length (default 4)
  --plugin PATH            effect module (default: Halvory.so beside the command)
  --format mkv|nut         the container for -o - (standard output)
  -y, --overwrite          replace OUTPUT if it exists
  -q, --quiet              no progress line
  -v, --verbose            show FFmpeg's own messages
  -h, --help               this help

examples:
  halvory render -o demo.mp4
  halvory render clip.mov -o tracked.mp4 --set "Target Color=#2080FF" --set "Max Objects=12"
  halvory render shots/%04d.png -o out/%04d.png --fps 24 --preset look.json
  halvory render still.png -o still-tracked.png --time 2.5
)";

// Describes the options read by RunParams, and has to change with them.
constexpr const char* kParamsHelp = R"(usage: halvory params [--plugin PATH] [--json]

Lists the controls the effect registers, grouped as the effect panel groups
them: id, group, name, type, range, default and choices.

options:
  --plugin PATH   effect module (default: Halvory.so beside the command)
  --json          print the defaults as a preset for --preset instead
  -h, --help      this help
)";

// Checked while parsing, so a misspelt preset is a usage error before any file is opened. The
// message in ParseRender spells the names out again and must match.
constexpr const char* kEncoderPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow", "placebo"};

// volatile sig_atomic_t is a type a signal handler may write. RunRender polls it between frames,
// so the render unwinds normally instead of dying in mid-write.
volatile std::sig_atomic_t g_interrupted = 0;

// Does no more than set the flag, since few functions may be called from a signal handler.
void OnInterrupt(int) { g_interrupted = 1; }

// The optional members record whether an option was given at all. CheckOptionsFit needs that: a
// default filled in here would look like an option the user typed.
struct RenderCommand {
    std::optional<std::string> input;
    std::string output;
    std::string plugin;
    std::vector<std::string> settings;  // "NAME=VALUE", in order
    std::optional<std::string> preset;
    std::optional<double> stillTime;
    std::optional<FrameRate> rate;
    bool autorotate = true;
    std::optional<int> stream;
    std::optional<std::pair<int, int>> demoSize;  // width, height
    std::optional<double> demoSeconds;
    OutputOptions output_options;
    bool quiet = false;
    bool verbose = false;
};

// from_chars ignores the locale and skips no spaces. The whole text must be used up, so "2.5s" and
// an empty text fail, and isfinite turns away "inf" and "nan", which from_chars accepts.
bool ParseDouble(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Zero counts as valid because streams are numbered from 0. A number too large for int fails
// through the error code; value is meaningful only when the result is true.
bool ParseNonNegativeInt(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && value >= 0;
}

// Zero is refused here, which keeps a zero denominator out of ParseFrameRate and an empty picture
// out of --size.
bool ParsePositiveInt(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && value > 0;
}

// Without a slash the denominator stays 1. With one, both sides must be positive integers, so
// "24/" and "/1" are usage errors.
FrameRate ParseFrameRate(const std::string& text) {
    const size_t slash = text.find('/');
    int num = 0;
    int den = 1;
    const bool valid = slash == std::string::npos
                           ? ParsePositiveInt(text, num)
                           : ParsePositiveInt(std::string_view(text).substr(0, slash), num) &&
                                 ParsePositiveInt(std::string_view(text).substr(slash + 1), den);
    if (!valid) ThrowUsage("--fps takes an integer or a fraction such as 30000/1001, not \"" + text + "\"");
    // Reduced to lowest terms: 50/2 becomes 25/1, while 30000/1001 has no common factor and stays.
    // Both numbers are positive here, so the divisor is at least 1.
    const int common = std::gcd(num, den);
    return FrameRate{num / common, den / common};
}

// Reads the value of an option given as "--name VALUE" or "--name=VALUE".
class ArgumentReader {
public:
    // first is the index of the first argument to read and must not exceed argc; Run passes 2 to
    // skip the program and command names.
    ArgumentReader(int argc, char** argv, int first) : args_(argv + first, argv + argc) {}

    bool Done() const { return next_ >= args_.size(); }

    // The next argument; for "--name=value" only "--name", keeping the value.
    std::string Take() {
        // Not checked for the end of the list, so callers ask Done first.
        std::string arg = args_[next_++];
        // The split is at the first equals sign, so "--set=Max Objects=12" gives "--set" and keeps
        // "Max Objects=12". Short options, plain arguments and a bare "--" are not split.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                inlineValue_ = arg.substr(equals + 1);
                return arg.substr(0, equals);
            }
        }
        // A kept value belongs to the argument just taken; clearing it stops a later option from
        // picking up an old one.
        inlineValue_.reset();
        return arg;
    }

    // A value written after the equals sign wins, even an empty one. Otherwise the next argument
    // is taken whatever it looks like, which is how "-o -" and "--time -1" work.
    std::string Value(const std::string& option) {
        if (inlineValue_) {
            std::string value = *inlineValue_;
            inlineValue_.reset();
            return value;
        }
        if (Done()) ThrowUsage(option + " needs a value");
        return args_[next_++];
    }

    // For flags: without this call "--json=0" would count as plain "--json" and its value would be
    // ignored.
    void NoValue(const std::string& option) const {
        if (inlineValue_) ThrowUsage(option + " takes no value");
    }

private:
    std::vector<std::string> args_;
    size_t next_ = 0;
    std::optional<std::string> inlineValue_;
};

[[noreturn]] void UnknownOption(const std::string& command, const std::string& option) {
    ThrowUsage("unknown option " + option + " (see halvory " + command + " --help)");
}

// Gives nothing when help was printed, which RunRender treats as success; mistakes are thrown as
// usage errors. A repeated option replaces its earlier value, except --set, whose assignments pile
// up in order.
std::optional<RenderCommand> ParseRender(ArgumentReader& args) {
    RenderCommand command;
    command.plugin = DefaultPluginPath();
    bool outputGiven = false;
    while (!args.Done()) {
        const std::string arg = args.Take();
        if (arg == "-h" || arg == "--help") {
            std::fputs(kRenderHelp, stdout);
            return std::nullopt;
        } else if (arg == "-o" || arg == "--output") {
            command.output = args.Value(arg);
            outputGiven = true;
        } else if (arg == "--set") {
            command.settings.push_back(args.Value(arg));
        } else if (arg == "--preset") {
            command.preset = args.Value(arg);
        } else if (arg == "--plugin") {
            command.plugin = args.Value(arg);
        } else if (arg == "--time") {
            const std::string text = args.Value(arg);
            double seconds = 0;
            // The effect's clock counts milliseconds in a signed 32-bit number.
            if (!ParseDouble(text, seconds) || std::fabs(seconds) * 1000.0 > 2147483647.0) {
                ThrowUsage("--time takes seconds from -2147483.647 to 2147483.647, not \"" + text + "\"");
            }
            command.stillTime = seconds;
        } else if (arg == "--fps") {
            command.rate = ParseFrameRate(args.Value(arg));
        } else if (arg == "--crf") {
            const std::string text = args.Value(arg);
            double crf = 0;
            // Read as a floating-point number, so a quality such as 18.5 is accepted.
            if (!ParseDouble(text, crf) || crf < 0 || crf > 51) {
                ThrowUsage("--crf takes a number from 0 to 51, not \"" + text + "\"");
            }
            command.output_options.crf = crf;
        } else if (arg == "--chroma") {
            const std::string text = args.Value(arg);
            if (text == "420" || text == "4:2:0") {
                command.output_options.fullChroma = false;
            } else if (text == "444" || text == "4:4:4") {
                command.output_options.fullChroma = true;
            } else {
                ThrowUsage("--chroma takes 420 or 444, not \"" + text + "\"");
            }
        } else if (arg == "--encoder-preset") {
            const std::string text = args.Value(arg);
            bool known = false;
            // Must match a whole name in its exact case; "Fast" and "ultra" are refused.
            for (const char* name : kEncoderPresets) known = known || text == name;
            if (!known) ThrowUsage("--encoder-preset takes ultrafast, superfast, veryfast, faster, fast, medium, "
                                   "slow, slower, veryslow or placebo, not \"" + text + "\"");
            command.output_options.encoderPreset = text;
        } else if (arg == "--size") {
            const std::string text = args.Value(arg);
            // Split at the first x; a missing side fails because an empty text is not a number.
            // For "1920x1080" first becomes 1920 and second 1080.
            const size_t x = text.find('x');
            std::pair<int, int> size;
            if (x == std::string::npos || !ParsePositiveInt(std::string_view(text).substr(0, x), size.first) ||
                !ParsePositiveInt(std::string_view(text).substr(x + 1), size.second) || size.first > 8192 ||
                size.second > 8192) {
                ThrowUsage("--size takes WIDTHxHEIGHT up to 8192x8192, such as 1920x1080, not \"" + text + "\"");
            }
            command.demoSize = size;
        } else if (arg == "--duration") {
            const std::string text = args.Value(arg);
            double seconds = 0;
            if (!ParseDouble(text, seconds) || seconds <= 0 || seconds > 3600) {
                ThrowUsage("--duration takes seconds above 0, up to 3600, not \"" + text + "\"");
            }
            command.demoSeconds = seconds;
        } else if (arg == "--format") {
            command.output_options.format = args.Value(arg);
            // Both names are accepted and stored as "mkv", so later code has one spelling to
            // handle.
            if (command.output_options.format == "matroska") command.output_options.format = "mkv";
            if (command.output_options.format != "mkv" && command.output_options.format != "nut") {
                ThrowUsage("--format takes mkv or nut, not \"" + command.output_options.format + "\"");
            }
        } else if (arg == "--no-autorotate") {
            args.NoValue(arg);
            command.autorotate = false;
        } else if (arg == "--stream") {
            const std::string text = args.Value(arg);
            int index = 0;
            if (!ParseNonNegativeInt(text, index)) ThrowUsage("--stream takes a stream's number, such as 0, not \"" + text + "\"");
            command.stream = index;
        } else if (arg == "-y" || arg == "--overwrite") {
            args.NoValue(arg);
            command.output_options.overwrite = true;
        } else if (arg == "-q" || arg == "--quiet") {
            args.NoValue(arg);
            command.quiet = true;
        } else if (arg == "-v" || arg == "--verbose") {
            args.NoValue(arg);
            command.verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and goes on to be taken as the input,
            // standard input.
            UnknownOption("render", arg);
        } else if (command.input) {
            ThrowUsage("more than one input given (\"" + *command.input + "\" and \"" + arg + "\")");
        } else {
            command.input = arg;
        }
    }
    if (!outputGiven || command.output.empty()) ThrowUsage("no output given: add -o OUTPUT (see halvory render --help)");
    return command;
}

// Options that only make sense for some kinds of input are refused for the others.
void CheckOptionsFit(const RenderCommand& command, SourceKind kind) {
    // The kind comes from the opened source, so these checks cannot be made during parsing.
    if (command.stillTime && kind != SourceKind::Still) {
        ThrowUsage("--time applies to still images; a sequence or video takes its frame times from its rate");
    }
    if (command.rate && kind != SourceKind::ImageSequence && kind != SourceKind::Demo) {
        ThrowUsage("--fps applies to image sequences and the demo; a " +
                   std::string(kind == SourceKind::Still ? "still image uses --time" : "video keeps its own rate"));
    }
    if ((command.demoSize || command.demoSeconds) && kind != SourceKind::Demo) {
        ThrowUsage("--size and --duration apply to the demo clip only (given no INPUT)");
    }
}

// Later layers win: the effect's defaults, then the preset file, then the --set options in
// command-line order.
ControlValues ChooseControlValues(const RenderCommand& command, const ControlModel& model) {
    ControlValues values = DefaultValues(model);
    if (command.preset) {
        for (const Setting& setting : ReadPresetFile(*command.preset)) {
            try {
                ApplySetting(model, values, setting);
            } catch (const HostError& error) {
                // Names the preset file in the message and keeps the exit status. Errors from
                // ReadPresetFile itself are outside the try and pass through unchanged.
                throw HostError(error.exitStatus, *command.preset + ": " + error.what());
            }
        }
    }
    for (const std::string& assignment : command.settings) ApplySetting(model, values, SplitAssignment(assignment));
    return values;
}

// The effect's time of a frame with timestamp `pts`: counted from the first
// frame's timestamp, on the source's frame grid where it lies on it.
EffectTime TimeOfFrame(const SourceInfo& source, int64_t pts, int64_t firstPts, double stillSeconds) {
    if (source.kind == SourceKind::Still) {
        // A still's time is in whole milliseconds: 2.5 seconds becomes 2500/1000. The range check
        // on --time in ParseRender is what makes the conversion to 32 bits fit.
        return EffectTime{static_cast<int32_t>(std::llround(stillSeconds * 1000.0)), 1000};
    }
    // The first frame gives tick 0 whatever its own timestamp. No result means the time does not
    // fit the effect's clock, and the render stops there.
    const std::optional<EffectTime> time =
        TimeOfTicks(pts - firstPts, source.timeBase.num, source.timeBase.den, source.rate);
    if (!time) {
        ThrowFailure("the input is too long for the effect's clock: the frame at " +
                     std::to_string(pts - firstPts) + " x " + std::to_string(source.timeBase.num) + "/" +
                     std::to_string(source.timeBase.den) + " s is past its last tick");
    }
    return *time;
}

// Picks the noun by number: "1 frame", "3 frames", and "0 frames" for none.
std::string Count(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One line on stderr when the input was damaged but rendered.
void WarnOfDamage(const std::string& path, const SourceDamage& damage) {
    std::vector<std::string> parts;
    if (damage.skippedFrames > 0) {
        parts.push_back(Count(damage.skippedFrames, "frame", "frames") + " would not decode and " +
                        (damage.skippedFrames == 1 ? "was" : "were") + " left out");
    }
    if (damage.repairedFrames > 0) {
        parts.push_back(Count(damage.repairedFrames, "frame", "frames") + " rendered as the decoder patched " +
                        (damage.repairedFrames == 1 ? "it" : "them") + " up");
    }
    if (damage.readerProblems > 0) {
        parts.push_back(Count(damage.readerProblems, "fault", "faults") + " in the file stepped over");
    }
    // With all three counts at zero nothing is printed, even if firstProblem holds text.
    if (parts.empty()) return;
    std::string line = "halvory: warning: " + path + " is damaged: ";
    // Joins the parts with commas, as in "2 frames would not decode and were left out, 1 fault in
    // the file stepped over".
    for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : ", ") + parts[i];
    if (!damage.firstProblem.empty()) line += " (first: " + damage.firstProblem + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Checks and loads in order of dependence: the output name, the module, the controls that need its
// model, the input, then the output that needs the input's size and rate. Failures leave as
// exceptions, so a return means success.
int RunRender(ArgumentReader& args) {
    const std::optional<RenderCommand> parsed = ParseRender(args);
    if (!parsed) return kExitSuccess;
    const RenderCommand& command = *parsed;
    // Replaces the quiet level main set, before any FFmpeg file is opened.
    av_log_set_level(command.verbose ? AV_LOG_INFO : AV_LOG_QUIET);

    ClassifyOutput(command.output, command.output_options.format);  // an unsupported name fails before any work
    // Declared before the source and sink, so it is destroyed after them, and the module stays
    // loaded through the whole render.
    const Plugin plugin = LoadPlugin(command.plugin);
    ControlValues values = ChooseControlValues(command, plugin.controls);

    std::unique_ptr<FrameSource> source;
    if (command.input) {
        InputOptions options;
        options.sequenceRate = command.rate.value_or(kDefaultRate);
        options.autorotate = command.autorotate;
        // -1 stands for no stream chosen, as stream numbers themselves start at 0.
        options.stream = command.stream.value_or(-1);
        source = OpenMediaInput(*command.input, options);
    } else {
        DemoSettings demo;
        // Assigns both members from the pair; without --size or --duration the defaults of
        // DemoSettings remain.
        if (command.demoSize) std::tie(demo.width, demo.height) = *command.demoSize;
        demo.rate = command.rate.value_or(kDefaultRate);
        demo.seconds = command.demoSeconds.value_or(demo.seconds);
        source = MakeDemoSource(demo);
    }
    const SourceInfo& info = source->Info();
    // Comes before the output is opened, so a misplaced option ends the run with no output begun.
    CheckOptionsFit(command, info.kind);
    if (!info.note.empty()) std::fprintf(stderr, "halvory: note: %s\n", info.note.c_str());
    std::unique_ptr<FrameSink> sink = OpenMediaOutput(command.output, command.output_options, info);
    for (const std::string& warning : sink->Warnings()) std::fprintf(stderr, "halvory: warning: %s\n", warning.c_str());

    // One pair of frames and the worlds made from them serve the whole render, so the source has
    // to fill input's existing buffer and not put another in its place.
    FramePtr input = AllocateArgbFrame(info.width, info.height);
    FramePtr output = AllocateArgbFrame(info.width, info.height);
    const PF_LayerDef inputWorld = WorldOf(input.get());
    PF_LayerDef outputWorld = WorldOf(output.get());
    // Handed to source->Next, which can pass audio packets to the sink while it reads towards the
    // next picture. It holds sink by reference, so sink must outlive it.
    const AudioSink audio = [&sink](AVPacket* packet, size_t index) { sink->WriteAudio(packet, index); };

    // Shown only when stderr is a terminal, so redirected output is not filled with progress
    // lines.
    ProgressLine progress(!command.quiet && isatty(STDERR_FILENO), info.expectedFrames);
    int64_t frame = 0;
    int64_t firstPts = 0;
    try {
        while (source->Next(input.get(), audio)) {
            // Tested after Next, so a signal that arrived during a long read stops the render
            // before another frame is drawn.
            if (g_interrupted) ThrowFailure("interrupted");
            // Later times are measured from this timestamp: if the first frame has pts 9000 and
            // the next 12600, the second is rendered for tick 3600 of the time base.
            if (frame == 0) firstPts = input->pts;
            const EffectTime time = TimeOfFrame(info, input->pts, firstPts, command.stillTime.value_or(0.0));
            const PF_Err err = RenderFrame(plugin, values, inputWorld, outputWorld, time.currentTime, time.timeScale);
            // An effect error ends the render before the frame reaches the sink, so a frame that
            // failed is not written.
            if (err != PF_Err_NONE) {
                ThrowFailure("the effect failed with code " + std::to_string(err) + " at frame " +
                             std::to_string(frame) + ", time " + std::to_string(time.currentTime) + "/" +
                             std::to_string(time.timeScale));
            }
            sink->Write(output.get(), input.get(), source->Original());
            ++frame;
            progress.Update(frame);
        }
        // The interrupted read may itself have ended the loop. Without this second test a cut-off
        // render would go on to Finish and be kept as a complete output.
        if (g_interrupted) ThrowFailure("interrupted");
        sink->Finish();
    } catch (...) {
        // Takes the progress line away so that main's error message has the terminal line to
        // itself. The rethrow keeps the exception's type, and with it the exit status.
        progress.Clear();
        throw;
    }
    progress.Finish(frame);
    // Asked for after the loop, when the source has read to its end and its counts are final.
    WarnOfDamage(info.path, source->Damage());
    return kExitSuccess;
}

// Needs the module but no footage: the controls come from the set-up commands LoadPlugin sends.
// The list goes to standard output and messages to stderr, so it can be redirected into a file.
int RunParams(ArgumentReader& args) {
    std::string pluginPath = DefaultPluginPath();
    bool json = false;
    while (!args.Done()) {
        const std::string arg = args.Take();
        if (arg == "-h" || arg == "--help") {
            std::fputs(kParamsHelp, stdout);
            return kExitSuccess;
        } else if (arg == "--plugin") {
            pluginPath = args.Value(arg);
        } else if (arg == "--json") {
            args.NoValue(arg);
            json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            UnknownOption("params", arg);
        } else {
            ThrowUsage("params takes no argument \"" + arg + "\" (see halvory params --help)");
        }
    }
    const Plugin plugin = LoadPlugin(pluginPath);
    if (json) {
        std::cout << DefaultsAsPreset(plugin.controls);
    } else {
        PrintControls(plugin.controls, std::cout);
    }
    // Output is buffered, so a full disk or closed pipe may show up only on flushing. Testing the
    // stream afterwards keeps a truncated list from being reported as success.
    std::cout.flush();
    if (!std::cout) ThrowFailure("cannot write the list of controls");
    return kExitSuccess;
}

// FFmpeg packs a version as major << 16 | minor << 8 | micro, so 0x010203 gives "1.2.3".
std::string LibraryVersion(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

// Still succeeds without a usable module: the reason is printed in place of the effect's line, and
// the FFmpeg versions follow. It looks at the default path alone.
int PrintVersion() {
    std::printf("halvory %s\n", HALVORY_VERSION);
    const std::string path = DefaultPluginPath();
    try {
        const Plugin plugin = LoadPlugin(path);
        std::printf("effect: %s %s, %zu controls, from %s\n", plugin.name.c_str(),
                    VersionText(plugin.versionWord).c_str(), plugin.controls.controls.size(), path.c_str());
    } catch (const HostError& error) {
        std::printf("effect: not loaded (%s)\n", error.what());
    }
    std::printf("FFmpeg: libavformat %s, libavcodec %s, libswscale %s, libavutil %s\n",
                LibraryVersion(avformat_version()).c_str(), LibraryVersion(avcodec_version()).c_str(),
                LibraryVersion(swscale_version()).c_str(), LibraryVersion(avutil_version()).c_str());
    return kExitSuccess;
}

// Picks the command and returns its exit status. The argument count is tested first because
// argv[1] and the reader's start at 2 depend on it.
int Run(int argc, char** argv) {
    if (argc < 2) ThrowUsage("no command given (see halvory --help)");
    const std::string command = argv[1];
    ArgumentReader args(argc, argv, 2);
    if (command == "render") return RunRender(args);
    if (command == "params") return RunParams(args);
    if (command == "--version" || command == "version") return PrintVersion();
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(kMainHelp, stdout);
        return kExitSuccess;
    }
    ThrowUsage("unknown command \"" + command + "\" (see halvory --help)");
}

}  // namespace
}  // namespace halvory::host

int main(int argc, char** argv) {
    using namespace halvory::host;
    // The braces zero the flags, so SA_RESTART is off: a blocking system call cut short by a
    // signal returns with EINTR instead of resuming, which lets the render loop reach its check.
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);
    // Silences FFmpeg for all commands, so stderr carries the command's own messages; --verbose
    // raises the level again in RunRender.
    av_log_set_level(AV_LOG_QUIET);
    try {
        return Run(argc, argv);
    } catch (const HostError& error) {
        std::fprintf(stderr, "halvory: %s\n", error.what());
        // The exception carries the status itself, which is how a usage error and a failed render
        // end with different codes.
        return error.exitStatus;
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it. The fixed
        // text needs no string to be built while memory is short.
        std::fprintf(stderr, "halvory: out of memory\n");
        return kExitFailure;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halvory: %s\n", error.what());
        return kExitFailure;
    }
}

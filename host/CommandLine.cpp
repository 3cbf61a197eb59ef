/*
 * Turns the words of a command line into a filled command record, or prints help and returns
 * nothing. ParseRender and ParseParams loop over an ArgumentReader: Take gives the next word,
 * split from any value joined to it by an equals sign, and the branch that knows the option must
 * then call Value or NoValue before the next Take, because the joined value is held in the reader
 * between the calls. Bad input ends in ThrowUsage. Checks that need the kind of source wait for
 * CheckOptionsFit, which runs on the finished record once that kind is known.
 */
#include "host/CommandLine.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "host/Codecs.h"
#include "host/HostError.h"
#include "host/Plugin.h"
#include "host/Text.h"

namespace halvory::host {

const char* const kMainHelp = R"(halvory: renders footage through the Halvory tracking-display effect

usage:
  halvory render [INPUT] -o OUTPUT [options]   render a video, image sequence or image
  halvory render -o OUTPUT [options]           render the built-in demo clip
  halvory params [--plugin PATH] [--json]      list the effect's controls
  halvory --version                            versions of the command, effect and FFmpeg
  halvory COMMAND --help                       help on a command

exit status: 0 done, 1 failed, 2 invalid command line
)";

namespace {

// RenderHelp swaps the @CODECS@ mark for the codec table's lines, so the mark must stay in this
// text. The defaults and limits written here are plain text, not built from the code, and have to
// be changed together with the parser's checks.
constexpr const char* kRenderHelp = R"(usage: halvory render [INPUT] -o OUTPUT [options]

INPUT is a video file (mp4, mov, mkv, webm, ...), - for standard input (any
container FFmpeg recognises), a numbered image sequence given as a printf
pattern (in/%04d.png) or a still image (png, jpg). Without INPUT the built-in
demo clip is rendered. Frames render in order in one process, so the effect's
tracking carries from each frame to the next.

A video keeps each frame's time (variable frame rates too), its start time,
timecode, field order and sample aspect ratio. A picture stored turned (a
phone's display matrix) is turned upright before the effect draws on it.

OUTPUT is chosen by its name: .mp4, .mov, .mkv or .webm for video in the
input's depth, alpha and colours where the codec holds them (with the
input's audio copied, or encoded again as AAC, Opus in .webm, with a warning
where the container cannot hold it), a pattern such as out/%04d.png for numbered PNGs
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
  --codec NAME             the video codec (default: the container's usual one,
                           keeping the input's depth and alpha where it can):
@CODECS@  --crf N                  quality on the codec's scale: h264/hevc 0 (lossless)
                           to 51 (default 20/24), vp9/av1 0 to 63 (default 31/30);
                           refused for prores, prores4444, ffv1 and png
  --chroma 420|422|444     colour resolution (default: the input's); 420 plays
                           everywhere, 444 keeps one-pixel lines crisp
  --encoder-preset NAME    x264/x265 speed: ultrafast ... medium (default) ... veryslow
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

constexpr const char* kParamsHelp = R"(usage: halvory params [--plugin PATH] [--json]

Lists the controls the effect registers, grouped as the effect panel groups
them: id, group, name, type, range, default and choices.

options:
  --plugin PATH   effect module (default: Halvory.so beside the command)
  --json          print the defaults as a preset for --preset instead
  -h, --help      this help
)";

// A name must match one of these exactly, case included. The order runs from the fastest to the
// slowest, and the error message of --encoder-preset lists them in that order.
constexpr const char* kEncoderPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow", "placebo"};

bool ParseDouble(const std::string& text, double& value) { return ParseNumber(text, value); }

// The range is tested after the number has been stored, so on a false result `value` may already
// hold the refused number. Callers use it only when the result is true.
bool ParseNonNegativeInt(std::string_view text, int& value) { return ParseNumber(text, value) && value >= 0; }

// Zero is refused here, unlike in ParseNonNegativeInt: a picture side of 0 has no meaning, while
// stream 0 is a valid choice.
bool ParsePositiveInt(std::string_view text, int& value) { return ParseNumber(text, value) && value > 0; }

// Reading the optional in the return line is sound only because ThrowUsage does not come back. A
// fraction keeps rates exact that have no finite decimal form: 30000/1001 is about 29.97 frames
// per second.
FrameRate ParseFpsOption(const std::string& text) {
    const std::optional<FrameRate> rate = ParseFrameRate(text);
    if (!rate) ThrowUsage("--fps takes an integer or a fraction such as 30000/1001, not \"" + text + "\"");
    return *rate;
}

// Marked noreturn, so the parse loops can use it as a branch that ends the command. `command` is
// put into the hint, so it must be a command word that accepts --help.
[[noreturn]] void UnknownOption(const std::string& command, const std::string& option) {
    ThrowUsage("unknown option " + option + " (see halvory " + command + " --help)");
}

}  // namespace

namespace {

// The render help with the codec table's lines in place.
std::string RenderHelp() {
    std::string codecs;
    for (const CodecRow& row : CodecTable()) {
        std::string name = row.name;
        // Pads each name to 11 characters so that the summaries line up. A name longer than that
        // would be cut, and one of exactly 11 would touch its summary.
        name.resize(11, ' ');
        codecs += "                             " + name + row.summary + "\n";
    }
    std::string help = kRenderHelp;
    // The 8 is the length of "@CODECS@". Each codec line ends in a newline, so the --crf line that
    // follows the mark directly in the text starts on a line of its own. Without the mark, find
    // gives npos and replace throws.
    help.replace(help.find("@CODECS@"), 8, codecs);
    return help;
}

}  // namespace

// Empty result means that help was printed and there is nothing to run. Words are handled strictly
// from left to right: an error before --help is reported first, and what follows --help is not
// looked at. When an option is repeated the last value stays, except for --set, which collects
// them, and a second input is an error.
std::optional<RenderCommand> ParseRender(ArgumentReader& args) {
    RenderCommand command;
    // Set before the loop, so that --plugin simply replaces it.
    command.plugin = DefaultPluginPath();
    bool outputGiven = false;
    while (!args.Done()) {
        const std::string arg = args.Take();
        if (arg == "-h" || arg == "--help") {
            std::fputs(RenderHelp().c_str(), stdout);
            return std::nullopt;
        } else if (arg == "-o" || arg == "--output") {
            command.output = args.Value(arg);
            outputGiven = true;
        } else if (arg == "--set") {
            // Kept as raw NAME=VALUE text in the order given. Names and values are not checked at
            // this point, so a misspelt control name passes the parser.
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
            command.rate = ParseFpsOption(args.Value(arg));
        } else if (arg == "--crf") {
            // The range depends on the codec, checked once the output is known.
            const std::string text = args.Value(arg);
            double crf = 0;
            if (!ParseDouble(text, crf)) ThrowUsage("--crf takes a number, not \"" + text + "\"");
            // Stored without a range check: 60 passes here, although it fits vp9 and not h264.
            command.output_options.crf = crf;
        } else if (arg == "--chroma") {
            const std::string text = args.Value(arg);
            // Both spellings end as the same number, so later code compares integers and never
            // sees the text.
            if (text == "420" || text == "4:2:0") {
                command.output_options.chroma = 420;
            } else if (text == "422" || text == "4:2:2") {
                command.output_options.chroma = 422;
            } else if (text == "444" || text == "4:4:4") {
                command.output_options.chroma = 444;
            } else {
                ThrowUsage("--chroma takes 420, 422 or 444, not \"" + text + "\"");
            }
        } else if (arg == "--codec") {
            const std::string text = args.Value(arg);
            // Looked up in the same table that the help and the message below are built from, so a
            // new codec row is accepted, described and listed without a change here.
            if (FindCodec(text) == nullptr) {
                std::string names;
                for (const CodecRow& row : CodecTable()) names += std::string(names.empty() ? "" : ", ") + row.name;
                ThrowUsage("--codec takes " + names + ", not \"" + text + "\"");
            }
            command.output_options.codec = text;
        } else if (arg == "--encoder-preset") {
            const std::string text = args.Value(arg);
            bool known = false;
            // One side is a std::string, so this compares characters and not pointers. The loop
            // runs through the whole list, and a match once found stays true.
            for (const char* name : kEncoderPresets) known = known || text == name;
            if (!known) {
                std::string names;
                for (const char* name : kEncoderPresets) names += std::string(names.empty() ? "" : ", ") + name;
                ThrowUsage("--encoder-preset takes one of " + names + ", not \"" + text + "\"");
            }
            command.output_options.encoderPreset = text;
        } else if (arg == "--size") {
            const std::string text = args.Value(arg);
            const size_t x = text.find('x');
            std::pair<int, int> size;
            // The order of the tests matters: the missing x is caught first, because npos + 1
            // wraps to 0 and would read the whole text as the height. For 1920x1080 the x is at 4,
            // giving "1920" and "1080". A side of 8192 still passes, 8193 does not.
            if (x == std::string::npos || !ParsePositiveInt(std::string_view(text).substr(0, x), size.first) ||
                !ParsePositiveInt(std::string_view(text).substr(x + 1), size.second) || size.first > 8192 ||
                size.second > 8192) {
                ThrowUsage("--size takes WIDTHxHEIGHT up to 8192x8192, such as 1920x1080, not \"" + text + "\"");
            }
            command.demoSize = size;
        } else if (arg == "--duration") {
            const std::string text = args.Value(arg);
            double seconds = 0;
            // The lower bound is open and the upper one closed: 0 is refused, 0.5 and 3600 are
            // accepted.
            if (!ParseDouble(text, seconds) || seconds <= 0 || seconds > 3600) {
                ThrowUsage("--duration takes seconds above 0, up to 3600, not \"" + text + "\"");
            }
            command.demoSeconds = seconds;
        } else if (arg == "--format") {
            command.output_options.format = args.Value(arg);
            // Folded into the short name before the check, so that past this branch a given format
            // is either mkv or nut.
            if (command.output_options.format == "matroska") command.output_options.format = "mkv";
            if (command.output_options.format != "mkv" && command.output_options.format != "nut") {
                ThrowUsage("--format takes mkv or nut, not \"" + command.output_options.format + "\"");
            }
        } else if (arg == "--no-autorotate") {
            // Switches call NoValue so that a joined value is refused instead of ignored:
            // --no-autorotate=0 would otherwise turn rotation off, against what it seems to say.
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
            // The length test lets a lone "-" through to the input branch, where it stands for
            // standard input. Values that start with a dash do not get here, because Value has
            // already taken them.
            command.verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            UnknownOption("render", arg);
        } else if (command.input) {
            ThrowUsage("more than one input given (\"" + *command.input + "\" and \"" + arg + "\")");
        } else {
            command.input = arg;
        }
    }
    // An empty name, as from -o "" or --output=, counts as no output. This waits for the end of
    // the loop because -o may stand anywhere on the line.
    if (!outputGiven || command.output.empty()) ThrowUsage("no output given: add -o OUTPUT (see halvory render --help)");
    return command;
}

// Follows the same pattern as ParseRender, with an empty result after help. There is no positional
// argument, so a plain word or a lone "-" ends in the last branch as an error.
std::optional<ParamsCommand> ParseParams(ArgumentReader& args) {
    ParamsCommand command;
    command.plugin = DefaultPluginPath();
    while (!args.Done()) {
        const std::string arg = args.Take();
        if (arg == "-h" || arg == "--help") {
            std::fputs(kParamsHelp, stdout);
            return std::nullopt;
        } else if (arg == "--plugin") {
            command.plugin = args.Value(arg);
        } else if (arg == "--json") {
            args.NoValue(arg);
            command.json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            UnknownOption("params", arg);
        } else {
            ThrowUsage("params takes no argument \"" + arg + "\" (see halvory params --help)");
        }
    }
    return command;
}

// Separate from ParseRender because a name alone does not settle what the input is. The options
// tested are left unset unless given, so a default never trips a check.
void CheckOptionsFit(const RenderCommand& command, SourceKind kind) {
    if (command.stillTime && kind != SourceKind::Still) {
        ThrowUsage("--time applies to still images; a sequence or video takes its frame times from its rate");
    }
    if (command.rate && kind != SourceKind::ImageSequence && kind != SourceKind::Demo) {
        // Only a still image or a video can reach this line, so two wordings are enough.
        ThrowUsage("--fps applies to image sequences and the demo; a " +
                   std::string(kind == SourceKind::Still ? "still image uses --time" : "video keeps its own rate"));
    }
    if ((command.demoSize || command.demoSeconds) && kind != SourceKind::Demo) {
        ThrowUsage("--size and --duration apply to the demo clip only (given no INPUT)");
    }
}

// Needs Done() to be false, since the index is not checked. Only long options are split: "-o=x"
// stays whole and is then unknown, and a file named a=b.mp4 keeps its equals sign. The size test
// leaves a bare "--" alone.
std::string ArgumentReader::Take() {
    std::string arg = args_[next_++];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        // The first equals sign splits, later ones belong to the value: "--set=Max Objects=12"
        // gives the option "--set" and the value "Max Objects=12".
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            inlineValue_ = arg.substr(equals + 1);
            return arg.substr(0, equals);
        }
    }
    // Clears what an earlier word may have left, so a joined value can only belong to the option
    // just taken.
    inlineValue_.reset();
    return arg;
}

// A joined value wins, even an empty one: "--preset=" yields an empty string and does not consume
// the next word. Otherwise the next word is taken as it stands, dash or not, which is what makes
// "--time -2.5" and "-o -" work.
std::string ArgumentReader::Value(const std::string& option) {
    if (inlineValue_) {
        std::string value = *inlineValue_;
        inlineValue_.reset();
        return value;
    }
    if (Done()) ThrowUsage(option + " needs a value");
    return args_[next_++];
}

// Leaves the reader unchanged and only tests what the last Take stored, so it must be called
// before another Take.
void ArgumentReader::NoValue(const std::string& option) const {
    if (inlineValue_) ThrowUsage(option + " takes no value");
}

}  // namespace halvory::host

/*
 * Turns the arguments of a halvory command into a record the rest of the program can act on, or
 * prints that command's help. One table of options drives both jobs: its rows hold the names, the
 * help text, the setter and the commands that accept the option. ArgumentReader hands out
 * arguments, ParseOptions finds the row for each option and lets its setter check and store the
 * value, and the public Parse functions then test how the options combine. An empty result means
 * help was printed and there is nothing to run; bad input leaves through ThrowUsage instead.
 * CheckOptionsFit comes after parsing, because it needs to know what kind of source the input is.
 */
#include "cli/CommandLine.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/Demo.h"
#include "core/HostError.h"
#include "core/Text.h"
#include "hosting/Plugin.h"
#include "media/ImageSequence.h"
#include "media/writing/Codecs.h"

namespace halvory::cli {

using namespace halvory::hosting;

const char* const kMainHelp = R"(halvory: renders footage through the Halvory tracking-display effect

usage:
  halvory render [INPUT] -o OUTPUT [options]   render a video, image sequence or image
  halvory render -o OUTPUT [options]           render the built-in demo clip
  halvory params [--plugin PATH] [--json]      list the effect's controls
  halvory track INPUT -o FILE.track --every N  the tracking states of a clip, for split renders
  halvory detect INPUT --chunk I/N -o FILE.det the detection of a chunk, for split tracking
  halvory track --detections FILE.det... -o FILE.track
                                               the tracking states from detection files alone
  halvory render INPUT --frames A-B --track FILE.track -o PART.mkv
                                               frames A to B of a split render
  halvory join INPUT PART... -o OUTPUT         the parts with the input's sound into one file
  halvory --version                            versions of the command, effect and FFmpeg
  halvory COMMAND --help                       help on a command

exit status: 0 done, 1 failed, 2 invalid command line
)";

namespace {

// The introductions end with their "options:" line because OptionsHelp appends the option rows
// directly after them, with no separator of its own.
constexpr const char* kRenderIntro = R"(usage: halvory render [INPUT] -o OUTPUT [options]

INPUT is a video file (mp4, mov, mkv, webm, ...), - for standard input (any
container FFmpeg recognises), a numbered image sequence given as a printf
pattern (in/%04d.png) or a still image (png, jpg). Without INPUT the built-in
demo clip is rendered. Frames render in order in one process, so the effect's
tracking carries from each frame to the next.

A video keeps each frame's time (variable frame rates too), its start time,
timecode, field order and sample aspect ratio. A picture stored turned (a
phone's display matrix) is turned upright before the effect draws on it.

OUTPUT is chosen by its name: .mp4 or .webm for video players open (4:2:0,
8 or 10 bits, HDR kept), .mov, .mkv or .mxf for video in the input's codec
family, depth, alpha and colours where the codec holds them (with the
input's audio copied, or encoded again as AAC, Opus in .webm, with a warning
where the container cannot hold it), a pattern such as out/%04d.png for numbered PNGs
(numbered as the input sequence is, else from 1; with -y the whole earlier
sequence is replaced), .png for
one image, or - with --format mkv|nut for standard output. Standard output is
written as the render goes: a render that fails leaves a partial stream there.

options:
)";

// The raw string begins with a line break, which leaves a blank line between the last option and
// the examples. OptionsHelp adds this text for render alone.
constexpr const char* kRenderExamples = R"(
examples:
  halvory render -o demo.mp4
  halvory render clip.mov -o tracked.mp4 --set "Target Color=#2080FF" --set "Max Objects=12"
  halvory render shots/%04d.png -o out/%04d.png --fps 24 --preset look.json
  halvory render still.png -o still-tracked.png --time 2.5
)";

constexpr const char* kParamsIntro = R"(usage: halvory params [--plugin PATH] [--json]

Lists the controls the effect registers, grouped as the effect panel groups
them: id, group, name, type, range, default and choices.

options:
)";

// SetEncoderPreset matches these names exactly, case included, and lists them in this order in its
// error message.
constexpr const char* kEncoderPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow", "placebo"};

bool ParseDouble(const std::string& text, double& value) { return ParseNumber(text, value); }

// On a false result `value` may still have been changed: "-3" parses and is then refused by the
// range test. Callers must use the number only after a true result. The same holds for
// ParsePositiveInt and ParseFrame.
bool ParseNonNegativeInt(std::string_view text, int& value) { return ParseNumber(text, value) && value >= 0; }

bool ParsePositiveInt(std::string_view text, int& value) { return ParseNumber(text, value) && value > 0; }

[[noreturn]] void UnknownOption(const std::string& command, const std::string& option) {
    ThrowUsage("unknown option " + option + " (see halvory " + command + " --help)");
}

// Names joined as "a, b, c".
template <typename Names, typename NameOf>
std::string JoinNames(const Names& names, NameOf nameOf) {
    // Works on a table of rows as well as on a plain array, since `nameOf` picks the text out of
    // an item. The separator goes in front of an item once something has been joined, so none
    // trails at the end.
    std::string joined;
    for (const auto& item : names) joined += std::string(joined.empty() ? "" : ", ") + nameOf(item);
    return joined;
}

std::string Default(const std::string& value) { return "(default " + value + ")"; }

// A whole rate drops its denominator: 24/1 reads "24", while 30000/1001 stays a fraction. Both are
// forms that --fps accepts, so the default shown in the help can be typed back.
std::string RateText(FrameRate rate) {
    return rate.denominator == 1 ? std::to_string(rate.numerator)
                                 : std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
}

// %g drops trailing zeros, so 23.0 reads "23" and 2.5 reads "2.5", where std::to_string would give
// "23.000000". It keeps six significant digits, and its longest result fits well within the 32
// bytes.
std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Each codec's --crf scale and default, from the codec table.
std::string CrfScales() {
    std::string scales;
    std::string refused;
    for (const CodecRow& row : CodecTable()) {
        // A null crfOption marks a codec without a quality scale. Such names are gathered apart
        // and closed off as one "refused for" list after the scales of the others.
        if (row.crfOption == nullptr) {
            refused += std::string(refused.empty() ? "" : ", ") + row.name;
            continue;
        }
        scales += std::string(scales.empty() ? "" : "; ") + row.name + " 0 to " + std::to_string(row.crfMax) +
                  " (default " + NumberText(row.crfDefault) + ")";
    }
    return scales + "; refused for " + refused;
}

// The codec table's own help lines.
std::string CodecLines() {
    std::string lines;
    for (const CodecRow& row : CodecTable()) {
        std::string name = row.name;
        // Pads the name so the summaries line up, but also cuts it at 11 characters. A codec name
        // needs 10 or fewer to keep a space before its summary.
        name.resize(11, ' ');
        // The 29 spaces are the help column of OptionsHelp (27) plus 2, which sets the listing in
        // below the option's text. These lines do not pass through Wrapped, so a summary has to be
        // short enough by itself.
        lines += std::string(29, ' ') + name + row.summary + "\n";
    }
    return lines;
}

// The codec each kind of input gets in each container when --codec is not
// given, from the codec table's own choice.
std::string DefaultCodecLines() {
    // A sample input standing for one row of the printed table. Pixel format and transfer describe
    // the picture, and `codec` is what the input was coded with; AV_CODEC_ID_NONE leaves that open
    // where the row is about alpha rather than a codec.
    struct Kind {
        const char* label;
        AVPixelFormat format;
        AVColorTransferCharacteristic transfer;
        AVCodecID codec;
    };
    static constexpr Kind kKinds[] = {
        {"8-bit", AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, AV_CODEC_ID_H264},
        {"10-bit, HDR", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, AV_CODEC_ID_HEVC},
        {"8-bit alpha", AV_PIX_FMT_YUVA420P, AVCOL_TRC_BT709, AV_CODEC_ID_NONE},
        {"ProRes", AV_PIX_FMT_YUV422P10LE, AVCOL_TRC_BT709, AV_CODEC_ID_PRORES},
        {"DNxHR", AV_PIX_FMT_YUV422P, AVCOL_TRC_BT709, AV_CODEC_ID_DNXHD},
    };
    // The order of the columns, which must match the extensions written out in the heading below.
    // Changing one without the other would print codecs under the wrong container.
    static constexpr Container kOrder[] = {Container::Mp4, Container::Webm, Container::Mov, Container::Mkv,
                                           Container::Mxf};
    std::string lines = std::string(29, ' ') + "by input (.mp4 .webm .mov .mkv .mxf):\n";
    for (const Kind& kind : kKinds) {
        InputLayout input = InputLayout::Of(kind.format, kind.transfer);
        // InputLayout::Of gets only the format and transfer, so the source codec is filled in
        // separately. It has to be set before DefaultCodec is asked, or the ProRes and DNxHR rows
        // would be judged without their codec.
        input.codec = kind.codec;
        std::string line = std::string(31, ' ') + kind.label + ":";
        // Pads to column 45 so the codec names start together. The longest label, "10-bit, HDR",
        // ends at column 43 with its indent of 31 and its colon; a label more than two characters
        // longer would be cut.
        line.resize(45, ' ');
        for (const Container container : kOrder) line += std::string(" ") + DefaultCodec(container, input).name;
        lines += line + "\n";
    }
    return lines + std::string(29, ' ') + "ProRes and DNxHR keep their profile; .mp4 and\n" +
           std::string(29, ' ') + ".webm are 4:2:0, 8 or 10 bits (--chroma for more)\n";
}

// The limit is tested on the magnitude, so it is the same on both sides of zero: -2147483.648 is
// refused although a signed 32-bit count of milliseconds could hold it.
void SetTime(RenderCommand& command, const std::string& text) {
    double seconds = 0;
    // The effect's clock counts milliseconds in a signed 32-bit number.
    if (!ParseDouble(text, seconds) || std::fabs(seconds) * 1000.0 > 2147483647.0) {
        ThrowUsage("--time takes seconds from -2147483.647 to 2147483.647, not \"" + text + "\"");
    }
    command.stillTime = seconds;
}

void SetFps(RenderCommand& command, const std::string& text) {
    const std::optional<FrameRate> rate = ParseFrameRate(text);
    if (!rate) ThrowUsage("--fps takes an integer or a fraction such as 30000/1001, not \"" + text + "\"");
    command.rate = *rate;
}

void SetCrf(RenderCommand& command, const std::string& text) {
    // The range depends on the codec, checked once the output is known.
    double crf = 0;
    if (!ParseDouble(text, crf)) ThrowUsage("--crf takes a number, not \"" + text + "\"");
    command.output_options.crf = crf;
}

// Accepts the short and the colon form of a ratio and stores one integer for both, so "4:2:0" and
// "420" leave the same record.
void SetChroma(RenderCommand& command, const std::string& text) {
    static constexpr struct {
        const char* shortName;
        const char* longName;
        int chroma;
    } kChromas[] = {{"420", "4:2:0", 420}, {"422", "4:2:2", 422}, {"444", "4:4:4", 444}};
    for (const auto& c : kChromas) {
        if (text == c.shortName || text == c.longName) {
            command.output_options.chroma = c.chroma;
            return;
        }
    }
    ThrowUsage("--chroma takes 420, 422 or 444, not \"" + text + "\"");
}

// The lookup here only proves that the name exists, so a typing error is reported before any input
// is opened. The record keeps the name, not the table row.
void SetCodec(RenderCommand& command, const std::string& text) {
    if (FindCodec(text) == nullptr) {
        ThrowUsage("--codec takes " + JoinNames(CodecTable(), [](const CodecRow& r) { return r.name; }) + ", not \"" +
                   text + "\"");
    }
    command.output_options.codec = text;
}

void SetEncoderPreset(RenderCommand& command, const std::string& text) {
    for (const char* name : kEncoderPresets) {
        if (text == name) {
            command.output_options.encoderPreset = text;
            return;
        }
    }
    ThrowUsage("--encoder-preset takes one of " + JoinNames(kEncoderPresets, [](const char* n) { return n; }) +
               ", not \"" + text + "\"");
}

// Splits at the first lower-case x, so "1920x1080" gives 1920 and 1080. The order of the tests
// matters: the missing x is ruled out before its position is used for substr, and the 8192 limits
// are compared only after both numbers have parsed.
void SetSize(RenderCommand& command, const std::string& text) {
    const size_t x = text.find('x');
    std::pair<int, int> size;
    if (x == std::string::npos || !ParsePositiveInt(std::string_view(text).substr(0, x), size.first) ||
        !ParsePositiveInt(std::string_view(text).substr(x + 1), size.second) || size.first > 8192 ||
        size.second > 8192) {
        ThrowUsage("--size takes WIDTHxHEIGHT up to 8192x8192, such as 1920x1080, not \"" + text + "\"");
    }
    command.demoSize = size;
}

// Zero is refused because a demo needs some length; exactly 3600 seconds is still accepted.
void SetDuration(RenderCommand& command, const std::string& text) {
    double seconds = 0;
    if (!ParseDouble(text, seconds) || seconds <= 0 || seconds > 3600) {
        ThrowUsage("--duration takes seconds above 0, up to 3600, not \"" + text + "\"");
    }
    command.demoSeconds = seconds;
}

// "matroska" is stored as "mkv", so code reading the record has just two names to handle.
void SetFormat(RenderCommand& command, const std::string& text) {
    const std::string format = text == "matroska" ? "mkv" : text;
    if (format != "mkv" && format != "nut") ThrowUsage("--format takes mkv or nut, not \"" + text + "\"");
    command.output_options.format = format;
}

void SetStream(RenderCommand& command, const std::string& text) {
    int index = 0;
    if (!ParseNonNegativeInt(text, index)) {
        ThrowUsage("--stream takes a stream's number, such as 0, not \"" + text + "\"");
    }
    command.stream = index;
}

// Which commands take an option.
constexpr unsigned kForRender = 1;
// The values are single bits, so a table row can join several commands with | and ParseOptions and
// OptionsHelp can test for one with &. A new command needs the next free power of two, a row in
// kCommands and a place in kForAll, without which its --help would be unknown.
constexpr unsigned kForTrack = 2;
constexpr unsigned kForJoin = 4;
constexpr unsigned kForParams = 8;
constexpr unsigned kForDetect = 16;
// The commands that read a clip and its controls.
constexpr unsigned kForEach = kForRender | kForTrack | kForDetect;
constexpr unsigned kForAll = kForEach | kForJoin | kForParams;

// A frame number as the command line gives it: from 0.
bool ParseFrame(std::string_view text, int64_t& frame) { return ParseNumber(text, frame) && frame >= 0; }

// Both ends belong to the range: 0-99 is a hundred frames and 5-5 is one. The text is split at the
// first dash, and a range that runs backwards is refused.
void SetFrames(RenderCommand& command, const std::string& text) {
    const size_t dash = text.find('-');
    int64_t first = 0;
    int64_t last = 0;
    if (dash == std::string::npos || !ParseFrame(std::string_view(text).substr(0, dash), first) ||
        !ParseFrame(std::string_view(text).substr(dash + 1), last) || last < first) {
        ThrowUsage("--frames takes a range of frames counted from 0, such as 0-99, not \"" + text + "\"");
    }
    command.frames = std::make_pair(first, last);
}

// Keeps the pair as typed, with the index counted from 1. For 3/40 the record holds (3, 40); 0/4
// and 5/4 are refused. Turning it into frames needs the length of the clip, which is not known
// while parsing.
void SetChunk(RenderCommand& command, const std::string& text) {
    const size_t slash = text.find('/');
    int64_t index = 0;
    int64_t count = 0;
    if (slash == std::string::npos || !ParseNumber(std::string_view(text).substr(0, slash), index) ||
        !ParseNumber(std::string_view(text).substr(slash + 1), count) || count < 1 || index < 1 || index > count) {
        ThrowUsage("--chunk takes I/N, chunk I (from 1) of N equal chunks, such as 3/40, not \"" + text + "\"");
    }
    command.chunk = std::make_pair(index, count);
}

void SetEvery(RenderCommand& command, const std::string& text) {
    int64_t every = 0;
    if (!ParseNumber(text, every) || every <= 0) ThrowUsage("--every takes a count of frames above 0, not \"" + text + "\"");
    command.every = every;
}

// This count is stored apart from `chunk`: it asks for states at the starts of N chunks, while
// `chunk` names one of them.
void SetChunkStarts(RenderCommand& command, const std::string& text) {
    int64_t count = 0;
    if (!ParseNumber(text, count) || count <= 0) ThrowUsage("--chunks takes a count of chunks above 0, not \"" + text + "\"");
    command.chunkStarts = count;
}

void SetAt(RenderCommand& command, const std::string& text) {
    size_t start = 0;
    // The test is <= so that the piece after a trailing comma, or a wholly empty text, is still
    // handed to ParseFrame and not silently skipped. For "0,250,500" the pieces start at 0, 2 and
    // 6; the last finds no comma, ends at 9, and `start` becomes 10, which ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        int64_t frame = 0;
        if (!ParseFrame(std::string_view(text).substr(start, comma - start), frame)) {
            ThrowUsage("--at takes frame numbers from 0 separated by commas, such as 0,250,500, not \"" + text + "\"");
        }
        // Frames are appended, so several --at options add up. They are neither sorted nor freed
        // of duplicates here.
        command.at.push_back(frame);
        start = comma + 1;
    }
}

// An unset audioStreams means every audio stream, and an empty list means none. audioNone records
// that "none" was asked for outright, which TakeOneInput needs once a later --audio-stream has put
// a number into that list. Choosing "all" clears both, and with them any streams picked earlier.
void SetAudio(RenderCommand& command, const std::string& text) {
    if (text == "all") {
        command.audioStreams.reset();
        command.audioNone = false;
    } else if (text == "none") {
        command.audioStreams = std::vector<int>{};
        command.audioNone = true;
    } else {
        ThrowUsage("--audio takes all or none, not \"" + text + "\" (--audio-stream N picks streams)");
    }
}

void AddAudioStream(RenderCommand& command, const std::string& text) {
    int index = 0;
    if (!ParseNonNegativeInt(text, index)) {
        ThrowUsage("--audio-stream takes a stream's number, such as 1, not \"" + text + "\"");
    }
    // The first use turns "every stream" into an explicit list. audioNone is left as it is, so
    // that --audio none followed by --audio-stream 1 can be recognised as a contradiction after
    // parsing.
    if (!command.audioStreams) command.audioStreams = std::vector<int>{};
    command.audioStreams->push_back(index);
}

void SetStartNumber(RenderCommand& command, const std::string& text) {
    int64_t number = 0;
    if (!ParseNumber(text, number) || number < 0 || number > kMaxFrameNumber) {
        ThrowUsage("--start-number takes a whole number from 0 to " + std::to_string(kMaxFrameNumber) +
                   ", such as 1001, not \"" + text + "\"");
    }
    command.output_options.startNumber = number;
}

// One option of the commands: its names, the name of its value (none for a
// switch), one help text, what it does to the command's record, and the
// commands that take it. A default or a range shown in the help is taken
// from where it lives.
struct RenderOption {
    // Names splits this text at a comma followed by one space, so two names must be written
    // exactly that way. The same text is printed in the help.
    const char* names;      // "-o, --output": an optional short name, then the long one
    // Also decides the parsing: when it is set the option consumes a value, and when it is null a
    // value attached with = is an error.
    const char* valueName;  // null for a switch
    const char* help;
    // A function rather than a string, so the text is built only when help is printed and follows
    // the constants and tables it reads. OptionsHelp joins it to `help` before wrapping.
    std::string (*tail)();  // more help made from where it lives (a default, the codecs' scales), or null
    // Unlike `tail`, this text is printed as it comes, so it must bring its own indentation and
    // line breaks.
    std::string (*listing)();                                    // lines printed below the help, or null
    // Null marks the help option, which ParseOptions handles itself. Setters run in the order of
    // the command line: most overwrite, so the last use wins, while --set, --at and --audio-stream
    // collect their values. A switch receives an empty string.
    void (*apply)(RenderCommand& command, const std::string& value);
    // A row that leaves this out belongs to render alone. An option shared with another command
    // has to name both.
    unsigned commands = kForRender;                              // the commands that take it
};

// The --output row must stay first, because ParseOptions recognises a given output by the address
// of row 0. The remaining order is free and is the order in which help lists the options.
const RenderOption kRenderOptions[] = {
    {"-o, --output", "PATH", "where to write (required)", nullptr, nullptr,
     [](RenderCommand& c, const std::string& v) { c.output = v; }, kForEach | kForJoin},
    {"--parts-from", "LIST",
     "read the parts' names from LIST, separated by NUL bytes as find -print0 writes them (after any PART)", nullptr,
     nullptr, [](RenderCommand& c, const std::string& v) { c.partsFrom = v; }, kForJoin},
    {"--set", "\"NAME=VALUE\"",
     "set a control, by its name as `halvory params` lists it; repeatable. VALUE is a number for sliders, R,G,B or "
     "#RRGGBB for colours, on/off/1/0 for checkboxes, a choice's text or 1-based number for popups",
     nullptr, nullptr, [](RenderCommand& c, const std::string& v) { c.settings.push_back(v); }, kForEach},
    {"--preset", "FILE.json", "control values from a JSON object {\"NAME\": VALUE, ...}; --set wins over the preset",
     nullptr, nullptr, [](RenderCommand& c, const std::string& v) { c.preset = v; }, kForEach},
    {"--time", "SECONDS", "frame time of a still image", [] { return Default("0"); }, nullptr, SetTime},
    {"--no-autorotate", nullptr,
     "keep a video's picture as stored, and its display matrix for players to apply, instead of turning it upright "
     "before the effect",
     nullptr, nullptr, [](RenderCommand& c, const std::string&) { c.autorotate = false; }, kForEach},
    {"--stream", "N",
     "which video stream of the input to render, by its number in the file (default: the default stream)", nullptr,
     nullptr, SetStream, kForEach},
    {"--audio", "all|none", "which audio goes into a video output (default all: every audio stream)", nullptr,
     nullptr, SetAudio},
    {"--audio-stream", "N",
     "carry only this audio stream, by its number in the file; repeatable, in the file's order", nullptr, nullptr,
     AddAudioStream},
    {"--fps", "RATE",
     "frame rate of an image sequence or the demo, an integer or a fraction such as 30000/1001",
     [] { return Default(RateText(kDefaultFrameRate)); }, nullptr, SetFps},
    {"--codec", "NAME",
     "the video codec (default: the container's usual one, keeping the input's depth and alpha where it can):",
     nullptr, [] { return CodecLines() + DefaultCodecLines(); }, SetCodec, kForRender | kForJoin},
    {"--crf", "N", "quality on the codec's scale:", CrfScales, nullptr, SetCrf, kForRender | kForJoin},
    {"--chroma", "420|422|444",
     "colour resolution (default: the input's); 420 plays everywhere, 444 keeps one-pixel lines crisp", nullptr,
     nullptr, SetChroma, kForRender | kForJoin},
    {"--encoder-preset", "NAME", "x264/x265 speed: ultrafast ... veryslow",
     [] { return Default(kDefaultSpeedPreset); }, nullptr, SetEncoderPreset, kForRender | kForJoin},
    {"--size", "WxH", "demo only: picture size",
     [] {
         // Reads size from a default DemoSettings, so a change to the demo's defaults shows up in
         // the help without an edit here.
         const DemoSettings demo;
         return Default(std::to_string(demo.width) + "x" + std::to_string(demo.height));
     },
     nullptr, SetSize},
    {"--duration", "SECONDS", "demo only: length", [] { return Default(NumberText(DemoSettings{}.seconds)); }, nullptr,
     SetDuration},
    {"--start-number", "N",
     "the first number of a numbered output (default: the input sequence's first number, else 1)", nullptr, nullptr,
     SetStartNumber},
    {"--plugin", "PATH", "effect module (default: Halvory.so beside the command)", nullptr, nullptr,
     [](RenderCommand& c, const std::string& v) { c.plugin = v; }, kForRender | kForParams},
    {"--json", nullptr, "print the defaults as a preset for --preset instead", nullptr, nullptr,
     [](RenderCommand& c, const std::string&) { c.json = true; }, kForParams},
    {"--format", "mkv|nut", "the container for -o - (standard output)", nullptr, nullptr, SetFormat},
    {"-y, --overwrite", nullptr, "replace OUTPUT if it exists", nullptr, nullptr,
     [](RenderCommand& c, const std::string&) { c.output_options.overwrite = true; }, kForEach | kForJoin},
    {"-q, --quiet", nullptr, "no progress line", nullptr, nullptr,
     [](RenderCommand& c, const std::string&) { c.quiet = true; }, kForEach},
    {"-v, --verbose", nullptr, "show FFmpeg's own messages", nullptr, nullptr,
     [](RenderCommand& c, const std::string&) { c.verbose = true; }, kForEach},
    {"--frames", "A-B",
     "render only frames A to B (counted from 0) of a split render, from the states of --track; the frames keep "
     "their times in the whole clip, the sound is left to halvory join, and .mkv parts default to ffv1",
     nullptr, nullptr, SetFrames},
    {"--chunk", "I/N",
     "render chunk I (from 1) of N of about equal length, as --frames with the range worked out from the clip's "
     "frame count in --track; for halvory detect, the frames of the I-th of N equal spans of the clip's duration",
     nullptr, nullptr, SetChunk, kForRender | kForDetect},
    {"--track", "FILE.track", "the tracking states halvory track saved for this input and these controls", nullptr,
     nullptr, [](RenderCommand& c, const std::string& v) { c.track = v; }},
    {"--every", "N", "keep the state before every N-th frame (frame 0, N, 2N, ...)", nullptr, nullptr, SetEvery,
     kForTrack},
    {"--at", "A,B,...", "keep the state before these frames too", nullptr, nullptr, SetAt, kForTrack},
    {"--detections", nullptr,
     "the inputs are detection files (halvory detect), in any order: the association alone, which reads no video",
     nullptr, nullptr, [](RenderCommand& c, const std::string&) { c.fromDetections = true; }, kForTrack},
    {"--detections-from", "LIST",
     "read more detection files' names from LIST, separated by NUL bytes as find -print0 writes them", nullptr,
     nullptr, [](RenderCommand& c, const std::string& v) { c.detectionsFrom = v; }, kForTrack},
    {"--chunks", "N",
     "with --detections: keep the state before the first frame of each of N chunks, where halvory render --chunk "
     "I/N starts, so the chunks track nothing before their frames",
     nullptr, nullptr, SetChunkStarts, kForTrack},
    {"-h, --help", nullptr, "this help", nullptr, nullptr, nullptr, kForAll},
};

// Whether `arg` is one of the option's names.
bool Names(const RenderOption& option, const std::string& arg) {
    // For "-o, --output" the comma is at 2: the short name is the text before it and the long name
    // starts two characters after it. A single name is compared whole. Prefixes do not match, so
    // "--out" is not taken for "--output".
    const std::string_view names = option.names;
    const size_t comma = names.find(", ");
    if (comma == std::string_view::npos) return arg == names;
    return arg == names.substr(0, comma) || arg == names.substr(comma + 2);
}

// `text` wrapped to lines of at most `width` characters, each after `indent`.
std::string Wrapped(const std::string& text, size_t indent, size_t width) {
    // Fills lines greedily, word by word. The first line gets no indent, because the caller has
    // already padded it up to the column; the indent is written only after a break.
    std::string out;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The + 1 counts the space before the word. An empty line takes a word of any length, so
        // one longer than `width` gets a line to itself without a blank line before it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line + "\n";
}

constexpr const char* kTrackIntro = R"(usage: halvory track INPUT -o FILE.track [--every N] [--at A,B,...] [options]

Decodes a video and runs the effect's detection and tracking on every frame,
drawing and encoding nothing, and saves the objects it holds before frame 0
and before the frames chosen. Renders of parts of the clip start from these
states (halvory render INPUT --frames A-B --track FILE.track), so split across
machines they draw exactly what one render draws. The file names the input
and the controls that shape tracking; give the parts the same ones.

options:
)";

constexpr const char* kDetectIntro = R"(usage: halvory detect INPUT --chunk I/N -o FILE.det [options]

Decodes the I-th of N equal spans of a video's duration (seeking to the key
frame before it) and saves the objects the effect's detection selects in each
of its frames, drawing, tracking and encoding nothing. The chunks run on any
machines at once; halvory track --detections then runs the tracking over
every frame in order from the files alone. The file names the input and the
controls that shape tracking; give every step the same ones.

options:
)";

constexpr const char* kJoinIntro = R"(usage: halvory join INPUT PART... -o OUTPUT [-y] [--codec NAME ...]
       halvory join INPUT --parts-from LIST -o OUTPUT [-y] [--codec NAME ...]

Puts the parts of a split render of INPUT (halvory render --frames) into one
file: their video copied as it is, in frame order, with INPUT's sound,
subtitles, chapters and metadata. With --codec, the parts (lossless ones,
such as the default ffv1) are decoded and encoded once instead, as a render
of INPUT with that codec writes them, with INPUT's sound, tags and chapters.
The parts must cover the clip once, be rendered from one track file with the
same controls, and be coded alike; a missing, short or foreign part is an
error naming it. Parts are opened one at a time, so any number join.

The output is never INPUT or a part.

options:
)";

// Each command's name in messages and the introduction of its help.
struct CommandHelp {
    unsigned command;
    const char* name;
    const char* intro;
};
// The render row comes first because CommandOf falls back to row 0 when no row matches. The names
// also go into messages such as "see halvory track --help".
const CommandHelp kCommands[] = {
    {kForRender, "render", kRenderIntro},
    {kForTrack, "track", kTrackIntro},
    {kForJoin, "join", kJoinIntro},
    {kForParams, "params", kParamsIntro},
    {kForDetect, "detect", kDetectIntro},
};

const CommandHelp& CommandOf(unsigned command) {
    for (const CommandHelp& c : kCommands) {
        if (c.command == command) return c;
    }
    return kCommands[0];
}

// The help of a command, its option lines made from the table.
std::string OptionsHelp(const char* intro, unsigned command) {
    // Text starts at column 27 and wraps at 80, which leaves 53 characters a line. CodecLines and
    // DefaultCodecLines indent by fixed numbers that follow from this column, so they have to
    // change with it.
    constexpr size_t kHelpColumn = 27;
    constexpr size_t kLineWidth = 80;
    std::string help = intro;
    for (const RenderOption& option : kRenderOptions) {
        if ((option.commands & command) == 0) continue;
        std::string head = std::string("  ") + option.names;
        if (option.valueName != nullptr) head += std::string(" ") + option.valueName;
        // At least two spaces separate an option from its text. "  -o, --output PATH" is 19
        // characters and gets 8 spaces to reach column 27; a head above 25 characters stays on its
        // own line and the text starts on the next.
        head = head.size() + 2 > kHelpColumn ? head + "\n" + std::string(kHelpColumn, ' ')
                                             : head + std::string(kHelpColumn - head.size(), ' ');
        std::string text = option.help;
        if (option.tail != nullptr) text += " " + option.tail();
        help += head + Wrapped(text, kHelpColumn, kLineWidth - kHelpColumn);
        if (option.listing != nullptr) help += option.listing();
    }
    return help + (command == kForRender ? kRenderExamples : "");
}

}  // namespace

namespace {

// The options of command `which` read into a record, the other arguments
// into `inputs`; nothing when they asked for help, which has been printed.
std::optional<RenderCommand> ParseOptions(ArgumentReader& args, unsigned which) {
    // `which` must be a single command bit: it selects the help text here and filters the option
    // rows below.
    const CommandHelp& help = CommandOf(which);
    RenderCommand command;
    // Set before the loop so that --plugin can replace it. ParseRender later compares against the
    // same default to see whether another module was asked for.
    command.plugin = DefaultPluginPath();
    bool outputGiven = false;
    while (!args.Done()) {
        const std::string arg = args.Take();
        const RenderOption* option = nullptr;
        for (const RenderOption& row : kRenderOptions) {
            // A row must match both the name and the command. An option of another command is
            // therefore reported as unknown: `halvory params --crf 18` fails although --crf is in
            // the table.
            if (Names(row, arg) && (row.commands & which) != 0) option = &row;
        }
        if (option != nullptr) {
            // Tested before any value is read or a setter is called, as this row has no setter.
            // Help ends the parsing at once, so later arguments are not looked at and a missing
            // output is no error, but a bad value standing before --help has already been
            // reported.
            if (option->apply == nullptr) {  // --help
                std::fputs(OptionsHelp(help.intro, which).c_str(), stdout);
                return std::nullopt;
            }
            std::string value;
            if (option->valueName != nullptr) {
                // The reader cannot tell a value from the next input by itself, so it is asked for
                // one only when the row says the option takes it.
                value = args.Value(arg);
            } else {
                args.NoValue(arg);
            }
            option->apply(command, value);
            // Remembers that -o was used at all, by comparing with the first row of the table.
            outputGiven = outputGiven || option == &kRenderOptions[0];
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Only arguments longer than one character get here, so a lone "-" counts as an input,
            // meaning standard input. A negative value, as in `--time -2.5`, does not arrive here
            // either, because the option has already consumed it.
            UnknownOption(help.name, arg);
        } else {
            command.inputs.push_back(arg);
        }
    }
    // Checked after the loop because -o may stand anywhere among the arguments. An empty name is
    // refused like a missing one, and params is exempt because it has no output option.
    if ((which & kForParams) == 0 && (!outputGiven || command.output.empty())) {
        ThrowUsage(std::string("no output given: add -o OUTPUT (see halvory ") + help.name + " --help)");
    }
    return command;
}

// A command that reads one clip: one input at most.
void TakeOneInput(RenderCommand& command) {
    // Runs after all the arguments have been read, so the message can quote the first two inputs
    // and the audio options can be compared as they finally stand.
    if (command.inputs.size() > 1) {
        ThrowUsage("more than one input given (\"" + command.inputs[0] + "\" and \"" + command.inputs[1] + "\")");
    }
    // With no input the field stays unset. ParseRender accepts that and the demo clip is rendered,
    // while track and detect refuse it themselves.
    if (!command.inputs.empty()) command.input = command.inputs[0];
    if (command.audioNone && command.audioStreams && !command.audioStreams->empty()) {
        ThrowUsage("--audio none and --audio-stream contradict each other: give one");
    }
}

// The record of `halvory render`, `halvory track` or `halvory detect` of a clip.
std::optional<RenderCommand> ParseRenderOptions(ArgumentReader& args, unsigned which) {
    std::optional<RenderCommand> command = ParseOptions(args, which);
    if (command) TakeOneInput(*command);
    return command;
}

}  // namespace

// Checks the rules of a split render on top of the common ones. A range, given as --frames or
// --chunk, must come with a track file, an input and the default plugin; without a range none of
// these rules apply, except that --track alone is refused.
std::optional<RenderCommand> ParseRender(ArgumentReader& args) {
    std::optional<RenderCommand> command = ParseRenderOptions(args, kForRender);
    if (!command) return command;
    // Must come before the next line, which fills `frames` for a chunk and would make --chunk look
    // like both options.
    if (command->frames && command->chunk) ThrowUsage("give --frames or --chunk, not both");
    // The pair (0, 0) is a placeholder that lets the tests below treat a chunk like a range. For
    // --chunk 3/40 the record leaves here with frames (0, 0) and chunk (3, 40), so a reader has to
    // look at `chunk` before trusting `frames`.
    if (command->chunk) command->frames = std::make_pair(int64_t{0}, int64_t{0});  // worked out from the track file
    // True when exactly one of the two is present: a range without states to start from, or states
    // without a range to use them on.
    if (command->frames.has_value() != command->track.has_value()) {
        ThrowUsage("--frames or --chunk and --track go together: a part of a split render starts from a saved state");
    }
    if (command->frames && !command->input) ThrowUsage("--frames needs an INPUT video");
    // Compares paths, not whether the option was used, so --plugin naming the default path itself
    // passes.
    if (command->frames && command->plugin != DefaultPluginPath()) {
        ThrowUsage("--plugin does not apply to --frames: parts render with the effect built into the command");
    }
    return command;
}

// Has two modes: tracking a clip, which takes one input, or associating detection files, which
// takes any number. The inputs are therefore read with ParseOptions directly, and the limit of one
// is applied only in the first mode.
std::optional<RenderCommand> ParseTrack(ArgumentReader& args) {
    std::optional<RenderCommand> command = ParseOptions(args, kForTrack);
    if (!command) return command;
    // A list file of detections implies the mode, so --detections need not be given beside it.
    command->fromDetections = command->fromDetections || command->detectionsFrom.has_value();
    if (command->fromDetections) {
        command->detections = command->inputs;
        // Names may come from the arguments, from the list file or from both. The list is not
        // opened here, so an empty one is not noticed at this point.
        if (command->detections.empty() && !command->detectionsFrom) {
            ThrowUsage("no detection files given: halvory track --detections FILE.det... -o FILE.track");
        }
        // Returns before TakeOneInput, which would refuse a second detection file. `input` stays
        // unset in this mode.
        return command;
    }
    TakeOneInput(*command);
    if (!command->input) ThrowUsage("no input given: halvory track INPUT -o FILE.track");
    if (command->chunkStarts) {
        ThrowUsage("--chunks applies to --detections, which knows the clip's frame count before it starts");
    }
    return command;
}

std::optional<RenderCommand> ParseDetect(ArgumentReader& args) {
    std::optional<RenderCommand> command = ParseRenderOptions(args, kForDetect);
    if (command && !command->input) ThrowUsage("no input given: halvory detect INPUT --chunk I/N -o FILE.det");
    // Without --chunk the whole clip is one chunk, 1/1, so a returned record has `chunk` set in
    // any case.
    if (command && !command->chunk) command->chunk = std::make_pair(int64_t{1}, int64_t{1});
    return command;
}

// Reads into a render record, since the options share one table, and copies over just what a join
// uses. The first plain argument becomes the source and the rest the parts, in the order given.
std::optional<JoinCommand> ParseJoin(ArgumentReader& args) {
    const std::optional<RenderCommand> parsed = ParseOptions(args, kForJoin);
    if (!parsed) return std::nullopt;
    JoinCommand command;
    command.output = parsed->output;
    command.output_options = parsed->output_options;
    command.partsFrom = parsed->partsFrom;
    const std::vector<std::string>& inputs = parsed->inputs;
    if (command.output == "-") ThrowUsage("halvory join writes a file, not standard output: give -o OUTPUT such as joined.mkv");
    // One plain argument is enough when a list file supplies the parts; otherwise at least two are
    // needed. This also guarantees the first element that is read below.
    if (inputs.empty() || (inputs.size() < 2 && !command.partsFrom)) {
        ThrowUsage("halvory join takes the INPUT and at least one PART or --parts-from LIST (see halvory join --help)");
    }
    const OutputOptions& o = command.output_options;
    // Without a codec the parts' video is copied, so encoder settings would have no effect. They
    // are refused rather than ignored.
    if (o.codec.empty() && (o.crf || o.chroma || !o.encoderPreset.empty())) {
        ThrowUsage("--crf, --chroma and --encoder-preset apply when the join encodes: add --codec NAME");
    }
    command.source = inputs[0];
    // For `halvory join in.mov a.mkv b.mkv` the source is in.mov and the parts are a.mkv and
    // b.mkv. With only --parts-from the list stays empty.
    command.parts.assign(inputs.begin() + 1, inputs.end());
    return command;
}

std::optional<ParamsCommand> ParseParams(ArgumentReader& args) {
    const std::optional<RenderCommand> parsed = ParseOptions(args, kForParams);
    if (!parsed) return std::nullopt;
    // Plain arguments are collected by ParseOptions for any command, so a stray one has to be
    // turned away here.
    if (!parsed->inputs.empty()) {
        ThrowUsage("params takes no argument \"" + parsed->inputs[0] + "\" (see halvory params --help)");
    }
    return ParamsCommand{parsed->plugin, parsed->json};
}

// Refuses options that mean nothing for the kind of source. It can tell a given option from a
// default because these fields are unset until a setter fills them, which is why the defaults must
// not be written into the record earlier.
void CheckOptionsFit(const RenderCommand& command, SourceKind kind) {
    if (command.stillTime && kind != SourceKind::Still) {
        ThrowUsage("--time applies to still images; a sequence or video takes its frame times from its rate");
    }
    if (command.rate && kind != SourceKind::ImageSequence && kind != SourceKind::Demo) {
        // Two kinds can reach this message besides a sequence or demo: a still image is pointed to
        // --time, and anything else is told that it keeps its own rate.
        ThrowUsage("--fps applies to image sequences and the demo; a " +
                   std::string(kind == SourceKind::Still ? "still image uses --time" : "video keeps its own rate"));
    }
    // --audio none counts here too, since it stores an empty list. --audio all leaves the field
    // unset and passes for any source.
    if (command.audioStreams && kind != SourceKind::Video) {
        ThrowUsage("--audio and --audio-stream apply to video inputs, which can carry audio");
    }
    if ((command.demoSize || command.demoSeconds) && kind != SourceKind::Demo) {
        ThrowUsage("--size and --duration apply to the demo clip only (given no INPUT)");
    }
}

// Call only while Done() is false, as the index is not checked. A long option is cut at its first
// =, so "--set=Max Objects=12" returns "--set" and keeps "Max Objects=12" for Value. Short options
// and plain arguments come back whole, which leaves file names containing = intact.
std::string ArgumentReader::Take() {
    std::string arg = args_[next_++];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            inlineValue_ = arg.substr(equals + 1);
            return arg.substr(0, equals);
        }
    }
    // Clears the value of an earlier option, so that NoValue or Value cannot mistake it for one
    // belonging to this argument.
    inlineValue_.reset();
    return arg;
}

// Belongs directly after the Take that returned the option. A value attached with = wins, even an
// empty one as in "--preset=", and is used up by the call. Otherwise the next argument is taken
// whatever it looks like, which makes `-o -` and `--time -2.5` work.
std::string ArgumentReader::Value(const std::string& option) {
    if (inlineValue_) {
        std::string value = *inlineValue_;
        inlineValue_.reset();
        return value;
    }
    if (Done()) ThrowUsage(option + " needs a value");
    return args_[next_++];
}

// Catches a switch written with a value, such as "--quiet=1", which would otherwise be accepted
// and the value dropped.
void ArgumentReader::NoValue(const std::string& option) const {
    if (inlineValue_) ThrowUsage(option + " takes no value");
}

}  // namespace halvory::cli

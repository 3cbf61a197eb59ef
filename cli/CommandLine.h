// The halvory command line: help texts and the parsing of each command's
// arguments into a plain record. Invalid arguments throw usage errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/Media.h"
#include "media/writing/MediaOutput.h"

namespace halvory::cli {

// The command works on the media layer's frames and records.
using namespace halvory::media;

extern const char* const kMainHelp;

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
    std::optional<std::vector<int>> audioStreams;  // by index in the file; none: all, empty: no audio
    bool audioNone = false;                        // --audio none was given
    std::optional<std::pair<int, int>> demoSize;  // width, height
    std::optional<double> demoSeconds;
    OutputOptions output_options;
    bool quiet = false;
    bool verbose = false;
    // A part of a split render: frames first to last, from a track file.
    std::optional<std::pair<int64_t, int64_t>> frames;
    std::optional<std::pair<int64_t, int64_t>> chunk;  // I of N (from 1): frames from the track file's count
    std::optional<std::string> track;
    // `halvory track`: keep the state before every N-th frame and before these.
    std::optional<int64_t> every;
    std::vector<int64_t> at;
    std::optional<int64_t> chunkStarts;  // and before the first frame of each of N chunks
    // `halvory track --detections`: the association from detection files, not the video.
    bool fromDetections = false;
    std::vector<std::string> detections;  // the inputs, in the order given
    std::optional<std::string> detectionsFrom;  // a file of more names, NUL-separated
    // `halvory join`: a file of more part names; `halvory params`: the defaults as a preset.
    std::optional<std::string> partsFrom;
    bool json = false;
    std::vector<std::string> inputs;  // the arguments that are no option, in order
};

struct JoinCommand {
    std::string source;
    std::vector<std::string> parts;           // given as arguments
    std::optional<std::string> partsFrom;     // a file of more part names, NUL-separated
    std::string output;
    OutputOptions output_options;  // a codec given: the parts are encoded once, else copied
};

struct ParamsCommand {
    std::string plugin;
    bool json = false;
};

// Reads the value of an option given as "--name VALUE" or "--name=VALUE".
class ArgumentReader {
public:
    ArgumentReader(int argc, char** argv, int first) : args_(argv + first, argv + argc) {}

    bool Done() const { return next_ >= args_.size(); }
    // The next argument; for "--name=value" only "--name", keeping the value.
    std::string Take();
    std::string Value(const std::string& option);
    void NoValue(const std::string& option) const;

private:
    std::vector<std::string> args_;
    size_t next_ = 0;
    std::optional<std::string> inlineValue_;
};

// The arguments of each command, read by the one options table; nothing
// when they asked for help, which has been printed.
std::optional<RenderCommand> ParseRender(ArgumentReader& args);
// `halvory track INPUT -o FILE`: the render's input and control options and its own.
// `halvory track --detections FILE.det... -o FILE`: the association alone.
std::optional<RenderCommand> ParseTrack(ArgumentReader& args);
// `halvory detect INPUT --chunk I/N -o FILE.det`: the render's input and control options and its own.
std::optional<RenderCommand> ParseDetect(ArgumentReader& args);
std::optional<JoinCommand> ParseJoin(ArgumentReader& args);
std::optional<ParamsCommand> ParseParams(ArgumentReader& args);

// Options that only make sense for some kinds of input are refused for the others.
void CheckOptionsFit(const RenderCommand& command, SourceKind kind);

}  // namespace halvory::cli

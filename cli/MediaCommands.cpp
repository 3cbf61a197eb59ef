// The halvory command's media part (halvory-media.so), which the command
// loads for the commands that read or write video:
//
//   halvory render [INPUT] -o OUTPUT [options]
//   halvory track INPUT -o FILE.track [--every N]
//   halvory detect INPUT --chunk I/N -o FILE.det
//   halvory join INPUT PART... -o OUTPUT
//   halvory --version
//
// Its entry point is where their failures become a message and an exit status.
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <optional>
#include <string>
#include <tuple>

#include "cli/CommandLine.h"
#include "cli/CommandSteps.h"
#include "cli/Demo.h"
#include "cli/Detect.h"
#include "cli/Fingerprint.h"
#include "cli/Progress.h"
#include "cli/RenderLoop.h"
#include "cli/SplitParts.h"
#include "cli/SplitRender.h"
#include "cli/TrackFile.h"
#include "core/HostError.h"
#include "hosting/Controls.h"
#include "hosting/InputFiles.h"
#include "hosting/Plugin.h"
#include "media/Media.h"
#include "media/reading/MediaInput.h"
#include "media/streams/Join.h"
#include "media/writing/MediaOutput.h"
#include "media/writing/OutputFile.h"

#ifndef HALVORY_VERSION
#define HALVORY_VERSION "unknown"
#endif

namespace halvory::cli {

using namespace halvory::hosting;
namespace {

std::unique_ptr<FrameSource> OpenVideo(const RenderCommand& command) {
    InputOptions options;
    options.autorotate = command.autorotate;
    options.stream = command.stream.value_or(-1);
    // Every audio stream is chosen, as a whole render chooses them, so the
    // parts' frames move by the same shift as one render's; the sound itself
    // is the join's to carry, from the source.
    std::unique_ptr<FrameSource> source = OpenMediaInput(*command.input, options);
    if (source->Info().kind != SourceKind::Video || *command.input == "-") {
        ThrowUsage("split renders take a video file; " + *command.input + " is not one");
    }
    return source;
}

// The video a detection or tracking pass reads, with its note printed and
// the output checked before the first frame is decoded.
std::unique_ptr<FrameSource> OpenPassVideo(const RenderCommand& command) {
    std::unique_ptr<FrameSource> source = OpenVideo(command);
    if (!source->Info().note.empty()) PrintMessage("note", source->Info().note);
    CheckTarget(command.output, command.output, command.output_options.overwrite, *command.input);
    return source;
}

// What the tracking states belong to: the input and the options that shape its frames.
TrackedInput TrackedInputOf(const RenderCommand& command, const SourceInfo& info) {
    const InputIdentity identity = IdentifyInput(*command.input);
    TrackedInput input;
    input.width = info.width;
    input.height = info.height;
    input.durationMicroseconds = identity.durationMicroseconds;
    input.fingerprint = identity.fingerprint;
    input.stream = command.stream.value_or(-1);
    input.autorotate = command.autorotate;
    return input;
}

// The passes that decode the clip without drawing (detection, tracking):
// the clip opened, its controls read, `pass` run over it and the clip's
// damage reported.
template <typename Pass>
int RunPass(const std::optional<RenderCommand>& parsed, Pass&& pass) {
    if (!parsed) return kExitSuccess;
    const RenderCommand& command = *parsed;
    av_log_set_level(command.verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    const Plugin effect = BuiltInEffect();
    ControlValues values = ChooseControlValues(command, effect.controls);
    std::unique_ptr<FrameSource> source = OpenPassVideo(command);
    std::vector<PF_ParamDef*> params = ParamPointers(values);
    pass(command, *source, TrackedInputOf(command, source->Info()), params.data());
    ReportDamage(source->Info().path, source->Damage());
    return kExitSuccess;
}

int RunDetect(ArgumentReader& args) {
    return RunPass(ParseDetect(args), [](const RenderCommand& command, FrameSource& source,
                                         const TrackedInput& input, PF_ParamDef** params) {
        DetectionFile file;
        file.input = input;
        file.controls = TrackingControlsOf(params);
        std::tie(file.chunk, file.chunks) = *command.chunk;
        WithProgress(command, source.Info().expectedFrames / file.chunks, [&](const Progress& progress) {
            DetectChunk(source, params, file.input.durationMicroseconds, file, progress);
        });
        WriteDetectionFile(command.output, file, command.output_options.overwrite, *command.input);
    });
}

int RunTrack(ArgumentReader& args) {
    return RunPass(ParseTrack(args), [](const RenderCommand& command, FrameSource& source,
                                        const TrackedInput& input, PF_ParamDef** params) {
        TrackFile file;
        file.input = input;
        file.controls = TrackingControlsOf(params);
        // The frame count is known only at the end: --chunks is for the association.
        const SaveBefore keep = StatesToKeep(command);
        WithProgress(command, source.Info().expectedFrames, [&](const Progress& progress) {
            TrackClip(source, params, [&](int64_t frame) { return keep(frame, 0); }, file, progress);
        });
        WriteTrackFile(command.output, file, command.output_options.overwrite, *command.input);
    });
}

// Frames A to B from the saved states, into a part for halvory join.
int RenderPart(const RenderCommand& given) {
    RenderCommand command = given;
    // A part is a video file for the join; numbered pictures of parts in one
    // folder would each replace the others' as a whole sequence.
    if (ClassifyOutput(command.output, command.output_options.format) != OutputKind::Video || command.output == "-") {
        ThrowUsage("a part of a split render is a video file such as part-1.mkv, not " + command.output +
                   "; halvory join puts the parts together");
    }
    const Plugin effect = BuiltInEffect();
    ControlValues values = ChooseControlValues(command, effect.controls);
    std::unique_ptr<FrameSource> source = OpenVideo(command);
    const SourceInfo& info = source->Info();
    const TrackFile track = ReadTrackFile(*command.track, TrackFileSizeLimit(info.expectedFrames));
    if (command.chunk) {
        const auto [index, count] = *command.chunk;
        if (count > track.frames) {
            ThrowUsage("--chunk " + std::to_string(index) + "/" + std::to_string(count) + ": the clip has only " +
                       std::to_string(track.frames) + " frames");
        }
        command.frames = std::make_pair(ChunkStart(index - 1, track.frames, count),
                                        ChunkStart(index, track.frames, count) - 1);
    }
    const auto [first, last] = *command.frames;
    std::vector<PF_ParamDef*> params = ParamPointers(values);
    const TrackedInput input = TrackedInputOf(command, info);
    CheckTrackFits(*command.track, track, input, TrackingControlsOf(params.data()));

    // Parts are lossless unless asked otherwise.
    if (command.output_options.codec.empty() && ContainerOfPath(command.output) == Container::Mkv) {
        command.output_options.codec = "ffv1";
    }
    // The part names what it was made from, so the join refuses parts of other track files or controls.
    const PartLabel label{first,           last,          track.frames, info.streamIndex, input.fingerprint,
                          track.checksum, PictureControlsFingerprint(effect.controls, values)};
    command.output_options.tags.emplace_back(kPartTag, PartTagText(label));
    SourceInfo pictureOnly = info;
    pictureOnly.audioStreams.clear();
    pictureOnly.subtitleStreams.clear();
    pictureOnly.chapters.clear();
    std::unique_ptr<FrameSink> sink = OpenMediaOutput(command.output, command.output_options, pictureOnly);
    for (const std::string& warning : sink->Warnings()) PrintMessage("warning", warning);
    WithProgress(command, last - first + 1, [&](const Progress& progress) {
        return RenderRange(*source, *sink, params.data(), track, first, last, progress);
    });
    return kExitSuccess;
}

int RunJoin(ArgumentReader& args) {
    const std::optional<JoinCommand> command = ParseJoin(args);
    if (!command) return kExitSuccess;
    const OutputOptions& options = command->output_options;
    ClassifyOutput(command->output, options.format);
    std::vector<std::string> parts = command->parts;
    if (command->partsFrom) {
        std::vector<std::string> listed = ReadNameList(*command->partsFrom, "the list of parts");
        parts.insert(parts.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    }
    if (parts.empty()) ThrowUsage("no parts given to join: " + *command->partsFrom + " names none");
    // The output replaces none of what the join reads.
    std::vector<std::string> inputs = parts;
    inputs.push_back(command->source);
    if (command->partsFrom) inputs.push_back(*command->partsFrom);
    CheckTarget(command->output, command->output, options.overwrite, inputs);
    const auto interrupted = [] { StopIfInterrupted(); };
    OutputOptions written = options;
    written.encoderTag = std::string("Halvory ") + HALVORY_VERSION;
    const std::vector<std::string> warnings = JoinParts(
        command->source, PartsInJoinOrder(command->source, parts, interrupted), kPartTag, command->output, written,
        interrupted);
    for (const std::string& warning : warnings) {
        PrintMessage("warning", warning);
    }
    return kExitSuccess;
}

int RunRender(ArgumentReader& args) {
    const std::optional<RenderCommand> parsed = ParseRender(args);
    if (!parsed) return kExitSuccess;
    const RenderCommand& command = *parsed;
    av_log_set_level(command.verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    if (command.frames) return RenderPart(command);

    ClassifyOutput(command.output, command.output_options.format);  // an unsupported name fails before any work
    const Plugin plugin = LoadPlugin(command.plugin);
    ControlValues values = ChooseControlValues(command, plugin.controls);

    std::unique_ptr<FrameSource> source;
    if (command.input) {
        InputOptions options;
        options.sequenceRate = command.rate.value_or(kDefaultFrameRate);
        options.autorotate = command.autorotate;
        options.stream = command.stream.value_or(-1);
        options.audioStreams = command.audioStreams;
        source = OpenMediaInput(*command.input, options);
    } else {
        DemoSettings demo;
        if (command.demoSize) std::tie(demo.width, demo.height) = *command.demoSize;
        demo.rate = command.rate.value_or(kDefaultFrameRate);
        demo.seconds = command.demoSeconds.value_or(demo.seconds);
        source = MakeDemoSource(demo);
    }
    const SourceInfo& info = source->Info();
    CheckOptionsFit(command, info.kind);
    if (!info.note.empty()) PrintMessage("note", info.note);
    OutputOptions outputOptions = command.output_options;
    outputOptions.encoderTag = std::string("Halvory ") + HALVORY_VERSION;
    std::unique_ptr<FrameSink> sink = OpenMediaOutput(command.output, outputOptions, info);
    for (const std::string& note : sink->Notes()) PrintMessage("note", note);
    for (const std::string& warning : sink->Warnings()) PrintMessage("warning", warning);

    EffectSteps effect;
    effect.render = [&](const PF_LayerDef& input, PF_LayerDef& output, EffectTime time) {
        return SendRender(plugin, values, input, output, time.currentTime, time.timeScale);
    };
    WithProgress(command, info.expectedFrames, [&](const Progress& progress) {
        return RenderFrames(*source, *sink, effect, FrameRange{}, command.stillTime.value_or(0.0), progress);
    });
    ReportDamage(info.path, source->Damage());
    return kExitSuccess;
}

std::string LibraryVersion(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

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

int Run(int argc, char** argv) {
    if (argc < 2) ThrowUsage("no command given (see halvory --help)");
    const std::string command = argv[1];
    ArgumentReader args(argc, argv, 2);
    if (command == "render") return RunRender(args);
    if (command == "track") return RunTrack(args);
    if (command == "detect") return RunDetect(args);
    if (command == "join") return RunJoin(args);
    if (command == "--version" || command == "version") return PrintVersion();
    ThrowUsage("unknown command \"" + command + "\" (see halvory --help)");
}

}  // namespace
}  // namespace halvory::cli

extern "C" __attribute__((visibility("default"))) int HalvoryMediaMain(int argc, char** argv) {
    using namespace halvory::cli;
    InstallInterruptHandlers();
    av_log_set_level(AV_LOG_QUIET);
    return RunWithMessages([&] { return Run(argc, argv); });
}

// The halvory command: renders footage through the Halvory effect module.
//
//   halvory render [INPUT] -o OUTPUT [options]
//   halvory params [--plugin PATH] [--json]
//   halvory track INPUT -o FILE.track [--every N]
//   halvory detect INPUT --chunk I/N -o FILE.det
//   halvory track --detections FILE.det... -o FILE.track
//   halvory join INPUT PART... -o OUTPUT
//
// Help, params and the association open no media, and run here, in a process
// that loads no FFmpeg: loading and relocating its libraries costs about a
// tenth of a second of CPU, most of what a farm's association job costs.
// The commands that read or write video run in the media part,
// halvory-media.so beside the command, loaded for them.
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/CommandSteps.h"
#include "cli/TrackFile.h"
#include "core/HostError.h"
#include "hosting/Controls.h"
#include "hosting/Plugin.h"
#include "media/writing/OutputFile.h"

namespace halvory::cli {

using namespace halvory::hosting;
namespace {

// The association alone: the track file from detection files, never the video.
int RunAssociation(const RenderCommand& command, ControlValues& values) {
    std::vector<std::string> paths = command.detections;
    std::vector<std::string> inputs = paths;
    if (command.detectionsFrom) {
        std::vector<std::string> listed = ReadNameList(*command.detectionsFrom, "the list of detection files");
        paths.insert(paths.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
        inputs = paths;
        inputs.push_back(*command.detectionsFrom);
    }
    if (paths.empty()) ThrowUsage("no detection files given: " + *command.detectionsFrom + " names none");
    CheckTarget(command.output, command.output, command.output_options.overwrite, inputs);
    std::vector<PF_ParamDef*> params = ParamPointers(values);
    const TrackingControls controls = TrackingControlsOf(params.data());
    TrackFile file;
    WithProgress(command, 0, [&](const Progress& progress) {
        file = AssociateDetections(paths, controls, StatesToKeep(command), progress);
    });
    WriteTrackFile(command.output, file, command.output_options.overwrite, paths.front());
    return kExitSuccess;
}


int RunParams(ArgumentReader& args) {
    const std::optional<ParamsCommand> command = ParseParams(args);
    if (!command) return kExitSuccess;
    const Plugin plugin = LoadPlugin(command->plugin);
    if (command->json) {
        std::cout << DefaultsAsPreset(plugin.controls);
    } else {
        PrintControls(plugin.controls, std::cout);
    }
    std::cout.flush();
    if (!std::cout) ThrowFailure("cannot write the list of controls");
    return kExitSuccess;
}


// The rest of the command, in the media part; it prints its own failures.
int RunMediaCommand(int argc, char** argv) {
    const std::string path = BesideCommand("halvory-media.so");
    // A bare name would send dlopen searching the library path.
    if (path.find('/') == std::string::npos) ThrowFailure("cannot find halvory's media part: where is the command?");
    // Kept open until the process ends: its code runs to the end.
    void* media = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (media == nullptr) {
        const char* reason = dlerror();
        ThrowFailure("cannot load halvory's media part " + path + ": " + (reason ? reason : "unknown error"));
    }
    using MediaMain = int (*)(int argc, char** argv);
    const auto run = reinterpret_cast<MediaMain>(dlsym(media, "HalvoryMediaMain"));
    if (run == nullptr) ThrowFailure(path + " is not halvory's media part: it has no HalvoryMediaMain");
    return run(argc, argv);
}

int Run(int argc, char** argv) {
    if (argc < 2) ThrowUsage("no command given (see halvory --help)");
    const std::string command = argv[1];
    ArgumentReader args(argc, argv, 2);
    if (command == "params") return RunParams(args);
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(kMainHelp, stdout);
        return kExitSuccess;
    }
    if (command == "track") {
        const std::optional<RenderCommand> parsed = ParseTrack(args);
        if (!parsed) return kExitSuccess;
        if (parsed->fromDetections) {
            const Plugin effect = BuiltInEffect();
            ControlValues values = ChooseControlValues(*parsed, effect.controls);
            return RunAssociation(*parsed, values);
        }
    }
    return RunMediaCommand(argc, argv);
}

}  // namespace
}  // namespace halvory::cli

int main(int argc, char** argv) {
    using namespace halvory::cli;
    InstallInterruptHandlers();
    return RunWithMessages([&] { return Run(argc, argv); });
}

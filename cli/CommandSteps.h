// What the command's two halves share: the part started for every command
// (help, params and the association, which open no media and so load no
// FFmpeg) and the media part it loads for the rest (halvory-media.so).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Detect.h"
#include "cli/Progress.h"
#include "cli/SplitRender.h"
#include "hosting/Controls.h"
#include "hosting/Plugin.h"

namespace halvory::cli {

// Ctrl-C and SIGTERM stop a pass between frames; each half installs its own.
void InstallInterruptHandlers();
void StopIfInterrupted();  // throws "interrupted"

// Runs a command and turns any failure into one message and an exit status.
int RunWithMessages(const std::function<int()>& command);

// The defaults, then the preset, then each --set, warning about controls the render never reads.
hosting::ControlValues ChooseControlValues(const RenderCommand& command, const hosting::ControlModel& model);

// The effect built into the command, set up as a loaded module is.
hosting::Plugin BuiltInEffect();

std::vector<PF_ParamDef*> ParamPointers(hosting::ControlValues& values);

// The names in a list (--parts-from, --detections-from): NUL-separated,
// each a name a path can be; `what` names the list ("the list of parts").
std::vector<std::string> ReadNameList(const std::string& path, const std::string& what);

// Which states a tracking pass keeps: before every --every-th frame, the --at
// frames and, once the frame count is known, where each of --chunks N starts.
SaveBefore StatesToKeep(const RenderCommand& command);

// The progress line of a pass, which an interruption stops. A pass that
// returns its frame count (a render) finishes the line with it; otherwise
// the last count it reported does.
template <typename Pass>
void WithProgress(const RenderCommand& command, int64_t expected, Pass pass) {
    ProgressLine progress(!command.quiet && isatty(STDERR_FILENO), expected);
    int64_t frames = 0;
    const Progress report = [&](int64_t done) {
        StopIfInterrupted();
        if (done > 0) progress.Update(done);
        frames = done;
    };
    try {
        if constexpr (std::is_same_v<std::invoke_result_t<Pass, const Progress&>, int64_t>) {
            frames = pass(report);
        } else {
            pass(report);
        }
    } catch (...) {
        progress.Clear();
        throw;
    }
    progress.Finish(frames);
}

}  // namespace halvory::cli

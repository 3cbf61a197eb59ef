/*
 * Steps a command runs before and around a pass, from signal handling to the control values and
 * the states to keep. A signal only sets a flag; StopIfInterrupted polls it and throws, and the
 * exception unwinds through the pass to RunWithMessages, which turns it into a message and an exit
 * status like other failures.
 */
#include "cli/CommandSteps.h"

#include <climits>
#include <csignal>
#include <new>

#include "core/HostError.h"
#include "hosting/InputFiles.h"

// The effect's entry point, linked in for split renders.
extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

namespace halvory::cli {

using namespace halvory::hosting;
namespace {

// Nothing clears this flag, so after one signal every later StopIfInterrupted throws.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

void InstallInterruptHandlers() {
    // The braces zero the flags: without SA_RESTART, a blocking system call can return early with
    // EINTR.
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);
}

void StopIfInterrupted() {
    if (g_interrupted) ThrowFailure("interrupted");
}

// Handlers are tried in order, so bad_alloc must stand before its base std::exception to get its
// own message.
int RunWithMessages(const std::function<int()>& command) {
    try {
        return command();
    } catch (const HostError& error) {
        PrintMessage("", error.what());
        return error.exitStatus;
    } catch (const std::bad_alloc&) {
        PrintMessage("", "out of memory");
        return kExitFailure;
    } catch (const std::exception& error) {
        PrintMessage("", error.what());
        return kExitFailure;
    }
}

ControlValues ChooseControlValues(const RenderCommand& command, const ControlModel& model) {
    ControlValues values = DefaultValues(model);
    if (command.preset) {
        for (const Setting& setting : ReadPresetFile(*command.preset)) {
            try {
                ApplySetting(model, values, setting);
            } catch (const HostError& error) {
                // The path tells the user which file holds the bad setting; the exit status stays
                // as it was.
                throw HostError(error.exitStatus, *command.preset + ": " + error.what());
            }
        }
    }
    for (const std::string& assignment : command.settings) ApplySetting(model, values, SplitAssignment(assignment));
    // A value for a control the render never reads would otherwise pass in silence.
    const std::string unread = UnreadControlsWarning(model, values);
    if (!unread.empty()) PrintMessage("warning", unread);
    return values;
}

Plugin BuiltInEffect() {
    Plugin plugin;
    plugin.path = "the effect built into halvory";
    plugin.effectMain = &::EffectMain;
    SetUpEffect(plugin);
    return plugin;
}

// The pointers refer to the elements themselves, so the values must outlive them and must not be
// resized meanwhile.
std::vector<PF_ParamDef*> ParamPointers(ControlValues& values) {
    std::vector<PF_ParamDef*> params;
    for (PF_ParamDef& value : values) params.push_back(&value);
    return params;
}

std::vector<std::string> ReadNameList(const std::string& path, const std::string& what) {
    // Room for millions of names.
    constexpr uint64_t kListMaxBytes = 256ull << 20;
    const std::string text = ReadBoundedFile(path, what, kListMaxBytes);
    std::vector<std::string> names;
    size_t start = 0;
    // A NUL after the last name is optional, and an empty file gives no names, but two NULs in a
    // row are an empty entry and fail.
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view name(text.data() + start, end - start);
        // PATH_MAX counts the closing NUL, so the longest name accepted is one byte shorter.
        if (name.empty() || name.size() >= PATH_MAX) {
            ThrowFailure(what + " " + path + " is damaged: its entry " + std::to_string(names.size() + 1) +
                         (name.empty() ? " is empty" : " is " + std::to_string(name.size()) +
                                                            " bytes long, longer than any path"));
        }
        names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

SaveBefore StatesToKeep(const RenderCommand& command) {
    // The command is captured by reference and must outlive the returned function.
    return [&command](int64_t frame, int64_t frames) {
        const int64_t every = command.every.value_or(0);
        if ((every > 0 && frame % every == 0) ||
            std::find(command.at.begin(), command.at.end(), frame) != command.at.end()) {
            return true;
        }
        if (!command.chunkStarts) return false;
        // Chunk k starts at ChunkStart(k): the one whose start is at or after `frame`.
        const int64_t count = *command.chunkStarts;
        // Rounds frame * count / frames up. With 10 frames in 3 chunks, frame 3 gives k = 1, which
        // starts at 3 and is kept; frame 4 gives k = 2, which starts at 6, so it is not.
        const int64_t k = static_cast<int64_t>((static_cast<__int128>(frame) * count + frames - 1) / frames);
        return k < count && ChunkStart(k, frames, count) == frame;
    };
}

}  // namespace halvory::cli

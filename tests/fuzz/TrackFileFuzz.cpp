// Fuzzes the track file reader with whole files: only a failure naming the
// file may come out, and a file it accepts holds only what halvory track
// writes (frame 0's state first, frames and timestamps rising inside the
// clip, finite positions inside the frame, ids 0..65535).
#include <cstring>
#include <string>

#include "cli/TrackFile.h"
#include "core/HostError.h"
#include "tests/fuzz/ObjectsFit.h"

using namespace halvory;
using namespace halvory::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    TrackFile file;
    try {
        file = ParseTrackFile("fuzz.track", text);
    } catch (const HostError& e) {
        if (e.exitStatus != kExitFailure || std::strstr(e.what(), "fuzz.track") == nullptr) __builtin_trap();
        return 0;
    }
    if (file.states.empty() || file.states.front().frame != 0 || file.frames < 1) __builtin_trap();
    const int64_t maxObjects = ControlOf(file.controls, halvory::kMaxObjects).whole;
    for (size_t k = 0; k < file.states.size(); ++k) {
        const TrackState& state = file.states[k];
        if (state.frame >= file.frames) __builtin_trap();
        if (k > 0 && (state.frame <= file.states[k - 1].frame || state.pts <= file.states[k - 1].pts)) __builtin_trap();
        if (!ObjectsFit(state.blobs, file.input, maxObjects)) __builtin_trap();
    }
    return 0;
}

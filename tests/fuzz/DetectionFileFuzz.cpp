// Fuzzes the detection file reader with whole files: only a failure naming
// the file may come out, and a file it accepts holds only what halvory
// detect writes (a chunk of its count, the first starting at the clip's
// first frame and the last running to the end, timestamps rising inside the
// chunk's range, finite positions inside the frame, ids 0..65535).
#include <climits>
#include <cstring>
#include <string>

#include "cli/DetectionFile.h"
#include "core/HostError.h"
#include "tests/fuzz/ObjectsFit.h"

using namespace halvory;
using namespace halvory::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    DetectionFile file;
    try {
        file = ParseDetectionFile("fuzz.det", text);
    } catch (const HostError& e) {
        if (e.exitStatus != kExitFailure || std::strstr(e.what(), "fuzz.det") == nullptr) __builtin_trap();
        return 0;
    }
    if (file.chunk < 1 || file.chunk > file.chunks || file.fromPts > file.toPts) __builtin_trap();
    if (file.chunk == 1 && file.fromPts != file.firstPts) __builtin_trap();
    if ((file.chunk == file.chunks) != (file.toPts == INT64_MAX)) __builtin_trap();
    const int64_t maxObjects = ControlOf(file.controls, halvory::kMaxObjects).whole;
    for (size_t k = 0; k < file.frames.size(); ++k) {
        const DetectedFrame& frame = file.frames[k];
        if (frame.pts < file.fromPts || frame.pts >= file.toPts) __builtin_trap();
        if (k > 0 && frame.pts <= file.frames[k - 1].pts) __builtin_trap();
        if (!ObjectsFit(frame.objects, file.input, maxObjects)) __builtin_trap();
    }
    return 0;
}

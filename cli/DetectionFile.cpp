#include "cli/DetectionFile.h"

#include <climits>

#include "cli/SavedFile.h"
#include "core/HostError.h"
#include "hosting/InputFiles.h"

namespace halvory::cli {
namespace {

using nlohmann::json;

// The file, its body, the frames, a frame, its objects, an object.
constexpr SavedFormat kDetectionFormat{"halvory-detections", kDetectionFileVersion, "detection file",
                                       "halvory detect", 6};

// A chunk of a two-hour film at 60 frames a second in one file, each frame
// with the most objects there can be, and room to spare: anything larger is
// not one of ours, and is refused before it is read.
constexpr uint64_t kMaxBytes = 4ull << 30;

json BodyOf(const DetectionFile& file) {
    json frames = json::array();
    for (const DetectedFrame& frame : file.frames) frames.push_back({frame.pts, BlobsJson(frame.objects)});
    return {{"input", InputJson(file.input)},
            {"controls", ControlsJson(file.controls)},
            {"chunk", {file.chunk, file.chunks}},
            {"from_pts", file.fromPts},
            {"to_pts", file.toPts},
            {"first_pts", file.firstPts},
            {"time_base", {file.timeBaseNum, file.timeBaseDen}},
            {"frames", frames}};
}

DetectionFile FileOf(const std::string& path, const json& body) {
    const BodyReader r(path, kDetectionFormat);
    DetectionFile file;
    file.input = InputOf(r, r.At(body, "input", "input"));
    file.controls = ControlsOf(r, r.At(body, "controls", "controls"));
    const json& chunk = r.Array(r.At(body, "chunk", "chunk"), "chunk", 2);
    file.chunks = r.Integer(r.Item(chunk, "chunk count", 1), "chunk count", 1, INT64_MAX);
    file.chunk = r.Integer(r.Item(chunk, "chunk", 0), "chunk", 1, file.chunks);
    file.firstPts = r.Integer(r.At(body, "first_pts", "first_pts"), "first_pts", INT64_MIN, INT64_MAX - 1);
    // The first chunk starts at the first frame, the last runs to the end.
    file.fromPts = file.chunk == 1
                       ? r.Integer(r.At(body, "from_pts", "from_pts"), "from_pts", file.firstPts, file.firstPts)
                       : r.Integer(r.At(body, "from_pts", "from_pts"), "from_pts", file.firstPts, INT64_MAX - 1);
    file.toPts = file.chunk == file.chunks
                     ? r.Integer(r.At(body, "to_pts", "to_pts"), "to_pts", INT64_MAX, INT64_MAX)
                     : r.Integer(r.At(body, "to_pts", "to_pts"), "to_pts", file.fromPts, INT64_MAX - 1);
    const json& timeBase = r.Array(r.At(body, "time_base", "time_base"), "time_base", 2);
    file.timeBaseNum = static_cast<int>(r.Integer(r.Item(timeBase, "time_base", 0), "time_base", 1, INT32_MAX));
    file.timeBaseDen = static_cast<int>(r.Integer(r.Item(timeBase, "time_base", 1), "time_base", 1, INT32_MAX));

    const json& frames = r.At(body, "frames", "frames");
    if (!frames.is_array()) r.Refuse("frames", "not a list", "a list of frames");
    file.frames.reserve(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::string field = "frames[" + std::to_string(k) + "]";
        const json& f = r.Array(frames[k], field, 2);
        DetectedFrame frame;
        // Rising, inside the chunk's range.
        const int64_t after = file.frames.empty() ? file.fromPts : file.frames.back().pts + 1;
        frame.pts = r.Integer(r.Item(f, field + " pts", 0), field + " pts", after, file.toPts - 1);
        frame.objects = BlobsOf(r, r.Item(f, field + " objects", 1), field + " objects",
                                static_cast<size_t>(ControlOf(file.controls, kMaxObjects).whole), file.input);
        file.frames.push_back(std::move(frame));
    }
    return file;
}

}  // namespace

void WriteDetectionFile(const std::string& path, const DetectionFile& file, bool overwrite,
                        const std::string& inputPath) {
    WriteSavedFile(path, kDetectionFormat, BodyOf(file), overwrite, {inputPath});
}

DetectionFile ParseDetectionFile(const std::string& path, std::string_view text) {
    std::string checksum;
    const json body = ParseSavedFile(path, text, kDetectionFormat, checksum);
    try {
        DetectionFile file = FileOf(path, body);
        file.checksum = checksum;
        return file;
    } catch (const json::exception&) {
        // Every value is checked before it is read; this is the last line of defence.
        ThrowFailure("the detection file " + path + " is damaged: its contents are not those of a detection file");
    }
}

DetectionFile ReadDetectionFile(const std::string& path) {
    return ParseDetectionFile(path, hosting::ReadBoundedFile(path, "the detection file", kMaxBytes));
}

}  // namespace halvory::cli

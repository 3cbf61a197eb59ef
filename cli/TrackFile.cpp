/*
 * Turns tracking states into a saved JSON body and back, and answers questions about them. Writing
 * goes through BodyOf; reading goes from the bounded file text through ParseTrackFile to FileOf,
 * which holds each number to a range before it is stored. Once a file is read, CheckTrackFits
 * compares it with the input and controls at hand, and StateBefore picks the state to start from.
 */
#include "cli/TrackFile.h"

#include <bit>
#include <climits>

#include "cli/SavedFile.h"
#include "core/HostError.h"
#include "hosting/InputFiles.h"

namespace halvory::cli {
namespace {

using nlohmann::json;

// The deepest a track file nests: the file, its body, the states, a state,
// its objects, an object.
constexpr SavedFormat kTrackFormat{"halvory-track", kTrackFileVersion, "track file", "halvory track", 6};

// FileOf reads these same keys, so a change to one needs the same change in the other. The
// checksum is left out: it comes from the saved file's text on reading.
json BodyOf(const TrackFile& file) {
    json states = json::array();
    for (const TrackState& state : file.states) {
        states.push_back({{"frame", state.frame}, {"pts", state.pts}, {"objects", BlobsJson(state.blobs)}});
    }
    // The JSON library makes an object of a braced list whose elements are all pairs starting with
    // a string; the time base holds two numbers, so it becomes an array.
    return {{"input", InputJson(file.input)},
            {"controls", ControlsJson(file.controls)},
            {"frames", file.frames},
            {"first_pts", file.firstPts},
            {"time_base", {file.timeBaseNum, file.timeBaseDen}},
            {"states", states}};
}

// The order matters: the checks on each state use the input, the controls, the frame count and the
// first timestamp, so these are read first.
TrackFile FileOf(const std::string& path, const json& body) {
    const BodyReader r(path, kTrackFormat);
    TrackFile file;
    file.input = InputOf(r, r.At(body, "input", "input"));
    file.controls = ControlsOf(r, r.At(body, "controls", "controls"));
    file.frames = r.Integer(r.At(body, "frames", "frames"), "frames", 1, INT64_MAX);
    file.firstPts = r.Integer(r.At(body, "first_pts", "first_pts"), "first_pts", INT64_MIN, INT64_MAX);
    const json& timeBase = r.Array(r.At(body, "time_base", "time_base"), "time_base", 2);
    file.timeBaseNum = static_cast<int>(r.Integer(r.Item(timeBase, "time_base", 0), "time_base", 1, INT32_MAX));
    file.timeBaseDen = static_cast<int>(r.Integer(r.Item(timeBase, "time_base", 1), "time_base", 1, INT32_MAX));

    // At most one state can stand before each frame, so the frame count bounds the list.
    const json& states = r.Array(r.At(body, "states", "states"), "states", static_cast<size_t>(file.frames));
    for (size_t k = 0; k < states.size(); ++k) {
        const std::string field = "states[" + std::to_string(k) + "]";
        const json& s = states[k];
        TrackState state;
        // Frame 0's state is always written, first; the others follow in rising order.
        const int64_t after = file.states.empty() ? -1 : file.states.back().frame;
        // The first state must be for frame 0 exactly. After a state for frame 100 in a clip of
        // 300 frames, the next may be for 101 to 299.
        state.frame = r.Integer(r.At(s, field + " frame", "frame"), field + " frame", after + 1,
                                file.states.empty() ? 0 : file.frames - 1);
        // The first timestamp has to equal first_pts, as TrackClip stores both from frame 0; later
        // ones must rise strictly.
        state.pts = file.states.empty()
                        ? r.Integer(r.At(s, field + " pts", "pts"), field + " pts", file.firstPts, file.firstPts)
                        : r.Integer(r.At(s, field + " pts", "pts"), field + " pts", file.states.back().pts + 1,
                                    INT64_MAX);
        state.blobs = BlobsOf(r, r.At(s, field + " objects", "objects"), field + " objects",
                              static_cast<size_t>(ControlOf(file.controls, kMaxObjects).whole), file.input);
        file.states.push_back(std::move(state));
    }
    // The loop accepts an empty list, so it is refused here. Every file that passes has a state
    // StateBefore can return for any frame from 0 up.
    if (file.states.empty()) r.Refuse("states", "an empty list", "the state before frame 0 first");
    return file;
}

}  // namespace

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, which == on floats would not.
bool TrackingControl::operator==(const TrackingControl& other) const {
    return index == other.index && std::bit_cast<uint32_t>(number) == std::bit_cast<uint32_t>(other.number) &&
           whole == other.whole;
}

TrackingControls TrackingControlsOf(PF_ParamDef* const params[]) {
    TrackingControls controls;
    for (const ControlRow& row : kRegisteredControls) {
        if (!row.ShapesTracking()) continue;
        const PF_ParamDefUnion& u = params[row.index]->u;
        TrackingControl control{row.index};
        switch (row.type) {
            case PF_Param_FLOAT_SLIDER: control.number = static_cast<float>(u.fs_d.value); break;
            case PF_Param_SLIDER: control.whole = u.sd.value; break;
            case PF_Param_POPUP: control.whole = u.pd.value; break;
            // Any nonzero value becomes 1, so two ticked boxes compare equal whatever number the
            // host stored.
            case PF_Param_CHECKBOX: control.whole = u.bd.value != 0; break;
            // Red 255, green 100 and blue 100 pack to 0xFF6464; alpha is dropped.
            case PF_Param_COLOR: control.whole = u.cd.value.red << 16 | u.cd.value.green << 8 | u.cd.value.blue; break;
            default: break;
        }
        controls.push_back(control);
    }
    return controls;
}

// The reference points into `controls`, so it lasts only as long as that list is left unchanged.
const TrackingControl& ControlOf(const TrackingControls& controls, ControlIndex index) {
    for (const TrackingControl& control : controls) {
        if (control.index == index) return control;
    }
    ThrowFailure(std::string("no value given for ") + kControlTable[index].name);
}

void WriteTrackFile(const std::string& path, const TrackFile& file, bool overwrite, const std::string& inputPath) {
    WriteSavedFile(path, kTrackFormat, BodyOf(file), overwrite, {inputPath});
}

uint64_t TrackFileSizeLimit(int64_t expectedFrames) {
    // A state as halvory track writes it: its frame, timestamp and at most
    // 100 objects of two floats' bits and an id, with the punctuation.
    constexpr uint64_t kStateBytes = 64 + 100 * 32;
    constexpr uint64_t kHeaderBytes = 4096;
    // The frame count a container gives is an estimate (variable rates): twice it, and some.
    if (expectedFrames <= 0) return kHeaderBytes + kStateBytes * 100000;
    // For 1000 expected frames this allows 3000 states of 3264 bytes plus the header, 9796096
    // bytes in all.
    return kHeaderBytes + kStateBytes * (2 * static_cast<uint64_t>(expectedFrames) + 1000);
}

TrackFile ParseTrackFile(const std::string& path, std::string_view text) {
    std::string checksum;
    const json body = ParseSavedFile(path, text, kTrackFormat, checksum);
    TrackFile file;
    try {
        file = FileOf(path, body);
    } catch (const json::exception&) {
        // Every value is checked before it is read; this is the last line of defence.
        ThrowFailure("the track file " + path + " is damaged: its contents are not those of a track file");
    }
    // Set after FileOf, whose result replaces the whole record and carries no checksum.
    file.checksum = checksum;
    return file;
}

TrackFile ReadTrackFile(const std::string& path, uint64_t maxBytes) {
    return ParseTrackFile(path, hosting::ReadBoundedFile(path, "the track file", maxBytes));
}

// The input is compared before the controls, so a file that differs in both is reported for its
// input.
void CheckTrackFits(const std::string& path, const TrackFile& file, const TrackedInput& input,
                    const TrackingControls& controls) {
    const std::string prefix = "the track file " + path + " was made ";
    CheckInputFits(prefix, file.input, input);
    CheckControlsFit(prefix, file.controls, controls, "this render", "run halvory track with the render's controls");
}

// Relies on the states rising by frame: the last match is the nearest. With states for 0, 100 and
// 200, frame 150 gives the one for 100. The pointer is into `file`, which must outlive it.
const TrackState* StateBefore(const TrackFile& file, int64_t frame) {
    const TrackState* found = nullptr;
    for (const TrackState& state : file.states) {
        if (state.frame <= frame) found = &state;
    }
    return found;
}

}  // namespace halvory::cli

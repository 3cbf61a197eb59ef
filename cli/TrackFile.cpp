#include "cli/TrackFile.h"

#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/HostError.h"
#include "core/Text.h"
#include "effect/ControlTable.h"
#include "hosting/InputFiles.h"
#include "media/writing/OutputFile.h"

namespace halvory::cli {
namespace {

using nlohmann::json;
using media::CommitOutputs;
using media::OutputFile;

using hosting::ParseBoundedJson;
using hosting::ReadBoundedFile;

constexpr const char* kFormatName = "halvory-track";
// The largest side of a frame FFmpeg decodes, and of a fingerprint's text.
constexpr int64_t kMaxSide = 32768;
constexpr size_t kMaxFingerprint = 256;

// Floats travel as the hex of their bits, so a state reads back exactly.
std::string Bits(float value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, std::bit_cast<uint32_t>(value));
    return text;
}

// A fingerprint of the body's text: a damaged file that still parses is caught too.
std::string Checksum(const std::string& text) { return Fnv1aHex(text); }

std::string NumberText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

json BodyOf(const TrackFile& file) {
    json states = json::array();
    for (const TrackState& state : file.states) {
        json blobs = json::array();
        for (const Blob& blob : state.blobs) blobs.push_back({Bits(blob.x), Bits(blob.y), blob.id});
        states.push_back({{"frame", state.frame}, {"pts", state.pts}, {"objects", blobs}});
    }
    const TrackedInput& in = file.input;
    json controls = json::object();
    for (const TrackingControl& control : file.controls) {
        const ControlRow& row = kControlTable[control.index];
        controls[row.name] = row.type == PF_Param_FLOAT_SLIDER ? json(Bits(control.number))
                             : row.type == PF_Param_COLOR
                                 ? json::array({(control.whole >> 16) & 255, (control.whole >> 8) & 255, control.whole & 255})
                                 : json(control.whole);
    }
    return {{"input",
             {{"width", in.width},
              {"height", in.height},
              {"duration_us", in.durationMicroseconds},
              {"fingerprint", in.fingerprint},
              {"stream", in.stream},
              {"autorotate", in.autorotate}}},
            {"controls", controls},
            {"frames", file.frames},
            {"first_pts", file.firstPts},
            {"time_base", {file.timeBaseNum, file.timeBaseDen}},
            {"states", states}};
}

// Reads the body's values, each checked against what halvory track writes:
// a forged file whose checksum was made to match is refused all the same.
class BodyReader {
public:
    explicit BodyReader(const std::string& path) : path_(path) {}

    [[noreturn]] void Refuse(const std::string& field, const std::string& value, const std::string& allowed) const {
        ThrowFailure("the track file " + path_ + " is damaged: its " + field + " is " + value + ", and halvory track writes " +
                     allowed);
    }

    const json& At(const json& node, const std::string& field, const char* key) const {
        if (!node.is_object() || !node.contains(key)) Refuse(field, "missing", "one");
        return node.at(key);
    }
    const json& Item(const json& node, const std::string& field, size_t index) const {
        if (!node.is_array() || index >= node.size()) Refuse(field, "missing", "one");
        return node.at(index);
    }

    int64_t Integer(const json& node, const std::string& field, int64_t min, int64_t max) const {
        const std::string allowed = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
        if (!node.is_number_integer()) Refuse(field, Shown(node), allowed);
        if (node.is_number_unsigned() && node.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            Refuse(field, Shown(node), allowed);
        }
        const int64_t value = node.get<int64_t>();
        if (value < min || value > max) Refuse(field, std::to_string(value), allowed);
        return value;
    }

    // A float written as the hex of its bits, finite and from min to max.
    float Float(const json& node, const std::string& field, float min, float max) const {
        const std::string allowed = "the bits of a number from " + NumberText(min) + " to " + NumberText(max);
        if (!node.is_string()) Refuse(field, Shown(node), allowed);
        const std::string& text = node.get_ref<const std::string&>();
        if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
            Refuse(field, Shown(node), allowed);
        }
        const float value = std::bit_cast<float>(static_cast<uint32_t>(std::stoul(text, nullptr, 16)));
        if (!std::isfinite(value) || value < min || value > max) Refuse(field, NumberText(value), allowed);
        return value;
    }

    const json& Array(const json& node, const std::string& field, size_t most) const {
        const std::string allowed = "a list of at most " + std::to_string(most);
        if (!node.is_array()) Refuse(field, Shown(node), allowed);
        if (node.size() > most) Refuse(field, "a list of " + std::to_string(node.size()), allowed);
        return node;
    }

private:
    // A value as the message shows it: short, whatever the file holds.
    static std::string Shown(const json& node) {
        if (node.is_array() || node.is_object()) return node.is_array() ? "a list" : "an object";
        std::string text = node.dump();
        if (text.size() > 40) text = text.substr(0, 40) + "...";
        return text;
    }

    const std::string& path_;
};

TrackFile FileOf(const std::string& path, const json& body) {
    const BodyReader r(path);
    TrackFile file;
    const json& in = r.At(body, "input", "input");
    file.input.width = static_cast<int>(r.Integer(r.At(in, "input width", "width"), "input width", 1, kMaxSide));
    file.input.height = static_cast<int>(r.Integer(r.At(in, "input height", "height"), "input height", 1, kMaxSide));
    file.input.durationMicroseconds =
        r.Integer(r.At(in, "input duration_us", "duration_us"), "input duration_us", 0, INT64_MAX);
    const json& fingerprint = r.At(in, "input fingerprint", "fingerprint");
    if (!fingerprint.is_string() || fingerprint.get_ref<const std::string&>().size() > kMaxFingerprint) {
        r.Refuse("input fingerprint", fingerprint.is_string() ? "too long" : "not text", "a line of hex digits");
    }
    file.input.fingerprint = fingerprint.get<std::string>();
    file.input.stream = static_cast<int>(r.Integer(r.At(in, "input stream", "stream"), "input stream", -1, INT32_MAX));
    const json& autorotate = r.At(in, "input autorotate", "autorotate");
    if (!autorotate.is_boolean()) r.Refuse("input autorotate", autorotate.dump(), "true or false");
    file.input.autorotate = autorotate.get<bool>();

    // Every control that shapes tracking, by its name, and no other.
    const json& c = r.At(body, "controls", "controls");
    size_t named = 0;
    int64_t maxObjects = 0;
    for (const ControlRow& row : kRegisteredControls) {
        if (!row.ShapesTracking()) continue;
        ++named;
        const std::string field = std::string("controls ") + row.name;
        const json& value = r.At(c, field, row.name);
        TrackingControl control{row.index};
        if (row.type == PF_Param_FLOAT_SLIDER) {
            control.number = r.Float(value, field, static_cast<float>(row.min), static_cast<float>(row.max));
        } else if (row.type == PF_Param_COLOR) {
            const json& channels = r.Array(value, field, 3);
            for (size_t k = 0; k < 3; ++k) control.whole = control.whole << 8 | r.Integer(r.Item(channels, field, k), field, 0, 255);
        } else {
            control.whole = r.Integer(value, field, static_cast<int64_t>(row.min), static_cast<int64_t>(row.max));
        }
        if (row.index == kMaxObjects) maxObjects = control.whole;
        file.controls.push_back(control);
    }
    if (!c.is_object() || c.size() != named) {
        r.Refuse("controls", "a list of " + std::to_string(c.is_object() ? c.size() : 0),
                 "the " + std::to_string(named) + " controls that shape tracking");
    }

    file.frames = r.Integer(r.At(body, "frames", "frames"), "frames", 1, INT64_MAX);
    file.firstPts = r.Integer(r.At(body, "first_pts", "first_pts"), "first_pts", INT64_MIN, INT64_MAX);
    const json& timeBase = r.Array(r.At(body, "time_base", "time_base"), "time_base", 2);
    file.timeBaseNum = static_cast<int>(r.Integer(r.Item(timeBase, "time_base", 0), "time_base", 1, INT32_MAX));
    file.timeBaseDen = static_cast<int>(r.Integer(r.Item(timeBase, "time_base", 1), "time_base", 1, INT32_MAX));

    const json& states = r.Array(r.At(body, "states", "states"), "states", static_cast<size_t>(file.frames));
    for (size_t k = 0; k < states.size(); ++k) {
        const std::string field = "states[" + std::to_string(k) + "]";
        const json& s = states[k];
        TrackState state;
        // Frame 0's state is always written, first; the others follow in rising order.
        const int64_t after = file.states.empty() ? -1 : file.states.back().frame;
        state.frame = r.Integer(r.At(s, field + " frame", "frame"), field + " frame", after + 1,
                                file.states.empty() ? 0 : file.frames - 1);
        state.pts = file.states.empty()
                        ? r.Integer(r.At(s, field + " pts", "pts"), field + " pts", file.firstPts, file.firstPts)
                        : r.Integer(r.At(s, field + " pts", "pts"), field + " pts", file.states.back().pts + 1,
                                    INT64_MAX);
        const json& objects = r.Array(r.At(s, field + " objects", "objects"), field + " objects",
                                      static_cast<size_t>(maxObjects));
        for (size_t b = 0; b < objects.size(); ++b) {
            const std::string object = field + " objects[" + std::to_string(b) + "]";
            const json& o = r.Array(objects[b], object, 3);
            state.blobs.push_back(Blob{
                r.Float(r.Item(o, object, 0), object + " x", 0.0f, static_cast<float>(file.input.width)),
                r.Float(r.Item(o, object, 1), object + " y", 0.0f, static_cast<float>(file.input.height)),
                static_cast<int32_t>(r.Integer(r.Item(o, object, 2), object + " id", 0, 65535))});
        }
        file.states.push_back(std::move(state));
    }
    if (file.states.empty()) r.Refuse("states", "an empty list", "the state before frame 0 first");
    return file;
}

std::string ColourText(uint8_t r, uint8_t g, uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

std::string SecondsText(int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
    return text;
}


}  // namespace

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
            case PF_Param_CHECKBOX: control.whole = u.bd.value != 0; break;
            case PF_Param_COLOR: control.whole = u.cd.value.red << 16 | u.cd.value.green << 8 | u.cd.value.blue; break;
            default: break;
        }
        controls.push_back(control);
    }
    return controls;
}

std::string ValueText(const TrackingControl& control) {
    switch (kControlTable[control.index].type) {
        case PF_Param_FLOAT_SLIDER: return NumberText(control.number);
        case PF_Param_COLOR: return ColourText(static_cast<uint8_t>(control.whole >> 16), static_cast<uint8_t>(control.whole >> 8),
                                                 static_cast<uint8_t>(control.whole));
        default: return std::to_string(control.whole);
    }
}

void WriteTrackFile(const std::string& path, const TrackFile& file, bool overwrite, const std::string& inputPath) {
    media::CheckTarget(path, path, overwrite, inputPath);
    const json body = BodyOf(file);
    const std::string bodyText = body.dump();
    const json whole = {{"format", kFormatName},
                        {"version", kTrackFileVersion},
                        {"checksum", Checksum(bodyText)},
                        {"body", body}};
    const std::string text = whole.dump() + "\n";

    // Created exclusively, flushed to disk, then renamed: never seen half-written.
    std::vector<OutputFile> files;
    files.emplace_back(path, path);
    files.front().Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    CommitOutputs(files);
}

uint64_t TrackFileSizeLimit(int64_t expectedFrames) {
    // A state as halvory track writes it: its frame, timestamp and at most
    // 100 objects of two floats' bits and an id, with the punctuation.
    constexpr uint64_t kStateBytes = 64 + 100 * 32;
    constexpr uint64_t kHeaderBytes = 4096;
    // The frame count a container gives is an estimate (variable rates): twice it, and some.
    if (expectedFrames <= 0) return kHeaderBytes + kStateBytes * 100000;
    return kHeaderBytes + kStateBytes * (2 * static_cast<uint64_t>(expectedFrames) + 1000);
}

namespace {

TrackFile ParseTrackFileChecked(const std::string& path, std::string_view text) {
    // The deepest a track file nests: the file, its body, the states, a
    // state, its objects, an object.
    constexpr int kMaxDepth = 6;
    const json whole = ParseBoundedJson(text, kMaxDepth, "the track file " + path);
    if (whole.is_discarded()) {
        ThrowFailure("the track file " + path + " is damaged or cut short (it is not whole JSON); run halvory track again");
    }
    if (!whole.is_object() || !whole.contains("format") || whole.at("format") != kFormatName) {
        ThrowFailure(path + " is not a Halvory track file (made by halvory track)");
    }
    const json version = whole.value("version", json());
    if (!version.is_number_integer()) ThrowFailure("the track file " + path + " is damaged: it gives no version");
    if (version != kTrackFileVersion) {
        const bool older = version.is_number_unsigned() ? version.get<uint64_t>() < kTrackFileVersion
                                                        : version.get<int64_t>() < kTrackFileVersion;
        ThrowFailure("the track file " + path + " is of version " + version.dump() +
                     (older ? ", older than" : ", newer than") + " the version " + std::to_string(kTrackFileVersion) +
                     " this halvory reads; run halvory track again");
    }
    const json& body = whole.contains("body") ? whole.at("body") : whole;
    const json& checksum = whole.contains("checksum") ? whole.at("checksum") : whole;
    const std::string sum = body.is_object() ? Checksum(body.dump()) : "";
    if (!body.is_object() || !checksum.is_string() || checksum.get_ref<const std::string&>() != sum) {
        ThrowFailure("the track file " + path + " is damaged: its checksum does not match; run halvory track again");
    }
    TrackFile file = FileOf(path, body);
    file.checksum = sum;
    return file;
}

}  // namespace

TrackFile ParseTrackFile(const std::string& path, std::string_view text) {
    try {
        return ParseTrackFileChecked(path, text);
    } catch (const json::exception&) {
        // Every value is checked before it is read; this is the last line of defence.
        ThrowFailure("the track file " + path + " is damaged: its contents are not those of a track file");
    }
}

TrackFile ReadTrackFile(const std::string& path, uint64_t maxBytes) {
    return ParseTrackFile(path, ReadBoundedFile(path, "the track file", maxBytes));
}

void CheckTrackFits(const std::string& path, const TrackFile& file, const TrackedInput& input,
                    const TrackingControls& controls) {
    const TrackedInput& made = file.input;
    const std::string prefix = "the track file " + path + " was made ";
    if (made.width != input.width || made.height != input.height ||
        made.durationMicroseconds != input.durationMicroseconds) {
        ThrowFailure(prefix + "from another input: a " + std::to_string(made.width) + "x" + std::to_string(made.height) +
                     " clip of " + SecondsText(made.durationMicroseconds) + ", and this one is " +
                     std::to_string(input.width) + "x" + std::to_string(input.height) + " of " +
                     SecondsText(input.durationMicroseconds));
    }
    if (made.fingerprint != input.fingerprint) {
        ThrowFailure(prefix + "from another input of the same size and length (its first packets differ)");
    }
    if (made.stream != input.stream || made.autorotate != input.autorotate) {
        ThrowFailure(prefix + "with other --stream or --no-autorotate options than this render's");
    }
    for (size_t k = 0; k < controls.size() && k < file.controls.size(); ++k) {
        if (!(file.controls[k] == controls[k])) {
            ThrowFailure(prefix + "with " + kControlTable[controls[k].index].name + " " + ValueText(file.controls[k]) +
                         ", and this render has " + ValueText(controls[k]) +
                         ": run halvory track with the render's controls");
        }
    }
}

const TrackState* StateBefore(const TrackFile& file, int64_t frame) {
    const TrackState* found = nullptr;
    for (const TrackState& state : file.states) {
        if (state.frame <= frame) found = &state;
    }
    return found;
}

}  // namespace halvory::cli

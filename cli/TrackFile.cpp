#include "cli/TrackFile.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/HostError.h"
#include "media/OutputFile.h"

namespace halvory::cli {
namespace {

using nlohmann::json;
using media::CommitOutputs;
using media::OutputFile;

constexpr const char* kFormatName = "halvory-track";

// Floats travel as the hex of their bits, so a state reads back exactly.
std::string Bits(float value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, std::bit_cast<uint32_t>(value));
    return text;
}

float FromBits(const std::string& text) {
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        throw json::other_error::create(501, "not a float's bits", nullptr);
    }
    return std::bit_cast<float>(static_cast<uint32_t>(std::stoul(text, nullptr, 16)));
}

// FNV-1a of the body's text: a damaged file that still parses is caught too.
std::string Checksum(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
    return hex;
}

json BodyOf(const TrackFile& file) {
    json states = json::array();
    for (const TrackState& state : file.states) {
        json blobs = json::array();
        for (const Blob& blob : state.blobs) blobs.push_back({Bits(blob.x), Bits(blob.y), blob.id});
        states.push_back({{"frame", state.frame}, {"pts", state.pts}, {"objects", blobs}});
    }
    const TrackedInput& in = file.input;
    const TrackingControls& c = file.controls;
    return {{"input",
             {{"width", in.width},
              {"height", in.height},
              {"duration_us", in.durationMicroseconds},
              {"fingerprint", in.fingerprint},
              {"stream", in.stream},
              {"autorotate", in.autorotate}}},
            {"controls",
             {{"target_color", {c.red, c.green, c.blue}},
              {"color_tolerance", Bits(c.tolerance)},
              {"max_objects", c.maxObjects},
              {"tracking_speed", Bits(c.speed)}}},
            {"frames", file.frames},
            {"first_pts", file.firstPts},
            {"time_base", {file.timeBaseNum, file.timeBaseDen}},
            {"states", states}};
}

TrackFile FileOf(const json& body) {
    TrackFile file;
    const json& in = body.at("input");
    file.input.width = in.at("width").get<int>();
    file.input.height = in.at("height").get<int>();
    file.input.durationMicroseconds = in.at("duration_us").get<int64_t>();
    file.input.fingerprint = in.at("fingerprint").get<std::string>();
    file.input.stream = in.at("stream").get<int>();
    file.input.autorotate = in.at("autorotate").get<bool>();
    const json& c = body.at("controls");
    const json& colour = c.at("target_color");
    file.controls.red = colour.at(0).get<uint8_t>();
    file.controls.green = colour.at(1).get<uint8_t>();
    file.controls.blue = colour.at(2).get<uint8_t>();
    file.controls.tolerance = FromBits(c.at("color_tolerance").get<std::string>());
    file.controls.maxObjects = c.at("max_objects").get<int32_t>();
    file.controls.speed = FromBits(c.at("tracking_speed").get<std::string>());
    file.frames = body.at("frames").get<int64_t>();
    file.firstPts = body.at("first_pts").get<int64_t>();
    file.timeBaseNum = body.at("time_base").at(0).get<int>();
    file.timeBaseDen = body.at("time_base").at(1).get<int>();
    for (const json& s : body.at("states")) {
        TrackState state;
        state.frame = s.at("frame").get<int64_t>();
        state.pts = s.at("pts").get<int64_t>();
        for (const json& b : s.at("objects")) {
            state.blobs.push_back(Blob{FromBits(b.at(0).get<std::string>()), FromBits(b.at(1).get<std::string>()),
                                       b.at(2).get<int32_t>()});
        }
        if (!file.states.empty() && state.frame <= file.states.back().frame) {
            throw json::other_error::create(501, "states out of order", nullptr);
        }
        file.states.push_back(std::move(state));
    }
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

std::string NumberText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

}  // namespace

TrackingControls TrackingControlsOf(const RenderControls& controls) {
    const DetectionSettings& d = controls.detection;
    return TrackingControls{d.targetRed, d.targetGreen, d.targetBlue, d.tolerance, d.maxObjects, controls.trackingSpeed};
}

void WriteTrackFile(const std::string& path, const TrackFile& file, bool overwrite) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !overwrite) ThrowFailure(path + " already exists (add -y to replace it)");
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

TrackFile ReadTrackFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) ThrowFailure("cannot read the track file " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << stream.rdbuf();
    const json whole = json::parse(text.str(), nullptr, false);
    if (whole.is_discarded()) {
        ThrowFailure("the track file " + path + " is damaged or cut short (it is not whole JSON); run halvory track again");
    }
    try {
        if (!whole.is_object() || whole.value("format", "") != kFormatName) {
            ThrowFailure(path + " is not a Halvory track file (made by halvory track)");
        }
        const json version = whole.value("version", json());
        if (!version.is_number_integer()) ThrowFailure("the track file " + path + " is damaged: it gives no version");
        if (version.get<int>() != kTrackFileVersion) {
            ThrowFailure("the track file " + path + " is of version " + std::to_string(version.get<int>()) +
                         (version.get<int>() < kTrackFileVersion ? ", older than" : ", newer than") +
                         " the version " + std::to_string(kTrackFileVersion) +
                         " this halvory reads; run halvory track again");
        }
        const json body = whole.value("body", json());
        if (!body.is_object() || whole.value("checksum", "") != Checksum(body.dump())) {
            ThrowFailure("the track file " + path +
                         " is damaged: its checksum does not match; run halvory track again");
        }
        return FileOf(body);
    } catch (const json::exception&) {
        ThrowFailure("the track file " + path + " is damaged: its contents are not those of a track file");
    }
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
    const TrackingControls& c = file.controls;
    const auto differs = [&](const std::string& name, const std::string& then, const std::string& now) {
        ThrowFailure(prefix + "with " + name + " " + then + ", and this render has " + now +
                     ": run halvory track with the render's controls");
    };
    if (c.red != controls.red || c.green != controls.green || c.blue != controls.blue) {
        differs("Target Color", ColourText(c.red, c.green, c.blue),
                ColourText(controls.red, controls.green, controls.blue));
    }
    if (std::bit_cast<uint32_t>(c.tolerance) != std::bit_cast<uint32_t>(controls.tolerance)) {
        differs("Color Tolerance", NumberText(c.tolerance), NumberText(controls.tolerance));
    }
    if (c.maxObjects != controls.maxObjects) {
        differs("Max Objects", std::to_string(c.maxObjects), std::to_string(controls.maxObjects));
    }
    if (std::bit_cast<uint32_t>(c.speed) != std::bit_cast<uint32_t>(controls.speed)) {
        differs("Tracking Speed %", NumberText(c.speed), NumberText(controls.speed));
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

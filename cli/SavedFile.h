// What the command's saved files share (track files, detection files): one
// JSON document of a format name, a version, a body and a checksum over the
// body's text; floats as the hex of their bits; every value read back
// checked against what the writer writes, so a forged file whose checksum
// was made to match is refused all the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/TrackFile.h"

namespace halvory::cli {

// One kind of saved file, as its messages name it.
struct SavedFormat {
    const char* name;     // the "format" field: "halvory-track"
    int version;          // files of another version are refused
    const char* what;     // "track file"
    const char* maker;    // the command that writes it: "halvory track"
    int maxDepth;         // the deepest a valid file nests
};

// Writes `body` under the format's envelope to `path`, whole or not at all:
// created exclusively, flushed to disk, then renamed. Never over one of
// `inputs`, a device or (without `overwrite`) an existing file.
void WriteSavedFile(const std::string& path, const SavedFormat& format, const nlohmann::json& body, bool overwrite,
                    const std::vector<std::string>& inputs);

// The checked body of a saved file's text and its checksum; `path` names it
// in the one line a damaged, cut-short, foreign or other-version file fails with.
nlohmann::json ParseSavedFile(const std::string& path, std::string_view text, const SavedFormat& format,
                              std::string& checksum);

// Floats travel as the hex of their bits, so they read back exactly.
std::string Bits(float value);
std::string NumberText(float value);

// Reads a body's values, each checked against what the format's maker writes.
class BodyReader {
public:
    BodyReader(const std::string& path, const SavedFormat& format) : path_(path), format_(format) {}

    [[noreturn]] void Refuse(const std::string& field, const std::string& value, const std::string& allowed) const;
    const nlohmann::json& At(const nlohmann::json& node, const std::string& field, const char* key) const;
    const nlohmann::json& Item(const nlohmann::json& node, const std::string& field, size_t index) const;
    int64_t Integer(const nlohmann::json& node, const std::string& field, int64_t min, int64_t max) const;
    // A float written as the hex of its bits, finite and from min to max.
    float Float(const nlohmann::json& node, const std::string& field, float min, float max) const;
    const nlohmann::json& Array(const nlohmann::json& node, const std::string& field, size_t most) const;

private:
    const std::string& path_;
    const SavedFormat& format_;
};

// The input and the controls a saved file belongs to, written and read alike by every format.
nlohmann::json InputJson(const TrackedInput& input);
TrackedInput InputOf(const BodyReader& r, const nlohmann::json& node);
nlohmann::json ControlsJson(const TrackingControls& controls);
TrackingControls ControlsOf(const BodyReader& r, const nlohmann::json& node);

// A list of objects, each [x bits, y bits, id]; read back with at most
// `most` objects inside the input's frame.
nlohmann::json BlobsJson(const std::vector<Blob>& blobs);
std::vector<Blob> BlobsOf(const BodyReader& r, const nlohmann::json& node, const std::string& field, size_t most,
                          const TrackedInput& input);

// Fail with a line naming the difference, which starts with `prefix` ("the
// track file X was made "); `now` names what this command was given ("this
// render"), `remedy` what to do about it.
void CheckInputFits(const std::string& prefix, const TrackedInput& made, const TrackedInput& input);
void CheckControlsFit(const std::string& prefix, const TrackingControls& made, const TrackingControls& controls,
                      const std::string& now, const std::string& remedy);

}  // namespace halvory::cli

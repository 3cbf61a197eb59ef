/*
 * Writes and reads back the JSON envelope the saved files share, and checks that what they hold
 * fits the present input and controls. Reading goes in two stages: ParseSavedFile checks format,
 * version and checksum and yields the body, then a BodyReader takes values out of it, refusing any
 * outside the range its caller gives. The writers and readers of inputs, controls and blobs come
 * in pairs that must agree on keys, order and number form. The final checks compare a file's
 * records with the current ones and fail on the first difference they find.
 */
#include "cli/SavedFile.h"

#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>

#include "core/HostError.h"
#include "core/Text.h"
#include "effect/ControlTable.h"
#include "hosting/InputFiles.h"
#include "media/writing/OutputFile.h"

namespace halvory::cli {
namespace {

using nlohmann::json;

// The largest side of a frame FFmpeg decodes, and of a fingerprint's text.
constexpr int64_t kMaxSide = 32768;
constexpr size_t kMaxFingerprint = 256;

// A fingerprint of the body's text: a damaged file that still parses is caught too.
std::string Checksum(const std::string& text) { return Fnv1aHex(text); }

// A value as the message shows it: short, whatever the file holds.
std::string Shown(const json& node) {
    // Lists and objects are named instead of dumped, so a huge one cannot flood the message.
    if (node.is_array() || node.is_object()) return node.is_array() ? "a list" : "an object";
    std::string text = node.dump();
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    return text;
}

// The buffer holds the hash sign, six digits and the terminator: 255, 128, 0 gives "#FF8000".
std::string ColourText(uint8_t r, uint8_t g, uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    return text;
}

// Three decimals, so 1500000 gives "1.500 s". Durations that differ by less than a millisecond can
// look alike in a message.
std::string SecondsText(int64_t microseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
    return text;
}

// The order of the checks decides the message: a foreign file is told apart first, then another
// version, and the checksum comes last, so an older file is called older and not damaged. The body
// is returned as a copy, since the parsed document ends with this function.
json ParseChecked(const std::string& path, std::string_view text, const SavedFormat& format, std::string& checksum) {
    const std::string file = std::string("the ") + format.what + " " + path;
    const json whole = hosting::ParseBoundedJson(text, format.maxDepth, file);
    const std::string again = std::string("; run ") + format.maker + " again";
    if (whole.is_discarded()) ThrowFailure(file + " is damaged or cut short (it is not whole JSON)" + again);
    if (!whole.is_object() || !whole.contains("format") || whole.at("format") != format.name) {
        ThrowFailure(path + " is not a Halvory " + format.what + " (made by " + format.maker + ")");
    }
    // A missing version becomes a JSON null, which fails the integer test like a version of the
    // wrong type.
    const json version = whole.value("version", json());
    if (!version.is_number_integer()) ThrowFailure(file + " is damaged: it gives no version");
    if (version != format.version) {
        // Compared in the type the number is stored in: read as signed, 18446744073709551615 would
        // turn into -1 and be called older.
        const bool older = version.is_number_unsigned() ? version.get<uint64_t>() < static_cast<uint64_t>(format.version)
                                                        : version.get<int64_t>() < format.version;
        ThrowFailure(file + " is of version " + version.dump() + (older ? ", older than" : ", newer than") +
                     " the version " + std::to_string(format.version) + " this halvory reads" + again);
    }
    // The fallback to the whole document gives both references something to bind to. A missing
    // checksum then fails below, because an object is not a string.
    const json& body = whole.contains("body") ? whole.at("body") : whole;
    const json& sum = whole.contains("checksum") ? whole.at("checksum") : whole;
    // The sum is taken over the body dumped again, not over the file's raw text. The JSON library
    // keeps object keys sorted and dumps compactly, so changed spacing or key order in the file
    // does not break the match.
    checksum = body.is_object() ? Checksum(body.dump()) : "";
    if (!body.is_object() || !sum.is_string() || sum.get_ref<const std::string&>() != checksum) {
        ThrowFailure(file + " is damaged: its checksum does not match" + again);
    }
    return body;
}

}  // namespace

// The target is checked before anything is created, so a refused path leaves no new file behind.
void WriteSavedFile(const std::string& path, const SavedFormat& format, const json& body, bool overwrite,
                    const std::vector<std::string>& inputs) {
    media::CheckTarget(path, path, overwrite, inputs);
    // The checksum covers the body alone, by the same dump that reading repeats. The format and
    // version lie outside it and are compared directly.
    const json whole = {{"format", format.name},
                        {"version", format.version},
                        {"checksum", Checksum(body.dump())},
                        {"body", body}};
    const std::string text = whole.dump() + "\n";
    // Created exclusively, flushed to disk, then renamed: never seen half-written.
    std::vector<media::OutputFile> files;
    files.emplace_back(path, path);
    files.front().Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    media::CommitOutputs(files);
}

json ParseSavedFile(const std::string& path, std::string_view text, const SavedFormat& format,
                    std::string& checksum) {
    try {
        return ParseChecked(path, text, format, checksum);
    } catch (const json::exception&) {
        // Every value is checked before it is read; this is the last line of defence.
        ThrowFailure(std::string("the ") + format.what + " " + path + " is damaged: its contents are not those of a " +
                     format.what);
    }
}

// Eight lower-case digits and the terminator fill the buffer: 1.0 gives "3f800000".
// BodyReader::Float accepts just this form, so the two must change together.
std::string Bits(float value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08" PRIx32, std::bit_cast<uint32_t>(value));
    return text;
}

// For messages only: %g keeps six significant digits, so 0.123456789 shows as 0.123457 and would
// not read back exactly.
std::string NumberText(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// The control's index must be a valid row of the table, whose type tells which field holds the
// value. A colour is packed with red in the third byte, green in the second and blue in the
// lowest, so 16744448 (0xFF8000) shows as "#FF8000".
std::string ValueText(const TrackingControl& control) {
    switch (kControlTable[control.index].type) {
        case PF_Param_FLOAT_SLIDER: return NumberText(control.number);
        case PF_Param_COLOR: return ColourText(static_cast<uint8_t>(control.whole >> 16), static_cast<uint8_t>(control.whole >> 8),
                                                 static_cast<uint8_t>(control.whole));
        default: return std::to_string(control.whole);
    }
}

// Never returns, and the readers below depend on that: they use a value right after the check that
// would have refused it. A width of 0, for instance, ends as "its input width is 0, and halvory
// track writes a whole number from 1 to 32768".
void BodyReader::Refuse(const std::string& field, const std::string& value, const std::string& allowed) const {
    ThrowFailure(std::string("the ") + format_.what + " " + path_ + " is damaged: its " + field + " is " + value +
                 ", and " + format_.maker + " writes " + allowed);
}

// Returns a reference into the document, not a copy, so it must not outlive the body being read.
// The field is the name for messages, the key the one looked up.
const json& BodyReader::At(const json& node, const std::string& field, const char* key) const {
    if (!node.is_object() || !node.contains(key)) Refuse(field, "missing", "one");
    return node.at(key);
}

// The counterpart of At for lists: an index past the end is refused as missing, which is how lists
// that are too short get caught.
const json& BodyReader::Item(const json& node, const std::string& field, size_t index) const {
    if (!node.is_array() || index >= node.size()) Refuse(field, "missing", "one");
    return node.at(index);
}

int64_t BodyReader::Integer(const json& node, const std::string& field, int64_t min, int64_t max) const {
    const std::string allowed = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    // A number written with a fraction or exponent, such as 3.0, is stored as floating point and
    // is refused here even if its value is whole.
    if (!node.is_number_integer()) Refuse(field, Shown(node), allowed);
    // Must come before the signed read, where a number above INT64_MAX would wrap to a negative
    // one and could pass a range that allows negatives.
    if (node.is_number_unsigned() && node.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        Refuse(field, Shown(node), allowed);
    }
    const int64_t value = node.get<int64_t>();
    if (value < min || value > max) Refuse(field, std::to_string(value), allowed);
    return value;
}

// Takes the text form that Bits writes, never a JSON number, and both bounds are inclusive.
float BodyReader::Float(const json& node, const std::string& field, float min, float max) const {
    const std::string allowed = "the bits of a number from " + NumberText(min) + " to " + NumberText(max);
    if (!node.is_string()) Refuse(field, Shown(node), allowed);
    const std::string& text = node.get_ref<const std::string&>();
    // Exactly eight hex digits leave stoul nothing to reject or overflow on, and upper-case digits
    // are refused because Bits does not write them.
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdef") != std::string::npos) {
        Refuse(field, Shown(node), allowed);
    }
    const float value = std::bit_cast<float>(static_cast<uint32_t>(std::stoul(text, nullptr, 16)));
    // The finite test is needed besides the range: a NaN compares false with both bounds and would
    // slip through them.
    if (!std::isfinite(value) || value < min || value > max) Refuse(field, NumberText(value), allowed);
    return value;
}

// Limits the length from above only. Callers that need an exact length read each place through
// Item, which refuses a missing one.
const json& BodyReader::Array(const json& node, const std::string& field, size_t most) const {
    const std::string allowed = "a list of at most " + std::to_string(most);
    if (!node.is_array()) Refuse(field, Shown(node), allowed);
    if (node.size() > most) Refuse(field, "a list of " + std::to_string(node.size()), allowed);
    return node;
}

// InputOf looks these keys up by the same names, so a key renamed here must be renamed there too.
json InputJson(const TrackedInput& in) {
    return {{"width", in.width},
            {"height", in.height},
            {"duration_us", in.durationMicroseconds},
            {"fingerprint", in.fingerprint},
            {"stream", in.stream},
            {"autorotate", in.autorotate}};
}

// Reads in the order of InputJson and stops at the first bad value. The upper bounds for width,
// height and stream also make the casts to int lossless.
TrackedInput InputOf(const BodyReader& r, const json& in) {
    TrackedInput input;
    input.width = static_cast<int>(r.Integer(r.At(in, "input width", "width"), "input width", 1, kMaxSide));
    input.height = static_cast<int>(r.Integer(r.At(in, "input height", "height"), "input height", 1, kMaxSide));
    input.durationMicroseconds =
        r.Integer(r.At(in, "input duration_us", "duration_us"), "input duration_us", 0, INT64_MAX);
    const json& fingerprint = r.At(in, "input fingerprint", "fingerprint");
    // Type and length are tested before the text is copied out: 256 characters pass, 257 do not.
    if (!fingerprint.is_string() || fingerprint.get_ref<const std::string&>().size() > kMaxFingerprint) {
        r.Refuse("input fingerprint", fingerprint.is_string() ? "too long" : "not text", "a line of hex digits");
    }
    input.fingerprint = fingerprint.get<std::string>();
    input.stream = static_cast<int>(r.Integer(r.At(in, "input stream", "stream"), "input stream", -1, INT32_MAX));
    const json& autorotate = r.At(in, "input autorotate", "autorotate");
    if (!autorotate.is_boolean()) r.Refuse("input autorotate", autorotate.dump(), "true or false");
    input.autorotate = autorotate.get<bool>();
    return input;
}

// Keys are the table's row names, not indexes. Sliders are stored as hex bits, colours as three
// channels (0xFF8000 becomes [255, 128, 0]) and the rest as plain integers.
json ControlsJson(const TrackingControls& controls) {
    json named = json::object();
    for (const TrackingControl& control : controls) {
        const ControlRow& row = kControlTable[control.index];
        named[row.name] = row.type == PF_Param_FLOAT_SLIDER ? json(Bits(control.number))
                          : row.type == PF_Param_COLOR
                              ? json::array({(control.whole >> 16) & 255, (control.whole >> 8) & 255, control.whole & 255})
                              : json(control.whole);
    }
    return named;
}

TrackingControls ControlsOf(const BodyReader& r, const json& c) {
    // Every control that shapes detection or tracking, by its name, and no other.
    TrackingControls controls;
    for (const ControlRow& row : kRegisteredControls) {
        // A control that does not shape tracking is not looked up, so one present in the file
        // makes the count at the end too high and is refused there.
        if (!row.ShapesTracking()) continue;
        const std::string field = std::string("controls ") + row.name;
        const json& value = r.At(c, field, row.name);
        TrackingControl control{row.index};
        if (row.type == PF_Param_FLOAT_SLIDER) {
            control.number = r.Float(value, field, static_cast<float>(row.min), static_cast<float>(row.max));
        } else if (row.type == PF_Param_COLOR) {
            const json& channels = r.Array(value, field, 3);
            for (size_t k = 0; k < 3; ++k) {
                // Each channel pushes the earlier ones up a byte: 255, 128, 0 goes through 255 and
                // 65408 to 16744448, the packing ControlsJson takes apart.
                control.whole = control.whole << 8 | r.Integer(r.Item(channels, field, k), field, 0, 255);
            }
        } else {
            control.whole = r.Integer(value, field, static_cast<int64_t>(row.min), static_cast<int64_t>(row.max));
        }
        controls.push_back(control);
    }
    // Each expected name has been found by now and an object's keys are unique, so an equal count
    // proves there is no unknown one.
    if (!c.is_object() || c.size() != controls.size()) {
        r.Refuse("controls", "a list of " + std::to_string(c.is_object() ? c.size() : 0),
                 "the " + std::to_string(controls.size()) + " controls that shape tracking");
    }
    return controls;
}

// The values carry no keys, so their order of x, y, id is the format, and BlobsOf reads them by
// position.
json BlobsJson(const std::vector<Blob>& blobs) {
    json list = json::array();
    for (const Blob& blob : blobs) list.push_back({Bits(blob.x), Bits(blob.y), blob.id});
    return list;
}

std::vector<Blob> BlobsOf(const BodyReader& r, const json& node, const std::string& field, size_t most,
                          const TrackedInput& input) {
    // The limit is enforced before the reserve below, so an oversized list is refused without
    // allocating for it.
    const json& objects = r.Array(node, field, most);
    std::vector<Blob> blobs;
    blobs.reserve(objects.size());
    for (size_t b = 0; b < objects.size(); ++b) {
        const std::string object = field + "[" + std::to_string(b) + "]";
        const json& o = r.Array(objects[b], object, 3);
        // Positions on the far edge pass: in a frame 1920 wide, an x of 1920.0 is accepted and
        // anything above it refused. Messages name the exact spot, such as the field followed by
        // "[3] y".
        blobs.push_back(Blob{r.Float(r.Item(o, object, 0), object + " x", 0.0f, static_cast<float>(input.width)),
                             r.Float(r.Item(o, object, 1), object + " y", 0.0f, static_cast<float>(input.height)),
                             static_cast<int32_t>(r.Integer(r.Item(o, object, 2), object + " id", 0, 65535))});
    }
    return blobs;
}

// Size and length are compared first, since they make the clearest message. The fingerprint
// message can say "of the same size and length" because it is reached only when those agree.
void CheckInputFits(const std::string& prefix, const TrackedInput& made, const TrackedInput& input) {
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
        ThrowFailure(prefix + "with other --stream or --no-autorotate options than this one's");
    }
}

void CheckControlsFit(const std::string& prefix, const TrackingControls& made, const TrackingControls& controls,
                      const std::string& now, const std::string& remedy) {
    // Both lists hold the table's rows in its order.
    for (size_t k = 0; k < controls.size() && k < made.size(); ++k) {
        // Stops at the first control that differs and names both values, so a user with several
        // differences learns of them one run at a time.
        if (!(made[k] == controls[k])) {
            ThrowFailure(prefix + "with " + kControlTable[controls[k].index].name + " " + ValueText(made[k]) + ", and " +
                         now + " has " + ValueText(controls[k]) + ": " + remedy);
        }
    }
}

}  // namespace halvory::cli

// The tracking states of a clip, saved by `halvory track` and read by chunk
// renders: the objects the effect holds before chosen frames, exact to the
// bit, with what they belong to (the input and the controls that shape
// tracking), so a render that starts part-way draws what one pass draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Blob.h"
#include "effect/ControlTable.h"
#include "effect/Pipeline.h"

namespace halvory::cli {

// Files of another version are refused: the states would not mean the same.
constexpr int kTrackFileVersion = 2;

// The input the states were made from.
struct TrackedInput {
    int width = 0;                     // of the frames as the effect gets them
    int height = 0;
    int64_t durationMicroseconds = 0;  // as the container says
    std::string fingerprint;           // of its first packets (cli/Fingerprint)
    int stream = -1;                   // the video stream rendered; -1: the default
    bool autorotate = true;
};

// A control that shapes detection or tracking (its row in the control table
// says so) and its value as the effect reads it: a float slider's in single
// precision, any other's whole (a colour as 0xRRGGBB, a checkbox as 0 or 1).
struct TrackingControl {
    ControlIndex index = kInputLayer;
    float number = 0;   // float sliders
    int64_t whole = 0;  // the others
    bool operator==(const TrackingControl& other) const;  // bit for bit
};

// The controls that decide which objects are tracked where, in the table's order.
using TrackingControls = std::vector<TrackingControl>;

// The values of the controls whose rows say they shape tracking, from the
// host's parameter array.
TrackingControls TrackingControlsOf(PF_ParamDef* const params[]);

// A control's value as messages show it: "#FF6464", "3", "12.5".
std::string ValueText(const TrackingControl& control);

// The value of control `index`, which every list made from the table holds.
const TrackingControl& ControlOf(const TrackingControls& controls, ControlIndex index);

// The objects held before frame `frame` (counted from 0), whose timestamp is `pts`.
struct TrackState {
    int64_t frame = 0;
    int64_t pts = 0;
    std::vector<Blob> blobs;
};

struct TrackFile {
    TrackedInput input;
    TrackingControls controls;
    int64_t frames = 0;    // in the clip
    int64_t firstPts = 0;  // of frame 0, where the effect's clock starts
    int timeBaseNum = 1;   // of the timestamps
    int timeBaseDen = 1;
    std::vector<TrackState> states;  // by frame, rising
    std::string checksum;            // of the body as read: the file's fingerprint, which parts carry
};

// Writes `file` to `path` whole or not at all: under a fresh temporary name,
// flushed to disk, then renamed. An existing file is replaced only with
// `overwrite`, and never when it is the input or not a regular file.
void WriteTrackFile(const std::string& path, const TrackFile& file, bool overwrite, const std::string& inputPath);

// The most a track file of a clip of about `expectedFrames` frames (0: not
// known) can hold, however often its states were kept.
uint64_t TrackFileSizeLimit(int64_t expectedFrames);

// Reads and checks a track file, a regular file of at most `maxBytes`; a
// damaged, cut-short, foreign or other-version file, or one holding a value
// halvory track never writes, fails with one line that says which.
TrackFile ReadTrackFile(const std::string& path, uint64_t maxBytes);
// The same checks on the file's text; `path` names it in the message.
TrackFile ParseTrackFile(const std::string& path, std::string_view text);

// Fails with a line naming the difference when `file` was made from another
// input or with other tracking controls.
void CheckTrackFits(const std::string& path, const TrackFile& file, const TrackedInput& input,
                    const TrackingControls& controls);

// The last state at or before `frame`; null when there is none.
const TrackState* StateBefore(const TrackFile& file, int64_t frame);

}  // namespace halvory::cli

// What the host that calls the module is, and how it hands frames over: how
// far apart their rows lie, and at what rate to number frames without a time.
//
// The frei0r API promises frames of `width` × 4 bytes per row, and MLT and
// GStreamer keep to it. ffmpeg's frei0r filter does not: it hands over frames
// from a pool that pads every row to a multiple of 16 pixels (64 bytes), so a
// frame 600 pixels wide has rows 2432 bytes apart. Read with the promised
// stride such a frame is a sheared picture, so the module finds out which
// layout its caller uses before it reads a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "adapters/frei0r/FrameTime.h"

namespace halvory::frei0r {

// What the code that calls f0r_update is.
struct Caller {
    bool libavfilter = false;
    uint32_t avfilterVersion = 0;  // libavfilter's own version word (major << 16 | minor << 8 | micro)
};

// The library the code at `callerAddress` (the return address of f0r_update)
// lies in: libavfilter when that very library defines `avfilter_version`.
Caller IdentifyCaller(const void* callerAddress);

struct RowLayout {
    size_t rowBytes = 0;  // 0: not known; `why` says why
    std::string why;
};

// The row layout of the frames `caller` hands over at `width` pixels.
RowLayout RowLayoutFor(const Caller& caller, int32_t width);

// ffmpeg's frei0r filter hands frames over without a time when it re-copies
// them (frames that another filter made, at most widths): the module numbers
// them at this rate. `text` is the HALVORY_FPS environment variable, a whole
// or fractional rate ("24", "30000/1001"); when it is unset the rate is 25,
// the halvory command's default.
struct UntimedRate {
    FrameRate rate;
    bool fromUser = false;
    std::string error;  // a bad `text`: what is wrong (the rate is then 25)
};
UntimedRate UntimedFrameRate(const char* text);

}  // namespace halvory::frei0r

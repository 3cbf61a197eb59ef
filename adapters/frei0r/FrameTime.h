// The frei0r host's frame time, turned into the effect's current_time and
// time_scale.
//
// The effect only ever sees current_time / time_scale. Every host gives
// frame k of a clip at rate N/D the pair (k * D, N) (core/FrameTime.h), so to
// render the same picture a frei0r host's double time must be turned back
// into exactly that pair: the rate is found among the usual video rates (the one that
// matched the previous frame first), and k is the whole frame count it gives.
// Times on no known frame grid fall back to whole milliseconds.
#pragma once

#include <cstdint>

#include "core/FrameTime.h"

namespace halvory::frei0r {

// libavfilter's frei0r filter passes milliseconds; the frei0r API itself, and
// every other host we know (MLT, GStreamer), passes seconds.
enum class TimeUnit { kSeconds, kMilliseconds };

using halvory::FrameRate;

// The effect's time of a frame, and the rate whose frame grid it lies on
// ({0, 0} if none): the rate the next untimed frame is counted at.
struct TimedFrame : halvory::EffectTime {
    FrameRate rate;
};

// The candidate rates, most common first. `preferred` (a rate matched before,
// or {0, 0}) is tried before all of them.
TimedFrame ToEffectTime(double hostTime, TimeUnit unit, FrameRate preferred);

// Whether a host time can be a frame's time at all. ffmpeg's frei0r filter
// passes AV_NOPTS_VALUE x time base x 1000 (some -1e17 ms and beyond) when it
// had to copy the frame to a tight stride, which it does for frames made by
// another filter whose width is not a multiple of 64 pixels.
bool IsFrameTime(double hostTime, TimeUnit unit);

// What an instance remembers of its frame times.
struct FrameClock {
    FrameRate rate;      // the rate of the last frame that lay on a frame grid
    int64_t frame = -1;  // that frame's number at `rate`
};

// The effect time of the next frame: ToEffectTime with the clock's rate
// preferred, or, for a host time that is no frame time, the frame after the
// last one at its rate (frame 0, 1, 2, ... at 25 fps, the halvory command's
// default rate, when no frame has had a time yet).
TimedFrame NextEffectTime(double hostTime, TimeUnit unit, FrameClock& clock);

}  // namespace halvory::frei0r

// The frei0r host's frame time, turned into the effect's current_time and
// time_scale.
//
// The effect only ever sees current_time / time_scale. The halvory command
// gives frame k of a clip at rate N/D the pair (k * D, N), so to render the
// same picture a frei0r host's double time must be turned back into exactly
// that pair: the rate is found among the usual video rates (the one that
// matched the previous frame first), and k is the whole frame count it gives.
// Times on no known frame grid fall back to whole milliseconds.
#pragma once

#include <cstdint>

namespace halvory::frei0r {

// libavfilter's frei0r filter passes milliseconds; the frei0r API itself, and
// every other host we know (MLT, GStreamer), passes seconds.
enum class TimeUnit { kSeconds, kMilliseconds };

struct FrameRate {
    int32_t numerator = 0;    // frames per `denominator` seconds
    int32_t denominator = 0;  // 0: no rate
};

struct EffectTime {
    int32_t currentTime = 0;
    uint32_t timeScale = 1;
    FrameRate rate;  // the rate whose frame grid the time lies on; {0, 0} if none
};

// The candidate rates, most common first. `preferred` (a rate matched before,
// or {0, 0}) is tried before all of them.
EffectTime ToEffectTime(double hostTime, TimeUnit unit, FrameRate preferred);

// Which unit the code at `callerAddress` (the return address of f0r_update)
// passes: milliseconds when it lies in the library that defines libavfilter's
// `avfilter_version`, seconds otherwise.
TimeUnit DetectTimeUnit(const void* callerAddress);

}  // namespace halvory::frei0r

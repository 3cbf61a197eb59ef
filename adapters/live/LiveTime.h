// The effect's time of a live frame: the frame's timestamp (nanoseconds on
// the host's clock: OBS's, or a GStreamer buffer's running time) counted
// from the first frame a filter saw, as the pair the
// shared frame-time rule gives (core/FrameTime.h). A frame on the grid of a
// usual video rate gets that rate's pair, frame k at N/D being (k * D, N),
// exactly as the command numbers the frames of a clip; others get their
// exact time in the finest unit that fits the effect's clock.
//
// A jump in the timestamps (a camera restarting, a source seeking, time
// going backwards) starts the count afresh, and the filter forgets what it
// tracked.
#pragma once

#include <cstdint>

#include "core/FrameTime.h"

namespace halvory::live {

// Further than this from the previous frame, forwards, a frame starts afresh:
// no live source leaves a second between two frames.
constexpr uint64_t kLongestGapNs = 1'000'000'000;

// What a filter remembers of its frames' timestamps.
struct LiveClock {
    bool started = false;
    uint64_t first = 0;  // the timestamp counted from
    uint64_t last = 0;   // the previous frame's
    FrameRate rate;      // the grid the frames lie on; {0, 0} until known or when none
};

struct LiveFrame {
    EffectTime time;
    bool fresh = false;  // the first frame, or the first after a jump: tracking starts afresh
};

// The time of the frame with timestamp `timestampNs`, advancing the clock.
LiveFrame NextLiveFrame(LiveClock& clock, uint64_t timestampNs);

// The rate among the usual video rates whose frame lasts `intervalNs` (within
// a microsecond, the rounding of timestamps kept in whole nanoseconds);
// {0, 0} for none.
FrameRate RateOfInterval(uint64_t intervalNs);

}  // namespace halvory::live

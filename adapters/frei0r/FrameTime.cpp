// From a frei0r host's double time to the effect's current_time / time_scale.
#include "adapters/frei0r/FrameTime.h"

#include <cmath>
#include <optional>

namespace halvory::frei0r {
namespace {

// The rates video is usually made at, most common first. A time that lies on
// the grid of an earlier rate by coincidence (every time does at frame 0) gets
// that rate's pair; its value is the same exact rational, and from the next
// frame on the matched rate is tried first.
// clang-format off
constexpr FrameRate kCommonRates[] = {
    {25, 1},    {30000, 1001}, {24000, 1001}, {24, 1},  {30, 1},
    {50, 1},    {60000, 1001}, {60, 1},       {48, 1},  {48000, 1001},
    {100, 1},   {120, 1},      {120000, 1001},
};
// clang-format on

// After the common rates every whole rate up to this one is tried.
constexpr int32_t kMaxWholeRate = 240;

// How far from a whole frame count a time may lie and still count as on the
// grid. Hosts compute the time as pts * time_base (* 1000) or position / fps,
// a few roundings of a double, about 1e-15 of the frame count: far below this
// for clips of weeks (past a billion frames a time may miss its grid and fall
// back to milliseconds). A frame of one candidate rate that is not on the
// grid of another lies at least 1 / 239239 of a frame off it (239 fps against
// 120000/1001), four times the tolerance.
constexpr double kFrameTolerance = 1e-6;

std::optional<TimedFrame> OnFrameGrid(double hostTime, TimeUnit unit, FrameRate rate) {
    if (rate.numerator <= 0 || rate.denominator <= 0) return std::nullopt;
    const double unitsPerSecond = unit == TimeUnit::kMilliseconds ? 1000.0 : 1.0;
    const double frames = hostTime * rate.numerator / (unitsPerSecond * rate.denominator);
    const double k = std::round(frames);
    // Written so that NaN and infinite times fail the test.
    if (!(std::fabs(frames - k) <= kFrameTolerance)) return std::nullopt;
    if (!(std::fabs(k) <= static_cast<double>(INT32_MAX))) return std::nullopt;
    const std::optional<halvory::EffectTime> pair = FrameOnGrid(static_cast<int64_t>(k), rate);
    if (!pair) return std::nullopt;
    return TimedFrame{*pair, rate};
}

// Times further from 0 than about 317 years are no frame's time.
constexpr double kLatestFrameSeconds = 1e10;

int32_t RoundToInt32(double v) {
    if (!(v == v)) return 0;  // NaN
    const double r = std::round(v);
    if (r <= INT32_MIN) return INT32_MIN;
    if (r >= INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(r);
}

}  // namespace

TimedFrame ToEffectTime(double hostTime, TimeUnit unit, FrameRate preferred) {
    if (auto t = OnFrameGrid(hostTime, unit, preferred)) return *t;
    for (const FrameRate& rate : kCommonRates) {
        if (auto t = OnFrameGrid(hostTime, unit, rate)) return *t;
    }
    for (int32_t whole = 1; whole <= kMaxWholeRate; ++whole) {
        if (auto t = OnFrameGrid(hostTime, unit, FrameRate{whole, 1})) return *t;
    }
    // On no grid we know: whole milliseconds, or whole seconds for times past
    // the 24 days that milliseconds reach in 32 bits.
    const double milliseconds = unit == TimeUnit::kMilliseconds ? hostTime : hostTime * 1000.0;
    if (std::fabs(milliseconds) < 2147483647.0) {
        return TimedFrame{{RoundToInt32(milliseconds), 1000}, {}};
    }
    return TimedFrame{{RoundToInt32(milliseconds / 1000.0), 1}, {}};
}

bool IsFrameTime(double hostTime, TimeUnit unit) {
    const double seconds = unit == TimeUnit::kMilliseconds ? hostTime / 1000.0 : hostTime;
    return std::fabs(seconds) <= kLatestFrameSeconds;  // false for NaN too
}

TimedFrame NextEffectTime(double hostTime, TimeUnit unit, FrameClock& clock) {
    if (IsFrameTime(hostTime, unit)) {
        const TimedFrame t = ToEffectTime(hostTime, unit, clock.rate);
        if (t.rate.denominator != 0) {
            clock.rate = t.rate;
            clock.frame = t.currentTime / t.rate.denominator;
        }
        return t;
    }
    if (clock.rate.denominator == 0) clock.rate = kDefaultFrameRate;  // until a frame has a time
    ++clock.frame;
    const std::optional<halvory::EffectTime> pair = FrameOnGrid(clock.frame, clock.rate);
    if (!pair) return TimedFrame{{INT32_MAX, static_cast<uint32_t>(clock.rate.numerator)}, {}};
    return TimedFrame{*pair, clock.rate};
}

}  // namespace halvory::frei0r

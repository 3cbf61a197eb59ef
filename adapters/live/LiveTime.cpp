// Integer arithmetic throughout: a time that went through a float could land
// a frame a tick off and change its picture.
#include "adapters/live/LiveTime.h"

#include <optional>

namespace halvory::live {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Timestamps are whole nanoseconds: a frame of 24 or 30000/1001 per second
// lies up to half a nanosecond off its grid, a clock that rounds twice a little more.
constexpr int64_t kGridToleranceNs = 1000;

// clang-format off
constexpr FrameRate kUsualRates[] = {
    {25, 1},  {30000, 1001}, {24000, 1001}, {24, 1},  {30, 1},   {50, 1},
    {60000, 1001}, {60, 1},  {48, 1},       {100, 1}, {120, 1},  {15, 1},
    {10, 1},  {5, 1},        {1, 1},
};
// clang-format on

// The nearest frame of `rate` to `elapsedNs`, if the time lies on its grid.
std::optional<EffectTime> OnGrid(int64_t elapsedNs, FrameRate rate) {
    if (rate.numerator <= 0 || rate.denominator <= 0) return std::nullopt;
    const __int128 scaled = static_cast<__int128>(elapsedNs) * rate.numerator;  // frames x 1e9 x D
    const __int128 perFrame = static_cast<__int128>(kNsPerSecond) * rate.denominator;
    const __int128 frame = (scaled + perFrame / 2) / perFrame;
    const __int128 offNs = (scaled - frame * perFrame) / rate.numerator;
    if (offNs > kGridToleranceNs || offNs < -kGridToleranceNs || frame > INT64_MAX) return std::nullopt;
    return FrameOnGrid(static_cast<int64_t>(frame), rate);
}

// Off every grid: the exact time in nanoseconds, or in microseconds,
// milliseconds or seconds when the finer count does not fit the clock.
EffectTime OffGrid(int64_t elapsedNs) {
    for (int64_t unit = 1; unit <= kNsPerSecond; unit *= 1000) {
        if (auto t = TimeOfTicks(elapsedNs / unit, 1, static_cast<int32_t>(kNsPerSecond / unit), FrameRate{})) {
            return *t;
        }
    }
    return EffectTime{INT32_MAX, 1};  // 68 years on
}

}  // namespace

FrameRate RateOfInterval(uint64_t intervalNs) {
    if (intervalNs == 0 || intervalNs > static_cast<uint64_t>(kNsPerSecond) * 2) return {};
    for (const FrameRate& rate : kUsualRates) {
        const __int128 frameNs = static_cast<__int128>(kNsPerSecond) * rate.denominator;  // x N
        const __int128 off = static_cast<__int128>(intervalNs) * rate.numerator - frameNs;
        if (off <= static_cast<__int128>(kGridToleranceNs) * rate.numerator &&
            off >= -static_cast<__int128>(kGridToleranceNs) * rate.numerator) {
            return rate;
        }
    }
    return {};
}

LiveFrame NextLiveFrame(LiveClock& clock, uint64_t timestampNs) {
    LiveFrame frame;
    if (!clock.started || timestampNs < clock.last || timestampNs - clock.last > kLongestGapNs) {
        clock = LiveClock{.started = true, .first = timestampNs, .last = timestampNs, .rate = {}};
        frame.fresh = true;
        frame.time = EffectTime{0, 1};
        return frame;
    }
    // The grid follows from the first interval; a source whose later frames
    // leave it gets their exact times.
    if (clock.rate.denominator == 0 && timestampNs > clock.last) clock.rate = RateOfInterval(timestampNs - clock.last);
    clock.last = timestampNs;
    const auto elapsed = static_cast<int64_t>(timestampNs - clock.first);
    if (auto t = OnGrid(elapsed, clock.rate)) {
        frame.time = *t;
    } else {
        frame.time = OffGrid(elapsed);
    }
    return frame;
}

}  // namespace halvory::live

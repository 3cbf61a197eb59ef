// The time of a frame as the effect receives it, current_time / time_scale
// seconds: the one rule every host follows, so that a frame renders the same
// picture whichever host hands it over.
//
// Frame k of footage at N/D frames per second is the pair (k * D, N). A frame
// that lies off its footage's nominal grid (variable-rate video) gets its
// exact time in the footage's own ticks as a reduced fraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace halvory {

struct FrameRate {
    int32_t numerator = 0;    // frames per `denominator` seconds
    int32_t denominator = 0;  // 0: no rate
};

// Frames that carry no rate of their own (stills, image sequences, frames a
// host hands over without a time) are numbered at 25 per second unless the
// user says otherwise.
constexpr FrameRate kDefaultFrameRate{25, 1};

// A rate as users write it: a whole number ("24") or a fraction of whole
// numbers ("30000/1001"), both positive; reduced. Nothing for any other text.
std::optional<FrameRate> ParseFrameRate(std::string_view text);

struct EffectTime {
    int32_t currentTime = 0;
    uint32_t timeScale = 1;
};

// Frame `frame` at `rate`: (frame * den, num). Nothing when the rate is not
// positive or the time does not fit the effect's signed 32-bit clock.
std::optional<EffectTime> FrameOnGrid(int64_t frame, FrameRate rate);

// The time `ticks` x tickNum / tickDen seconds. On the grid of `rate` it is
// FrameOnGrid's pair; elsewhere the fraction ticks x tickNum / tickDen,
// reduced. Nothing when the tick is not positive or the time does not fit.
std::optional<EffectTime> TimeOfTicks(int64_t ticks, int32_t tickNum, int32_t tickDen, FrameRate rate);

}  // namespace halvory

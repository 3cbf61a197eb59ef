// Exact integer arithmetic only: a time that went through a float could land
// a frame one tick off and change its picture.
#include "core/FrameTime.h"

#include <charconv>
#include <numeric>

namespace halvory {

std::optional<EffectTime> FrameOnGrid(int64_t frame, FrameRate rate) {
    if (rate.numerator <= 0 || rate.denominator <= 0) return std::nullopt;
    const __int128 current = static_cast<__int128>(frame) * rate.denominator;
    if (current < INT32_MIN || current > INT32_MAX) return std::nullopt;
    return EffectTime{static_cast<int32_t>(current), static_cast<uint32_t>(rate.numerator)};
}

std::optional<EffectTime> TimeOfTicks(int64_t ticks, int32_t tickNum, int32_t tickDen, FrameRate rate) {
    if (tickNum <= 0 || tickDen <= 0) return std::nullopt;
    // Frames at `rate`: ticks * tickNum * N / (tickDen * D), whole on the grid.
    if (rate.numerator > 0 && rate.denominator > 0) {
        const __int128 frames = static_cast<__int128>(ticks) * tickNum * rate.numerator;
        const __int128 perFrame = static_cast<__int128>(tickDen) * rate.denominator;
        if (frames % perFrame == 0) {
            const __int128 frame = frames / perFrame;
            if (frame >= INT64_MIN && frame <= INT64_MAX) return FrameOnGrid(static_cast<int64_t>(frame), rate);
            return std::nullopt;
        }
    }
    __int128 num = static_cast<__int128>(ticks) * tickNum;
    __int128 den = tickDen;
    const __int128 magnitude = num < 0 ? -num : num;
    // std::gcd has no 128-bit form; Euclid's steps are few at these sizes.
    __int128 a = magnitude, b = den;
    while (b != 0) {
        const __int128 r = a % b;
        a = b;
        b = r;
    }
    if (a > 1) {
        num /= a;
        den /= a;
    }
    if (num < INT32_MIN || num > INT32_MAX || den > UINT32_MAX) return std::nullopt;
    return EffectTime{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
}

std::optional<FrameRate> ParseFrameRate(std::string_view text) {
    const char* end = text.data() + text.size();
    int32_t numerator = 0, denominator = 1;
    std::from_chars_result read = std::from_chars(text.data(), end, numerator);
    if (read.ec == std::errc() && read.ptr != end && *read.ptr == '/') {
        read = std::from_chars(read.ptr + 1, end, denominator);
    }
    if (text.empty() || read.ec != std::errc() || read.ptr != end || numerator <= 0 || denominator <= 0) {
        return std::nullopt;
    }
    const int32_t common = std::gcd(numerator, denominator);
    return FrameRate{numerator / common, denominator / common};
}

}  // namespace halvory

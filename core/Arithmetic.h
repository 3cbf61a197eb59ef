// The effect's number conversions, shared by every stage.
//
// Geometry, colour and time are single precision and every float-to-integer
// conversion truncates toward zero. A value outside the 32-bit range (or NaN)
// gives INT32_MIN, the answer of the processor's own truncating conversion,
// so extreme frame times and sizes stay defined and match a plain build.
#pragma once

#include <cstdint>

namespace halvory {

inline int32_t TruncToInt(float v) {
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int32_t TruncToInt(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A float's bits and back (std::bit_cast, which not every standard library
// the effect is built with has yet).
constexpr uint32_t FloatBits(float f) { return __builtin_bit_cast(uint32_t, f); }
constexpr float FloatFromBits(uint32_t b) { return __builtin_bit_cast(float, b); }

// Signed 32-bit arithmetic that wraps instead of overflowing.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A remainder in 0 .. m - 1 for any a (m > 0): keeps table indices in range
// when a negative frame time makes the hash negative.
inline int32_t PositiveMod(int32_t a, int32_t m) {
    const int32_t r = a % m;
    return r < 0 ? r + m : r;
}

}  // namespace halvory

// Correctly rounded single-precision sine.
//
// The argument is reduced exactly: x * 2/pi is formed in integer arithmetic
// against 448 bits of 2/pi, so even the largest floats keep every bit of
// their distance to the nearest multiple of pi/2. The sine or cosine of the
// remainder is then summed in double-double arithmetic (about 100 bits),
// far more than the worst float argument needs to round the right way, and
// the double-double is rounded once to the nearest float. Only +, -, * and /
// on doubles and integer operations are used: no FMA, no C library.
#include "core/Sine.h"

#include <cstdint>

#include "core/Arithmetic.h"

namespace halvory {
namespace {

// 2/pi in binary: bit 1 after the point is the top bit of the first word.
constexpr uint32_t kTwoOverPi[14] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB,
    0xDEBBC561, 0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E,
};

// Bits of 2/pi used per reduction: the window starts just above the bits
// that only add multiples of 4 to x * 2/pi.
constexpr int kWindowWords = 6;
constexpr int kWindowBits = 32 * kWindowWords;

// An unevaluated sum hi + lo with |lo| <= half an ulp of hi.
struct DoubleDouble {
    double hi;
    double lo;
};

DoubleDouble TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Needs |a| >= |b| (or a == 0).
DoubleDouble FastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Veltkamp's split: hi holds the top 26 bits, so products of halves are exact.
DoubleDouble Split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// Dekker's exact product without a fused multiply-add.
DoubleDouble TwoProduct(double a, double b) {
    const double p = a * b;
    const DoubleDouble x = Split(a);
    const DoubleDouble y = Split(b);
    const double e = (((x.hi * y.hi - p) + x.hi * y.lo) + x.lo * y.hi) + x.lo * y.lo;
    return {p, e};
}

DoubleDouble Add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = TwoSum(a.hi, b.hi);
    const DoubleDouble t = TwoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = FastTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return FastTwoSum(s.hi, s.lo);
}

DoubleDouble Multiply(DoubleDouble a, DoubleDouble b) {
    DoubleDouble p = TwoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return FastTwoSum(p.hi, p.lo);
}

DoubleDouble Divide(DoubleDouble a, double d) {
    const double q1 = a.hi / d;
    const DoubleDouble p = TwoProduct(q1, d);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return FastTwoSum(q1, r / d);
}

constexpr DoubleDouble kOne{1.0, 0.0};
constexpr DoubleDouble kHalfPi{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};

// 1 - r2 / (a * b) * s, one Horner step of the Taylor series.
DoubleDouble TaylorStep(DoubleDouble s, DoubleDouble r2, double a, double b) {
    DoubleDouble t = Divide(Multiply(s, r2), a * b);
    t.hi = -t.hi;
    t.lo = -t.lo;
    return Add(kOne, t);
}

// sin r = r (1 - r^2/(2*3) (1 - r^2/(4*5) (...))) for |r| <= pi/4: the first
// term left out is below 2^-110 of the sum.
DoubleDouble SinOfReduced(DoubleDouble r) {
    const DoubleDouble r2 = Multiply(r, r);
    DoubleDouble s = kOne;
    for (int n = 14; n >= 1; --n) s = TaylorStep(s, r2, 2.0 * n, 2.0 * n + 1.0);
    return Multiply(r, s);
}

// cos r = 1 - r^2/(1*2) (1 - r^2/(3*4) (...)) for |r| <= pi/4.
DoubleDouble CosOfReduced(DoubleDouble r) {
    const DoubleDouble r2 = Multiply(r, r);
    DoubleDouble s = kOne;
    for (int n = 15; n >= 1; --n) s = TaylorStep(s, r2, 2.0 * n - 1.0, 2.0 * n);
    return s;
}

// 32 bits of 2/pi starting at bit `first` (1 = the first bit after the point).
uint32_t TwoOverPiWord(int first) {
    const int offset = first - 1;
    const int word = offset / 32;
    const int shift = offset % 32;
    if (shift == 0) return kTwoOverPi[word];
    return (kTwoOverPi[word] << shift) | (kTwoOverPi[word + 1] >> (32 - shift));
}

// 32 bits of a little-endian multiword number starting at bit `low`.
uint32_t BitsAt(const uint32_t* words, int low) {
    const int word = low / 32;
    const int shift = low % 32;
    if (shift == 0) return words[word];
    return (words[word] >> shift) | (words[word + 1] << (32 - shift));
}

// The remainder of |x| = m * 2^e after taking out k * pi/2, with k the
// nearest integer to |x| * 2/pi, as r in [-pi/4, pi/4] and k mod 4.
struct Reduced {
    DoubleDouble r;
    int quadrant;
};

Reduced ReduceLarge(uint32_t mantissa, int exponent) {
    // Window bits s .. s + W - 1 of 2/pi as the integer B; bits before s add
    // multiples of 4 to m * 2^e * 2/pi and bits after it stay below 2^-160.
    const int first = exponent - 1 > 1 ? exponent - 1 : 1;
    uint32_t window[kWindowWords];  // little-endian
    for (int j = 0; j < kWindowWords; ++j) window[kWindowWords - 1 - j] = TwoOverPiWord(first + 32 * j);

    // m * B, exactly: m * 2^e * 2/pi = m * B * 2^-fractionBits (mod 4).
    uint32_t product[kWindowWords + 2] = {};
    uint64_t carry = 0;
    for (int j = 0; j < kWindowWords; ++j) {
        const uint64_t t = static_cast<uint64_t>(window[j]) * mantissa + carry;
        product[j] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    product[kWindowWords] = static_cast<uint32_t>(carry);
    const int fractionBits = first + kWindowBits - 1 - exponent;

    int quadrant = static_cast<int>(BitsAt(product, fractionBits) & 3u);
    // The fraction's top 160 bits, most significant first.
    constexpr int kTopWords = 5;
    uint32_t top[kTopWords];
    for (int j = 0; j < kTopWords; ++j) top[j] = BitsAt(product, fractionBits - 32 * (j + 1));
    const bool negative = (top[0] >> 31) != 0;
    if (negative) {
        // Past the half: the nearest multiple is the next one, r = -(1 - f).
        quadrant = (quadrant + 1) & 3;
        uint64_t borrow = 1;
        for (int j = kTopWords - 1; j >= 0; --j) {
            const uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(~top[j])) + borrow;
            top[j] = static_cast<uint32_t>(t);
            borrow = t >> 32;
        }
    }
    // Every word times its power of two is an exact double; summed from the
    // smallest, the double-double keeps about 106 bits of the fraction.
    DoubleDouble f{0.0, 0.0};
    double scale = 0x1p-160;
    for (int j = kTopWords - 1; j >= 0; --j) {
        f = Add(f, DoubleDouble{static_cast<double>(top[j]) * scale, 0.0});
        scale *= 0x1p32;
    }
    DoubleDouble r = Multiply(f, kHalfPi);
    if (negative) {
        r.hi = -r.hi;
        r.lo = -r.lo;
    }
    return {r, quadrant};
}

// The float nearest hi + lo. Rounding hi alone is right unless hi sits
// exactly halfway between two floats; then lo says which side the sum is on.
float RoundToFloat(DoubleDouble v) {
    const float f = static_cast<float>(v.hi);
    const double fd = f;
    if (fd == v.hi || v.lo == 0.0) return f;
    // The float on hi's other side from f.
    const uint32_t bits = FloatBits(f);
    const bool awayFromZero = (v.hi > fd) == (f > 0.0f);
    const float g = FloatFromBits(awayFromZero ? bits + 1 : bits - 1);
    const double midpoint = (fd + static_cast<double>(g)) * 0.5;
    if (v.hi != midpoint) return f;
    const bool sumTowardG = (v.lo > 0.0) == (static_cast<double>(g) > fd);
    return sumTowardG ? g : f;
}

// The quick answer for |x| below 2^17, where the marker pulse's arguments
// lie for the first days of a clip: the sine in plain double arithmetic.
// The first two parts of pi/2 have 30 bits, so k times them is exact for
// k below 2^23 and x - k * kPiOver2Part1 is exact too (both are whole
// multiples of 2^-29 and the difference is below 2); the third part leaves
// an error below 2^-113 of pi/2. The reduced argument is then within
// 2^-52 of its size plus 2^-93 of the true one, and the series adds about
// 2^-52 of the result: the true sine lies within kQuickRelativeError of the
// result plus kQuickAbsoluteError, a margin of more than 30 times. When both
// ends of that interval round to the same float, so does the true sine;
// otherwise (about one argument in 500,000) the exact path decides.
constexpr double kPiOver2Part1 = 0x1.921fb54p+0;
constexpr double kPiOver2Part2 = 0x1.10b46118p-30;
constexpr double kPiOver2Part3 = 0x1.313198a2e037p-61;
constexpr double kTwoOverPiDouble = 0x1.45f306dc9c883p-1;
constexpr double kQuickRelativeError = 0x1p-44;
constexpr double kQuickAbsoluteError = 0x1p-88;
constexpr uint32_t kQuickLimitBits = 0x48000000u;  // 2^17

// sin r and cos r for |r| <= 0.8 by their Taylor series to r^21 and r^20:
// the first term left out is below 2^-76 of the sum.
double QuickSin(double r) {
    const double r2 = r * r;
    double s = 1.0;
    for (int n = 10; n >= 1; --n) s = 1.0 - r2 / ((2.0 * n) * (2.0 * n + 1.0)) * s;
    return r * s;
}

double QuickCos(double r) {
    const double r2 = r * r;
    double s = 1.0;
    for (int n = 10; n >= 1; --n) s = 1.0 - r2 / ((2.0 * n - 1.0) * (2.0 * n)) * s;
    return s;
}

// The correctly rounded sine when the quick sum settles it.
bool QuickSine(float x, float& result) {
    const double xd = x;
    const double half = xd < 0.0 ? -0.5 : 0.5;
    const int64_t k = static_cast<int64_t>(xd * kTwoOverPiDouble + half);
    const double kd = static_cast<double>(k);
    const double r = ((xd - kd * kPiOver2Part1) - kd * kPiOver2Part2) - kd * kPiOver2Part3;
    double d = (k & 1) != 0 ? QuickCos(r) : QuickSin(r);
    if ((k & 2) != 0) d = -d;
    const double error = (d < 0.0 ? -d : d) * kQuickRelativeError + kQuickAbsoluteError;
    const float low = static_cast<float>(d - error);
    const float high = static_cast<float>(d + error);
    if (FloatBits(low) != FloatBits(high)) return false;
    result = low;
    return true;
}

}  // namespace

float SineF(float x) {
    const uint32_t bits = FloatBits(x);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u) return x - x;  // NaN stays NaN, inf - inf is NaN
    float quick;
    if (magnitude < kQuickLimitBits && QuickSine(x, quick)) return quick;
    return ExactSine(x);
}

float ExactSine(float x) {
    const uint32_t bits = FloatBits(x);
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u) return x - x;
    const bool negativeArgument = (bits >> 31) != 0;

    Reduced reduced;
    if (magnitude < 0x3F490FDBu) {  // |x| < pi/4: no reduction
        reduced = {{static_cast<double>(FloatFromBits(magnitude)), 0.0}, 0};
    } else {
        const int biased = static_cast<int>(magnitude >> 23);
        const uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
        reduced = ReduceLarge(mantissa, biased - 150);
    }

    DoubleDouble s = (reduced.quadrant & 1) ? CosOfReduced(reduced.r) : SinOfReduced(reduced.r);
    // Quadrants 2 and 3 negate; so does a negative argument (sine is odd).
    const bool negate = ((reduced.quadrant & 2) != 0) != negativeArgument;
    if (negate) {
        s.hi = -s.hi;
        s.lo = -s.lo;
    }
    return RoundToFloat(s);
}

}  // namespace halvory

// The project's sine against MPFR's correctly rounded sine: special values,
// a dense sweep over every binade of both signs, and every argument the
// marker pulse takes in the first 10,000 frames at the common frame rates.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>

#include "core/Sine.h"
#include "overlay/Nodes.h"

namespace halvory {
namespace {

uint32_t Bits(float f) { return __builtin_bit_cast(uint32_t, f); }
float FromBits(uint32_t b) { return __builtin_bit_cast(float, b); }

// sin(x) rounded to the nearest float by MPFR, subnormals included.
class Reference {
public:
    Reference() {
        mpfr_set_emin(-148);
        mpfr_set_emax(128);
        mpfr_init2(value_, 24);
    }
    ~Reference() {
        mpfr_clear(value_);
        mpfr_set_emin(mpfr_get_emin_min());
        mpfr_set_emax(mpfr_get_emax_max());
    }
    float Sin(float x) {
        mpfr_set_flt(value_, x, MPFR_RNDN);
        const int ternary = mpfr_sin(value_, value_, MPFR_RNDN);
        mpfr_subnormalize(value_, ternary, MPFR_RNDN);
        return mpfr_get_flt(value_, MPFR_RNDN);
    }

private:
    mpfr_t value_;
};

// Counts disagreements, reporting the first few by their bit patterns.
struct Mismatches {
    int64_t count = 0;
    void Check(float x, float got, float expected) {
        if (Bits(got) == Bits(expected)) return;
        if (++count <= 5) ADD_FAILURE() << "SineF(" << std::hexfloat << x << ") = " << got << ", nearest is " << expected;
    }
};

TEST(SineTest, SpecialValues) {
    EXPECT_TRUE(std::isnan(SineF(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(SineF(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(SineF(-std::numeric_limits<float>::infinity())));
    EXPECT_EQ(Bits(SineF(0.0f)), Bits(0.0f));
    EXPECT_EQ(Bits(SineF(-0.0f)), Bits(-0.0f));
    // Tiny arguments, subnormals among them, are their own sine.
    for (const float x : {FromBits(1), -FromBits(1), FromBits(0x007FFFFF), 1e-20f, -3e-5f}) {
        EXPECT_EQ(Bits(SineF(x)), Bits(x)) << std::hexfloat << x;
    }
}

// Hard cases for the argument reduction: the floats nearest multiples of pi/2
// (where most bits cancel), the largest float, and quadrant edges.
TEST(SineTest, CancellingArgumentsAndExtremes) {
    Reference reference;
    Mismatches mismatches;
    const float hard[] = {
        FromBits(0x3F490FDA), FromBits(0x3F490FDB),  // around pi/4: the switch to reduction
        1.5707963f, 3.14159274f, -3.14159274f, 4.71238899f, 6.28318548f,
        FromBits(0x4CC90FDB), FromBits(0x5A490FDB), FromBits(0x6A490FDB),  // pi times powers of two
        105414350.0f, 1.0e22f, 8.5e37f, 16777216.0f, 16777215.0f, 33554430.0f,
        std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
    };
    for (const float x : hard) mismatches.Check(x, SineF(x), reference.Sin(x));
    EXPECT_EQ(mismatches.count, 0);
}

// The float nearest each multiple of pi/2 below 2^17, where the quick double
// sum cancels most and decides least often (the sine is odd, and both paths
// treat the sign alike): SineF and its exact path alone both give MPFR's
// float.
TEST(SineTest, NearMultiplesOfHalfPiBothPaths) {
    Reference reference;
    Mismatches quick;
    Mismatches exact;
    const double halfPi = 1.5707963267948966;
    for (int32_t k = 1; static_cast<double>(k) * halfPi < 131072.0; ++k) {
        const float x = static_cast<float>(static_cast<double>(k) * halfPi);
        const float expected = reference.Sin(x);
        quick.Check(x, SineF(x), expected);
        exact.Check(x, ExactSine(x), expected);
    }
    EXPECT_EQ(quick.count, 0);
    EXPECT_EQ(exact.count, 0);
}

// One float in every 4099 bit patterns (a prime stride, so every position of
// the low mantissa bits comes up) over all finite floats of both signs.
TEST(SineTest, DenseSweepMatchesMpfr) {
    Reference reference;
    Mismatches mismatches;
    constexpr uint32_t kStride = 4099;
    int64_t checked = 0;
    for (const uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t b = 0; b < 0x7F800000u; b += kStride) {
            const float x = FromBits(sign | b);
            mismatches.Check(x, SineF(x), reference.Sin(x));
            ++checked;
        }
    }
    EXPECT_EQ(mismatches.count, 0) << "of " << checked;
}

// The pulse's argument: index * 0.7 + 1.5 * seconds, with the frame's time
// as the command forms it (frame * den / num) and up to 100 objects.
TEST(SineTest, EveryPulseArgumentOfTheFirstTenThousandFrames) {
    Reference reference;
    Mismatches mismatches;
    struct Rate {
        uint32_t num, den;
    };
    const Rate rates[] = {{24, 1}, {25, 1}, {30, 1}, {60, 1}};
    constexpr int32_t kMaxObjects = 100;
    std::set<uint32_t> arguments;
    for (const Rate& rate : rates) {
        for (int32_t frame = 0; frame < 10000; ++frame) {
            const float seconds =
                static_cast<float>(frame * static_cast<int32_t>(rate.den)) / static_cast<float>(rate.num);
            const NodeFrame nodes = PrepareNodeFrame(NodeSettings{}, seconds);
            for (int32_t index = 0; index < kMaxObjects; ++index) {
                arguments.insert(Bits(static_cast<float>(index) * 0.7f + nodes.phase));
            }
        }
    }
    int64_t differFromLibc = 0;
    for (const uint32_t bits : arguments) {
        const float x = FromBits(bits);
        const float got = SineF(x);
        mismatches.Check(x, got, reference.Sin(x));
        if (Bits(got) != Bits(std::sin(x))) ++differFromLibc;
    }
    EXPECT_EQ(mismatches.count, 0);
    std::printf("pulse arguments: %zu distinct, %lld where the C library's sinf differs\n", arguments.size(),
                static_cast<long long>(differFromLibc));
}

}  // namespace
}  // namespace halvory

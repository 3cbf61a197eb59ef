// A frei0r host's double time back to the halvory command's exact pair
// (k * den, num) for frame k at num/den frames per second.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "adapters/frei0r/FrameTime.h"

namespace halvory::frei0r {
namespace {

// The times hosts hand to f0r_update, computed as they compute them.
double MltSeconds(int64_t position, int32_t num, int32_t den) {
    return static_cast<double>(position) / (static_cast<double>(num) / den);  // position / fps
}
double FfmpegMilliseconds(int64_t pts, int32_t timeBaseNum, int32_t timeBaseDen) {
    return pts * (timeBaseNum / static_cast<double>(timeBaseDen)) * 1000;  // pts * av_q2d(tb) * 1000
}

constexpr TimeUnit kS = TimeUnit::kSeconds;
constexpr TimeUnit kMs = TimeUnit::kMilliseconds;

TEST(Frei0rFrameTime, RecoversTheFramePairFromEachHostsTime) {
    struct Case {
        const char* what;
        double time;
        TimeUnit unit;
        FrameRate preferred;
        int32_t currentTime;
        uint32_t timeScale;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"frame 0", 0.0, kS, {}, 0, 25},
        {"25 fps, seconds", MltSeconds(7, 25, 1), kS, {}, 7, 25},
        {"25 fps, milliseconds", FfmpegMilliseconds(7, 1, 25), kMs, {}, 7, 25},
        {"25 fps, 90 kHz time base", FfmpegMilliseconds(7 * 3600, 1, 90000), kMs, {}, 7, 25},
        {"25 fps, two billion frames", MltSeconds(2000000000, 25, 1), kS, {}, 2000000000, 25},
        {"25 fps, negative", MltSeconds(-3, 25, 1), kS, {}, -3, 25},
        {"30000/1001, seconds", MltSeconds(1, 30000, 1001), kS, {}, 1001, 30000},
        {"30000/1001, mpeg-ts time base", FfmpegMilliseconds(1000 * 3003, 1, 90000), kMs, {}, 1001000, 30000},
        {"30000/1001, past 2^24 ticks", MltSeconds(20000, 30000, 1001), kS, {}, 20020000, 30000},
        {"24000/1001", FfmpegMilliseconds(5, 1001, 24000), kMs, {}, 5005, 24000},
        {"24 fps", MltSeconds(5, 24, 1), kS, {}, 5, 24},
        {"50 fps", FfmpegMilliseconds(3, 1, 50), kMs, {}, 3, 50},
        {"60000/1001", MltSeconds(7, 60000, 1001), kS, {}, 7007, 60000},
        {"7 fps, a whole rate off the common list", MltSeconds(3, 7, 1), kS, {}, 3, 7},
        {"12.5 fps lies on the 25 fps grid", MltSeconds(3, 25, 2), kS, {}, 6, 25},
        // A frame that also lies on an earlier rate's grid takes the rate
        // the previous frame matched; without one, the earlier rate's pair
        // (the same value).
        {"30000/1001 frame 1200, rate known", MltSeconds(1200, 30000, 1001), kS, {30000, 1001}, 1201200, 30000},
        {"30000/1001 frame 1200, rate unknown", MltSeconds(1200, 30000, 1001), kS, {}, 1001, 25},
        {"a stale preferred rate is passed over", MltSeconds(5, 24, 1), kS, {30000, 1001}, 5, 24},
        // On no grid: whole milliseconds, then whole seconds.
        {"100000/3001 fps", MltSeconds(1, 100000, 3001), kS, {}, 30, 1000},
        {"30000/1001 past 2^31 ticks", MltSeconds(3000001, 30000, 1001), kS, {}, 100100033, 1000},
        {"past 24 days", 3e9, kS, {}, 2147483647, 1},
        {"minus past 24 days", -3e9, kS, {}, -2147483647 - 1, 1},
        {"not a number", std::nan(""), kS, {}, 0, 1},
        {"infinite", inf, kMs, {}, 2147483647, 1},
    };
    for (const Case& c : cases) {
        const TimedFrame t = ToEffectTime(c.time, c.unit, c.preferred);
        EXPECT_EQ(t.currentTime, c.currentTime) << c.what;
        EXPECT_EQ(t.timeScale, c.timeScale) << c.what;
    }
}

// Frame after frame, carrying the matched rate as an instance does, every
// frame gets the command's pair (frame 0 is 0 whatever the scale).
TEST(Frei0rFrameTime, ASequenceKeepsItsRate) {
    struct Case {
        int32_t num, den;
        TimeUnit unit;
    };
    const Case cases[] = {{25, 1, kMs}, {30000, 1001, kS}, {30000, 1001, kMs}, {24000, 1001, kMs}, {60, 1, kS}};
    for (const Case& c : cases) {
        FrameRate last;
        for (int32_t k = 1; k <= 5000; ++k) {
            const double time =
                c.unit == kS ? MltSeconds(k, c.num, c.den) : FfmpegMilliseconds(k, c.den, c.num);
            const TimedFrame t = ToEffectTime(time, c.unit, last);
            if (t.rate.denominator != 0) last = t.rate;
            ASSERT_EQ(t.currentTime, k * c.den) << c.num << "/" << c.den << " frame " << k;
            ASSERT_EQ(t.timeScale, static_cast<uint32_t>(c.num)) << c.num << "/" << c.den << " frame " << k;
        }
    }
}

// ffmpeg hands over AV_NOPTS_VALUE x time base x 1000 when it had to copy the
// frame first. Such frames are numbered on from the last frame that had a
// time, at its rate, or from 0 at 25 fps.
TEST(Frei0rFrameTime, FramesWithoutATimeAreCountedOn) {
    const double noTime = FfmpegMilliseconds(INT64_MIN, 1, 25);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Step {
        double time;
        TimeUnit unit;
        int32_t currentTime;
        uint32_t timeScale;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"never a time", {{noTime, kMs, 0, 25}, {noTime, kMs, 1, 25}, {noTime, kMs, 2, 25}}},
        {"not a number, infinite", {{nan, kS, 0, 25}, {inf, kS, 1, 25}, {-inf, kMs, 2, 25}}},
        {"after timed frames",
         {{FfmpegMilliseconds(10, 1001, 30000), kMs, 10010, 30000},
          {FfmpegMilliseconds(11, 1001, 30000), kMs, 11011, 30000},
          {noTime, kMs, 12012, 30000},
          {noTime, kMs, 13013, 30000},
          {FfmpegMilliseconds(20, 1001, 30000), kMs, 20020, 30000},
          {noTime, kMs, 21021, 30000}}},
        {"317 years is the limit", {{MltSeconds(5, 25, 1), kS, 5, 25}, {1.1e10, kS, 6, 25}}},
    };
    for (const Case& c : cases) {
        FrameClock clock;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const TimedFrame t = NextEffectTime(step.time, step.unit, clock);
            EXPECT_EQ(t.currentTime, step.currentTime) << c.what << ", step " << i;
            EXPECT_EQ(t.timeScale, step.timeScale) << c.what << ", step " << i;
        }
    }
}

// The rule every host shares: on the frame grid the pair (k * den, num),
// elsewhere the exact time in the footage's ticks, reduced.
TEST(SharedFrameTime, GridPairsAndExactTicks) {
    struct Case {
        const char* what;
        int64_t ticks;
        int32_t tickNum, tickDen;
        halvory::FrameRate rate;
        std::optional<halvory::EffectTime> expected;
    };
    using T = halvory::EffectTime;
    const Case cases[] = {
        {"30000/1001 frame 3 in 1/30000 ticks", 3003, 1, 30000, {30000, 1001}, T{3003, 30000}},
        {"25 fps frame 7 in 90 kHz ticks", 7 * 3600, 1, 90000, {25, 1}, T{7, 25}},
        {"0.1 s on the 60 fps grid", 1536, 1, 15360, {60, 1}, T{6, 60}},
        {"off the grid: 1/30 s at 60/1001", 512, 1, 15360, {60000, 1001}, T{1, 30}},
        {"off the grid, no common factor", 7, 1, 90000, {25, 1}, T{7, 90000}},
        {"no rate: exact ticks", 500, 1, 1000, {}, T{1, 2}},
        {"before the first frame", -3600, 1, 90000, {25, 1}, T{-1, 25}},
        {"past the clock on the grid", int64_t{3} << 31, 1, 25, {25, 1}, std::nullopt},
        {"past the clock off the grid", (int64_t{1} << 32) + 1, 1, 90000, {25, 1}, std::nullopt},
        {"a tick of no length", 5, 0, 1, {25, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<halvory::EffectTime> got = halvory::TimeOfTicks(c.ticks, c.tickNum, c.tickDen, c.rate);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->currentTime, c.expected->currentTime);
        EXPECT_EQ(got->timeScale, c.expected->timeScale);
    }
}

}  // namespace
}  // namespace halvory::frei0r

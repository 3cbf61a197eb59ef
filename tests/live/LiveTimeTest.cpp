// The live time rule: host timestamps counted from the first frame become the
// pairs the command gives the same frames, and jumps start afresh.
#include <gtest/gtest.h>

#include <vector>

#include "adapters/live/LiveTime.h"

namespace halvory::live {
namespace {

struct Expected {
    uint64_t timestamp;
    int32_t currentTime;
    uint32_t timeScale;
    bool fresh;
};

struct ClockCase {
    const char* name;
    std::vector<Expected> frames;
};

constexpr uint64_t kStart = 7'000'000'000;

TEST(LiveTime, TimestampsBecomeTheCommandsFrameTimes) {
    const ClockCase cases[] = {
        {"25 per second: frame k is (k, 25)",
         {{kStart, 0, 1, true}, {kStart + 40'000'000, 1, 25, false}, {kStart + 120'000'000, 3, 25, false}}},
        {"NTSC rates land on their grid through nanosecond rounding",
         {{kStart, 0, 1, true},
          {kStart + 33'366'667, 1001, 30000, false},
          {kStart + 66'733'333, 2002, 30000, false},
          {kStart + 1'001'000'000, 30030, 30000, false}}},
        {"24 per second, timestamps truncated",
         {{kStart, 0, 1, true}, {kStart + 41'666'666, 1, 24, false}, {kStart + 83'333'333, 2, 24, false}}},
        {"off every grid: exact nanoseconds, reduced",
         {{kStart, 0, 1, true}, {kStart + 12'345'679, 12'345'679, 1'000'000'000, false}}},
        {"going backwards starts afresh at 0",
         {{kStart, 0, 1, true}, {kStart + 40'000'000, 1, 25, false}, {kStart - 5, 0, 1, true},
          {kStart - 5 + 40'000'000, 1, 25, false}}},
        {"a gap of more than a second starts afresh",
         {{kStart, 0, 1, true}, {kStart + 40'000'000, 1, 25, false}, {kStart + 1'040'000'001, 0, 1, true}}},
        {"a gap of a second exactly does not",
         {{kStart, 0, 1, true}, {kStart + 40'000'000, 1, 25, false}, {kStart + 1'040'000'000, 26, 25, false}}},
        {"the same timestamp again is the same time",
         {{kStart, 0, 1, true}, {kStart + 40'000'000, 1, 25, false}, {kStart + 40'000'000, 1, 25, false}}},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        LiveClock clock;
        for (const Expected& e : c.frames) {
            const LiveFrame f = NextLiveFrame(clock, e.timestamp);
            EXPECT_EQ(f.time.currentTime, e.currentTime) << e.timestamp;
            EXPECT_EQ(f.time.timeScale, e.timeScale) << e.timestamp;
            EXPECT_EQ(f.fresh, e.fresh) << e.timestamp;
        }
    }
}

TEST(LiveTime, LongRunsKeepCountingInCoarserUnits) {
    // A source off every grid, running for an hour without a jump: nanoseconds
    // overflow the effect's clock after 2.1 s, microseconds after 35 minutes.
    LiveClock clock;
    NextLiveFrame(clock, 0);
    uint64_t t = 0;
    LiveFrame f;
    for (int k = 1; k <= 3601 * 2; ++k) {
        t += 499'999'999;  // about two frames a second, on no grid
        f = NextLiveFrame(clock, t);
    }
    EXPECT_FALSE(f.fresh);
    // The whole microseconds, as a reduced fraction of a second.
    EXPECT_EQ(static_cast<__int128>(f.time.currentTime) * 1'000'000, static_cast<__int128>(t / 1000) * f.time.timeScale);
}

TEST(LiveTime, RateOfInterval) {
    EXPECT_EQ(RateOfInterval(40'000'000).numerator, 25);
    EXPECT_EQ(RateOfInterval(33'366'667).numerator, 30000);
    EXPECT_EQ(RateOfInterval(16'683'333).numerator, 60000);
    EXPECT_EQ(RateOfInterval(40'002'000).numerator, 0);
    EXPECT_EQ(RateOfInterval(0).numerator, 0);
}

}  // namespace
}  // namespace halvory::live

// The detection stages against their plain forms (tests/support/DirectForms.h),
// bit for bit, on random and degenerate inputs; the thresholds that replace
// their square roots; and when the render's own row copy may be left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "tests/support/DirectForms.h"
#include "tests/support/FakeHost.h"
#include "effect/ControlTable.h"
#include "tracking/DetectionThresholds.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

using fixtures::FakeHost;
using fixtures::TestWorld;

// Every "Max Objects" value where a constant changes, and its neighbours.
constexpr int32_t kObjectCounts[] = {1, 2, 5, 18, 19, 20, 29, 30, 31, 48, 49, 50, 99, 100};

// Equal as bits: -0 and 0 differ, and a NaN equals the same NaN.
::testing::AssertionResult SameBits(const std::vector<SamplePoint>& fast, const std::vector<SamplePoint>& plain) {
    if (fast.size() != plain.size())
        return ::testing::AssertionFailure() << fast.size() << " samples, expected " << plain.size();
    for (size_t k = 0; k < fast.size(); ++k) {
        if (std::bit_cast<uint64_t>(fast[k]) != std::bit_cast<uint64_t>(plain[k]))
            return ::testing::AssertionFailure() << "sample " << k << ": (" << fast[k].x << ", " << fast[k].y
                                                 << "), expected (" << plain[k].x << ", " << plain[k].y << ")";
    }
    return ::testing::AssertionSuccess();
}

// The scan's grid lists the points the plain scan lists, and holds no bit
// past its last column (such a bit would seed a group of its own).
::testing::AssertionResult SameBits(const ScanSamples& fast, const std::vector<SamplePoint>& plain) {
    if (::testing::AssertionResult points = SameBits(SamplePoints(fast), plain); !points) return points;
    if (fast.matches.size() != WordsPerRow(fast) * static_cast<size_t>(std::max(fast.rows, 0)))
        return ::testing::AssertionFailure() << fast.matches.size() << " words for " << fast.rows << " rows";
    const int32_t lastBits = fast.columns % 64;
    for (int32_t row = 0; row < fast.rows && lastBits != 0; ++row) {
        const uint64_t last = fast.matches[static_cast<size_t>(row + 1) * WordsPerRow(fast) - 1];
        if ((last >> lastBits) != 0) return ::testing::AssertionFailure() << "bits past the last column in row " << row;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameBits(const std::vector<Blob>& fast, const std::vector<Blob>& plain) {
    if (fast.size() != plain.size())
        return ::testing::AssertionFailure() << fast.size() << " blobs, expected " << plain.size();
    for (size_t k = 0; k < fast.size(); ++k) {
        if (std::memcmp(&fast[k], &plain[k], sizeof(Blob)) != 0)
            return ::testing::AssertionFailure() << "blob " << k << ": (" << fast[k].x << ", " << fast[k].y << ") id "
                                                 << fast[k].id << ", expected (" << plain[k].x << ", " << plain[k].y
                                                 << ") id " << plain[k].id;
    }
    return ::testing::AssertionSuccess();
}

// A point (x, y), y >= 0, whose float squared distance from the origin lies
// below distance^2 while its float root rounds up to the distance itself:
// there a test of squares against distance^2 and the root disagree. Some
// distances (15, 30, 50) have no such point.
std::optional<SamplePoint> OnTheRoundedEdge(float distance) {
    const float below = std::nextafter(distance * distance, 0.0f);
    if (std::sqrt(below) < distance) return std::nullopt;
    const float x = std::nextafter(distance, 0.0f);
    const float rest = below - x * x;
    if (!(rest > 0.0f)) return std::nullopt;
    float up = std::sqrt(rest);
    float down = up;
    for (int k = 0; k < 64; ++k) {
        for (float y : {up, down})
            if (x * x + y * y == below) return SamplePoint{x, y};
        up = std::nextafter(up, 1.0f);
        down = std::nextafter(down, 0.0f);
    }
    return std::nullopt;
}

// The y > 0 whose float square plus dx's lies exactly at
// LargestSquareBelow(distance): the farthest a member may lie, dx across.
std::optional<float> OnTheLargestSquare(float distance, float dx) {
    const float largest = LargestSquareBelow(distance);
    const float root = std::sqrt(largest - dx * dx);
    for (float up = root, down = root; up - root < 1e-3f;
         up = std::nextafter(up, distance), down = std::nextafter(down, 0.0f)) {
        for (float y : {up, down})
            if (dx * dx + y * y == largest) return y;
    }
    return std::nullopt;
}

// ---- Thresholds -------------------------------------------------------------

TEST(Thresholds, LargestMatchingSquaredDistanceAnswersAsTheRoot) {
    std::vector<float> tolerances = {0.0f, -1.0f, 0.5f, 1.0f, 1.0000001f, 79.99999f, 80.0f, 80.00001f, 255.0f,
                                     291.6f, 441.67f, 441.673f, 442.0f, std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(), std::nextafter(80.0f, 0.0f)};
    std::mt19937 random(11);
    std::uniform_real_distribution<float> any(0.0f, 450.0f);
    for (int k = 0; k < 24; ++k) tolerances.push_back(any(random));
    // Roots of whole numbers and their neighbours, where rounding decides.
    for (int q : {2, 3, 6400, 6401, 65025, 195075}) {
        const float root = std::sqrt(static_cast<float>(q));
        tolerances.insert(tolerances.end(), {root, std::nextafter(root, 0.0f), std::nextafter(root, 1000.0f)});
    }
    for (float tolerance : tolerances) {
        const int32_t largest = LargestMatchingSquaredDistance(tolerance);
        for (int32_t q = 0; q <= 3 * 255 * 255; ++q) {
            const bool byRoot = std::sqrt(static_cast<float>(q)) < tolerance;
            if ((q <= largest) != byRoot) {
                ADD_FAILURE() << "tolerance " << tolerance << ", q " << q << ": threshold " << largest;
                break;
            }
        }
    }
}

TEST(Thresholds, LargestSquareBelowIsTheLastSquareWhoseRootPasses) {
    std::vector<float> distances = {20.0f, 40.0f, 15.0f, 7.5f, 30.0f, 50.0f, 96.0f, 160.0f, 480.0f, 1e-3f, 1e6f};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> any(0.01f, 5000.0f);
    for (int k = 0; k < 200; ++k) distances.push_back(any(random));
    for (float d : distances) {
        const float square = LargestSquareBelow(d);
        EXPECT_LT(std::sqrt(square), d) << d;
        EXPECT_FALSE(std::sqrt(std::nextafter(square, std::numeric_limits<float>::infinity())) < d) << d;
    }
}

// ---- Colour sampling --------------------------------------------------------

// Colours scattered around the target so that some grid points fall on
// either side of the tolerance, and some land exactly on it.
TestWorld RandomFrame(std::mt19937& random, int32_t width, int32_t height, int32_t pad, float matchShare) {
    TestWorld frame(width, height, PF_Pixel{255, 0, 0, 0}, pad);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255), near(-60, 60);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            PF_Pixel& p = frame.At(x, y);
            p.alpha = static_cast<uint8_t>(byte(random));
            if (share(random) < matchShare) {
                p.red = static_cast<uint8_t>(std::clamp(255 + near(random), 0, 255));
                p.green = static_cast<uint8_t>(std::clamp(100 + near(random), 0, 255));
                p.blue = static_cast<uint8_t>(std::clamp(100 + near(random), 0, 255));
            } else {
                p = PF_Pixel{p.alpha, static_cast<uint8_t>(byte(random)), static_cast<uint8_t>(byte(random)),
                             static_cast<uint8_t>(byte(random))};
            }
        }
    return frame;
}

TEST(FastCollectSamples, MatchesThePlainScanOnRandomFramesOfOddSizes) {
    struct Size {
        int32_t width, height, pad;
    } sizes[] = {{1, 1, 0}, {1, 200, 4}, {200, 1, 0}, {7, 9, 0}, {15, 33, 0}, {19, 19, 0}, {20, 20, 8},
                 {21, 37, 0}, {39, 41, 12}, {127, 65, 0}, {641, 359, 20}, {3, 1000, 0}};
    std::mt19937 random(3);
    for (const Size& size : sizes) {
        for (float matchShare : {0.0f, 0.3f, 1.0f}) {
            const TestWorld frame = RandomFrame(random, size.width, size.height, size.pad, matchShare);
            for (int32_t n : kObjectCounts) {
                // 60 lies on whole-number roots (3600): points exactly at the tolerance.
                for (float tolerance : {0.0f, 60.0f, 80.0f, 60.5f, 255.0f, 442.0f}) {
                    const DetectionSettings settings{255, 100, 100, tolerance, n};
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " n " +
                                 std::to_string(n) + " tolerance " + std::to_string(tolerance));
                    EXPECT_TRUE(SameBits(CollectSamples(frame.def, size.width, size.height, settings),
                                         direct::CollectSamples(frame.def, size.width, size.height, settings)));
                }
            }
        }
    }
}

TEST(FastCollectSamples, OtherTargetsAndAScanAreaSmallerThanTheWorld) {
    std::mt19937 random(4);
    const TestWorld frame = RandomFrame(random, 300, 200, 16, 0.5f);
    for (const PF_Pixel target : {PF_Pixel{0, 0, 0, 0}, PF_Pixel{0, 255, 255, 255}, PF_Pixel{0, 250, 90, 110}}) {
        for (auto [width, height] : {std::pair{300, 200}, {157, 93}, {0, 10}}) {
            const DetectionSettings settings{target.red, target.green, target.blue, 70.0f, 31};
            EXPECT_TRUE(SameBits(CollectSamples(frame.def, width, height, settings),
                                 direct::CollectSamples(frame.def, width, height, settings)));
        }
    }
}

// ---- Grouping ----------------------------------------------------------------

void ExpectSameGroups(const std::vector<SamplePoint>& samples, const std::string& what) {
    for (int32_t n : {30, 31}) {  // radius 40 and 20
        SCOPED_TRACE(what + ", n " + std::to_string(n));
        EXPECT_TRUE(SameBits(GroupSamples(samples, n), direct::GroupSamples(samples, n)));
    }
}

// Whole-number points on a grid of `step`, each kept with probability `share`,
// listed in scan order.
std::vector<SamplePoint> ScanOrderSamples(std::mt19937& random, int32_t width, int32_t height, int32_t step,
                                          float share) {
    std::uniform_real_distribution<float> keep(0.0f, 1.0f);
    std::vector<SamplePoint> samples;
    for (int32_t y = 0; y < height; y += step)
        for (int32_t x = 0; x < width; x += step)
            if (keep(random) < share) samples.push_back({static_cast<float>(x), static_cast<float>(y)});
    return samples;
}

TEST(FastGroupSamples, MatchesThePlainWalkOnRandomScanOrderSamples) {
    std::mt19937 random(21);
    for (int32_t step : {1, 2, 3, 4, 7}) {
        for (float share : {0.02f, 0.2f, 0.7f, 1.0f}) {
            const int32_t side = step * 70;
            ExpectSameGroups(ScanOrderSamples(random, side, side * 2 / 3, step, share),
                             "step " + std::to_string(step) + " share " + std::to_string(share));
        }
    }
}

TEST(FastGroupSamples, MatchesThePlainWalkOnDegenerateLayouts) {
    std::mt19937 random(22);
    struct Layout {
        const char* what;
        std::vector<SamplePoint> samples;
    };
    std::vector<Layout> layouts;
    auto add = [&](const char* what, std::vector<SamplePoint> s) { layouts.push_back({what, std::move(s)}); };

    add("empty", {});
    add("one sample", {{5, 7}});
    std::vector<SamplePoint> row, column, block, apartByRadius, duplicates;
    for (int32_t x = 0; x < 3000; ++x) row.push_back({static_cast<float>(x), 500});
    add("one row", row);
    for (int32_t y = 0; y < 3000; ++y) column.push_back({500, static_cast<float>(y)});
    add("one column", column);
    for (int32_t y = 100; y < 160; ++y)
        for (int32_t x = 300; x < 360; ++x) block.push_back({static_cast<float>(x), static_cast<float>(y)});
    add("dense block", block);
    for (int32_t y = 0; y < 400; y += 20)
        for (int32_t x = 0; x < 400; x += 20) apartByRadius.push_back({static_cast<float>(x), static_cast<float>(y)});
    add("exactly 20 apart", apartByRadius);
    std::vector<SamplePoint> apart40;
    for (int32_t y = 0; y < 800; y += 40)
        for (int32_t x = 0; x < 800; x += 40) apart40.push_back({static_cast<float>(x), static_cast<float>(y)});
    add("exactly 40 apart", apart40);
    // 3-4-5 triangles: 12-16-20 and 24-32-40 lie exactly R apart off the axes.
    add("exactly R apart diagonally", {{100, 100}, {112, 116}, {124, 132}, {136, 148}, {160, 180}, {184, 212}});
    for (const SamplePoint& s : ScanOrderSamples(random, 200, 120, 4, 0.5f)) {
        duplicates.push_back(s);
        if (s.x < 100) duplicates.push_back(s);
    }
    add("duplicates", duplicates);
    add("zeros of both signs", {{-0.0f, 0.0f}, {0.0f, 0.0f}, {-0.0f, 0.0f}, {3, 0}});
    // Sums past 2^24 round: the members must be added in list order.
    std::vector<SamplePoint> large;
    for (int32_t y = 0; y < 30; y += 2)
        for (int32_t x = 0; x < 30; x += 3) large.push_back({16777000.0f + static_cast<float>(x), 9000000.0f + y});
    add("sums past 2^24", large);
    std::vector<SamplePoint> fractions;
    std::uniform_real_distribution<float> coordinate(0.0f, 300.0f);
    for (int k = 0; k < 3000; ++k) fractions.push_back({coordinate(random), coordinate(random)});
    std::sort(fractions.begin(), fractions.end(),
              [](const SamplePoint& a, const SamplePoint& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
    add("fractions in scan order", fractions);
    // Rows of equal y whose x lie close to seed x - R, where rounding decides.
    std::vector<SamplePoint> edges;
    for (int32_t y = 0; y < 40; ++y)
        for (float x : {100.0f, std::nextafter(80.0f, 0.0f), 80.0f, std::nextafter(80.0f, 200.0f), 119.99999f,
                        120.0f, 120.00001f})
            edges.push_back({x, static_cast<float>(y) * 0.5f});
    std::sort(edges.begin(), edges.end(),
              [](const SamplePoint& a, const SamplePoint& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
    add("members on the radius", edges);
    for (float radius : {20.0f, 40.0f}) {
        const std::optional<SamplePoint> edge = OnTheRoundedEdge(radius);
        ASSERT_TRUE(edge.has_value()) << radius;
        const std::vector<SamplePoint> pair = {{0, 0}, *edge};
        // Nearer than R by squares, not by the rounded root: two groups.
        ASSERT_EQ(direct::GroupSamples(pair, radius == 20.0f ? 31 : 30).size(), 2u);
        add(radius == 20.0f ? "on the rounded edge of 20" : "on the rounded edge of 40", pair);
    }
    // Members exactly at the largest square, straight below the seed and to
    // either side, each next to a point one float further out.
    for (float radius : {20.0f, 40.0f}) {
        int found = 0;
        for (float dx : {0.0f, 9.0f, 12.0f, 15.0f, 16.0f, 24.0f}) {
            const std::optional<float> y = OnTheLargestSquare(radius, dx);
            if (!y) continue;
            ++found;
            const float left = 32.0f - dx, right = 32.0f + dx;
            add("members at the largest square", {{32, 0}, {std::nextafter(left, 0.0f), *y}, {left, *y}, {right, *y},
                                                  {std::nextafter(right, 99.0f), *y}});
        }
        ASSERT_GE(found, 3) << radius;
    }
    add("huge coordinates", {{1e30f, 1e30f}, {3e38f, 1e30f}, {-3e38f, 2e30f}, {3e38f, 3e38f}});
    const float inf = std::numeric_limits<float>::infinity();
    add("infinities in scan order", {{-inf, -inf}, {-inf, -inf}, {0, -inf}, {inf, -inf}, {-inf, 0}, {-inf, 0}, {0, 0},
                                     {5, 0}, {inf, 0}, {inf, 0}, {-inf, 3}, {2, 3}, {inf, 3}, {-inf, inf}, {0, inf},
                                     {inf, inf}, {inf, inf}});
    // Around a seed at (100, 100): points whose squared distance lies just
    // below, on and just above R^2, so that every run of a row ends on the
    // radius, on either side.
    std::vector<SamplePoint> rings;
    for (int32_t dy = 0; dy <= 40; ++dy)
        for (int32_t dx = -40; dx <= 40; ++dx) {
            const int32_t q = dx * dx + dy * dy;
            if (q == 0 || std::abs(q - 400) <= 4 || std::abs(q - 1600) <= 4)
                rings.push_back({100.0f + static_cast<float>(dx), 100.0f + static_cast<float>(dy)});
        }
    add("rings on the radius", rings);
    // Rows of unlike length and reach: a run's ends lie far from those of the
    // row above, on either side, or the row has no member at all.
    std::vector<SamplePoint> unlike;
    for (int32_t y = 0; y < 120; ++y) {
        const float fy = static_cast<float>(y);
        switch (y % 5) {
        case 0: for (int32_t x = 0; x < 300; ++x) unlike.push_back({static_cast<float>(x), fy}); break;
        case 1: unlike.insert(unlike.end(), {{3, fy}, {150, fy}, {290, fy}}); break;
        case 2: unlike.push_back({299, fy}); break;
        case 3: for (int32_t x = 100; x < 200; x += 9) unlike.push_back({static_cast<float>(x), fy}); break;
        default: unlike.push_back({0, fy}); break;
        }
    }
    add("rows of unlike length", unlike);
    // Eighths of a pixel apart: runs span several words of visited bits.
    std::vector<SamplePoint> fine;
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 1200; ++x) fine.push_back({static_cast<float>(x) / 8.0f, static_cast<float>(y)});
    add("runs longer than a word", fine);
    // The last seeds take members up to the list's very end, then stand alone.
    std::vector<SamplePoint> tail = ScanOrderSamples(random, 100, 60, 2, 0.9f);
    tail.insert(tail.end(), {{0, 60}, {19, 60}, {20, 60}, {39.5f, 60}, {80, 60}, {80, 79}, {100, 79}});
    add("seeds at the list's end", tail);
    add("infinities, none negative", {{0, 0}, {5, 0}, {inf, 0}, {inf, 0}, {1, 3}, {inf, 3}, {0, inf}, {2, inf},
                                      {inf, inf}, {inf, inf}});
    // Lists the colour scan never makes: out of order, or not finite.
    std::vector<SamplePoint> shuffled = ScanOrderSamples(random, 300, 300, 3, 0.6f);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    add("shuffled", shuffled);
    std::vector<SamplePoint> reversed = ScanOrderSamples(random, 200, 200, 2, 0.8f);
    std::reverse(reversed.begin(), reversed.end());
    add("reversed", reversed);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Negative numbers, whose bits order backwards, listed in the bits' order.
    add("negative x", {{0, 0}, {30, 0}, {-1, 0}, {5, 1}, {-5, 1}, {-0.0f, 2}});
    add("negative y", {{0, 0}, {0, 1}, {0, 30}, {0, -1}, {2, -1}, {0, -2}});
    add("not finite", {{1, 1}, {nan, 1}, {2, 1}, {inf, 2}, {3, 3}, {3, inf}, {-inf, 5}, {nan, nan}});
    add("not finite alone", {{nan, 4}});
    add("not a number first", {{nan, 4}, {1, 5}});

    for (const Layout& layout : layouts) ExpectSameGroups(layout.samples, layout.what);
}

TEST(FastGroupSamples, MatchesThePlainWalkOnSamplesOfRandomFrames) {
    std::mt19937 random(23);
    for (auto [width, height] : {std::pair{641, 359}, {333, 777}, {40, 40}}) {
        const TestWorld frame = RandomFrame(random, width, height, 0, 0.4f);
        for (int32_t n : kObjectCounts) {
            const DetectionSettings settings{255, 100, 100, 70.0f, n};
            const ScanSamples samples = CollectSamples(frame.def, width, height, settings);
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " n " + std::to_string(n));
            const std::vector<SamplePoint> points = SamplePoints(samples);
            const std::vector<Blob> plain = direct::GroupSamples(points, n);
            // The scan's grid, and its points as any list.
            EXPECT_TRUE(SameBits(GroupSamples(samples, n), plain));
            EXPECT_TRUE(SameBits(GroupSamples(points, n), plain));
        }
    }
}

// A grid of the scan's form, each point set with probability `share`.
ScanSamples RandomGrid(std::mt19937& random, int32_t left, int32_t top, int32_t step, int32_t columns,
                       int32_t rows, float share) {
    std::uniform_real_distribution<float> keep(0.0f, 1.0f);
    ScanSamples grid;
    grid.left = left;
    grid.top = top;
    grid.step = step;
    grid.columns = columns;
    grid.rows = rows;
    const size_t wordsPerRow = WordsPerRow(grid);
    grid.matches.assign(wordsPerRow * static_cast<size_t>(rows), 0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            if (keep(random) < share)
                grid.matches[static_cast<size_t>(r) * wordsPerRow + static_cast<size_t>(c) / 64] |=
                    uint64_t{1} << (c % 64);
    return grid;
}

// Grids of every step from 1 to 7, with rows across word boundaries, from
// sparse to full: groups reach over a row's words and past its ends.
TEST(FastGroupSamples, GridsMatchThePlainWalkOnTheirPoints) {
    std::mt19937 random(24);
    struct Shape {
        int32_t columns, rows;
    } shapes[] = {{1, 1}, {1, 90}, {63, 20}, {64, 21}, {65, 30}, {130, 45}, {200, 7}};
    for (int32_t step = 1; step <= 7; ++step) {
        for (const Shape& shape : shapes) {
            for (float share : {0.02f, 0.3f, 0.8f, 1.0f}) {
                const ScanSamples grid = RandomGrid(random, step * 3, 17, step, shape.columns, shape.rows, share);
                const std::vector<SamplePoint> points = SamplePoints(grid);
                for (int32_t n : {30, 31}) {  // radius 40 and 20
                    SCOPED_TRACE("step " + std::to_string(step) + ", " + std::to_string(shape.columns) + "x" +
                                 std::to_string(shape.rows) + " share " + std::to_string(share) + ", n " +
                                 std::to_string(n));
                    EXPECT_TRUE(SameBits(GroupSamples(grid, n), direct::GroupSamples(points, n)));
                }
            }
        }
    }
}

// Far out in a huge world a group's float sums round: there the grid must
// be grouped by float sums, not whole ones.
TEST(FastGroupSamples, GridSumsPastTwoToTheTwentyFourthMatchThePlainWalk) {
    std::mt19937 random(25);
    for (int32_t step : {1, 2}) {
        for (int32_t origin : {1048576, 5000001}) {
            const ScanSamples grid = RandomGrid(random, origin, origin, step, 90, 50, 1.0f);
            for (int32_t n : {30, 31}) {
                SCOPED_TRACE("step " + std::to_string(step) + " from " + std::to_string(origin) + ", n " +
                             std::to_string(n));
                EXPECT_TRUE(SameBits(GroupSamples(grid, n), direct::GroupSamples(SamplePoints(grid), n)));
            }
        }
    }
}

// ---- Selection ---------------------------------------------------------------

void ExpectSameSelection(const std::vector<Blob>& candidates, int32_t width, int32_t height,
                         const std::string& what) {
    for (int32_t n : kObjectCounts) {
        SCOPED_TRACE(what + ", " + std::to_string(width) + "x" + std::to_string(height) + ", n " + std::to_string(n));
        EXPECT_TRUE(SameBits(SelectBlobs(candidates, n, width, height),
                             direct::SelectBlobs(candidates, n, width, height)));
    }
}

std::vector<Blob> RandomCandidates(std::mt19937& random, size_t count, float width, float height) {
    std::uniform_real_distribution<float> x(0.0f, width), y(0.0f, height);
    std::vector<Blob> candidates;
    for (size_t k = 0; k < count; ++k) {
        const Blob b{x(random), y(random), 0};
        candidates.push_back({b.x, b.y, BlobId(b.x, b.y)});
    }
    return candidates;
}

TEST(FastSelectBlobs, MatchesThePlainSelectionOnRandomCandidates) {
    std::mt19937 random(31);
    for (auto [width, height] : {std::pair{1920, 1080}, {641, 359}, {33, 1000}, {1000, 33}, {1, 1}}) {
        for (size_t count : {1u, 2u, 7u, 60u, 400u}) {
            ExpectSameSelection(RandomCandidates(random, count, static_cast<float>(width), static_cast<float>(height)),
                                width, height, std::to_string(count) + " random");
        }
    }
}

// Candidates on a fine lattice around the cell centres of a 1000 x 1000
// frame: many lie at exactly equal distances from a centre, and many more at
// distances whose squares differ while their rounded roots are equal.
std::vector<Blob> TiedCandidates(std::mt19937& random, float spacing) {
    std::vector<Blob> candidates;
    std::uniform_int_distribution<int> offset(-12, 12);
    for (int k = 0; k < 500; ++k) {
        const float x = 250.0f + static_cast<float>(offset(random)) * spacing;
        const float y = 250.0f + static_cast<float>(offset(random)) * spacing;
        const float cx = static_cast<float>(offset(random) % 2 == 0 ? 0 : 500);
        candidates.push_back({x + cx, y + cx, k});
    }
    return candidates;
}

bool HasRootTies(const std::vector<Blob>& candidates, float cx, float cy) {
    for (size_t a = 0; a < candidates.size(); ++a)
        for (size_t b = a + 1; b < candidates.size(); ++b) {
            const float ax = candidates[a].x - cx, ay = candidates[a].y - cy;
            const float bx = candidates[b].x - cx, by = candidates[b].y - cy;
            const float sa = ax * ax + ay * ay, sb = bx * bx + by * by;
            if (sa != sb && std::sqrt(sa) == std::sqrt(sb)) return true;
        }
    return false;
}

TEST(FastSelectBlobs, EqualDistancesGoToTheEarlierCandidate) {
    std::mt19937 random(32);
    for (float spacing : {1.0f, 7.5f, 15.0f, 30.0f, 0.3f}) {
        const std::vector<Blob> candidates = TiedCandidates(random, spacing);
        ExpectSameSelection(candidates, 1000, 1000, "lattice " + std::to_string(spacing));
        ExpectSameSelection(candidates, 999, 1001, "lattice " + std::to_string(spacing));
    }
    // Far from the centres, on a lattice of 1/64: squares differ, roots tie.
    std::vector<Blob> far;
    for (int k = 0; k < 300; ++k) {
        std::uniform_int_distribution<int> sixtyFourths(0, 64 * 8);
        far.push_back({4000.0f + sixtyFourths(random) / 64.0f, 3000.0f + sixtyFourths(random) / 64.0f, k});
    }
    ASSERT_TRUE(HasRootTies(far, 250.0f, 250.0f));
    ExpectSameSelection(far, 1000, 1000, "root ties");
}

TEST(FastSelectBlobs, MatchesThePlainSelectionOnDegenerateCandidates) {
    std::mt19937 random(33);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Layout {
        const char* what;
        std::vector<Blob> candidates;
    };
    std::vector<Layout> layouts;
    auto add = [&](const char* what, std::vector<Blob> c) { layouts.push_back({what, std::move(c)}); };
    std::vector<Blob> row, column, cluster, apartD, apartHalfD, duplicates, outside;
    for (int k = 0; k < 300; ++k) row.push_back({static_cast<float>(k) * 3.0f, 540.0f, k});
    add("one row", row);
    for (int k = 0; k < 300; ++k) column.push_back({960.0f, static_cast<float>(k) * 3.0f, k});
    add("one column", column);
    for (int k = 0; k < 300; ++k)
        cluster.push_back({700.0f + static_cast<float>(k % 17), 400.0f + static_cast<float>(k / 17), k});
    add("cluster within the spacing", cluster);
    for (float d : {15.0f, 30.0f, 50.0f, 160.0f}) {
        for (int k = 0; k < 40; ++k) {
            const float column = static_cast<float>(k % 8);
            const float row = static_cast<float>(k / 8);
            apartD.push_back({100.0f + column * d, 100.0f + row * d, k});
            apartHalfD.push_back({100.0f + column * d * 0.5f, 100.0f + row * d * 0.5f, k});
        }
    }
    add("exactly D apart", apartD);
    // Pairs a hair nearer than a spacing: too close, however slightly.
    std::vector<Blob> justInside;
    for (float d : {7.5f, 15.0f, 25.0f, 30.0f, 50.0f, 80.0f, 160.0f, 320.0f}) {
        const float y = static_cast<float>(justInside.size()) * 60.0f;
        justInside.push_back({0.0f, y, static_cast<int32_t>(justInside.size())});
        justInside.push_back({std::nextafter(d, 0.0f), y, static_cast<int32_t>(justInside.size())});
    }
    add("a hair inside the spacing", justInside);
    add("exactly D/2 apart", apartHalfD);
    for (const Blob& b : RandomCandidates(random, 80, 1920, 1080)) {
        duplicates.push_back(b);
        duplicates.push_back(b);
    }
    add("duplicates", duplicates);
    for (const Blob& b : RandomCandidates(random, 80, 5000, 5000))
        outside.push_back({b.x - 2000.0f, b.y - 2000.0f, b.id});
    add("outside the frame", outside);
    add("far beyond 999999", {{2e6f, 0, 1}, {0, -2e6f, 2}, {999999.0f + 480.0f, 540.0f, 3}, {1e30f, 1e30f, 4}});
    add("not finite", {{nan, 5, 1}, {5, nan, 2}, {inf, 5, 3}, {-inf, -inf, 4}, {480, 540, 5}, {nan, nan, 6},
                       {490, 540, 7}, {inf, nan, 8}});
    add("zeros of both signs", {{-0.0f, 0.0f, 1}, {0.0f, -0.0f, 2}, {0.0f, 0.0f, 3}});
    // Spacings met on the rounded edge (1920 x 1080): 320 in the first pass
    // at n = 2, where (0, 0) is taken by the second cell rather than the far
    // candidate; 80 in the fill pass at n = 5, where (0, 0) joins last.
    for (float spacing : {320.0f, 80.0f}) {
        const std::optional<SamplePoint> edge = OnTheRoundedEdge(spacing);
        ASSERT_TRUE(edge.has_value()) << spacing;
        const std::vector<Blob> edgeLayout = {{0, 0, 1}, {edge->x, edge->y, 2}, {1900, -1000, 3}};
        const std::vector<Blob> plain = direct::SelectBlobs(edgeLayout, spacing == 320.0f ? 2 : 5, 1920, 1080);
        ASSERT_EQ(plain.back().id, 1) << spacing;
        add(spacing == 320.0f ? "on the rounded edge of 320" : "on the rounded edge of 80", edgeLayout);
    }
    for (const Layout& layout : layouts) {
        ExpectSameSelection(layout.candidates, 1920, 1080, layout.what);
        ExpectSameSelection(layout.candidates, 641, 359, layout.what);
    }
}

TEST(FastDetection, WholeFramesGiveTheSameSelection) {
    std::mt19937 random(41);
    for (auto [width, height] : {std::pair{641, 359}, {320, 240}}) {
        const TestWorld frame = RandomFrame(random, width, height, 8, 0.25f);
        for (int32_t n : kObjectCounts) {
            const DetectionSettings settings{255, 100, 100, 75.0f, n};
            const std::vector<Blob> fast =
                SelectBlobs(GroupSamples(CollectSamples(frame.def, width, height, settings), n), n, width, height);
            const std::vector<Blob> plain = direct::SelectBlobs(
                direct::GroupSamples(direct::CollectSamples(frame.def, width, height, settings), n), n, width, height);
            EXPECT_TRUE(SameBits(fast, plain)) << width << "x" << height << " n " << n;
        }
    }
}

// ---- The row copy after the host's copy --------------------------------------

// A host whose copy callback only records, changes nothing and answers `result`.
struct IdleCopyHost : FakeHost {
    static PF_Err IdleCopy(PF_ProgPtr ref, PF_EffectWorld*, PF_EffectWorld*, PF_Rect*, PF_Rect*) {
        FakeHost* host = static_cast<FakeHost*>(ref);
        ++host->copies;
        return host->copyResult;
    }
    IdleCopyHost() { utils.copy = &IdleCopy; }
};

TEST(RenderRowCopy, IsLeftOutOnlyAfterASuccessfulCopyBetweenWorldsOfOneSize) {
    struct Case {
        const char* what;
        PF_Err copyResult;
        int32_t outputWidth, outputHeight;
        bool rowsCopied;
    } cases[] = {
        {"successful copy, same size", PF_Err_NONE, 64, 48, false},
        {"failed copy, same size", 7, 64, 48, true},
        {"successful copy, wider output", PF_Err_NONE, 80, 48, true},
        {"successful copy, taller output", PF_Err_NONE, 64, 60, true},
        {"successful copy, smaller output", PF_Err_NONE, 50, 40, true},
    };
    constexpr PF_Pixel kGround{255, 20, 30, 40};
    constexpr PF_Pixel kUntouched{1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_cachedBlobs.clear();
        IdleCopyHost host;
        ASSERT_EQ(host.Setup(), 0);
        host.copyResult = c.copyResult;
        TestWorld input(64, 48, kGround, 12);  // nothing to detect, so nothing is drawn
        TestWorld output(c.outputWidth, c.outputHeight, kUntouched, 4);
        EXPECT_EQ(host.Render(input, output), c.copyResult);
        EXPECT_EQ(host.copies, 1);
        const PF_Pixel corner = output.At(std::min(c.outputWidth, 64) - 1, std::min(c.outputHeight, 48) - 1);
        EXPECT_EQ(std::bit_cast<uint32_t>(corner), std::bit_cast<uint32_t>(c.rowsCopied ? kGround : kUntouched));
        if (c.outputWidth > 64) {
            EXPECT_EQ(std::bit_cast<uint32_t>(output.At(70, 0)), std::bit_cast<uint32_t>(kUntouched));
        }
    }
    g_cachedBlobs.clear();
}

}  // namespace
}  // namespace halvory

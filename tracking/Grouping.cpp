// Grouping: samples near a seed sample become one candidate object.
//
// Each seed takes every later unvisited sample nearer than R. Comparing the
// seed with all of them is quadratic on a frame full of the target colour.
// The colour scan lists its samples row by row, left to right, and that order
// bounds the search: every sample before the seed is visited already, so
// members lie in the seed's row after it or in the rows below, less than R
// further down. In each row they form one run: x - seed x, rounded, never
// decreases along a row, so its rounded square plus the row's passes the
// distance test on one stretch only. A run's ends are sought from those of
// the run above, and its samples not yet visited are picked a word of the
// visited bits at a time, in list order: the mean's float sums are added in
// the same order as by a walk over all samples. The distance test (the float
// squared distance at most the largest square whose float root lies below R)
// answers exactly as the square root does. A list is checked for that order
// first, and a list in another order, or with a negative, -0 or NaN
// coordinate, is grouped by the walk over all later samples. The colour
// scan's own grid is grouped on its bits (GroupGrid, below), with the same
// result as its list.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "core/Arithmetic.h"
#include "core/Look.h"
#include "tracking/DetectionThresholds.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

Blob MeanOf(float sumX, float sumY, int32_t count) {
    const float x = sumX / static_cast<float>(count);
    const float y = sumY / static_cast<float>(count);
    return Blob{x, y, BlobId(x, y)};
}

// A group's sums in float, added seed first, then members in list order.
struct GroupSums {
    float sumX;
    float sumY;
    int32_t count;

    explicit GroupSums(const SamplePoint& seed) : sumX(seed.x), sumY(seed.y), count(1) {}
    void Add(const SamplePoint& member) {
        sumX += member.x;
        sumY += member.y;
        ++count;
    }
    Blob Mean() const { return MeanOf(sumX, sumY, count); }
};

// One bit per sample.
class VisitedSet {
public:
    explicit VisitedSet(size_t count) : words_((count + 63) / 64, 0) {}
    bool Has(size_t k) const { return (words_[k / 64] >> (k % 64)) & 1u; }
    void Add(size_t k) { words_[k / 64] |= uint64_t{1} << (k % 64); }
    // The first unvisited position from k on, or `end`.
    size_t NextUnvisited(size_t k, size_t end) const {
        if (k >= end) return end;
        size_t word = k / 64;
        uint64_t open = ~words_[word] & (~uint64_t{0} << (k % 64));
        while (open == 0) {
            if (++word * 64 >= end) return end;
            open = ~words_[word];
        }
        return std::min(word * 64 + static_cast<size_t>(std::countr_zero(open)), end);
    }
    // Marks [begin, end) visited and calls take(k) for each position in it
    // not visited before, in ascending order: a word at a time, so the
    // positions visited already cost nothing.
    template <class Take>
    void AddRange(size_t begin, size_t end, Take take) {
        for (size_t k = begin; k < end;) {
            const size_t word = k / 64;
            const size_t last = std::min(end, word * 64 + 64);
            const uint64_t range = (~uint64_t{0} << (k % 64)) & (~uint64_t{0} >> (word * 64 + 64 - last));
            for (uint64_t open = ~words_[word] & range; open != 0; open &= open - 1)
                take(word * 64 + static_cast<size_t>(std::countr_zero(open)));
            words_[word] |= range;
            k = last;
        }
    }

private:
    std::vector<uint64_t> words_;
};

// The first position in [begin, end) where `before` is false, given that it
// holds on a prefix of the range and nowhere after: searched in strides
// doubling away from `guess`, so a good guess costs a probe or two.
template <class Before>
size_t PartitionNear(size_t begin, size_t end, size_t guess, const Before& before) {
    guess = std::clamp(guess, begin, end);
    size_t low = begin;  // `before` holds just below low, or low is begin
    size_t high = end;   // `before` fails at high, or high is end
    if (guess < end && before(guess)) {
        low = guess + 1;
        for (size_t stride = 1;; stride *= 2) {
            if (stride >= end - low) break;
            if (!before(low + stride - 1)) {
                high = low + stride - 1;
                break;
            }
            low += stride;
        }
    } else {
        high = guess;
        for (size_t stride = 1;; stride *= 2) {
            if (stride > high - begin) break;
            if (before(high - stride)) {
                low = high - stride + 1;
                break;
            }
            high -= stride;
        }
    }
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (before(middle)) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// A coordinate from +0 up to +infinity: its bits, read as an unsigned
// number, order as the coordinate does, and lie at most at kInfinityBits;
// those of a negative number, -0 and a NaN lie above.
constexpr uint32_t kInfinityBits = 0x7f800000u;

// The sample's place in the colour scan's order as one number: y's bits,
// then x's; read in one load.
uint64_t ScanKey(const SamplePoint& p) {
    static_assert(sizeof(SamplePoint) == 8 && std::endian::native == std::endian::little);
    uint64_t key;
    std::memcpy(&key, &p, sizeof key);
    return key;
}

// When the list is in the order of the colour scan (rows top to bottom, left
// to right within a row, equal points allowed) and no coordinate is
// negative, -0 or NaN, the first sample of each row, closed by the list's
// size; otherwise nothing. The colour scan makes only such lists; the order
// is then that of the keys, compared without a branch per sample.
std::optional<std::vector<uint32_t>> RowsInScanOrder(const std::vector<SamplePoint>& samples) {
    bool unordered = false;
    for (size_t k = 1; k < samples.size(); ++k) unordered |= ScanKey(samples[k]) < ScanKey(samples[k - 1]);
    if (unordered) return std::nullopt;
    std::vector<uint32_t> rowStart;
    size_t length = 1;  // the last row's: the next one is likely as long
    for (size_t begin = 0; begin < samples.size();) {
        const uint32_t y = FloatBits(samples[begin].y);
        const size_t end = PartitionNear(begin, samples.size(), begin + length,
                                         [&](size_t k) { return FloatBits(samples[k].y) == y; });
        // In keys' order a row's last x is its largest.
        if (y > kInfinityBits || FloatBits(samples[end - 1].x) > kInfinityBits) return std::nullopt;
        rowStart.push_back(static_cast<uint32_t>(begin));
        length = end - begin;
        begin = end;
    }
    rowStart.push_back(static_cast<uint32_t>(samples.size()));
    return rowStart;
}

// The walk over all later samples, for lists not in scan order.
std::vector<Blob> GroupAnyOrder(const std::vector<SamplePoint>& samples, float largestSquare) {
    std::vector<Blob> candidates;
    VisitedSet visited(samples.size());
    for (size_t seed = 0; seed < samples.size(); ++seed) {
        if (visited.Has(seed)) continue;
        visited.Add(seed);
        const SamplePoint& s = samples[seed];
        GroupSums group(s);
        // Distances are measured from the seed, never from the running mean.
        for (size_t k = seed + 1; k < samples.size(); ++k) {
            if (visited.Has(k)) continue;
            const float dx = samples[k].x - s.x;
            const float dy = samples[k].y - s.y;
            if (dx * dx + dy * dy <= largestSquare) {
                visited.Add(k);
                group.Add(samples[k]);
            }
        }
        candidates.push_back(group.Mean());
    }
    return candidates;
}

std::vector<Blob> GroupScanOrder(const std::vector<SamplePoint>& samples, const std::vector<uint32_t>& rowStart,
                                 float largestSquare) {
    const size_t rows = rowStart.size() - 1;
    std::vector<Blob> candidates;
    VisitedSet visited(samples.size());
    size_t seedRow = 0;
    for (size_t seed = visited.NextUnvisited(0, samples.size()); seed < samples.size();
         seed = visited.NextUnvisited(seed + 1, samples.size())) {
        while (rowStart[seedRow + 1] <= seed) ++seedRow;
        visited.Add(seed);
        const SamplePoint& s = samples[seed];
        GroupSums group(s);
        // A seed off to infinity is infinitely far from every sample, or NaN.
        if (std::isfinite(s.x) && std::isfinite(s.y)) {
            // The previous row's run, as offsets from its row's start: the
            // next row's run lies near it.
            size_t guessBegin = 0;
            size_t guessEnd = 0;
            for (size_t row = seedRow; row < rows; ++row) {
                const size_t begin = rowStart[row];
                const size_t end = rowStart[row + 1];
                // Distances are measured from the seed, never from the running mean.
                const float dy = samples[begin].y - s.y;
                const float dySquare = dy * dy;
                // dy grows down the rows: once it alone is too far, so is every row below.
                if (!(dySquare <= largestSquare)) break;
                auto member = [&](size_t k) {
                    const float dx = samples[k].x - s.x;
                    return dx * dx + dySquare <= largestSquare;
                };
                size_t runBegin;
                size_t runEnd;
                if (row == seedRow) {
                    // The seed is a member and everything before it is visited.
                    runBegin = seed + 1;
                    runEnd = PartitionNear(runBegin, end, runBegin, member);
                    // The rows below see the run mirrored about the seed.
                    const size_t centre = seed - begin;
                    guessBegin = centre - std::min(centre, runEnd - seed - 1);
                    guessEnd = runEnd - begin;
                } else {
                    // Before the run lie the samples left of the seed and too far.
                    runBegin = PartitionNear(begin, end, begin + guessBegin,
                                             [&](size_t k) { return samples[k].x - s.x < 0.0f && !member(k); });
                    runEnd = PartitionNear(runBegin, end, begin + guessEnd, member);
                    guessBegin = runBegin - begin;
                    guessEnd = runEnd - begin;
                }
                visited.AddRange(runBegin, runEnd, [&](size_t k) { group.Add(samples[k]); });
            }
        }
        candidates.push_back(group.Mean());
    }
    return candidates;
}

// Grouping the colour scan's grid. Its points have whole coordinates, so
// a member's offsets from the seed are whole multiples of the step, and the
// distance test depends on them only: in the row m steps below the seed,
// the members are the open grid points at most halfWidth[m] columns to
// either side, found once per render by the same float test. A group's
// sums are added as whole numbers, each stretch of consecutive columns in
// one step: float adds of whole numbers are exact while every partial sum
// stays at most 2^24, so they equal the float sums in list order as long
// as no group can add up past that (GridSumsStayWhole).

// For each row offset m within the radius, the largest column offset whose
// grid point passes the distance test, as the walk over samples tests it.
void HalfWidths(int32_t step, float largestSquare, std::vector<int32_t>& halfWidths) {
    halfWidths.clear();
    for (int32_t m = 0;; ++m) {
        const float dy = static_cast<float>(m * step);
        const float dySquare = dy * dy;
        if (!(dySquare <= largestSquare)) break;
        int32_t j = 0;
        for (;; ++j) {
            const float dx = static_cast<float>((j + 1) * step);
            if (!(dx * dx + dySquare <= largestSquare)) break;
        }
        halfWidths.push_back(j);
    }
}

// Whether no group of the grid can add up past 2^24: a group holds at most
// the grid points within the half widths below and beside its seed, none
// further out than the grid's last column and row.
bool GridSumsStayWhole(const ScanSamples& samples, const std::vector<int32_t>& halfWidths) {
    if (samples.left < 0 || samples.top < 0) return false;
    double mostMembers = 0;
    for (int32_t halfWidth : halfWidths) mostMembers += 2.0 * halfWidth + 1;
    const double step = samples.step;
    const double largestCoordinate =
        std::max(samples.left + (samples.columns - 1.0) * step, samples.top + (samples.rows - 1.0) * step);
    return mostMembers * largestCoordinate <= 16777216.0;
}

void GroupGrid(const ScanSamples& samples, const std::vector<int32_t>& halfWidths, std::vector<uint64_t>& open,
               std::vector<Blob>& candidates) {
    const int64_t step = samples.step;
    const size_t wordsPerRow = WordsPerRow(samples);
    open.assign(samples.matches.begin(), samples.matches.end());  // cleared as points join groups
    candidates.clear();
    size_t at = 0;  // the word of `open` holding the next seed; every earlier word is clear
    while (true) {
        while (at < open.size() && open[at] == 0) ++at;
        if (at >= open.size()) break;
        const int32_t seedRow = static_cast<int32_t>(at / wordsPerRow);
        const int32_t seedColumn = static_cast<int32_t>((at % wordsPerRow) * 64) + std::countr_zero(open[at]);
        open[at] &= open[at] - 1;
        // The sums of the members' grid columns and rows; a point's x is
        // left + step * column and its y top + step * row, so the sums of x
        // and y follow from these and the count once the group is complete.
        int64_t sumColumns = seedColumn;
        int64_t sumRows = seedRow;
        int32_t count = 1;
        const int32_t rowsBelow = std::min(static_cast<int32_t>(halfWidths.size()), samples.rows - seedRow);
        for (int32_t m = 0; m < rowsBelow; ++m) {
            const int32_t halfWidth = halfWidths[static_cast<size_t>(m)];
            // Everything left of the seed in its own row has joined a group already.
            const int32_t first = m == 0 ? seedColumn + 1 : std::max(0, seedColumn - halfWidth);
            const int32_t last = std::min(samples.columns - 1, seedColumn + halfWidth);
            uint64_t* row = open.data() + static_cast<size_t>(seedRow + m) * wordsPerRow;
            int32_t taken = 0;
            for (int32_t column = first; column <= last;) {
                const size_t word = static_cast<size_t>(column) / 64;
                const int32_t wordEnd = std::min(last + 1, static_cast<int32_t>(word * 64) + 64);
                const int low = column % 64;
                const int high = wordEnd - static_cast<int32_t>(word * 64);  // past the last bit
                const uint64_t range = (~uint64_t{0} << low) & (~uint64_t{0} >> (64 - high));
                uint64_t joining = row[word] & range;
                row[word] &= ~range;
                while (joining != 0) {
                    // The lowest stretch of set bits: adding its lowest bit carries through it.
                    const uint64_t stretch = joining & ~(joining + (joining & (~joining + 1)));
                    const int64_t begin = static_cast<int64_t>(word * 64) + std::countr_zero(stretch);
                    const int64_t n = 64 - std::countl_zero(stretch) - std::countr_zero(stretch);
                    sumColumns += n * begin + n * (n - 1) / 2;
                    taken += static_cast<int32_t>(n);
                    joining &= ~stretch;
                }
                column = wordEnd;
            }
            sumRows += static_cast<int64_t>(taken) * (seedRow + m);
            count += taken;
        }
        const int64_t sumX = samples.left * int64_t{count} + step * sumColumns;
        const int64_t sumY = samples.top * int64_t{count} + step * sumRows;
        candidates.push_back(MeanOf(static_cast<float>(sumX), static_cast<float>(sumY), count));
    }
}

}  // namespace

float GroupingRadius(int32_t maxObjects) {
    return maxObjects <= kManyObjects ? kWideGroupingRadius : kNarrowGroupingRadius;
}

float LargestSquareBelow(float distance) {
    float square = distance * distance;
    while (!(std::sqrt(square) < distance)) square = std::nextafter(square, 0.0f);
    return square;
}

int32_t BlobId(float x, float y) {
    // Ids hash the cell; the sum wraps and keeps its low 16 bits.
    const int32_t column = TruncToInt(x / kIdCellSize);
    const int32_t row = TruncToInt(y / kIdCellSize);
    return WrapAdd(WrapMul(column, kIdColumnWeight), WrapMul(row, kIdRowWeight)) & kIdMask;
}

std::vector<Blob> GroupSamples(const std::vector<SamplePoint>& samples, int32_t maxObjects) {
    const float radius = GroupingRadius(maxObjects);
    const float largestSquare = LargestSquareBelow(radius);
    const std::optional<std::vector<uint32_t>> rowStart = RowsInScanOrder(samples);
    if (!rowStart) return GroupAnyOrder(samples, largestSquare);
    return GroupScanOrder(samples, *rowStart, largestSquare);
}

void GroupSamples(const ScanSamples& samples, int32_t maxObjects, GroupingScratch& scratch,
                  std::vector<Blob>& candidates) {
    if (samples.step > 0) {
        HalfWidths(samples.step, LargestSquareBelow(GroupingRadius(maxObjects)), scratch.halfWidths);
        if (GridSumsStayWhole(samples, scratch.halfWidths)) {
            GroupGrid(samples, scratch.halfWidths, scratch.open, candidates);
            return;
        }
    }
    // No grid to walk, or groups whose sums outgrow whole floats: the list.
    candidates = GroupSamples(SamplePoints(samples), maxObjects);
}

std::vector<Blob> GroupSamples(const ScanSamples& samples, int32_t maxObjects) {
    GroupingScratch scratch;
    std::vector<Blob> candidates;
    GroupSamples(samples, maxObjects, scratch, candidates);
    return candidates;
}

}  // namespace halvory

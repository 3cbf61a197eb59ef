// The colour scan: the first detection stage, the only one that reads pixels.
//
// A grid point matches when the float square root of its integer squared
// colour distance q lies below the tolerance. The square root is monotonic in
// q, so that test is the same as q <= the largest q that passes, found once
// per render; the per-pixel work is then integer only. The grid points of a
// row are tested four at a time (with SSE2 where the processor has it) into
// the grid's bitmap, which grouping reads as it is.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Look.h"
#include "core/World.h"
#include "tracking/DetectionThresholds.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

constexpr int32_t kLargestSquaredDistance = 3 * 255 * 255;

int32_t ChannelReach(int32_t largestMatch) {
    int32_t reach = 0;
    while (reach < 255 && (reach + 1) * (reach + 1) <= largestMatch) ++reach;
    return reach;
}

bool Matches(const uint8_t* pixel, const ColorTest& test) {
    // Bytes in the order alpha, red, green, blue; alpha is never looked at.
    const int32_t dr = int32_t{pixel[1]} - test.red;
    const int32_t dg = int32_t{pixel[2]} - test.green;
    const int32_t db = int32_t{pixel[3]} - test.blue;
    return dr * dr + dg * dg + db * db <= test.largestMatch;
}

#if defined(__SSE2__)
// Four bytes in pixel order (alpha, red, green, blue) as the word a load of the pixel gives.
uint32_t PixelWord(int32_t alpha, int32_t red, int32_t green, int32_t blue) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(alpha), static_cast<uint8_t>(red), static_cast<uint8_t>(green),
                              static_cast<uint8_t>(blue)};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// The colour test on four pixels at once: bit i set when pixel i matches.
// Most pixels of a frame lie far from the target in some channel: a channel
// further off than the root of the largest match rules a pixel out on its
// own, and that is tested on bytes first.
struct ColorTestFour {
    __m128i targetBytes;  // alpha (unused), red, green, blue per pixel
    __m128i reachBytes;   // 255 for alpha, the largest matching channel difference for the others
    __m128i noAlpha;
    __m128i target;  // 0, red, green, blue for two pixels, 16 bits each
    __m128i largestMatch;

    explicit ColorTestFour(const ColorTest& test) {
        targetBytes = _mm_set1_epi32(static_cast<int>(PixelWord(0, test.red, test.green, test.blue)));
        reachBytes = _mm_set1_epi32(static_cast<int>(PixelWord(255, test.reach, test.reach, test.reach)));
        noAlpha = _mm_set1_epi32(static_cast<int>(PixelWord(0, 255, 255, 255)));
        target = _mm_setr_epi16(0, static_cast<short>(test.red), static_cast<short>(test.green),
                                static_cast<short>(test.blue), 0, static_cast<short>(test.red),
                                static_cast<short>(test.green), static_cast<short>(test.blue));
        largestMatch = _mm_set1_epi32(test.largestMatch);
    }

    uint32_t Match(__m128i pixels) const {
        // Byte distances to the target, and whether every channel of a pixel lies within reach.
        const __m128i apart = _mm_or_si128(_mm_subs_epu8(pixels, targetBytes), _mm_subs_epu8(targetBytes, pixels));
        const __m128i within = _mm_cmpeq_epi8(_mm_subs_epu8(apart, reachBytes), _mm_setzero_si128());
        const __m128i allWithin = _mm_cmpeq_epi32(within, _mm_set1_epi32(-1));
        if (_mm_movemask_ps(_mm_castsi128_ps(allWithin)) == 0) return 0;

        // Alpha to 0, channels widened to 16 bits, minus the target.
        pixels = _mm_and_si128(pixels, noAlpha);
        const __m128i zero = _mm_setzero_si128();
        const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(pixels, zero), target);
        const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(pixels, zero), target);
        // Squares summed in pairs, (alpha^2 + red^2, green^2 + blue^2) per pixel, then per pixel.
        const __m128 lowPairs = _mm_castsi128_ps(_mm_madd_epi16(low, low));
        const __m128 highPairs = _mm_castsi128_ps(_mm_madd_epi16(high, high));
        const __m128i q = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lowPairs, highPairs, _MM_SHUFFLE(2, 0, 2, 0))),
                                        _mm_castps_si128(_mm_shuffle_ps(lowPairs, highPairs, _MM_SHUFFLE(3, 1, 3, 1))));
        const __m128i tooFar = _mm_cmpgt_epi32(q, largestMatch);
        return ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(tooFar))) & 0xFu;
    }
};

// Four pixels `stride` bytes apart, reading those pixels only; put together
// in registers (a detour through memory would stall on the reload).
__m128i GatherFour(const uint8_t* first, size_t stride) {
    __m128i pixel[4];
    for (size_t i = 0; i < 4; ++i) {
        int32_t word;
        std::memcpy(&word, first + i * stride, 4);
        pixel[i] = _mm_cvtsi32_si128(word);
    }
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(pixel[0], pixel[1]), _mm_unpacklo_epi32(pixel[2], pixel[3]));
}

// Pixels 0, 2, 4 and 6 from `first`: two loads of the eight pixels they span.
__m128i EveryOtherOfEight(const uint8_t* first) {
    const __m128 low = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
    const __m128 high = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16)));
    return _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
}
#endif

// The grid points of one row, kStep pixels apart from `row`, as a bitmap:
// bit k for the k-th grid point, 64 to a word. `rowPixels` pixels from `row`
// on may be read. The same stretch of the next grid row, at `nextRow` (or
// null), is fetched into the cache on the way: the processor's own prefetch
// follows a row but cannot guess the jump to the next one.
template <int32_t kStep>
void MatchRow(const uint8_t* row, [[maybe_unused]] const uint8_t* nextRow, [[maybe_unused]] int32_t rowPixels, int32_t columns,
                 const ColorTest& test, uint64_t* bitmap) {
    constexpr size_t kStride = static_cast<size_t>(kStep) * 4;
#if defined(__SSE2__)
    const ColorTestFour four(test);
    // With a step of 2, four grid points are read in two loads of the eight
    // pixels they span, as long as those lie in the row.
    const int32_t spannedColumns = kStep == 2 ? rowPixels / 2 : 0;
#endif
    for (int32_t first = 0; first < columns; first += 64) {
        const int32_t last = std::min(first + 64, columns);
        uint64_t word = 0;
        int32_t k = first;
#if defined(__SSE2__)
        for (; k + 4 <= last; k += 4) {
            const uint8_t* pixel = row + static_cast<size_t>(k) * kStride;
            if (nextRow != nullptr) {
                _mm_prefetch(reinterpret_cast<const char*>(nextRow + static_cast<size_t>(k) * kStride), _MM_HINT_T0);
            }
            const __m128i pixels =
                k + 4 <= spannedColumns ? EveryOtherOfEight(pixel) : GatherFour(pixel, kStride);
            word |= uint64_t{four.Match(pixels)} << (k - first);
        }
#endif
        for (; k < last; ++k) {
            if (Matches(row + static_cast<size_t>(k) * kStride, test)) word |= uint64_t{1} << (k - first);
        }
        bitmap[first / 64] = word;
    }
}

}  // namespace

int32_t SamplingStep(int32_t maxObjects) {
    return maxObjects <= kManyObjects ? kCoarseSamplingStep : kFineSamplingStep;
}

int32_t LargestMatchingSquaredDistance(float tolerance) {
    if (!(std::sqrt(0.0f) < tolerance)) return -1;
    if (std::sqrt(static_cast<float>(kLargestSquaredDistance)) < tolerance) return kLargestSquaredDistance;
    // Binary search between a q that passes and one that does not.
    int32_t passing = 0;
    int32_t failing = kLargestSquaredDistance;
    while (failing - passing > 1) {
        const int32_t middle = passing + (failing - passing) / 2;
        if (std::sqrt(static_cast<float>(middle)) < tolerance) {
            passing = middle;
        } else {
            failing = middle;
        }
    }
    return passing;
}

bool StartColorScan(int32_t width, int32_t height, const DetectionSettings& settings, ScanSamples& found,
                    ColorTest& test) {
    found.left = 0;
    found.top = 0;
    found.step = 1;
    found.columns = 0;
    found.rows = 0;
    found.matches.clear();
    if (width <= 0 || height <= 0) return false;
    const int32_t largestMatch = LargestMatchingSquaredDistance(settings.tolerance);
    if (largestMatch < 0) return false;
    test = ColorTest{settings.targetRed, settings.targetGreen, settings.targetBlue, largestMatch,
                     ChannelReach(largestMatch)};

    const int32_t step = SamplingStep(settings.maxObjects);
    // The outer twentieth of the frame is never sampled.
    const int32_t marginX = width / 20;
    const int32_t marginY = height / 20;
    found.left = marginX;
    found.top = marginY;
    found.step = step;
    found.columns = (width - 2 * marginX + step - 1) / step;
    found.rows = (height - 2 * marginY + step - 1) / step;
    found.matches.resize(WordsPerRow(found) * static_cast<size_t>(found.rows));
    return found.rows > 0 && found.columns > 0;
}

void ScanGridRow(const PF_LayerDef& input, int32_t width, const ColorTest& test, int32_t row, ScanSamples& found,
                 int32_t prefetchRow) {
    const int32_t y = found.top + row * found.step;
    const auto* pixels = reinterpret_cast<const uint8_t*>(PixelAt(input, found.left, y));
    const int32_t prefetchY = found.top + prefetchRow * found.step;
    const auto* prefetch =
        prefetchRow < 0 ? nullptr : reinterpret_cast<const uint8_t*>(PixelAt(input, found.left, prefetchY));
    uint64_t* bits = found.matches.data() + static_cast<size_t>(row) * WordsPerRow(found);
    if (found.step == 2) {
        MatchRow<2>(pixels, prefetch, width - found.left, found.columns, test, bits);
    } else {
        MatchRow<4>(pixels, prefetch, width - found.left, found.columns, test, bits);
    }
}

void CollectSamples(const PF_LayerDef& input, int32_t width, int32_t height, const DetectionSettings& settings,
                    ScanSamples& found) {
    ColorTest test{};
    if (!StartColorScan(width, height, settings, found, test)) return;
    for (int32_t r = 0; r < found.rows; ++r) {
        ScanGridRow(input, width, test, r, found, r + 1 < found.rows ? r + 1 : -1);
    }
}

ScanSamples CollectSamples(const PF_LayerDef& input, int32_t width, int32_t height,
                           const DetectionSettings& settings) {
    ScanSamples found;
    CollectSamples(input, width, height, settings, found);
    return found;
}

std::vector<SamplePoint> SamplePoints(const ScanSamples& samples) {
    const size_t wordsPerRow = WordsPerRow(samples);
    std::vector<SamplePoint> points;
    for (int32_t r = 0; r < samples.rows; ++r) {
        const float y = static_cast<float>(samples.top + r * samples.step);
        const uint64_t* bits = samples.matches.data() + static_cast<size_t>(r) * wordsPerRow;
        for (size_t word = 0; word < wordsPerRow; ++word) {
            for (uint64_t open = bits[word]; open != 0; open &= open - 1) {
                const int32_t column = static_cast<int32_t>(word * 64) + std::countr_zero(open);
                points.push_back({static_cast<float>(samples.left + column * samples.step), y});
            }
        }
    }
    return points;
}

}  // namespace halvory

// The converter's steps on AVX2, thirty-two pixels at a time. This file alone
// is built for AVX2; YuvToArgb calls it only on processors that have it.
// AVX2's unpacking and packing work within each 128-bit half, so a group's
// luma is split as pixels 0-7 with 16-23 and 8-15 with 24-31, which is how
// spreading the chroma pairs it, and the stores put the halves back in order.
#if defined(__x86_64__)
#include <immintrin.h>

#include "core/YuvRows.h"
#include "core/YuvToArgb.h"

namespace halvory {
namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr int32_t kPixels = 32;
    static constexpr int32_t kWordPixels = 8;
    static V Splat(int16_t x) { return _mm256_set1_epi16(x); }
    template <int N>
    static V Shl(V a) { return _mm256_slli_epi16(a, N); }
    template <int N>
    static V Shr(V a) { return _mm256_srli_epi16(a, N); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm256_subs_epi16(a, b); }
    static V AddSat(V a, V b) { return _mm256_adds_epi16(a, b); }
    static V MulHigh(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V SpreadLow(V s) { return _mm256_unpacklo_epi16(s, s); }
    static V SpreadHigh(V s) { return _mm256_unpackhi_epi16(s, s); }
    static V Narrow(V low, V high) { return _mm256_packus_epi16(low, high); }
    static V Load(const uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const V*>(at)); }
    static void Store(uint8_t* at, V value) { _mm256_storeu_si256(reinterpret_cast<V*>(at), value); }
    static void StoreArgb(V r, V g, V b, uint8_t* out) {
        const V a = _mm256_set1_epi8(-1);
        const V arLow = _mm256_unpacklo_epi8(a, r);  // pixels 0-7 | 16-23
        const V arHigh = _mm256_unpackhi_epi8(a, r);  // 8-15 | 24-31
        const V gbLow = _mm256_unpacklo_epi8(g, b);
        const V gbHigh = _mm256_unpackhi_epi8(g, b);
        const V q0 = _mm256_unpacklo_epi16(arLow, gbLow);    // 0-3 | 16-19
        const V q1 = _mm256_unpackhi_epi16(arLow, gbLow);    // 4-7 | 20-23
        const V q2 = _mm256_unpacklo_epi16(arHigh, gbHigh);  // 8-11 | 24-27
        const V q3 = _mm256_unpackhi_epi16(arHigh, gbHigh);  // 12-15 | 28-31
        Store(out, _mm256_permute2x128_si256(q0, q1, 0x20));
        Store(out + 32, _mm256_permute2x128_si256(q2, q3, 0x20));
        Store(out + 64, _mm256_permute2x128_si256(q0, q1, 0x31));
        Store(out + 96, _mm256_permute2x128_si256(q2, q3, 0x31));
    }
    static void LoadPlanarLuma(const uint8_t* y, V& low, V& high) {
        const V samples = Load(y);
        low = _mm256_unpacklo_epi8(samples, _mm256_setzero_si256());
        high = _mm256_unpackhi_epi8(samples, _mm256_setzero_si256());
    }
    static V Widened(const uint8_t* samples) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
    }
    // Two samples in each 16-bit lane: the low byte's, the high byte's.
    static void Bytes(V pairs, V& low, V& high) {
        low = _mm256_and_si256(pairs, _mm256_set1_epi16(0xFF));
        high = _mm256_srli_epi16(pairs, 8);
    }
    // Packed luma of pixels 0-15 and 16-31, regrouped as spreading pairs it.
    static void LumaHalves(V first, V second, V& low, V& high) {
        low = _mm256_permute2x128_si256(first, second, 0x20);
        high = _mm256_permute2x128_si256(first, second, 0x31);
    }
    // Each 32-bit lane's low and high halves, narrowed; packing leaves the
    // pairs as 0-3, 8-11, 4-7, 12-15, and a permute puts them in order.
    static void ChromaOfLanes(V c0, V c1, V& first, V& second) {
        const V lowHalf = _mm256_set1_epi32(0xFFFF);
        constexpr int kInOrder = 0xD8;  // quarters 0, 2, 1, 3
        first = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_and_si256(c0, lowHalf), _mm256_and_si256(c1, lowHalf)), kInOrder);
        second = _mm256_permute4x64_epi64(_mm256_packs_epi32(_mm256_srli_epi32(c0, 16), _mm256_srli_epi32(c1, 16)),
                                          kInOrder);
    }
    static void ArgbFromRgb(const uint8_t* in, RgbOrder order, uint8_t* out) {
        const V pixels = Load(in);
        V moved;
        if (order == RgbOrder::kRgba) {
            moved = _mm256_shuffle_epi8(pixels, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3,
                                                                 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
        } else {
            moved = _mm256_shuffle_epi8(pixels, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                                                 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
            if (order == RgbOrder::kBgrx) moved = _mm256_or_si256(moved, _mm256_set1_epi32(0xFF));
        }
        Store(out, moved);
    }
};

}  // namespace

void YuvToArgbAvx2(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
                   int32_t argbStride) {
    FrameToArgb<Avx2>(planes, width, height, c, argb, argbStride);
}

void RgbToArgbAvx2(const uint8_t* rgb, int32_t rgbStride, RgbOrder order, int32_t width, int32_t height,
                   uint8_t* argb, int32_t argbStride) {
    RgbFrameToArgb<Avx2>(rgb, rgbStride, order, width, height, argb, argbStride);
}

}  // namespace halvory
#endif

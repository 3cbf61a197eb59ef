// YUV to ARGB in the fixed-point steps of the ffmpeg library's vector
// converter; sixteen pixels at a time with WebAssembly SIMD or SSE2 (AVX2's
// thirty-two are in YuvToArgbAvx2.cpp), one at a time in the reference and
// at the right edge.
#include "core/YuvToArgb.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/UntaggedColour.h"
#include "core/YuvRows.h"

namespace halvory {
namespace {

// The ffmpeg library's weights per tagged matrix, in 16.16: red from V, blue
// from U, and green's share of U and V (subtracted). Matrices it has none
// for, and YUV tagged as RGB, take BT.601, as the halvory command does.
constexpr int32_t kBt601[4] = {104597, 132201, 25675, 53279};
constexpr int32_t kBt709[4] = {117489, 138438, 13975, 34925};
constexpr int32_t kFcc[4] = {104448, 132798, 24759, 53109};
constexpr int32_t kSmpte240[4] = {117579, 136230, 16907, 35559};
constexpr int32_t kBt2020[4] = {110013, 140363, 12277, 42626};
constexpr const int32_t* kWeights[11] = {kBt601, kBt709, kBt601, kBt601, kFcc,     kBt601,
                                         kBt601, kSmpte240, kBt601, kBt2020, kBt2020};

// 16.16 scaled up 13 bits, rounded to the 16-bit lane the converter multiplies by.
int16_t RoundToInt16(int64_t value) {
    const int64_t r = (value + (1 << 15)) >> 16;
    return static_cast<int16_t>(std::clamp<int64_t>(r, -0x8000, 0x7FFF));
}

}  // namespace

YuvMatrix MatrixFor(YuvMatrix tagged, int32_t width, int32_t height) {
    if (tagged != kUntaggedMatrix) return tagged;
    return YuvMatrix{UntaggedIsBt709(width, height) ? 1 : 6};
}

YuvCoefficients CoefficientsFor(YuvMatrix matrix, bool fullRange) {
    const int32_t index = static_cast<int32_t>(matrix);
    return CoefficientsForWeights(index >= 0 && index <= 10 ? kWeights[index] : kBt601, fullRange);
}

YuvCoefficients CoefficientsForWeights(const int32_t w[4], bool fullRange) {
    int64_t crv = w[0], cbu = w[1], cgu = -w[2], cgv = -w[3];
    int64_t cy = 1 << 16, oy = 0;
    if (fullRange) {
        crv = crv * 224 / 255;
        cbu = cbu * 224 / 255;
        cgu = cgu * 224 / 255;
        cgv = cgv * 224 / 255;
    } else {
        cy = cy * 255 / 219;
        oy = int64_t{16} << 16;
    }
    return {RoundToInt16(cy * 8192), RoundToInt16(oy * 8),    RoundToInt16(crv * 8192),
            RoundToInt16(cbu * 8192), RoundToInt16(cgu * 8192), RoundToInt16(cgv * 8192)};
}

void YuvPixelToArgb(const YuvCoefficients& c, uint8_t y, uint8_t u, uint8_t v, uint8_t argb[4]) {
    ScaledPixelToArgb(c, y << kByteShift, u << kByteShift, v << kByteShift, argb);
}

void Yuv10PixelToArgb(const YuvCoefficients& c, uint16_t y, uint16_t u, uint16_t v, uint8_t argb[4]) {
    constexpr int kShift = kScaleShift<YuvDepth::k10>;
    ScaledPixelToArgb(c, y << kShift, u << kShift, v << kShift, argb);
}

namespace {

static_assert(std::endian::native == std::endian::little);

#if defined(__wasm_simd128__)
struct Simd128 {
    using V = v128_t;
    static constexpr int32_t kPixels = 16;
    static constexpr int32_t kWordPixels = 4;
    static V Splat(int16_t x) { return wasm_i16x8_splat(x); }
    template <int N>
    static V Shl(V a) { return wasm_i16x8_shl(a, N); }
    template <int N>
    static V Shr(V a) { return wasm_u16x8_shr(a, N); }
    static V And(V a, V b) { return wasm_v128_and(a, b); }
    static V Sub(V a, V b) { return wasm_i16x8_sub(a, b); }
    static V SubSat(V a, V b) { return wasm_i16x8_sub_sat(a, b); }
    static V AddSat(V a, V b) { return wasm_i16x8_add_sat(a, b); }
    static V MulHigh(V a, V b) {
        const V low = wasm_i32x4_extmul_low_i16x8(a, b);
        const V high = wasm_i32x4_extmul_high_i16x8(a, b);
        return wasm_i16x8_shuffle(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
    }
    static V SpreadLow(V s) { return wasm_i16x8_shuffle(s, s, 0, 0, 1, 1, 2, 2, 3, 3); }
    static V SpreadHigh(V s) { return wasm_i16x8_shuffle(s, s, 4, 4, 5, 5, 6, 6, 7, 7); }
    static V Narrow(V low, V high) { return wasm_u8x16_narrow_i16x8(low, high); }
    static void StoreArgb(V r, V g, V b, uint8_t* out) {
        const V a = wasm_i8x16_splat(-1);
        // Bytes A R G B per pixel: pairs (A,R) and (G,B), then the pairs together.
        const V arLow = wasm_i8x16_shuffle(a, r, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const V arHigh = wasm_i8x16_shuffle(a, r, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        const V gbLow = wasm_i8x16_shuffle(g, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const V gbHigh = wasm_i8x16_shuffle(g, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        wasm_v128_store(out, wasm_i16x8_shuffle(arLow, gbLow, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(out + 16, wasm_i16x8_shuffle(arLow, gbLow, 4, 12, 5, 13, 6, 14, 7, 15));
        wasm_v128_store(out + 32, wasm_i16x8_shuffle(arHigh, gbHigh, 0, 8, 1, 9, 2, 10, 3, 11));
        wasm_v128_store(out + 48, wasm_i16x8_shuffle(arHigh, gbHigh, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    static void LoadPlanarLuma(const uint8_t* y, V& low, V& high) {
        const V samples = wasm_v128_load(y);
        low = wasm_u16x8_extend_low_u8x16(samples);
        high = wasm_u16x8_extend_high_u8x16(samples);
    }
    static V Widened(const uint8_t* samples) { return wasm_u16x8_load8x8(samples); }
    // Two samples in each 16-bit lane: the low byte's, the high byte's.
    static void Bytes(V pairs, V& low, V& high) {
        low = wasm_v128_and(pairs, wasm_i16x8_splat(0xFF));
        high = wasm_u16x8_shr(pairs, 8);
    }
    static V Load(const uint8_t* at) { return wasm_v128_load(at); }
    // Packed luma: in order already.
    static void LumaHalves(V first, V second, V& low, V& high) {
        low = first;
        high = second;
    }
    // Each 32-bit lane's low and high halves, narrowed in order; the
    // samples are bytes, so the signed narrowing keeps them.
    static void ChromaOfLanes(V c0, V c1, V& first, V& second) {
        const V lowHalf = wasm_i32x4_splat(0xFFFF);
        first = wasm_i16x8_narrow_i32x4(wasm_v128_and(c0, lowHalf), wasm_v128_and(c1, lowHalf));
        second = wasm_i16x8_narrow_i32x4(wasm_u32x4_shr(c0, 16), wasm_u32x4_shr(c1, 16));
    }
    static void ArgbFromRgb(const uint8_t* in, RgbOrder order, uint8_t* out) {
        const V pixels = wasm_v128_load(in);
        V moved;
        switch (order) {
            case RgbOrder::kBgra:
            case RgbOrder::kBgrx:
                moved = wasm_i8x16_shuffle(pixels, pixels, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
                if (order == RgbOrder::kBgrx) moved = wasm_v128_or(moved, wasm_i32x4_splat(0xFF));
                break;
            default:
                moved = wasm_i8x16_shuffle(pixels, pixels, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
        }
        wasm_v128_store(out, moved);
    }
};
using Vectors = Simd128;
constexpr PixelInstructions kVectors = PixelInstructions::kSimd128;
#elif defined(__SSE2__)
// _mm_mulhi_epi16 keeps a product's high half; the saturating adds and the
// unsigned narrowing are the converter's own.
struct Sse2 {
    using V = __m128i;
    static constexpr int32_t kPixels = 16;
    static constexpr int32_t kWordPixels = 4;
    static V Splat(int16_t x) { return _mm_set1_epi16(x); }
    template <int N>
    static V Shl(V a) { return _mm_slli_epi16(a, N); }
    template <int N>
    static V Shr(V a) { return _mm_srli_epi16(a, N); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm_subs_epi16(a, b); }
    static V AddSat(V a, V b) { return _mm_adds_epi16(a, b); }
    static V MulHigh(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V SpreadLow(V s) { return _mm_unpacklo_epi16(s, s); }
    static V SpreadHigh(V s) { return _mm_unpackhi_epi16(s, s); }
    static V Narrow(V low, V high) { return _mm_packus_epi16(low, high); }
    static V Load(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const V*>(at)); }
    static void Store(uint8_t* at, V value) { _mm_storeu_si128(reinterpret_cast<V*>(at), value); }
    static void StoreArgb(V r, V g, V b, uint8_t* out) {
        const V a = _mm_set1_epi8(-1);
        // Bytes A R G B per pixel: pairs (A,R) and (G,B), then the pairs together.
        const V arLow = _mm_unpacklo_epi8(a, r);
        const V arHigh = _mm_unpackhi_epi8(a, r);
        const V gbLow = _mm_unpacklo_epi8(g, b);
        const V gbHigh = _mm_unpackhi_epi8(g, b);
        Store(out, _mm_unpacklo_epi16(arLow, gbLow));
        Store(out + 16, _mm_unpackhi_epi16(arLow, gbLow));
        Store(out + 32, _mm_unpacklo_epi16(arHigh, gbHigh));
        Store(out + 48, _mm_unpackhi_epi16(arHigh, gbHigh));
    }
    static void LoadPlanarLuma(const uint8_t* y, V& low, V& high) {
        const V samples = Load(y);
        low = _mm_unpacklo_epi8(samples, _mm_setzero_si128());
        high = _mm_unpackhi_epi8(samples, _mm_setzero_si128());
    }
    static V Widened(const uint8_t* samples) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(samples)), _mm_setzero_si128());
    }
    // Two samples in each 16-bit lane: the low byte's, the high byte's.
    static void Bytes(V pairs, V& low, V& high) {
        low = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
        high = _mm_srli_epi16(pairs, 8);
    }
    // Packed luma: in order already.
    static void LumaHalves(V first, V second, V& low, V& high) {
        low = first;
        high = second;
    }
    // Each 32-bit lane's low and high halves, narrowed in order; the
    // samples are bytes, so the signed narrowing keeps them.
    static void ChromaOfLanes(V c0, V c1, V& first, V& second) {
        const V lowHalf = _mm_set1_epi32(0xFFFF);
        first = _mm_packs_epi32(_mm_and_si128(c0, lowHalf), _mm_and_si128(c1, lowHalf));
        second = _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16));
    }
    static void ArgbFromRgb(const uint8_t* in, RgbOrder order, uint8_t* out) {
        const V pixels = Load(in);
        V moved;
        if (order == RgbOrder::kRgba) {
            moved = _mm_or_si128(_mm_slli_epi32(pixels, 8), _mm_srli_epi32(pixels, 24));
        } else {
            // Each word's bytes the other way round: its halves swapped, then each half's bytes.
            const V halves = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xB1), 0xB1);
            moved = _mm_or_si128(_mm_slli_epi16(halves, 8), _mm_srli_epi16(halves, 8));
            if (order == RgbOrder::kBgrx) moved = _mm_or_si128(moved, _mm_set1_epi32(0xFF));
        }
        Store(out, moved);
    }
};
using Vectors = Sse2;
constexpr PixelInstructions kVectors = PixelInstructions::kSse2;
#else
using Vectors = void;
constexpr PixelInstructions kVectors = PixelInstructions::kScalar;
#endif

bool ProcessorHasAvx2() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

// The AVX2 forms, built for AVX2 alone (YuvToArgbAvx2.cpp).
void YuvToArgbAvx2(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
                   int32_t argbStride);
void RgbToArgbAvx2(const uint8_t* rgb, int32_t rgbStride, RgbOrder order, int32_t width, int32_t height,
                   uint8_t* argb, int32_t argbStride);

PixelInstructions BestPixelInstructions() {
    static const PixelInstructions best = ProcessorHasAvx2() ? PixelInstructions::kAvx2 : kVectors;
    return best;
}

bool HasPixelInstructions(PixelInstructions instructions) {
    return instructions == PixelInstructions::kScalar || instructions == kVectors ||
           (instructions == PixelInstructions::kAvx2 && ProcessorHasAvx2());
}

void YuvToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
               int32_t argbStride) {
    YuvToArgb(planes, width, height, c, argb, argbStride, BestPixelInstructions());
}

void YuvToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
               int32_t argbStride, PixelInstructions instructions) {
#if defined(__x86_64__)
    if (instructions == PixelInstructions::kAvx2) return YuvToArgbAvx2(planes, width, height, c, argb, argbStride);
#endif
    if (instructions == PixelInstructions::kScalar) return FrameToArgb<void>(planes, width, height, c, argb, argbStride);
    FrameToArgb<Vectors>(planes, width, height, c, argb, argbStride);
}

void RgbToArgb(const uint8_t* rgb, int32_t rgbStride, RgbOrder order, int32_t width, int32_t height, uint8_t* argb,
               int32_t argbStride) {
    RgbToArgb(rgb, rgbStride, order, width, height, argb, argbStride, BestPixelInstructions());
}

void RgbToArgb(const uint8_t* rgb, int32_t rgbStride, RgbOrder order, int32_t width, int32_t height, uint8_t* argb,
               int32_t argbStride, PixelInstructions instructions) {
#if defined(__x86_64__)
    if (instructions == PixelInstructions::kAvx2) {
        return RgbToArgbAvx2(rgb, rgbStride, order, width, height, argb, argbStride);
    }
#endif
    if (instructions == PixelInstructions::kScalar) {
        return RgbFrameToArgb<void>(rgb, rgbStride, order, width, height, argb, argbStride);
    }
    RgbFrameToArgb<Vectors>(rgb, rgbStride, order, width, height, argb, argbStride);
}

}  // namespace halvory

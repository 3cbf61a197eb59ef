// YUV to ARGB in the fixed-point steps of the ffmpeg library's vector
// converter; sixteen pixels at a time with WebAssembly SIMD or SSE2, one at a
// time in the reference and at the right edge.
#include "core/YuvToArgb.h"

#include <algorithm>
#include <cstddef>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/UntaggedColour.h"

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

// The high half of a 16 x 16-bit product, as the converter keeps it.
int32_t MulHigh(int32_t a, int32_t b) { return (a * b) >> 16; }

int32_t AddSaturated(int32_t a, int32_t b) { return std::clamp(a + b, -32768, 32767); }

uint8_t ToByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

constexpr int32_t kChromaCentre = 128 << 3;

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
    // Samples carry 3 extra bits; luma's offset wraps, chroma's saturates.
    const int32_t luma = MulHigh(static_cast<int16_t>((y << 3) - c.yOffset), c.yCoeff);
    const int32_t cu = (u << 3) - kChromaCentre;
    const int32_t cv = (v << 3) - kChromaCentre;
    const int32_t green = AddSaturated(MulHigh(cu, c.ugCoeff), MulHigh(cv, c.vgCoeff));
    argb[0] = 255;
    argb[1] = ToByte(AddSaturated(luma, MulHigh(cv, c.vrCoeff)));
    argb[2] = ToByte(AddSaturated(luma, green));
    argb[3] = ToByte(AddSaturated(luma, MulHigh(cu, c.ubCoeff)));
}

namespace {

#if defined(__wasm_simd128__)
v128_t MulHigh8(v128_t a, v128_t b) {
    const v128_t low = wasm_i32x4_extmul_low_i16x8(a, b);
    const v128_t high = wasm_i32x4_extmul_high_i16x8(a, b);
    return wasm_i16x8_shuffle(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
}

// Sixteen pixels of a row from 16 luma and 8 chroma samples (widened to 16 bits).
void SixteenPixels(const YuvCoefficients& c, const uint8_t* y, v128_t u, v128_t v, uint8_t* out) {
    const v128_t centre = wasm_i16x8_splat(kChromaCentre);
    const v128_t cu = wasm_i16x8_sub_sat(wasm_i16x8_shl(u, 3), centre);
    const v128_t cv = wasm_i16x8_sub_sat(wasm_i16x8_shl(v, 3), centre);
    const v128_t red = MulHigh8(cv, wasm_i16x8_splat(c.vrCoeff));
    const v128_t blue = MulHigh8(cu, wasm_i16x8_splat(c.ubCoeff));
    const v128_t green = wasm_i16x8_add_sat(MulHigh8(cu, wasm_i16x8_splat(c.ugCoeff)),
                                            MulHigh8(cv, wasm_i16x8_splat(c.vgCoeff)));
    const v128_t yCoeff = wasm_i16x8_splat(c.yCoeff);
    const v128_t yOffset = wasm_i16x8_splat(c.yOffset);
    v128_t channels[2][3];  // per half: red, green, blue of 8 pixels
    for (int half = 0; half < 2; ++half) {
        const v128_t luma = MulHigh8(
            wasm_i16x8_sub(wasm_i16x8_shl(wasm_u16x8_load8x8(y + 8 * half), 3), yOffset), yCoeff);
        // Each chroma sample serves two neighbouring pixels.
        const auto spread = [half](v128_t s) {
            return half == 0 ? wasm_i16x8_shuffle(s, s, 0, 0, 1, 1, 2, 2, 3, 3)
                             : wasm_i16x8_shuffle(s, s, 4, 4, 5, 5, 6, 6, 7, 7);
        };
        channels[half][0] = wasm_i16x8_add_sat(luma, spread(red));
        channels[half][1] = wasm_i16x8_add_sat(luma, spread(green));
        channels[half][2] = wasm_i16x8_add_sat(luma, spread(blue));
    }
    const v128_t r = wasm_u8x16_narrow_i16x8(channels[0][0], channels[1][0]);
    const v128_t g = wasm_u8x16_narrow_i16x8(channels[0][1], channels[1][1]);
    const v128_t b = wasm_u8x16_narrow_i16x8(channels[0][2], channels[1][2]);
    const v128_t a = wasm_i8x16_splat(-1);
    // Bytes A R G B per pixel: pairs (A,R) and (G,B), then the pairs together.
    const v128_t arLow = wasm_i8x16_shuffle(a, r, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t arHigh = wasm_i8x16_shuffle(a, r, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const v128_t gbLow = wasm_i8x16_shuffle(g, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const v128_t gbHigh = wasm_i8x16_shuffle(g, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    wasm_v128_store(out, wasm_i16x8_shuffle(arLow, gbLow, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(out + 16, wasm_i16x8_shuffle(arLow, gbLow, 4, 12, 5, 13, 6, 14, 7, 15));
    wasm_v128_store(out + 32, wasm_i16x8_shuffle(arHigh, gbHigh, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(out + 48, wasm_i16x8_shuffle(arHigh, gbHigh, 4, 12, 5, 13, 6, 14, 7, 15));
}
#elif defined(__SSE2__)
// The same steps in SSE2: _mm_mulhi_epi16 keeps a product's high half, the
// saturating adds and the unsigned narrowing are the converter's own.
void SixteenPixels(const YuvCoefficients& c, const uint8_t* y, __m128i u, __m128i v, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(kChromaCentre);
    const __m128i cu = _mm_subs_epi16(_mm_slli_epi16(u, 3), centre);
    const __m128i cv = _mm_subs_epi16(_mm_slli_epi16(v, 3), centre);
    const __m128i red = _mm_mulhi_epi16(cv, _mm_set1_epi16(c.vrCoeff));
    const __m128i blue = _mm_mulhi_epi16(cu, _mm_set1_epi16(c.ubCoeff));
    const __m128i green = _mm_adds_epi16(_mm_mulhi_epi16(cu, _mm_set1_epi16(c.ugCoeff)),
                                         _mm_mulhi_epi16(cv, _mm_set1_epi16(c.vgCoeff)));
    const __m128i yCoeff = _mm_set1_epi16(c.yCoeff);
    const __m128i yOffset = _mm_set1_epi16(c.yOffset);
    __m128i channels[2][3];  // per half: red, green, blue of 8 pixels
    for (int half = 0; half < 2; ++half) {
        const __m128i samples =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + 8 * half)), zero);
        const __m128i luma = _mm_mulhi_epi16(_mm_sub_epi16(_mm_slli_epi16(samples, 3), yOffset), yCoeff);
        // Each chroma sample serves two neighbouring pixels.
        const auto spread = [half](__m128i s) { return half == 0 ? _mm_unpacklo_epi16(s, s) : _mm_unpackhi_epi16(s, s); };
        channels[half][0] = _mm_adds_epi16(luma, spread(red));
        channels[half][1] = _mm_adds_epi16(luma, spread(green));
        channels[half][2] = _mm_adds_epi16(luma, spread(blue));
    }
    const __m128i r = _mm_packus_epi16(channels[0][0], channels[1][0]);
    const __m128i g = _mm_packus_epi16(channels[0][1], channels[1][1]);
    const __m128i b = _mm_packus_epi16(channels[0][2], channels[1][2]);
    const __m128i a = _mm_set1_epi8(-1);
    // Bytes A R G B per pixel: pairs (A,R) and (G,B), then the pairs together.
    const __m128i arLow = _mm_unpacklo_epi8(a, r);
    const __m128i arHigh = _mm_unpackhi_epi8(a, r);
    const __m128i gbLow = _mm_unpacklo_epi8(g, b);
    const __m128i gbHigh = _mm_unpackhi_epi8(g, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(arLow, gbLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(arLow, gbLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(arHigh, gbHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(arHigh, gbHigh));
}
#endif

}  // namespace

void YuvToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
               int32_t argbStride) {
    for (int32_t row = 0; row < height; ++row) {
        const int32_t chromaRow = row >> planes.chromaRowShift;
        const uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride;
        const uint8_t* u = planes.u + static_cast<std::ptrdiff_t>(chromaRow) * planes.uStride;
        const uint8_t* v =
            planes.interleaved ? u + 1 : planes.v + static_cast<std::ptrdiff_t>(chromaRow) * planes.vStride;
        const int32_t chromaStep = planes.interleaved ? 2 : 1;
        uint8_t* out = argb + static_cast<std::ptrdiff_t>(row) * argbStride;
        int32_t x = 0;
#if defined(__wasm_simd128__)
        for (; x + 16 <= width; x += 16) {
            v128_t uSamples, vSamples;
            if (planes.interleaved) {
                const v128_t uv = wasm_v128_load(u + x);  // U0 V0 U1 V1 ... for 16 pixels
                const v128_t zero = wasm_i8x16_splat(0);
                uSamples = wasm_i8x16_shuffle(uv, zero, 0, 16, 2, 16, 4, 16, 6, 16, 8, 16, 10, 16, 12, 16, 14, 16);
                vSamples = wasm_i8x16_shuffle(uv, zero, 1, 16, 3, 16, 5, 16, 7, 16, 9, 16, 11, 16, 13, 16, 15, 16);
            } else {
                uSamples = wasm_u16x8_load8x8(u + x / 2);
                vSamples = wasm_u16x8_load8x8(v + x / 2);
            }
            SixteenPixels(c, y + x, uSamples, vSamples, out + 4 * x);
        }
#elif defined(__SSE2__)
        for (; x + 16 <= width; x += 16) {
            __m128i uSamples, vSamples;
            if (planes.interleaved) {
                // U0 V0 U1 V1 ... for 16 pixels: U the low byte of each 16-bit lane, V the high.
                const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
                uSamples = _mm_and_si128(uv, _mm_set1_epi16(0xFF));
                vSamples = _mm_srli_epi16(uv, 8);
            } else {
                const __m128i zero = _mm_setzero_si128();
                uSamples = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero);
                vSamples = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero);
            }
            SixteenPixels(c, y + x, uSamples, vSamples, out + 4 * x);
        }
#endif
        for (; x < width; ++x) {
            const std::ptrdiff_t chroma = static_cast<std::ptrdiff_t>(x >> 1) * chromaStep;
            YuvPixelToArgb(c, y[x], u[chroma], v[chroma], out + 4 * x);
        }
    }
}

}  // namespace halvory

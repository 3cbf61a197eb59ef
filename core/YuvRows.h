// The converter's rows, written once for every vector instruction set: each
// set (SSE2, AVX2, WebAssembly SIMD) supplies the same few operations on its
// own vectors of 16-bit lanes, and the steps below run on them. Included by
// the converter's files only; everything here has internal linkage, so code
// built for AVX2 never stands in for another file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/YuvToArgb.h"

namespace halvory {
namespace {

constexpr int32_t kChromaCentre = 128 << 3;

// Where a layout keeps the samples of a pair of pixels, in bytes from the
// pair's start: in the Y plane for packed layouts, in the chroma plane for
// NV12 and NV21 (whose luma is at 2 * pair + pixel of the Y plane).
struct SampleOffsets {
    int8_t luma;  // of the pair's first pixel; the second's is 2 further on (packed)
    int8_t u;
    int8_t v;
};
constexpr SampleOffsets kUvPairs{0, 0, 1};
constexpr SampleOffsets kVuPairs{0, 1, 0};
constexpr SampleOffsets kYuyv{0, 1, 3};
constexpr SampleOffsets kUyvy{1, 0, 2};
constexpr SampleOffsets kYvyu{0, 3, 1};

enum class RowKind { kPlanar, kPairs, kPacked };

struct RowSource {
    const uint8_t* y;
    const uint8_t* u;  // planar: the U row; pairs: the chroma row
    const uint8_t* v;  // planar: the V row
};

// The samples of pixel x, one at a time.
template <RowKind Kind>
void SamplesAt(const RowSource& row, SampleOffsets at, int32_t x, uint8_t& y, uint8_t& u, uint8_t& v) {
    const std::ptrdiff_t pair = x >> 1;
    if constexpr (Kind == RowKind::kPlanar) {
        y = row.y[x];
        u = row.u[pair];
        v = row.v[pair];
    } else if constexpr (Kind == RowKind::kPairs) {
        y = row.y[x];
        u = row.u[2 * pair + at.u];
        v = row.u[2 * pair + at.v];
    } else {
        const uint8_t* samples = row.y + 4 * pair;
        y = samples[at.luma + 2 * (x & 1)];
        u = samples[at.u];
        v = samples[at.v];
    }
}

template <RowKind Kind>
void ScalarPixels(const YuvCoefficients& c, const RowSource& row, SampleOffsets at, int32_t from, int32_t width,
                  uint8_t* out) {
    for (int32_t x = from; x < width; ++x) {
        uint8_t y, u, v;
        SamplesAt<Kind>(row, at, x, y, u, v);
        YuvPixelToArgb(c, y, u, v, out + 4 * static_cast<std::ptrdiff_t>(x));
    }
}

// The converter's constants in vectors of the instruction set `I`.
template <class I>
struct Weights {
    typename I::V yCoeff, yOffset, centre, vr, ub, ug, vg;
    explicit Weights(const YuvCoefficients& c)
        : yCoeff(I::Splat(c.yCoeff)), yOffset(I::Splat(c.yOffset)), centre(I::Splat(kChromaCentre)),
          vr(I::Splat(c.vrCoeff)), ub(I::Splat(c.ubCoeff)), ug(I::Splat(c.ugCoeff)), vg(I::Splat(c.vgCoeff)) {}
};

// One group of I::kPixels pixels: luma widened to 16 bits in the two halves
// I::SpreadLow and I::SpreadHigh pair chroma with, and the group's chroma
// samples widened in order.
template <class I>
void GroupToArgb(const Weights<I>& w, typename I::V yLow, typename I::V yHigh, typename I::V u, typename I::V v,
                 uint8_t* out) {
    using V = typename I::V;
    const V cu = I::SubSat(I::Shl3(u), w.centre);
    const V cv = I::SubSat(I::Shl3(v), w.centre);
    const V red = I::MulHigh(cv, w.vr);
    const V blue = I::MulHigh(cu, w.ub);
    const V green = I::AddSat(I::MulHigh(cu, w.ug), I::MulHigh(cv, w.vg));
    // Luma's offset wraps, as the reference's does.
    const V lumaLow = I::MulHigh(I::Sub(I::Shl3(yLow), w.yOffset), w.yCoeff);
    const V lumaHigh = I::MulHigh(I::Sub(I::Shl3(yHigh), w.yOffset), w.yCoeff);
    // Each chroma sample serves two neighbouring pixels.
    const auto channel = [&](V chroma) {
        return I::Narrow(I::AddSat(lumaLow, I::SpreadLow(chroma)), I::AddSat(lumaHigh, I::SpreadHigh(chroma)));
    };
    I::StoreArgb(channel(red), channel(green), channel(blue), out);
}

// Chroma of NV12 and NV21 rows: pairs of bytes, in the 16-bit lanes of one vector.
template <class I>
void LoadPairs(const uint8_t* pairs, bool vFirst, typename I::V& u, typename I::V& v) {
    typename I::V first, second;
    I::Bytes(I::Load(pairs), first, second);
    u = vFirst ? second : first;
    v = vFirst ? first : second;
}

// Packed 4:2:2: two vectors of byte pairs, luma in one byte of each pair,
// the chroma of each pair of pixels in the other bytes of one 32-bit lane.
template <class I>
void LoadPacked(const uint8_t* samples, bool lumaHigh, bool vFirst, typename I::V& yLow, typename I::V& yHigh,
                typename I::V& u, typename I::V& v) {
    using V = typename I::V;
    V low0, high0, low1, high1;
    I::Bytes(I::Load(samples), low0, high0);
    I::Bytes(I::Load(samples + sizeof(V)), low1, high1);
    I::LumaHalves(lumaHigh ? high0 : low0, lumaHigh ? high1 : low1, yLow, yHigh);
    V first, second;
    I::ChromaOfLanes(lumaHigh ? low0 : high0, lumaHigh ? low1 : high1, first, second);
    u = vFirst ? second : first;
    v = vFirst ? first : second;
}

// One row: whole groups with the vectors, the rest one pixel at a time.
template <class I, RowKind Kind>
void RowToArgb(const Weights<I>& w, const YuvCoefficients& c, const RowSource& row, SampleOffsets at, int32_t width,
               uint8_t* out) {
    using V = typename I::V;
    int32_t x = 0;
    for (; x + I::kPixels <= width; x += I::kPixels) {
        V yLow, yHigh, u, v;
        if constexpr (Kind == RowKind::kPlanar) {
            I::LoadPlanarLuma(row.y + x, yLow, yHigh);
            u = I::Widened(row.u + x / 2);
            v = I::Widened(row.v + x / 2);
        } else if constexpr (Kind == RowKind::kPairs) {
            I::LoadPlanarLuma(row.y + x, yLow, yHigh);
            LoadPairs<I>(row.u + x, at.v == 0, u, v);
        } else {
            LoadPacked<I>(row.y + 2 * static_cast<std::ptrdiff_t>(x), at.luma == 1, at.v < at.u, yLow, yHigh, u, v);
        }
        GroupToArgb<I>(w, yLow, yHigh, u, v, out + 4 * static_cast<std::ptrdiff_t>(x));
    }
    ScalarPixels<Kind>(c, row, at, x, width, out);
}

// Where row `row` of each plane begins.
// Where row `row` of each plane begins (packed layouts have only plane y;
// NV12 and NV21 leave v unused).
inline RowSource RowOf(const YuvPlanes& planes, int32_t row) {
    const std::ptrdiff_t chromaRow = row >> planes.chromaRowShift;
    const bool planar = !planes.interleaved && planes.layout == YuvLayout::kPlanes;
    const bool chromaPlane = planar || planes.interleaved || planes.layout == YuvLayout::kVuPairs;
    return {planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride,
            chromaPlane ? planes.u + chromaRow * planes.uStride : nullptr,
            planar ? planes.v + chromaRow * planes.vStride : nullptr};
}

// The whole frame on instruction set `I` (or one pixel at a time when `I`
// is void).
template <class I>
void FrameToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
                 int32_t argbStride) {
    const YuvLayout layout = planes.interleaved ? YuvLayout::kPlanes : planes.layout;
    const auto each = [&](auto kind, SampleOffsets at) {
        constexpr RowKind kKind = decltype(kind)::value;
        if constexpr (std::is_void_v<I>) {
            for (int32_t y = 0; y < height; ++y) {
                ScalarPixels<kKind>(c, RowOf(planes, y), at, 0, width, argb + static_cast<std::ptrdiff_t>(y) * argbStride);
            }
        } else {
            const Weights<I> w(c);
            for (int32_t y = 0; y < height; ++y) {
                RowToArgb<I, kKind>(w, c, RowOf(planes, y), at, width, argb + static_cast<std::ptrdiff_t>(y) * argbStride);
            }
        }
    };
    using Planar = std::integral_constant<RowKind, RowKind::kPlanar>;
    using Pairs = std::integral_constant<RowKind, RowKind::kPairs>;
    using Packed = std::integral_constant<RowKind, RowKind::kPacked>;
    switch (layout) {
        case YuvLayout::kPlanes:
            if (planes.interleaved) {
                each(Pairs{}, kUvPairs);
            } else {
                each(Planar{}, kUvPairs);
            }
            break;
        case YuvLayout::kVuPairs: each(Pairs{}, kVuPairs); break;
        case YuvLayout::kYuyv: each(Packed{}, kYuyv); break;
        case YuvLayout::kUyvy: each(Packed{}, kUyvy); break;
        case YuvLayout::kYvyu: each(Packed{}, kYvyu); break;
    }
}

// RGB rows with a fourth byte into ARGB: I::kPixels / 4 pixels per vector
// word, I::ArgbFromRgb moving their bytes.
inline uint32_t ArgbWordFromRgb(uint32_t word, RgbOrder order) {
    // Little-endian words: B G R A in memory reads A R G B from the top byte
    // down, and ARGB in memory is the word's bytes the other way round.
    switch (order) {
        case RgbOrder::kBgra: return __builtin_bswap32(word);
        case RgbOrder::kBgrx: return __builtin_bswap32(word) | 0xFFu;
        case RgbOrder::kRgba: return (word << 8) | (word >> 24);
    }
    return word;
}

template <class I>
void RgbFrameToArgb(const uint8_t* rgb, int32_t rgbStride, RgbOrder order, int32_t width, int32_t height,
                    uint8_t* argb, int32_t argbStride) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgb + static_cast<std::ptrdiff_t>(y) * rgbStride;
        uint8_t* out = argb + static_cast<std::ptrdiff_t>(y) * argbStride;
        int32_t x = 0;
        if constexpr (!std::is_void_v<I>) {
            for (; x + I::kWordPixels <= width; x += I::kWordPixels) I::ArgbFromRgb(in + 4 * x, order, out + 4 * x);
        }
        for (; x < width; ++x) {
            uint32_t word;
            std::memcpy(&word, in + 4 * static_cast<std::ptrdiff_t>(x), 4);
            word = ArgbWordFromRgb(word, order);
            std::memcpy(out + 4 * static_cast<std::ptrdiff_t>(x), &word, 4);
        }
    }
}

}  // namespace
}  // namespace halvory

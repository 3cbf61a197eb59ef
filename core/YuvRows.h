// The converter's rows, written once for every vector instruction set: each
// set (SSE2, AVX2, WebAssembly SIMD) supplies the same few operations on its
// own vectors of 16-bit lanes, and the steps below run on them. Included by
// the converter's files only; everything here has internal linkage, so code
// built for AVX2 never stands in for another file's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/YuvToArgb.h"

namespace halvory {
namespace {

constexpr int32_t kChromaCentre = 128 << 3;

// Where a layout keeps the samples of a pair of pixels, in samples from the
// pair's start: in the Y plane for packed layouts, in the chroma plane for
// NV12, NV21 and P010 (whose luma is at 2 * pair + pixel of the Y plane).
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

// What a row's samples are: how they lie, how wide each is, and whether a
// chroma sample serves two pixels or one. Packed rows are 8-bit and shared.
struct RowFormat {
    RowKind kind;
    YuvDepth depth;
    bool sharedChroma;
};

struct RowSource {
    const uint8_t* y;
    const uint8_t* u;  // planar: the U row; pairs: the chroma row
    const uint8_t* v;  // planar: the V row
};

// How many bits a depth's samples are raised to reach the converter's
// 11-bit scale, on which 8-bit and 10-bit samples of one level meet.
template <YuvDepth Depth>
constexpr int kScaleShift = Depth == YuvDepth::k8 ? 3 : 1;
constexpr int kByteShift = kScaleShift<YuvDepth::k8>;

// Sample `index` of a row, on the converter's scale.
template <YuvDepth Depth>
int32_t ScaledSample(const uint8_t* row, std::ptrdiff_t index) {
    if constexpr (Depth == YuvDepth::k8) {
        return row[index] << kByteShift;
    } else {
        uint16_t word;
        std::memcpy(&word, row + 2 * index, 2);
        const int32_t tenBits = Depth == YuvDepth::k10 ? (word & 0x3FF) : (word >> 6);
        return tenBits << kScaleShift<Depth>;
    }
}

// The samples of pixel x, one at a time, on the converter's scale.
template <RowFormat F>
void SamplesAt(const RowSource& row, SampleOffsets at, int32_t x, int32_t& y, int32_t& u, int32_t& v) {
    const std::ptrdiff_t column = F.sharedChroma ? x >> 1 : x;
    if constexpr (F.kind == RowKind::kPlanar) {
        y = ScaledSample<F.depth>(row.y, x);
        u = ScaledSample<F.depth>(row.u, column);
        v = ScaledSample<F.depth>(row.v, column);
    } else if constexpr (F.kind == RowKind::kPairs) {
        y = ScaledSample<F.depth>(row.y, x);
        u = ScaledSample<F.depth>(row.u, 2 * column + at.u);
        v = ScaledSample<F.depth>(row.u, 2 * column + at.v);
    } else {
        const uint8_t* samples = row.y + 4 * column;
        y = samples[at.luma + 2 * (x & 1)] << kByteShift;
        u = samples[at.u] << kByteShift;
        v = samples[at.v] << kByteShift;
    }
}

// The high half of a 16 x 16-bit product, as the converter keeps it.
inline int32_t MulHigh(int32_t a, int32_t b) { return (a * b) >> 16; }

inline int32_t AddSaturated(int32_t a, int32_t b) { return std::clamp(a + b, -32768, 32767); }

inline uint8_t ToByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One pixel from samples on the converter's scale: the reference.
// Inlined into every loop: it is the whole of the reference's time.
[[gnu::always_inline]] inline void ScaledPixelToArgb(const YuvCoefficients& c, int32_t y, int32_t u, int32_t v,
                                                     uint8_t argb[4]) {
    // Luma's offset wraps, chroma's saturates (neither reaches its limit
    // from samples of eight or ten bits).
    const int32_t luma = MulHigh(static_cast<int16_t>(y - c.yOffset), c.yCoeff);
    const int32_t cu = u - kChromaCentre;
    const int32_t cv = v - kChromaCentre;
    const int32_t green = AddSaturated(MulHigh(cu, c.ugCoeff), MulHigh(cv, c.vgCoeff));
    argb[0] = 255;
    argb[1] = ToByte(AddSaturated(luma, MulHigh(cv, c.vrCoeff)));
    argb[2] = ToByte(AddSaturated(luma, green));
    argb[3] = ToByte(AddSaturated(luma, MulHigh(cu, c.ubCoeff)));
}

template <RowFormat F>
void ScalarPixels(const YuvCoefficients& c, const RowSource& row, SampleOffsets at, int32_t from, int32_t width,
                  uint8_t* out) {
    for (int32_t x = from; x < width; ++x) {
        int32_t y, u, v;
        SamplesAt<F>(row, at, x, y, u, v);
        ScaledPixelToArgb(c, y, u, v, out + 4 * static_cast<std::ptrdiff_t>(x));
    }
}

// The converter's constants in vectors of the instruction set `I`.
template <class I>
struct Weights {
    typename I::V yCoeff, yOffset, centre, vr, ub, ug, vg, tenBits;
    explicit Weights(const YuvCoefficients& c)
        : yCoeff(I::Splat(c.yCoeff)), yOffset(I::Splat(c.yOffset)), centre(I::Splat(kChromaCentre)),
          vr(I::Splat(c.vrCoeff)), ub(I::Splat(c.ubCoeff)), ug(I::Splat(c.ugCoeff)), vg(I::Splat(c.vgCoeff)),
          tenBits(I::Splat(0x3FF)) {}
};

// The chroma's share of each channel, for chroma samples on the converter's scale.
template <class I>
struct ChromaTerms {
    typename I::V red, green, blue;
    ChromaTerms(const Weights<I>& w, typename I::V u, typename I::V v) {
        const typename I::V cu = I::SubSat(u, w.centre);
        const typename I::V cv = I::SubSat(v, w.centre);
        red = I::MulHigh(cv, w.vr);
        blue = I::MulHigh(cu, w.ub);
        green = I::AddSat(I::MulHigh(cu, w.ug), I::MulHigh(cv, w.vg));
    }
};

// One group of I::kPixels pixels, its samples on the converter's scale: luma
// in the two halves I::SpreadLow and I::SpreadHigh pair chroma with, and
// chroma either the same way (uLow..vHigh, a sample a pixel) or, shared, the
// group's samples in order in uLow and vLow.
template <class I>
struct Group {
    typename I::V yLow, yHigh, uLow, uHigh, vLow, vHigh;
};

template <class I, bool SharedChroma>
void GroupToArgb(const Weights<I>& w, const Group<I>& g, uint8_t* out) {
    using V = typename I::V;
    // Luma's offset wraps, as the reference's does.
    const V lumaLow = I::MulHigh(I::Sub(g.yLow, w.yOffset), w.yCoeff);
    const V lumaHigh = I::MulHigh(I::Sub(g.yHigh, w.yOffset), w.yCoeff);
    V low[3], high[3];
    if constexpr (SharedChroma) {
        // Each chroma sample serves two neighbouring pixels.
        const ChromaTerms<I> t(w, g.uLow, g.vLow);
        const V terms[3] = {t.red, t.green, t.blue};
        for (int i = 0; i < 3; ++i) {
            low[i] = I::SpreadLow(terms[i]);
            high[i] = I::SpreadHigh(terms[i]);
        }
    } else {
        const ChromaTerms<I> l(w, g.uLow, g.vLow), h(w, g.uHigh, g.vHigh);
        low[0] = l.red, low[1] = l.green, low[2] = l.blue;
        high[0] = h.red, high[1] = h.green, high[2] = h.blue;
    }
    const auto channel = [&](int i) { return I::Narrow(I::AddSat(lumaLow, low[i]), I::AddSat(lumaHigh, high[i])); };
    I::StoreArgb(channel(0), channel(1), channel(2), out);
}

// 16-bit words of a depth's samples on the converter's scale.
template <class I, YuvDepth Depth>
typename I::V ScaledWords(const Weights<I>& w, typename I::V words) {
    if constexpr (Depth == YuvDepth::k10) return I::template Shl<kScaleShift<Depth>>(I::And(words, w.tenBits));
    return I::template Shl<kScaleShift<Depth>>(I::template Shr<6>(words));
}

// I::kPixels samples of a plane, on the converter's scale, in the halves
// luma takes.
template <class I, YuvDepth Depth>
void LoadHalves(const Weights<I>& w, const uint8_t* row, int32_t x, typename I::V& low, typename I::V& high) {
    if constexpr (Depth == YuvDepth::k8) {
        I::LoadPlanarLuma(row + x, low, high);
        low = I::template Shl<kByteShift>(low);
        high = I::template Shl<kByteShift>(high);
    } else {
        const uint8_t* words = row + 2 * static_cast<std::ptrdiff_t>(x);
        I::LumaHalves(ScaledWords<I, Depth>(w, I::Load(words)),
                      ScaledWords<I, Depth>(w, I::Load(words + sizeof(typename I::V))), low, high);
    }
}

// The I::kPixels / 2 samples a group shares, from `column` on, in order.
template <class I, YuvDepth Depth>
typename I::V LoadShared(const Weights<I>& w, const uint8_t* row, int32_t column) {
    if constexpr (Depth == YuvDepth::k8) return I::template Shl<kByteShift>(I::Widened(row + column));
    return ScaledWords<I, Depth>(w, I::Load(row + 2 * static_cast<std::ptrdiff_t>(column)));
}

// Chroma of NV12, NV21 and P010 rows from pair `column` on: pairs of
// samples, split into U and V in order.
template <class I, YuvDepth Depth>
void LoadPairs(const Weights<I>& w, const uint8_t* pairs, int32_t column, bool vFirst, typename I::V& u,
               typename I::V& v) {
    typename I::V first, second;
    if constexpr (Depth == YuvDepth::k8) {
        I::Bytes(I::Load(pairs + 2 * static_cast<std::ptrdiff_t>(column)), first, second);
        first = I::template Shl<kByteShift>(first);
        second = I::template Shl<kByteShift>(second);
    } else {
        // Each pair is one 32-bit lane of two words; scaled, each word fits
        // the signed narrowing that splits them.
        const uint8_t* words = pairs + 4 * static_cast<std::ptrdiff_t>(column);
        I::ChromaOfLanes(ScaledWords<I, Depth>(w, I::Load(words)),
                         ScaledWords<I, Depth>(w, I::Load(words + sizeof(typename I::V))), first, second);
    }
    u = vFirst ? second : first;
    v = vFirst ? first : second;
}

// Packed 4:2:2: two vectors of byte pairs, luma in one byte of each pair,
// the chroma of each pair of pixels in the other bytes of one 32-bit lane.
template <class I>
void LoadPacked(const uint8_t* samples, bool lumaHigh, bool vFirst, Group<I>& g) {
    using V = typename I::V;
    V low0, high0, low1, high1;
    I::Bytes(I::Load(samples), low0, high0);
    I::Bytes(I::Load(samples + sizeof(V)), low1, high1);
    I::LumaHalves(lumaHigh ? high0 : low0, lumaHigh ? high1 : low1, g.yLow, g.yHigh);
    g.yLow = I::template Shl<kByteShift>(g.yLow);
    g.yHigh = I::template Shl<kByteShift>(g.yHigh);
    V first, second;
    I::ChromaOfLanes(lumaHigh ? low0 : high0, lumaHigh ? low1 : high1, first, second);
    g.uLow = I::template Shl<kByteShift>(vFirst ? second : first);
    g.vLow = I::template Shl<kByteShift>(vFirst ? first : second);
}

// One row: whole groups with the vectors, the rest one pixel at a time.
template <class I, RowFormat F>
void RowToArgb(const Weights<I>& w, const YuvCoefficients& c, const RowSource& row, SampleOffsets at, int32_t width,
               uint8_t* out) {
    int32_t x = 0;
    for (; x + I::kPixels <= width; x += I::kPixels) {
        Group<I> g{};
        if constexpr (F.kind == RowKind::kPacked) {
            LoadPacked<I>(row.y + 2 * static_cast<std::ptrdiff_t>(x), at.luma == 1, at.v < at.u, g);
        } else {
            LoadHalves<I, F.depth>(w, row.y, x, g.yLow, g.yHigh);
            if constexpr (F.kind == RowKind::kPairs) {
                LoadPairs<I, F.depth>(w, row.u, x / 2, at.v == 0, g.uLow, g.vLow);
            } else if constexpr (F.sharedChroma) {
                g.uLow = LoadShared<I, F.depth>(w, row.u, x / 2);
                g.vLow = LoadShared<I, F.depth>(w, row.v, x / 2);
            } else {
                LoadHalves<I, F.depth>(w, row.u, x, g.uLow, g.uHigh);
                LoadHalves<I, F.depth>(w, row.v, x, g.vLow, g.vHigh);
            }
        }
        GroupToArgb<I, F.sharedChroma>(w, g, out + 4 * static_cast<std::ptrdiff_t>(x));
    }
    ScalarPixels<F>(c, row, at, x, width, out);
}

// Where row `row` of each plane begins (packed layouts have only plane y;
// NV12, NV21 and P010 leave v unused).
inline RowSource RowOf(const YuvPlanes& planes, int32_t row) {
    const std::ptrdiff_t chromaRow = row >> planes.chromaRowShift;
    const bool planar = !planes.interleaved && planes.layout == YuvLayout::kPlanes;
    const bool chromaPlane = planar || planes.interleaved || planes.layout == YuvLayout::kVuPairs;
    return {planes.y + static_cast<std::ptrdiff_t>(row) * planes.yStride,
            chromaPlane ? planes.u + chromaRow * planes.uStride : nullptr,
            planar ? planes.v + chromaRow * planes.vStride : nullptr};
}

// The rows of a frame in format F on instruction set `I` (or one pixel at a
// time when `I` is void).
template <class I, RowFormat F>
void RowsToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, SampleOffsets at,
                uint8_t* argb, int32_t argbStride) {
    if constexpr (std::is_void_v<I>) {
        for (int32_t y = 0; y < height; ++y) {
            ScalarPixels<F>(c, RowOf(planes, y), at, 0, width, argb + static_cast<std::ptrdiff_t>(y) * argbStride);
        }
    } else {
        const Weights<I> w(c);
        for (int32_t y = 0; y < height; ++y) {
            RowToArgb<I, F>(w, c, RowOf(planes, y), at, width, argb + static_cast<std::ptrdiff_t>(y) * argbStride);
        }
    }
}

// The formats of a depth's planar and paired rows.
template <class I, YuvDepth Depth>
void DepthToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
                 int32_t argbStride) {
    if (planes.interleaved || planes.layout == YuvLayout::kVuPairs) {
        const SampleOffsets at = planes.interleaved ? kUvPairs : kVuPairs;
        RowsToArgb<I, RowFormat{RowKind::kPairs, Depth, true}>(planes, width, height, c, at, argb, argbStride);
    } else if (planes.chromaColumnShift == 0) {
        RowsToArgb<I, RowFormat{RowKind::kPlanar, Depth, false}>(planes, width, height, c, kUvPairs, argb, argbStride);
    } else {
        RowsToArgb<I, RowFormat{RowKind::kPlanar, Depth, true}>(planes, width, height, c, kUvPairs, argb, argbStride);
    }
}

// The whole frame on instruction set `I` (or one pixel at a time when `I`
// is void).
template <class I>
void FrameToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
                 int32_t argbStride) {
    constexpr RowFormat kPacked{RowKind::kPacked, YuvDepth::k8, true};
    switch (planes.interleaved ? YuvLayout::kPlanes : planes.layout) {
        case YuvLayout::kYuyv: return RowsToArgb<I, kPacked>(planes, width, height, c, kYuyv, argb, argbStride);
        case YuvLayout::kUyvy: return RowsToArgb<I, kPacked>(planes, width, height, c, kUyvy, argb, argbStride);
        case YuvLayout::kYvyu: return RowsToArgb<I, kPacked>(planes, width, height, c, kYvyu, argb, argbStride);
        case YuvLayout::kPlanes:
        case YuvLayout::kVuPairs: break;
    }
    switch (planes.depth) {
        case YuvDepth::k8: return DepthToArgb<I, YuvDepth::k8>(planes, width, height, c, argb, argbStride);
        case YuvDepth::k10: return DepthToArgb<I, YuvDepth::k10>(planes, width, height, c, argb, argbStride);
        case YuvDepth::k10High: return DepthToArgb<I, YuvDepth::k10High>(planes, width, height, c, argb, argbStride);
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

// The converter's vector forms against its one-pixel reference, on every
// instruction set this processor has (WebAssembly SIMD in the page's build):
// every 8-bit Y, U, V triple and the 10-bit ones for each matrix and range,
// and every layout and depth at widths 1 to 64 and odd heights, where the
// same levels in any layout give the pixels planar 8-bit I420 or I422 gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/YuvToArgb.h"

namespace halvory {
namespace {

struct InstructionSet {
    PixelInstructions instructions;
    const char* name;
};
constexpr InstructionSet kVectorSets[] = {
    {PixelInstructions::kSse2, "SSE2"}, {PixelInstructions::kAvx2, "AVX2"}, {PixelInstructions::kSimd128, "SIMD128"}};

struct Colours {
    const char* name;
    int matrix;
    bool fullRange;
};
constexpr Colours kColours[] = {
    {"BT.601 limited", 6, false}, {"BT.709 limited", 1, false}, {"BT.601 full", 5, true},
    {"BT.709 full", 1, true},     {"BT.2020 limited", 9, false}, {"FCC limited", 4, false},
};

std::string PixelText(const uint8_t* p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]);
}

// The first pixel where two ARGB frames of `width` x `height` differ.
::testing::AssertionResult SameArgb(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                                    int32_t width, int32_t stride, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* e = &expected[static_cast<size_t>(y) * stride + 4 * x];
            const uint8_t* a = &actual[static_cast<size_t>(y) * stride + 4 * x];
            if (e[0] != a[0] || e[1] != a[1] || e[2] != a[2] || e[3] != a[3]) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") of " << width << "x"
                                                     << height << ": ARGB " << PixelText(e) << " expected, "
                                                     << PixelText(a) << " made";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// 4:2:2 planes where, over the 256 bands of 256 rows, every pixel position
// meets every (U, V) pair with its own luma (Y = x), and chroma changes from
// one pair of pixels to the next, so a lane taken from the wrong place shows.
TEST(YuvToArgb, VectorsEqualTheReferenceOnEveryTriple) {
    constexpr int32_t kSide = 256;
    std::vector<uint8_t> luma(kSide * kSide), u(kSide / 2 * kSide), v(kSide / 2 * kSide);
    std::vector<uint8_t> expected(kSide * kSide * 4), actual(kSide * kSide * 4);
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) luma[y * kSide + x] = static_cast<uint8_t>(x);
    }
    for (const Colours& colours : kColours) {
        const YuvCoefficients c = CoefficientsFor(YuvMatrix{colours.matrix}, colours.fullRange);
        for (int32_t band = 0; band < kSide; ++band) {
            for (int32_t row = 0; row < kSide; ++row) {
                for (int32_t k = 0; k < kSide / 2; ++k) {
                    u[row * kSide / 2 + k] = static_cast<uint8_t>(band + 37 * k);
                    v[row * kSide / 2 + k] = static_cast<uint8_t>(row + 91 * k);
                }
            }
            YuvPlanes planes{luma.data(), kSide, u.data(), kSide / 2, v.data(), kSide / 2, false};
            planes.chromaRowShift = 0;
            YuvToArgb(planes, kSide, kSide, c, expected.data(), kSide * 4, PixelInstructions::kScalar);
            for (const InstructionSet& set : kVectorSets) {
                if (!HasPixelInstructions(set.instructions)) continue;
                YuvToArgb(planes, kSide, kSide, c, actual.data(), kSide * 4, set.instructions);
                ASSERT_TRUE(SameArgb(expected, actual, kSide, kSide * 4, kSide))
                    << set.name << ", " << colours.name << ", band " << band;
            }
        }
    }
}

// The same for 10-bit samples: planar 4:4:4 planes in which, over 1024
// bands of 1024 rows, every pixel position meets every (U, V) pair with its
// own luma (Y = x), chroma changing from pixel to pixel: U by row and
// column, V by band and column (one row, read for every row). Every triple
// (a billion) for BT.709 limited, the tag of 10-bit SDR video; every 16th
// band for the others, so each (Y, U) pair meets 64 values of V, at a
// thirtieth of the time.
TEST(YuvToArgb, VectorsEqualTheReferenceOnEvery10BitTriple) {
    constexpr int32_t kSide = 1024;
    std::vector<uint16_t> luma(kSide * kSide), u(kSide * kSide), v(kSide);
    std::vector<uint8_t> expected(kSide * kSide * 4), actual(kSide * kSide * 4);
    for (int32_t y = 0; y < kSide; ++y) {
        for (int32_t x = 0; x < kSide; ++x) {
            luma[y * kSide + x] = static_cast<uint16_t>(x);
            u[y * kSide + x] = static_cast<uint16_t>((y + 37 * x) & 1023);
        }
    }
    const auto bytes = [](std::vector<uint16_t>& plane) { return reinterpret_cast<const uint8_t*>(plane.data()); };
    YuvPlanes planes{bytes(luma), 2 * kSide, bytes(u), 2 * kSide, bytes(v), 0, false};
    planes.chromaRowShift = 0;
    planes.chromaColumnShift = 0;
    planes.depth = YuvDepth::k10;
    for (const Colours& colours : kColours) {
        const YuvCoefficients c = CoefficientsFor(YuvMatrix{colours.matrix}, colours.fullRange);
        const int32_t bandStep = colours.matrix == 1 && !colours.fullRange ? 1 : 16;
        for (int32_t band = 0; band < kSide; band += bandStep) {
            for (int32_t x = 0; x < kSide; ++x) v[x] = static_cast<uint16_t>((band + 91 * x) & 1023);
            YuvToArgb(planes, kSide, kSide, c, expected.data(), kSide * 4, PixelInstructions::kScalar);
            for (const InstructionSet& set : kVectorSets) {
                if (!HasPixelInstructions(set.instructions)) continue;
                YuvToArgb(planes, kSide, kSide, c, actual.data(), kSide * 4, set.instructions);
                if (actual == expected) continue;
                ASSERT_TRUE(SameArgb(expected, actual, kSide, kSide * 4, kSide))
                    << set.name << ", " << colours.name << ", band " << band;
            }
        }
    }
}

// The scalar reference on a few worked pixels, so that it is not only
// equal to itself: black and white in each range, from 8-bit and 10-bit
// samples.
TEST(YuvToArgb, ReferenceGivesKnownColours) {
    struct Case {
        int matrix;
        bool fullRange;
        int bits;
        uint16_t y, u, v;
        uint8_t argb[4];
    };
    const Case cases[] = {
        {1, false, 8, 16, 128, 128, {255, 0, 0, 0}},      {1, false, 8, 235, 128, 128, {255, 255, 255, 255}},
        {5, true, 8, 0, 128, 128, {255, 0, 0, 0}},        {5, true, 8, 255, 128, 128, {255, 255, 255, 255}},
        {1, false, 10, 64, 512, 512, {255, 0, 0, 0}},     {1, false, 10, 940, 512, 512, {255, 255, 255, 255}},
        {9, false, 10, 64, 512, 512, {255, 0, 0, 0}},     {9, false, 10, 940, 512, 512, {255, 255, 255, 255}},
        {5, true, 10, 0, 512, 512, {255, 0, 0, 0}},       {5, true, 10, 1023, 512, 512, {255, 255, 255, 255}},
    };
    for (const Case& k : cases) {
        const YuvCoefficients c = CoefficientsFor(YuvMatrix{k.matrix}, k.fullRange);
        uint8_t argb[4];
        if (k.bits == 8) {
            YuvPixelToArgb(c, static_cast<uint8_t>(k.y), static_cast<uint8_t>(k.u), static_cast<uint8_t>(k.v), argb);
        } else {
            Yuv10PixelToArgb(c, k.y, k.u, k.v, argb);
        }
        const std::string sample = std::to_string(k.bits) + "-bit " + std::to_string(k.y) + "," +
                                   std::to_string(k.u) + "," + std::to_string(k.v);
        EXPECT_NEAR(argb[1], k.argb[1], 1) << sample;
        EXPECT_NEAR(argb[2], k.argb[2], 1) << sample;
        EXPECT_NEAR(argb[3], k.argb[3], 1) << sample;
        EXPECT_EQ(argb[0], 255);
    }
}

// One frame's 10-bit samples, chroma at full size; each layout takes what
// it holds of them (8-bit ones the top eight bits, 4:2:0 and 4:2:2 the
// chroma of each pair's first pixel).
struct Samples {
    int32_t width, height;
    std::vector<uint16_t> y, u, v;  // u and v: a row for each row
};

// Random samples; `coarse` ones are 8-bit samples times four with chroma
// repeated across each pair of pixels and each pair of rows, so every
// layout holds all of them and gives the same picture.
Samples RandomSamples(int32_t width, int32_t height, bool coarse, std::mt19937& random) {
    Samples s{width, height, {}, {}, {}};
    const size_t size = static_cast<size_t>(width) * height;
    const auto sample = [&] { return static_cast<uint16_t>(coarse ? (random() & 255) << 2 : random() & 1023); };
    for (std::vector<uint16_t>* plane : {&s.y, &s.u, &s.v}) {
        plane->resize(size);
        for (uint16_t& value : *plane) value = sample();
    }
    if (coarse) {
        for (std::vector<uint16_t>* plane : {&s.u, &s.v}) {
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    const size_t first = static_cast<size_t>(y & ~1) * width + (x & ~1);
                    (*plane)[static_cast<size_t>(y) * width + x] = (*plane)[first];
                }
            }
        }
    }
    return s;
}

constexpr int32_t kPadding = 5;  // bytes past each row, as decoders pad them

enum class Chroma { k420, k422, k444 };

struct Layout {
    const char* name;
    YuvLayout layout;
    bool interleaved;
    Chroma chroma;
    YuvDepth depth;
};
constexpr Layout kLayouts[] = {
    {"I420", YuvLayout::kPlanes, false, Chroma::k420, YuvDepth::k8},
    {"NV12", YuvLayout::kPlanes, true, Chroma::k420, YuvDepth::k8},
    {"NV21", YuvLayout::kVuPairs, false, Chroma::k420, YuvDepth::k8},
    {"I010", YuvLayout::kPlanes, false, Chroma::k420, YuvDepth::k10},
    {"P010", YuvLayout::kPlanes, true, Chroma::k420, YuvDepth::k10High},
    {"I422", YuvLayout::kPlanes, false, Chroma::k422, YuvDepth::k8},
    {"YUY2", YuvLayout::kYuyv, false, Chroma::k422, YuvDepth::k8},
    {"UYVY", YuvLayout::kUyvy, false, Chroma::k422, YuvDepth::k8},
    {"YVYU", YuvLayout::kYvyu, false, Chroma::k422, YuvDepth::k8},
    {"I210", YuvLayout::kPlanes, false, Chroma::k422, YuvDepth::k10},
    {"P210", YuvLayout::kPlanes, true, Chroma::k422, YuvDepth::k10High},
    {"I444", YuvLayout::kPlanes, false, Chroma::k444, YuvDepth::k8},
    {"I410", YuvLayout::kPlanes, false, Chroma::k444, YuvDepth::k10},
};

// A 10-bit sample as `depth` stores it. The bits the converter ignores are
// set, so reading them would show.
uint16_t Stored(uint16_t sample, YuvDepth depth) {
    switch (depth) {
        case YuvDepth::k8: return sample >> 2;
        case YuvDepth::k10: return static_cast<uint16_t>(sample | 0xA400);
        case YuvDepth::k10High: return static_cast<uint16_t>(sample << 6 | 0x2B);
    }
    return sample;
}

// Rows of samples as a layout's bytes, in `storage` from `at` on.
struct Writer {
    std::vector<uint8_t>& storage;
    YuvDepth depth;
    void Put(size_t at, uint16_t sample) const {
        const uint16_t stored = Stored(sample, depth);
        if (depth == YuvDepth::k8) {
            storage[at] = static_cast<uint8_t>(stored);
        } else {
            storage[at] = static_cast<uint8_t>(stored & 0xFF);
            storage[at + 1] = static_cast<uint8_t>(stored >> 8);
        }
    }
};

// `s` laid out as `layout` in `storage` (rows padded), and the planes to read it by.
YuvPlanes LaidOut(const Samples& s, const Layout& layout, std::vector<uint8_t>& storage) {
    YuvPlanes planes{};
    planes.chromaRowShift = layout.chroma == Chroma::k420 ? 1 : 0;
    planes.chromaColumnShift = layout.chroma == Chroma::k444 ? 0 : 1;
    planes.interleaved = layout.interleaved;
    planes.layout = layout.layout;
    planes.depth = layout.depth;
    const int32_t pairs = (s.width + 1) / 2;
    const auto at = [&s](const std::vector<uint16_t>& plane, int32_t x, int32_t y) {
        return plane[static_cast<size_t>(y) * s.width + x];
    };
    const Writer put{storage, layout.depth};
    if (layout.layout == YuvLayout::kYuyv || layout.layout == YuvLayout::kUyvy || layout.layout == YuvLayout::kYvyu) {
        const int32_t stride = 4 * pairs + kPadding;
        storage.assign(static_cast<size_t>(stride) * s.height, 0);
        const int lumaAt = layout.layout == YuvLayout::kUyvy ? 1 : 0;
        const int uAt = layout.layout == YuvLayout::kYuyv ? 1 : layout.layout == YuvLayout::kUyvy ? 0 : 3;
        const int vAt = layout.layout == YuvLayout::kYuyv ? 3 : layout.layout == YuvLayout::kUyvy ? 2 : 1;
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < 2 * pairs; ++x) {
                const size_t pair = static_cast<size_t>(y) * stride + 4 * (x / 2);
                // A last odd pixel's partner is padding the converter must not show.
                storage[pair + lumaAt + 2 * (x & 1)] = x < s.width ? static_cast<uint8_t>(at(s.y, x, y) >> 2) : 77;
                put.Put(pair + uAt, at(s.u, x & ~1, y));
                put.Put(pair + vAt, at(s.v, x & ~1, y));
            }
        }
        planes.y = storage.data();
        planes.yStride = stride;
        return planes;
    }
    const int32_t bytes = layout.depth == YuvDepth::k8 ? 1 : 2;
    const int32_t columns = layout.chroma == Chroma::k444 ? s.width : pairs;
    const int32_t chromaRows = layout.chroma == Chroma::k420 ? (s.height + 1) / 2 : s.height;
    const bool paired = layout.interleaved || layout.layout == YuvLayout::kVuPairs;
    const int32_t lumaStride = bytes * s.width + kPadding;
    const int32_t chromaStride = bytes * columns * (paired ? 2 : 1) + kPadding;
    const size_t lumaBytes = static_cast<size_t>(lumaStride) * s.height;
    const size_t chromaBytes = static_cast<size_t>(chromaStride) * chromaRows;
    storage.assign(lumaBytes + 2 * chromaBytes, 0);
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) put.Put(static_cast<size_t>(y) * lumaStride + bytes * x, at(s.y, x, y));
    }
    const int32_t step = layout.chroma == Chroma::k444 ? 1 : 2;
    for (int32_t row = 0; row < chromaRows; ++row) {
        const int32_t y = layout.chroma == Chroma::k420 ? 2 * row : row;
        for (int32_t k = 0; k < columns; ++k) {
            const uint16_t u = at(s.u, step * k, y), v = at(s.v, step * k, y);
            const size_t first = lumaBytes + static_cast<size_t>(row) * chromaStride;
            if (paired) {
                const bool vFirst = layout.layout == YuvLayout::kVuPairs;
                put.Put(first + bytes * (2 * k), vFirst ? v : u);
                put.Put(first + bytes * (2 * k + 1), vFirst ? u : v);
            } else {
                put.Put(first + bytes * k, u);
                put.Put(first + chromaBytes + bytes * k, v);
            }
        }
    }
    uint8_t* chroma = storage.data() + lumaBytes;
    planes.y = storage.data();
    planes.yStride = lumaStride;
    planes.u = chroma;
    planes.uStride = chromaStride;
    planes.v = chroma + chromaBytes;
    planes.vStride = chromaStride;
    return planes;
}

constexpr PixelInstructions kEveryInstructionSet[] = {PixelInstructions::kScalar, PixelInstructions::kSse2,
                                                      PixelInstructions::kAvx2, PixelInstructions::kSimd128};

// Each layout on every instruction set against its one-pixel form, at
// widths 1 to 64 and odd heights; with coarse samples, which every layout
// holds whole, also against planar 8-bit I420 (for 4:2:0) or I422.
TEST(YuvToArgb, EveryLayoutAndDepthAtEverySize) {
    std::mt19937 random(34);
    const YuvCoefficients c = CoefficientsFor(YuvMatrix{1}, false);
    for (const bool coarse : {true, false}) {
        for (int32_t width = 1; width <= 64; ++width) {
            for (const int32_t height : {1, 3, 5}) {
                const Samples s = RandomSamples(width, height, coarse, random);
                const int32_t stride = 4 * width + 12;
                const auto scalar = [&](const Layout& layout) {
                    std::vector<uint8_t> storage, argb(static_cast<size_t>(stride) * height, 1);
                    YuvToArgb(LaidOut(s, layout, storage), width, height, c, argb.data(), stride,
                              PixelInstructions::kScalar);
                    return argb;
                };
                const std::vector<uint8_t> i420 = scalar(kLayouts[0]), i422 = scalar(kLayouts[5]);
                for (const Layout& layout : kLayouts) {
                    const std::vector<uint8_t> expected = scalar(layout);
                    if (coarse) {
                        ASSERT_TRUE(SameArgb(layout.chroma == Chroma::k420 ? i420 : i422, expected, width, stride,
                                             height))
                            << layout.name << " against the planar 8-bit picture";
                    }
                    std::vector<uint8_t> storage;
                    const YuvPlanes planes = LaidOut(s, layout, storage);
                    for (const PixelInstructions instructions : kEveryInstructionSet) {
                        if (!HasPixelInstructions(instructions)) continue;
                        std::vector<uint8_t> actual(expected.size(), 1);  // the padding must stay
                        YuvToArgb(planes, width, height, c, actual.data(), stride, instructions);
                        ASSERT_TRUE(SameArgb(expected, actual, stride / 4, stride, height))
                            << layout.name << (coarse ? ", coarse" : ", 10-bit") << " samples on instruction set "
                            << static_cast<int>(instructions);
                    }
                }
            }
        }
    }
}

TEST(RgbToArgb, EveryOrderMovesBytesAtEverySize) {
    struct Order {
        RgbOrder order;
        uint8_t argbOf1234[4];  // the ARGB of a pixel whose bytes are 1, 2, 3, 4
    };
    const Order orders[] = {
        {RgbOrder::kBgra, {4, 3, 2, 1}}, {RgbOrder::kBgrx, {255, 3, 2, 1}}, {RgbOrder::kRgba, {4, 1, 2, 3}}};
    std::mt19937 random(9);
    for (const Order& order : orders) {
        const uint8_t one[4] = {1, 2, 3, 4};
        uint8_t argb[4];
        RgbToArgb(one, 4, order.order, 1, 1, argb, 4, PixelInstructions::kScalar);
        EXPECT_EQ(PixelText(argb), PixelText(order.argbOf1234));
        for (int32_t width = 1; width <= 64; ++width) {
            const int32_t height = 3, stride = 4 * width + 8;
            std::vector<uint8_t> rgb(static_cast<size_t>(stride) * height);
            for (uint8_t& byte : rgb) byte = static_cast<uint8_t>(random());
            std::vector<uint8_t> expected(rgb.size(), 1);
            RgbToArgb(rgb.data(), stride, order.order, width, height, expected.data(), stride,
                      PixelInstructions::kScalar);
            for (const InstructionSet& set : kVectorSets) {
                if (!HasPixelInstructions(set.instructions)) continue;
                std::vector<uint8_t> actual(rgb.size(), 1);
                RgbToArgb(rgb.data(), stride, order.order, width, height, actual.data(), stride, set.instructions);
                ASSERT_EQ(expected, actual) << set.name << ", width " << width;
            }
        }
    }
}

}  // namespace
}  // namespace halvory

// The converter's vector forms against its one-pixel reference, on every
// instruction set this processor has: every Y, U, V triple for each matrix
// and range, and every layout of the same random samples at widths 1 to 64
// and odd heights giving the pixels planar I420 or I422 gives.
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

// The scalar reference on a few worked pixels, so that it is not only
// equal to itself: black and white in each range.
TEST(YuvToArgb, ReferenceGivesKnownColours) {
    struct Case {
        int matrix;
        bool fullRange;
        uint8_t y, u, v;
        uint8_t argb[4];
    };
    const Case cases[] = {
        {1, false, 16, 128, 128, {255, 0, 0, 0}},
        {1, false, 235, 128, 128, {255, 255, 255, 255}},
        {5, true, 0, 128, 128, {255, 0, 0, 0}},
        {5, true, 255, 128, 128, {255, 255, 255, 255}},
    };
    for (const Case& k : cases) {
        uint8_t argb[4];
        YuvPixelToArgb(CoefficientsFor(YuvMatrix{k.matrix}, k.fullRange), k.y, k.u, k.v, argb);
        EXPECT_NEAR(argb[1], k.argb[1], 1) << +k.y << "," << +k.u << "," << +k.v;
        EXPECT_NEAR(argb[2], k.argb[2], 1) << +k.y << "," << +k.u << "," << +k.v;
        EXPECT_NEAR(argb[3], k.argb[3], 1) << +k.y << "," << +k.u << "," << +k.v;
        EXPECT_EQ(argb[0], 255);
    }
}

// One frame's samples, laid out in each layout the converter reads.
struct Samples {
    int32_t width, height, chromaWidth, chromaHeight;
    std::vector<uint8_t> y, u, v;
};

Samples RandomSamples(int32_t width, int32_t height, bool fourTwoZero, std::mt19937& random) {
    Samples s{width, height, (width + 1) / 2, fourTwoZero ? (height + 1) / 2 : height, {}, {}, {}};
    const auto fill = [&random](std::vector<uint8_t>& plane, size_t size) {
        plane.resize(size);
        for (uint8_t& sample : plane) sample = static_cast<uint8_t>(random());
    };
    fill(s.y, static_cast<size_t>(width) * height);
    fill(s.u, static_cast<size_t>(s.chromaWidth) * s.chromaHeight);
    fill(s.v, static_cast<size_t>(s.chromaWidth) * s.chromaHeight);
    return s;
}

constexpr int32_t kPadding = 5;  // bytes past each row, as decoders pad them

struct Layout {
    const char* name;
    YuvLayout layout;
    bool interleaved;
    bool fourTwoZero;
};
constexpr Layout kLayouts[] = {
    {"I420", YuvLayout::kPlanes, false, true}, {"NV12", YuvLayout::kPlanes, true, true},
    {"NV21", YuvLayout::kVuPairs, false, true}, {"I422", YuvLayout::kPlanes, false, false},
    {"YUY2", YuvLayout::kYuyv, false, false},   {"UYVY", YuvLayout::kUyvy, false, false},
    {"YVYU", YuvLayout::kYvyu, false, false},
};

// `s` laid out as `layout` in `storage` (rows padded), and the planes to read it by.
YuvPlanes LaidOut(const Samples& s, const Layout& layout, std::vector<uint8_t>& storage) {
    YuvPlanes planes{};
    planes.chromaRowShift = layout.fourTwoZero ? 1 : 0;
    planes.interleaved = layout.interleaved;
    planes.layout = layout.layout;
    const int32_t pairs = s.chromaWidth;
    if (layout.layout == YuvLayout::kYuyv || layout.layout == YuvLayout::kUyvy || layout.layout == YuvLayout::kYvyu) {
        const int32_t stride = 4 * pairs + kPadding;
        storage.assign(static_cast<size_t>(stride) * s.height, 0);
        const int lumaAt = layout.layout == YuvLayout::kUyvy ? 1 : 0;
        const int uAt = layout.layout == YuvLayout::kYuyv ? 1 : layout.layout == YuvLayout::kUyvy ? 0 : 3;
        const int vAt = layout.layout == YuvLayout::kYuyv ? 3 : layout.layout == YuvLayout::kUyvy ? 2 : 1;
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < 2 * pairs; ++x) {
                uint8_t* pair = &storage[static_cast<size_t>(y) * stride + 4 * (x / 2)];
                // A last odd pixel's partner is padding the converter must not show.
                pair[lumaAt + 2 * (x & 1)] = x < s.width ? s.y[static_cast<size_t>(y) * s.width + x] : 77;
                pair[uAt] = s.u[static_cast<size_t>(y) * pairs + x / 2];
                pair[vAt] = s.v[static_cast<size_t>(y) * pairs + x / 2];
            }
        }
        planes.y = storage.data();
        planes.yStride = stride;
        return planes;
    }
    const int32_t lumaStride = s.width + kPadding;
    const int32_t chromaStride = layout.layout == YuvLayout::kPlanes && !layout.interleaved ? pairs + kPadding
                                                                                            : 2 * pairs + kPadding;
    const size_t lumaBytes = static_cast<size_t>(lumaStride) * s.height;
    const size_t chromaBytes = static_cast<size_t>(chromaStride) * s.chromaHeight;
    storage.assign(lumaBytes + 2 * chromaBytes, 0);
    for (int32_t y = 0; y < s.height; ++y) {
        std::copy_n(&s.y[static_cast<size_t>(y) * s.width], s.width, &storage[static_cast<size_t>(y) * lumaStride]);
    }
    uint8_t* chroma = storage.data() + lumaBytes;
    for (int32_t y = 0; y < s.chromaHeight; ++y) {
        for (int32_t k = 0; k < pairs; ++k) {
            const uint8_t u = s.u[static_cast<size_t>(y) * pairs + k], v = s.v[static_cast<size_t>(y) * pairs + k];
            uint8_t* row = chroma + static_cast<size_t>(y) * chromaStride;
            if (layout.interleaved) {
                row[2 * k] = u;
                row[2 * k + 1] = v;
            } else if (layout.layout == YuvLayout::kVuPairs) {
                row[2 * k] = v;
                row[2 * k + 1] = u;
            } else {
                row[k] = u;
                row[chromaBytes + k] = v;
            }
        }
    }
    planes = YuvPlanes{storage.data(), lumaStride, chroma, chromaStride, chroma + chromaBytes, chromaStride,
                       layout.interleaved, layout.fourTwoZero ? 1 : 0, layout.layout};
    return planes;
}

TEST(YuvToArgb, EveryLayoutIsItsPlanarPictureAtEverySize) {
    std::mt19937 random(34);
    const YuvCoefficients c = CoefficientsFor(YuvMatrix{1}, false);
    for (const bool fourTwoZero : {true, false}) {
        for (int32_t width = 1; width <= 64; ++width) {
            for (const int32_t height : {1, 3, 5}) {
                const Samples s = RandomSamples(width, height, fourTwoZero, random);
                std::vector<uint8_t> planar;
                const Layout& reference = fourTwoZero ? kLayouts[0] : kLayouts[3];
                const int32_t stride = 4 * width + 12;
                std::vector<uint8_t> expected(static_cast<size_t>(stride) * height, 1);
                YuvToArgb(LaidOut(s, reference, planar), width, height, c, expected.data(), stride,
                          PixelInstructions::kScalar);
                for (const Layout& layout : kLayouts) {
                    if (layout.fourTwoZero != fourTwoZero) continue;
                    std::vector<uint8_t> storage;
                    const YuvPlanes planes = LaidOut(s, layout, storage);
                    for (const PixelInstructions instructions :
                         {PixelInstructions::kScalar, PixelInstructions::kSse2, PixelInstructions::kAvx2,
                          PixelInstructions::kSimd128}) {
                        if (!HasPixelInstructions(instructions)) continue;
                        std::vector<uint8_t> actual(expected.size(), 1);  // the padding must stay
                        YuvToArgb(planes, width, height, c, actual.data(), stride, instructions);
                        ASSERT_TRUE(SameArgb(expected, actual, stride / 4, stride, height))
                            << layout.name << " on instruction set " << static_cast<int>(instructions);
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

// The converter's own path for planar 4:2:0 and 4:2:2 frames against
// swscale's conversion to RGBA that it replaces: the same pixels for every
// luma and chroma value, every matrix and range, and frames of odd widths
// and padded rows; and other layouts and depths of the same samples giving
// the same picture.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/Media.h"
#include "media/picture/Conversion.h"
#include "tests/support/EverySample.h"

namespace halvory::media {
namespace {

FramePtr NewFrame(AVPixelFormat format, int width, int height) {
    return FramePtr(fixtures::AllocatedFrame(format, width, height));
}

// The pictures swscale makes: its converter set up as the command's was
// before this path, the whole frame to RGBA.
FramePtr SwscaleRgba(const AVFrame* yuv, AVColorSpace matrix, bool fullRange) {
    SwsContextPtr sws(sws_getContext(yuv->width, yuv->height, static_cast<AVPixelFormat>(yuv->format), yuv->width,
                                     yuv->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    FramePtr rgba = NewFrame(AV_PIX_FMT_RGBA, yuv->width, yuv->height);
    if (!sws || !rgba ||
        sws_setColorspaceDetails(sws.get(), SwsCoefficients(matrix), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16) < 0 ||
        sws_scale(sws.get(), yuv->data, yuv->linesize, 0, yuv->height, rgba->data, rgba->linesize) != yuv->height) {
        return nullptr;
    }
    return rgba;
}

// The first pixel where the converter's ARGB and swscale's RGBA differ.
::testing::AssertionResult SamePixels(const AVFrame* yuv, AVColorSpace matrix, bool fullRange) {
    const FramePtr rgba = SwscaleRgba(yuv, matrix, fullRange);
    const FramePtr argb = AllocateArgbFrame(yuv->width, yuv->height);
    ArgbConverter converter;
    if (!rgba || !converter.Convert(yuv, matrix, fullRange, argb.get())) {
        return ::testing::AssertionFailure() << "no conversion";
    }
    for (int y = 0; y < yuv->height; ++y) {
        for (int x = 0; x < yuv->width; ++x) {
            const uint8_t* t = Row(rgba.get(), 0, y) + 4 * x;
            const uint8_t* o = Row(argb.get(), 0, y) + 4 * x;
            if (t[0] != o[1] || t[1] != o[2] || t[2] != o[3] || t[3] != o[0]) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") of " << yuv->width << "x" << yuv->height << ": RGBA "
                       << +t[0] << "," << +t[1] << "," << +t[2] << "," << +t[3] << " in swscale, " << +o[1] << ","
                       << +o[2] << "," << +o[3] << "," << +o[0] << " here";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

FramePtr EverySample(AVPixelFormat format, int first) {
    FramePtr frame = NewFrame(format, fixtures::kEverySampleSide, fixtures::kEverySampleSide);
    fixtures::FillEverySample(frame.get(), first);
    return frame;
}

struct Colours {
    const char* name;
    AVColorSpace matrix;
    bool fullRange;
};

const Colours kColours[] = {
    {"BT.601 limited", AVCOL_SPC_SMPTE170M, false}, {"BT.709 limited", AVCOL_SPC_BT709, false},
    {"BT.601 full", AVCOL_SPC_BT470BG, true},       {"BT.709 full", AVCOL_SPC_BT709, true},
    {"BT.2020 limited", AVCOL_SPC_BT2020_NCL, false}, {"untagged", AVCOL_SPC_UNSPECIFIED, false},
    {"tagged RGB", AVCOL_SPC_RGB, false},
};

TEST(ArgbConverter, PlanarYuvEqualsSwscaleOnEverySample) {
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P}) {
        for (int first = 0; first < 256; first += 64) {
            const FramePtr yuv = EverySample(format, first);
            for (const Colours& c : kColours) {
                EXPECT_TRUE(SamePixels(yuv.get(), c.matrix, c.fullRange))
                    << (format == AV_PIX_FMT_YUV420P ? "4:2:0 " : "4:2:2 ") << c.name;
            }
        }
    }
}

// Random pictures where the vector loop meets its edges: widths below,
// at and past 16 pixels, odd ones, rows padded as decoders pad them.
TEST(ArgbConverter, PlanarYuvEqualsSwscaleAtEverySize) {
    std::mt19937 random(7);
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P}) {
        for (const int width : {1, 2, 7, 15, 16, 17, 31, 33, 250, 1918}) {
            for (const int height : {2, 6, 36}) {
                const FramePtr yuv = NewFrame(format, width, height);
                for (int plane = 0; plane < 3; ++plane) {
                    const int rows = plane == 0 || format == AV_PIX_FMT_YUV422P ? height : height / 2;
                    for (int i = 0; i < rows * yuv->linesize[plane]; ++i) {
                        yuv->data[plane][i] = static_cast<uint8_t>(random());
                    }
                }
                for (const Colours& c : kColours) {
                    EXPECT_TRUE(SamePixels(yuv.get(), c.matrix, c.fullRange)) << c.name;
                }
            }
        }
    }
}

// The same samples laid out another way: swscale's unscaled repacking
// between planar and interleaved or packed layouts moves samples only.
FramePtr Repacked(const AVFrame* planar, AVPixelFormat format) {
    FramePtr out = NewFrame(format, planar->width, planar->height);
    SwsContextPtr sws(sws_getContext(planar->width, planar->height, static_cast<AVPixelFormat>(planar->format),
                                     planar->width, planar->height, format, SWS_POINT, nullptr, nullptr, nullptr));
    if (!out || !sws ||
        sws_scale(sws.get(), planar->data, planar->linesize, 0, planar->height, out->data, out->linesize) !=
            planar->height) {
        return nullptr;
    }
    return out;
}

// Whether two frames' ARGB pictures are the same, row by row.
::testing::AssertionResult SameArgbPicture(const AVFrame* a, const AVFrame* b) {
    for (int y = 0; y < a->height; ++y) {
        if (std::memcmp(Row(a, 0, y), Row(b, 0, y), static_cast<size_t>(a->width) * 4) != 0) {
            return ::testing::AssertionFailure() << "row " << y << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// The 8-bit samples of a planar frame in a deeper or fuller layout, by
// hand: each sample times 2^(depth - 8), each chroma sample of a 4:2:2
// frame in both pixels of its pair in 4:4:4.
FramePtr Deepened(const AVFrame* planar, AVPixelFormat format) {
    FramePtr out = NewFrame(format, planar->width, planar->height);
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(planar->format));
    const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(format);
    if (!out || from == nullptr || to == nullptr) return nullptr;
    // The writer below ORs each sample into its place.
    for (AVBufferRef* buffer : out->buf) {
        if (buffer != nullptr) std::memset(buffer->data, 0, buffer->size);
    }
    for (int component = 0; component < 3; ++component) {
        const bool chroma = component > 0;
        const int width = chroma ? AV_CEIL_RSHIFT(planar->width, to->log2_chroma_w) : planar->width;
        const int height = chroma ? AV_CEIL_RSHIFT(planar->height, to->log2_chroma_h) : planar->height;
        std::vector<uint16_t> line(static_cast<size_t>(width));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The pixel this sample sits on, and the source's sample there.
                const int px = chroma ? x << to->log2_chroma_w : x, py = chroma ? y << to->log2_chroma_h : y;
                const int sx = chroma ? px >> from->log2_chroma_w : px, sy = chroma ? py >> from->log2_chroma_h : py;
                line[x] = static_cast<uint16_t>(Row(planar, component, sy)[sx] << (to->comp[component].depth - 8));
            }
            av_write_image_line2(line.data(), out->data, out->linesize, to, 0, y, component, width, 2);
        }
    }
    return out;
}

// NV12, NV21 and the packed 4:2:2 layouts are the picture of the planar
// frame of the same samples, as the OBS filter and the command both see it;
// so are 10-bit layouts of the same samples (times four), and 4:4:4 whose
// chroma pairs repeat 4:2:2's.
TEST(ArgbConverter, OtherLayoutsOfTheSameSamplesArePlanarPictures) {
    struct Case {
        AVPixelFormat planar, format;
    };
    const Case cases[] = {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12},        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV21},
                          {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUYV422},     {AV_PIX_FMT_YUV422P, AV_PIX_FMT_UYVY422},
                          {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YVYU422},     {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE},
                          {AV_PIX_FMT_YUV420P, AV_PIX_FMT_P010LE},      {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10LE},
                          {AV_PIX_FMT_YUV422P, AV_PIX_FMT_P210LE},      {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P},
                          {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P10LE}};
    std::mt19937 random(34);
    for (const Case& c : cases) {
        // Even widths: swscale leaves a packed frame's last, half-used pair
        // unwritten (the converter's own test covers odd widths).
        for (const int width : {2, 18, 64, 250}) {
            const FramePtr planar = NewFrame(c.planar, width, 6);
            for (int plane = 0; plane < 3; ++plane) {
                for (int i = 0; i < planar->height * planar->linesize[plane]; ++i) {
                    if (plane == 0 || c.planar == AV_PIX_FMT_YUV422P || i < planar->height / 2 * planar->linesize[plane]) {
                        planar->data[plane][i] = static_cast<uint8_t>(random());
                    }
                }
            }
            const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(c.format);
            const bool deeper = layout->comp[0].depth > 8 || layout->log2_chroma_w == 0;
            const FramePtr repacked = deeper ? Deepened(planar.get(), c.format) : Repacked(planar.get(), c.format);
            ASSERT_TRUE(repacked);
            const FramePtr expected = AllocateArgbFrame(width, planar->height);
            const FramePtr actual = AllocateArgbFrame(width, planar->height);
            ArgbConverter converter;
            ASSERT_TRUE(converter.Convert(planar.get(), AVCOL_SPC_BT709, false, expected.get()));
            ASSERT_TRUE(converter.Convert(repacked.get(), AVCOL_SPC_BT709, false, actual.get()));
            EXPECT_TRUE(SameArgbPicture(expected.get(), actual.get()))
                << av_get_pix_fmt_name(c.format) << " " << width << " wide";
        }
    }
}

// RGB layouts with a fourth byte reach the effect unchanged.
TEST(ArgbConverter, RgbLayoutsKeepEveryByte) {
    struct Case {
        AVPixelFormat format;
        uint8_t argbOf1234[4];
    };
    const Case cases[] = {
        {AV_PIX_FMT_RGBA, {4, 1, 2, 3}}, {AV_PIX_FMT_BGRA, {4, 3, 2, 1}}, {AV_PIX_FMT_BGR0, {255, 3, 2, 1}}};
    for (const Case& c : cases) {
        const FramePtr rgb = NewFrame(c.format, 37, 3);
        for (int y = 0; y < rgb->height; ++y) {
            for (int x = 0; x < rgb->width; ++x) {
                for (int k = 0; k < 4; ++k) Row(rgb.get(), 0, y)[4 * x + k] = static_cast<uint8_t>(k + 1);
            }
        }
        const FramePtr argb = AllocateArgbFrame(rgb->width, rgb->height);
        ArgbConverter converter;
        ASSERT_TRUE(converter.Convert(rgb.get(), AVCOL_SPC_UNSPECIFIED, false, argb.get()));
        for (int y = 0; y < rgb->height; ++y) {
            for (int x = 0; x < rgb->width; ++x) {
                const uint8_t* p = Row(argb.get(), 0, y) + 4 * x;
                ASSERT_TRUE(std::equal(p, p + 4, c.argbOf1234)) << av_get_pix_fmt_name(c.format) << " at " << x;
            }
        }
    }
}

// Planar RGB (G, B and R planes, as H.264 RGB and the HDR view's last step
// give it) reaches the effect unchanged and opaque, on a width whose last
// pixels fall outside whole vector steps.
TEST(ArgbConverter, PlanarRgbKeepsEveryByte) {
    const FramePtr gbrp = NewFrame(AV_PIX_FMT_GBRP, 37, 3);
    std::mt19937 random(7);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < gbrp->height; ++y) {
            for (int x = 0; x < gbrp->width; ++x) Row(gbrp.get(), plane, y)[x] = static_cast<uint8_t>(random());
        }
    }
    const FramePtr argb = AllocateArgbFrame(gbrp->width, gbrp->height);
    ArgbConverter converter;
    ASSERT_TRUE(converter.Convert(gbrp.get(), AVCOL_SPC_RGB, true, argb.get()));
    for (int y = 0; y < gbrp->height; ++y) {
        for (int x = 0; x < gbrp->width; ++x) {
            const uint8_t* p = Row(argb.get(), 0, y) + 4 * x;
            const uint8_t expected[4] = {255, Row(gbrp.get(), 2, y)[x], Row(gbrp.get(), 0, y)[x],
                                         Row(gbrp.get(), 1, y)[x]};
            ASSERT_TRUE(std::equal(p, p + 4, expected)) << "at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace halvory::media

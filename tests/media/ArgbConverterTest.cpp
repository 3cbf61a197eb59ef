// The converter's own path for planar 4:2:0 and 4:2:2 frames against
// swscale's conversion to RGBA that it replaces: the same pixels for every
// luma and chroma value, every matrix and range, and frames of odd widths
// and padded rows.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <string>

#include "media/Conversion.h"
#include "media/Media.h"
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

}  // namespace
}  // namespace halvory::media

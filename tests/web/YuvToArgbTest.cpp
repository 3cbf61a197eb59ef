// The page's YUV conversion against the ffmpeg library's own, on every
// luma and chroma value: the pixels the command gets from swscale for an
// 8-bit 4:2:0 frame are the ones the page's converter computes.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/YuvToArgb.h"
#include "tests/support/EverySample.h"

namespace halvory {
namespace {

// Each parameterised case builds a YUV frame, converts it once with swscale to RGBA and once with
// YuvToArgb to ARGB, and compares the two results byte for byte with no tolerance. Four frames are
// run per case, and the first differing pixel ends that case. The frames and the scaling context
// are held by smart pointers, so an early exit from a failed assertion still frees them. A
// separate test checks which matrix MatrixFor picks from a tag and a frame size.
struct SwsCloser {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct FrameCloser {
    // av_frame_free wants the address of a pointer so that it can null it; the by-value parameter
    // serves for that.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;

// The returned pointer takes ownership of the raw frame.
FramePtr NewFrame(AVPixelFormat format, int width, int height) {
    return FramePtr(fixtures::AllocatedFrame(format, width, height));
}

FramePtr EverySample(int first) {
    FramePtr frame = NewFrame(AV_PIX_FMT_YUV420P, fixtures::kEverySampleSide, fixtures::kEverySampleSide);
    fixtures::FillEverySample(frame.get(), first);
    return frame;
}

struct Case {
    const char* name;
    int matrix;  // as tagged; SWS's table takes the same numbers
    bool fullRange;
};

// BT.601 appears under both of its tag numbers, 6 and 5, so the two must lead to matching
// coefficients.
const Case kCases[] = {
    {"BT.601 limited", 6, false}, {"BT.709 limited", 1, false}, {"BT.601 full", 5, true},
    {"BT.709 full", 1, true},     {"BT.2020 limited", 9, false}, {"FCC limited", 4, false},
};

class YuvToArgbTest : public ::testing::TestWithParam<Case> {};

TEST_P(YuvToArgbTest, EqualsSwscaleOnEverySample) {
    const Case& c = GetParam();
    const YuvCoefficients coefficients = CoefficientsFor(YuvMatrix{c.matrix}, c.fullRange);
    // Passes start at 0, 64, 128 and 192, each with new frames and a new context.
    for (int first = 0; first < 256; first += 64) {
        FramePtr yuv = EverySample(first);
        FramePtr rgba = NewFrame(AV_PIX_FMT_RGBA, yuv->width, yuv->height);
        // The command's converter: its flags and colour details, whole frame.
        std::unique_ptr<SwsContext, SwsCloser> sws(sws_getContext(yuv->width, yuv->height, AV_PIX_FMT_YUV420P,
                                                                  rgba->width, rgba->height, AV_PIX_FMT_RGBA,
                                                                  SWS_BICUBIC, nullptr, nullptr, nullptr));
        ASSERT_TRUE(sws);
        // Source range follows the case while the RGB output is full range; brightness 0 and 1 <<
        // 16 for contrast and saturation (1.0 in 16.16 fixed point) leave the picture unadjusted.
        // A negative result means the details were not accepted.
        ASSERT_GE(sws_setColorspaceDetails(sws.get(), sws_getCoefficients(c.matrix), c.fullRange ? 1 : 0,
                                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16),
                  0);
        ASSERT_EQ(sws_scale(sws.get(), yuv->data, yuv->linesize, 0, yuv->height, rgba->data, rgba->linesize),
                  yuv->height);

        // Our rows are packed at width * 4 bytes, whereas swscale's frame may pad its rows, so the
        // two are stepped by different strides below.
        std::vector<uint8_t> argb(static_cast<size_t>(yuv->width) * yuv->height * 4);
        const YuvPlanes planes{yuv->data[0], yuv->linesize[0], yuv->data[1], yuv->linesize[1],
                               yuv->data[2], yuv->linesize[2], false};
        YuvToArgb(planes, yuv->width, yuv->height, coefficients, argb.data(), yuv->width * 4);
        for (int y = 0; y < yuv->height; ++y) {
            const uint8_t* theirs = rgba->data[0] + y * rgba->linesize[0];
            const uint8_t* ours = argb.data() + static_cast<size_t>(y) * yuv->width * 4;
            for (int x = 0; x < yuv->width; ++x) {
                const uint8_t* t = theirs + 4 * x;
                const uint8_t* o = ours + 4 * x;
                // The channel orders differ: RGBA bytes 0, 1, 2 pair with ARGB bytes 1, 2, 3, and
                // alpha moves from 3 to 0.
                if (t[0] != o[1] || t[1] != o[2] || t[2] != o[3] || t[3] != o[0]) {
                    const uint8_t luma = yuv->data[0][y * yuv->linesize[0] + x];
                    // One chroma sample serves a 2x2 block: pixel (5, 3) takes its U and V from
                    // (2, 1).
                    const uint8_t u = yuv->data[1][(y / 2) * yuv->linesize[1] + x / 2];
                    const uint8_t v = yuv->data[2][(y / 2) * yuv->linesize[2] + x / 2];
                    // Unary plus promotes the bytes to int, so they print as numbers and not as
                    // characters.
                    FAIL() << c.name << ": Y " << +luma << " U " << +u << " V " << +v << " gives RGBA " << +t[0] << ","
                           << +t[1] << "," << +t[2] << "," << +t[3] << " in swscale, " << +o[1] << "," << +o[2]
                           << "," << +o[3] << "," << +o[0] << " here";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, YuvToArgbTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores: "BT.601
                             // limited" becomes "BT_601_limited". Names must stay unique after
                             // this replacement.
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == ' ' || ch == '.') ch = '_';
                             }
                             return name;
                         });

// Untagged frames follow the players' rule: HD is BT.709, the rest BT.601.
TEST(MatrixFor, UntaggedFramesTakeTheMatrixOfTheirSize) {
    EXPECT_EQ(static_cast<int>(MatrixFor(kUntaggedMatrix, 1280, 720)), 1);
    EXPECT_EQ(static_cast<int>(MatrixFor(kUntaggedMatrix, 1024, 578)), 1);
    // At this width 576 rows still give BT.601, while the 578 above give BT.709.
    EXPECT_EQ(static_cast<int>(MatrixFor(kUntaggedMatrix, 1024, 576)), 6);
    EXPECT_EQ(static_cast<int>(MatrixFor(kUntaggedMatrix, 720, 576)), 6);
    // A tagged matrix wins over the size, here and in the small BT.709 frame below.
    EXPECT_EQ(static_cast<int>(MatrixFor(YuvMatrix{6}, 1920, 1080)), 6);
    EXPECT_EQ(static_cast<int>(MatrixFor(YuvMatrix{1}, 640, 360)), 1);
}

}  // namespace
}  // namespace halvory

// The write-back over a table of layouts: every sample the effect did not
// change equals the decoded one bit for bit, and what it drew reads back
// (through swscale, an independent conversion) as the colour it drew.
#include "host/OverlayWriteBack.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "MediaFrames.h"
#include "host/HostError.h"

namespace halvory::host {
namespace {

using media_testing::AllocateFrame;
using media_testing::Convert;
using media_testing::Frame;
using media_testing::PatternFrame;

// Exercises WriteBackOverlay by playing the effect's part: a decoded pattern is converted to ARGB,
// rectangles are painted into a copy, and both are handed over with the decoded frame. The
// parameterised test does this for each entry of kLayouts at two sizes. It reads the raw samples
// to see that unchanged areas kept their values, then converts the result back to ARGB to see the
// painted colours. Two further tests cover refused layouts and a frame on which nothing was drawn.
struct Colour {
    uint8_t a, r, g, b;
};
constexpr Colour kCoral{255, 220, 90, 60};
// Equal red, green and blue, so a layout with luma alone can hold it without loss.
constexpr Colour kLightGray{255, 180, 180, 180};
constexpr Colour kWhite{255, 255, 255, 255};

// Paints x0 up to but not including x1, and likewise for y, clipped to the frame. ARGB stores its
// bytes as A, R, G, B, four to a pixel, and rows are found through linesize because they may be
// padded.
void Fill(AVFrame* argb, int x0, int y0, int x1, int y1, Colour colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, argb->height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, argb->width); ++x) {
            uint8_t* p = argb->data[0] + y * argb->linesize[0] + 4 * x;
            p[0] = colour.a, p[1] = colour.r, p[2] = colour.g, p[3] = colour.b;
        }
    }
}

// Copies the pixels into buffers of its own, so painting on the copy leaves the original as the
// reference for what changed.
Frame Copy(const AVFrame* frame) {
    Frame copy = AllocateFrame(static_cast<AVPixelFormat>(frame->format), frame->width, frame->height);
    av_frame_copy(copy.get(), frame);
    av_frame_copy_props(copy.get(), frame);
    return copy;
}

// Compares all four bytes, so a pixel whose alpha alone differs counts as changed too.
bool Changed(const AVFrame* input, const AVFrame* rendered, int x, int y) {
    return std::memcmp(input->data[0] + y * input->linesize[0] + 4 * x,
                       rendered->data[0] + y * rendered->linesize[0] + 4 * x, 4) != 0;
}

// One component's samples, as the frame stores them.
std::vector<uint16_t> Samples(const AVFrame* frame, int component, int* width, int* height) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Only components 1 and 2 of a YUV layout are subsampled. In RGB they are colours, and in gray
    // with alpha component 1 is the alpha; those have the frame's full size.
    const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 && (component == 1 || component == 2);
    *width = chroma ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
    *height = chroma ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    // Chroma sizes round up: a 37x23 frame in 4:2:0 has 19x12 chroma samples.
    std::vector<uint16_t> samples(static_cast<size_t>(*width) * *height);
    for (int y = 0; y < *height; ++y) {
        // Libavutil unpacks planar, packed, shifted and big-endian storage alike, so one
        // comparison serves all the layouts. The last argument is the size of a destination
        // element, two bytes to match uint16_t.
        av_read_image_line2(samples.data() + static_cast<size_t>(y) * *width, const_cast<const uint8_t**>(frame->data), frame->linesize, d, 0, y,
                            component, *width, 0, 2);
    }
    return samples;
}

struct LayoutCase {
    AVPixelFormat format;
    AVColorRange range;
    AVColorSpace matrix;
};

class OverlayWriteBackTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(OverlayWriteBackTest, KeepsUntouchedSamplesAndWritesTheDrawing) {
    const LayoutCase& c = GetParam();
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
    ASSERT_TRUE(CanWriteBack(c.format)) << d->name;
    // One component is plain gray, two are gray with alpha.
    const bool gray = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components <= 2;
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // Odd sizes leave chroma blocks cut short at the right and bottom.
    for (const auto& [width, height] : {std::pair{64, 48}, std::pair{37, 23}}) {
        SCOPED_TRACE(std::string(d->name) + " " + std::to_string(width) + "x" + std::to_string(height));
        const Frame decoded = PatternFrame(c.format, width, height, 1, c.matrix, c.range);
        const Frame input = Convert(decoded.get(), AV_PIX_FMT_ARGB);
        // Starts out identical to input, so exactly the pixels that Fill alters differ.
        const Frame rendered = Copy(input.get());
        Fill(rendered.get(), 4, 6, 20, 18, gray ? kLightGray : kCoral);   // aligned to every block size
        Fill(rendered.get(), 21, 3, 26, 8, kLightGray);                  // odd edges
        Fill(rendered.get(), width - 1, 0, width, height, kWhite);       // the cut-short column
        Fill(rendered.get(), 1, 1, 2, 2, kWhite);                        // one pixel
        const Frame out = AllocateFrame(c.format, width, height);
        // AllocateFrame is given only a format and a size; the remaining properties have to come
        // from the decoded frame.
        av_frame_copy_props(out.get(), decoded.get());
        WriteBackColour colour;
        colour.matrix = c.matrix;
        // An unspecified range counts as not full, which is what the gray and RGB rows pass.
        colour.fullRange = c.range == AVCOL_RANGE_JPEG;
        WriteBackOverlay(decoded.get(), input.get(), rendered.get(), colour, out.get());

        // Untouched: a luma, RGB or alpha sample whose pixel is unchanged, a
        // chroma sample whose block holds no changed pixel.
        for (int component = 0; component < d->nb_components; ++component) {
            int w = 0, h = 0;
            const std::vector<uint16_t> before = Samples(decoded.get(), component, &w, &h);
            const std::vector<uint16_t> after = Samples(out.get(), component, &w, &h);
            // How many pixels one sample covers across: 1 for a full-width component, otherwise 2
            // to the power of the shift, so 4 for 4:1:0.
            const int bw = w == width ? 1 : 1 << d->log2_chroma_w;
            const int bh = h == height ? 1 : 1 << d->log2_chroma_h;
            int kept = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    bool touched = false;
                    // The block is cut off at the frame's edge: at width 37 in 4:2:0, chroma
                    // column 18 covers pixel column 36 alone.
                    for (int py = y * bh; py < std::min((y + 1) * bh, height); ++py) {
                        for (int px = x * bw; px < std::min((x + 1) * bw, width); ++px) {
                            touched = touched || Changed(input.get(), rendered.get(), px, py);
                        }
                    }
                    // A chroma sample with even one changed pixel in its block may change, so it
                    // is left out of the exact comparison.
                    if (touched) continue;
                    ASSERT_EQ(after[static_cast<size_t>(y) * w + x], before[static_cast<size_t>(y) * w + x])
                        << "component " << component << " at " << x << "," << y;
                    ++kept;
                }
            }
            // Guards against an empty proof: more than half of the samples must really have been
            // compared.
            EXPECT_GT(kept, w * h / 2);
        }

        // Drawn: inside the shapes, where whole chroma blocks are drawn.
        const Frame back = Convert(out.get(), AV_PIX_FMT_ARGB);
        // Two steps are allowed for rounding on the way into the layout and back. Gray is checked
        // through one channel, since its three are equal.
        const auto expectDrawn = [&](int x, int y, Colour want) {
            const uint8_t* p = back->data[0] + y * back->linesize[0] + 4 * x;
            if (gray) {
                EXPECT_NEAR(p[1], want.r, 2) << "at " << x << "," << y;
            } else {
                EXPECT_NEAR(p[1], want.r, 2) << "red at " << x << "," << y;
                EXPECT_NEAR(p[2], want.g, 2) << "green at " << x << "," << y;
                EXPECT_NEAR(p[3], want.b, 2) << "blue at " << x << "," << y;
            }
            // Alpha has no colour conversion to go through, so the opaque value has to come back
            // exactly.
            if (alpha) {
                EXPECT_EQ(p[0], 255) << "alpha at " << x << "," << y;
            }
        };
        // One 4x4 block, whole for every subsampling (swscale reads the
        // chroma of 4:1:0 rows further down from a neighbouring block).
        for (int y = 8; y < 12; ++y) {
            // These pixels lie inside the first rectangle, which spans columns 4 to 19 and rows 6
            // to 17.
            for (int x = 8; x < 12; ++x) expectDrawn(x, y, gray ? kLightGray : kCoral);
        }
        // Single pixels and the last column share their chroma with undrawn neighbours in
        // subsampled layouts, so their exact colour can be expected only where each pixel has its
        // own.
        if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) {
            expectDrawn(1, 1, kWhite);
            expectDrawn(width - 1, height - 1, kWhite);
        }
    }
}

// The YUV rows vary range and matrix because the conversion depends on both. CanWriteBack must
// accept every entry, or the test stops at its first check.
const LayoutCase kLayouts[] = {
    {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M},
    {AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_YUV444P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV440P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV411P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_YUV410P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL},
    {AV_PIX_FMT_YUV422P10LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV444P10LE, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV420P12LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL},
    {AV_PIX_FMT_YUV444P12LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV422P16LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV420P10BE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUVA420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUVA444P10LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUVA444P12LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL},
    {AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_GRAY8, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_GRAY16BE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_YA8, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_YA16BE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_RGB24, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_RGBA, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_BGR0, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_RGB48BE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_RGBA64BE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_GBRP, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_RGB},
    {AV_PIX_FMT_GBRP10LE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_RGB},
    {AV_PIX_FMT_GBRAP12LE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_RGB},
};

INSTANTIATE_TEST_SUITE_P(Layouts, OverlayWriteBackTest, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             // gtest needs unique names made of letters, digits and underscores.
                             // The index separates rows that share format and range, such as
                             // yuv420p10le_9 and yuv420p10le_10.
                             return std::string(av_get_pix_fmt_name(info.param.format)) +
                                    (info.param.range == AVCOL_RANGE_JPEG ? "_full" : "") + "_" +
                                    std::to_string(info.index);
                         });

TEST(CanWriteBack, RefusesLayoutsWithoutWholeSamples) {
    // Among these are palette indices, pixels packed into bit fields, floating-point samples and
    // frames held by hardware.
    for (const AVPixelFormat format : {AV_PIX_FMT_PAL8, AV_PIX_FMT_MONOBLACK, AV_PIX_FMT_RGB565LE,
                                       AV_PIX_FMT_X2RGB10LE, AV_PIX_FMT_GBRPF32LE, AV_PIX_FMT_XYZ12LE,
                                       AV_PIX_FMT_BAYER_RGGB8, AV_PIX_FMT_VAAPI}) {
        EXPECT_FALSE(CanWriteBack(format)) << av_get_pix_fmt_name(format);
    }
    const Frame palette = AllocateFrame(AV_PIX_FMT_PAL8, 8, 8);
    const Frame argb = AllocateFrame(AV_PIX_FMT_ARGB, 8, 8);
    // Input and rendered are the same frame, so nothing counts as drawn: the layout alone has to
    // cause the exception.
    EXPECT_THROW(WriteBackOverlay(palette.get(), argb.get(), argb.get(), WriteBackColour{}, palette.get()), HostError);
}

TEST(WriteBackOverlay, NothingDrawnIsTheDecodedFrameExactly) {
    const Frame decoded = PatternFrame(AV_PIX_FMT_YUV422P10LE, 64, 48, 2);
    const Frame input = Convert(decoded.get(), AV_PIX_FMT_ARGB);
    const Frame out = AllocateFrame(AV_PIX_FMT_YUV422P10LE, 64, 48);
    // Passing input as rendered too means that no pixel differs, so the output must come from the
    // decoded samples and not from a trip through 8-bit ARGB, which would lose the lower bits.
    WriteBackOverlay(decoded.get(), input.get(), input.get(), WriteBackColour{AVCOL_SPC_BT709, false, nullptr}, out.get());
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < 48; ++y) {
            // Ten-bit samples take two bytes: 64 luma samples make 128 bytes and 32 chroma samples
            // make 64. 4:2:2 halves only the width, so all three planes have 48 rows. Padding
            // beyond those bytes is not compared.
            ASSERT_EQ(std::memcmp(out->data[plane] + y * out->linesize[plane],
                                  decoded->data[plane] + y * decoded->linesize[plane], plane == 0 ? 128 : 64),
                      0);
        }
    }
}

}  // namespace
}  // namespace halvory::host

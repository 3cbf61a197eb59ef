// The write-back over a table of layouts: every sample the effect did not
// change equals the decoded one bit for bit, and what it drew reads back
// (through swscale, an independent conversion) as the colour it drew. A
// plain write-back, one pixel and one chroma sample at a time, holds the
// fast one to the same bytes on drawings of many colours.
#include "media/OverlayWriteBack.h"

extern "C" {
#include <libavutil/csp.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "tests/media/MediaFrames.h"
#include "media/HdrGraphics.h"
#include "core/HostError.h"

namespace halvory::media {
namespace {

using fixtures::AllocateFrame;
using fixtures::Convert;
using fixtures::Frame;
using fixtures::PatternFrame;

// The fields follow the byte order of AV_PIX_FMT_ARGB, alpha first.
struct Colour {
    uint8_t a, r, g, b;
};
// Three different channel values, so swapped channels or a wrong matrix show up in the result.
constexpr Colour kCoral{255, 220, 90, 60};
constexpr Colour kLightGray{255, 180, 180, 180};
constexpr Colour kWhite{255, 255, 255, 255};

// Fills a half-open rectangle, clipped to the frame: 4, 6, 20, 18 covers columns 4 to 19 and rows
// 6 to 17.
void Fill(AVFrame* argb, int x0, int y0, int x1, int y1, Colour colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, argb->height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, argb->width); ++x) {
            uint8_t* p = argb->data[0] + y * argb->linesize[0] + 4 * x;
            p[0] = colour.a, p[1] = colour.r, p[2] = colour.g, p[3] = colour.b;
        }
    }
}

// The copy has its own buffers, so drawing on it leaves the source as it was. The properties are
// copied too because Convert takes matrix and range from them.
Frame Copy(const AVFrame* frame) {
    Frame copy = AllocateFrame(static_cast<AVPixelFormat>(frame->format), frame->width, frame->height);
    av_frame_copy(copy.get(), frame);
    av_frame_copy_props(copy.get(), frame);
    return copy;
}

// Compares the four ARGB bytes, so a pixel whose alpha alone differs counts as changed.
bool Changed(const AVFrame* input, const AVFrame* rendered, int x, int y) {
    return std::memcmp(input->data[0] + y * input->linesize[0] + 4 * x,
                       rendered->data[0] + y * rendered->linesize[0] + 4 * x, 4) != 0;
}

// One component's samples, as the frame stores them.
std::vector<uint16_t> Samples(const AVFrame* frame, int component, int* width, int* height) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // Just the two colour-difference components of a YUV layout are subsampled; alpha and RGB
    // components have full size. Sizes round up, so a width of 37 halved gives 19 samples, the
    // last standing for a single column.
    const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 && (component == 1 || component == 2);
    *width = chroma ? AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w) : frame->width;
    *height = chroma ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    std::vector<uint16_t> samples(static_cast<size_t>(*width) * *height);
    for (int y = 0; y < *height; ++y) {
        // Reads one row of the component whether it is planar, interleaved or big-endian, and
        // shifts the value down to its own depth. The final 2 is the size in bytes of an element
        // of the destination.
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

// The fixture holds no state; it exists to give the suite its parameter type.
class OverlayWriteBackTest : public ::testing::TestWithParam<LayoutCase> {};

// Draws four shapes on a copy of the ARGB picture, writes them back, then checks two things:
// samples away from the shapes match the decoded frame, and the result converted to ARGB shows the
// drawn colours.
TEST_P(OverlayWriteBackTest, KeepsUntouchedSamplesAndWritesTheDrawing) {
    const LayoutCase& c = GetParam();
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
    ASSERT_TRUE(CanWriteBack(c.format)) << d->name;
    const bool gray = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components <= 2;
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // Odd sizes leave chroma blocks cut short at the right and bottom.
    for (const auto& [width, height] : {std::pair{64, 48}, std::pair{37, 23}}) {
        SCOPED_TRACE(std::string(d->name) + " " + std::to_string(width) + "x" + std::to_string(height));
        const Frame decoded = PatternFrame(c.format, width, height, 1, c.matrix, c.range);
        // Input and rendered start out equal, so the pixels that differ between them are just
        // those the shapes altered.
        const Frame input = Convert(decoded.get(), AV_PIX_FMT_ARGB);
        const Frame rendered = Copy(input.get());
        Fill(rendered.get(), 4, 6, 20, 18, gray ? kLightGray : kCoral);   // aligned to every block size
        Fill(rendered.get(), 21, 3, 26, 8, kLightGray);                  // odd edges
        Fill(rendered.get(), width - 1, 0, width, height, kWhite);       // the cut-short column
        Fill(rendered.get(), 1, 1, 2, 2, kWhite);                        // one pixel
        const Frame out = AllocateFrame(c.format, width, height);
        // Convert reads the matrix and range of out further down, so out needs the decoded frame's
        // tags.
        av_frame_copy_props(out.get(), decoded.get());
        WriteBackColour colour;
        colour.matrix = c.matrix;
        // An unspecified range, as the gray and RGB rows have, gives false here.
        colour.fullRange = c.range == AVCOL_RANGE_JPEG;
        WriteBackOverlay(decoded.get(), input.get(), rendered.get(), colour, out.get());

        // Untouched: a luma, RGB or alpha sample whose pixel is unchanged, a
        // chroma sample whose block holds no changed pixel.
        for (int component = 0; component < d->nb_components; ++component) {
            int w = 0, h = 0;
            const std::vector<uint16_t> before = Samples(decoded.get(), component, &w, &h);
            const std::vector<uint16_t> after = Samples(out.get(), component, &w, &h);
            // A component as wide as the picture maps one sample to one pixel; a narrower one
            // covers a block. For 4:2:0 at width 37, w is 19 and bw is 2, and sample 18 covers
            // column 36 alone because the loop below stops at the frame's edge.
            const int bw = w == width ? 1 : 1 << d->log2_chroma_w;
            const int bh = h == height ? 1 : 1 << d->log2_chroma_h;
            int kept = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    bool touched = false;
                    for (int py = y * bh; py < std::min((y + 1) * bh, height); ++py) {
                        for (int px = x * bw; px < std::min((x + 1) * bw, width); ++px) {
                            touched = touched || Changed(input.get(), rendered.get(), px, py);
                        }
                    }
                    if (touched) continue;
                    ASSERT_EQ(after[static_cast<size_t>(y) * w + x], before[static_cast<size_t>(y) * w + x])
                        << "component " << component << " at " << x << "," << y;
                    ++kept;
                }
            }
            // Guards against a check that skipped nearly everything. At 64x48 the shapes cover at
            // most 266 of the 3072 luma samples, leaving at least 2806 to be compared.
            EXPECT_GT(kept, w * h / 2);
        }

        // Drawn: inside the shapes, where whole chroma blocks are drawn.
        const Frame back = Convert(out.get(), AV_PIX_FMT_ARGB);
        // Colours may be off by 2, since they are rounded on the way into the layout and again on
        // the way back. Opaque alpha has to come back exactly.
        const auto expectDrawn = [&](int x, int y, Colour want) {
            const uint8_t* p = back->data[0] + y * back->linesize[0] + 4 * x;
            if (gray) {
                EXPECT_NEAR(p[1], want.r, 2) << "at " << x << "," << y;
            } else {
                EXPECT_NEAR(p[1], want.r, 2) << "red at " << x << "," << y;
                EXPECT_NEAR(p[2], want.g, 2) << "green at " << x << "," << y;
                EXPECT_NEAR(p[3], want.b, 2) << "blue at " << x << "," << y;
            }
            if (alpha) {
                EXPECT_EQ(p[0], 255) << "alpha at " << x << "," << y;
            }
        };
        // One 4x4 block, whole for every subsampling (swscale reads the
        // chroma of 4:1:0 rows further down from a neighbouring block).
        for (int y = 8; y < 12; ++y) {
            for (int x = 8; x < 12; ++x) expectDrawn(x, y, gray ? kLightGray : kCoral);
        }
        // A single pixel or column shows its own colour just where chroma is not shared; in a
        // subsampled layout its chroma is averaged with its neighbours'.
        if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) {
            expectDrawn(1, 1, kWhite);
            expectDrawn(width - 1, height - 1, kWhite);
        }
    }
}

// Both suites below run over these rows, and the matrix and range go into the pattern frame as
// well as the write-back's settings. Gray and RGB rows leave the range unspecified because Convert
// takes those layouts as full range anyway.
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
    {AV_PIX_FMT_YUV444P16LE, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUV440P10LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_YUVA420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUVA420P16BE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL},
    {AV_PIX_FMT_YUVA444P10LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUVA444P12LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_NV21, AVCOL_RANGE_JPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_NV24, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL},
    {AV_PIX_FMT_P016BE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG},
    {AV_PIX_FMT_UYVY422, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
    {AV_PIX_FMT_AYUV64LE, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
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
    {AV_PIX_FMT_BGR48LE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED},
    {AV_PIX_FMT_GBRP, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_RGB},
    {AV_PIX_FMT_GBRP10LE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_RGB},
    {AV_PIX_FMT_GBRAP12LE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_RGB},
    {AV_PIX_FMT_GBRAP16BE, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_RGB},
};

// The index keeps names unique, which GoogleTest demands: yuv420p10le appears twice with the same
// range and different matrices, and becomes yuv420p10le_9 and yuv420p10le_10.
std::string LayoutName(const ::testing::TestParamInfo<LayoutCase>& info) {
    return std::string(av_get_pix_fmt_name(info.param.format)) + (info.param.range == AVCOL_RANGE_JPEG ? "_full" : "") +
           "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OverlayWriteBackTest, ::testing::ValuesIn(kLayouts),
                         LayoutName);

// The write-back as plainly as it can be said: every changed pixel gets the
// values of its rendered colour, then every chroma sample whose block holds
// a changed pixel gets the chroma of the block's mean signal, summed row by
// row. The arithmetic is the write-back's own, in single precision and in
// the same order, so the bytes must agree exactly.
struct PlainSignal {
    // Channels on the 0 to 255 scale of the ARGB bytes, kept as floats so that HDR signals and
    // block means are not rounded early.
    float r, g, b;
};

struct PlainWeights {
    // The first three are luma weights that add up to 1. The scales take a 0 to 255 signal to
    // sample codes, while the offset, the middle and the maximum are already codes of the layout's
    // depth.
    float kr, kg, kb, maximum, lumaScale, lumaOffset, chromaScale, chromaMid;
};

// The depth must be at least 8, because the limited-range steps are shifted up by depth - 8.
PlainWeights WeightsFor(AVColorSpace matrix, bool fullRange, int depth) {
    // Matrices outside this list, an unspecified one included, use the SMPTE 170M weights.
    const bool own = matrix == AVCOL_SPC_BT709 || matrix == AVCOL_SPC_FCC || matrix == AVCOL_SPC_SMPTE240M ||
                     matrix == AVCOL_SPC_BT2020_NCL || matrix == AVCOL_SPC_BT2020_CL;
    const AVLumaCoefficients* k = av_csp_luma_coeffs_from_avcsp(own ? matrix : AVCOL_SPC_SMPTE170M);
    PlainWeights w{};
    w.kr = static_cast<float>(av_q2d(k->cr));
    w.kb = static_cast<float>(av_q2d(k->cb));
    // Green takes what red and blue leave: for BT.709, 1 - 0.2126 - 0.0722 = 0.7152.
    w.kg = 1.0f - w.kr - w.kb;
    w.maximum = static_cast<float>((1 << depth) - 1);
    // At 10 bits and limited range the scale is 876 / 255 and the offset 64, so a signal of 255
    // lands on 940. At full range it lands on 1023.
    w.lumaScale = fullRange ? w.maximum / 255.0f : static_cast<float>(219 << (depth - 8)) / 255.0f;
    w.lumaOffset = fullRange ? 0.0f : static_cast<float>(16 << (depth - 8));
    w.chromaScale = fullRange ? w.maximum / 255.0f : static_cast<float>(224 << (depth - 8)) / 255.0f;
    w.chromaMid = static_cast<float>(1 << (depth - 1));
    return w;
}

// Rounds halves up, so 235.5 gives 236. The clamp comes before the cast because converting a
// negative float to unsigned is undefined.
unsigned Rounded(float value, float maximum) {
    return static_cast<unsigned>(std::clamp(std::floor(value + 0.5f), 0.0f, maximum));
}

// Stretches a byte value over the full range of the depth: 255 gives the maximum, and 128 at 10
// bits gives 513.5 and so 514. The quotient is formed first, since another grouping could round
// differently in the last bit.
unsigned OfByteScale(float value, int depth) {
    const float maximum = static_cast<float>((1 << depth) - 1);
    return Rounded(value * (maximum / 255.0f), maximum);
}

// Here x and y count samples of the component, not pixels, and the descriptor's step and offset
// find the byte. In YUYV422 the first chroma component has step 4 and offset 1, so its sample 3 is
// byte 13 of the row.
void PutSample(AVFrame* frame, const AVPixFmtDescriptor* d, int component, int x, int y, unsigned value) {
    const AVComponentDescriptor& c = d->comp[component];
    uint8_t* at = frame->data[c.plane] + y * frame->linesize[c.plane] + x * c.step + c.offset;
    if (c.depth <= 8) {
        *at = static_cast<uint8_t>(value);
    } else if (d->flags & AV_PIX_FMT_FLAG_BE) {
        at[0] = static_cast<uint8_t>((value << c.shift) >> 8), at[1] = static_cast<uint8_t>(value << c.shift);
    } else {
        // The shift puts the value where the layout keeps its bits. P010 shifts by 6, so 940
        // becomes 0xEB00 and is stored as 00 EB.
        at[1] = static_cast<uint8_t>((value << c.shift) >> 8), at[0] = static_cast<uint8_t>(value << c.shift);
    }
}

Frame PlainWriteBack(const AVFrame* decoded, const AVFrame* input, const AVFrame* rendered,
                     const WriteBackColour& colour) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(decoded->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const bool gray = !rgb && d->nb_components <= 2;
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    const int depth = d->comp[0].depth;
    // Gray is written at full range whatever the settings say, matching how Convert reads it.
    const PlainWeights w = WeightsFor(colour.matrix, gray || colour.fullRange, depth);
    // Gives both kinds of drawing on one scale: the bytes themselves without HDR, or the placed
    // HDR signal times 255, so the same weights serve for both.
    const auto signalAt = [&](int x, int y) {
        const uint8_t* p = rendered->data[0] + y * rendered->linesize[0] + 4 * x;
        if (colour.hdr == nullptr) return PlainSignal{float(p[1]), float(p[2]), float(p[3])};
        const HdrSignal s = colour.hdr->Place(p[1], p[2], p[3]);
        return PlainSignal{255.0f * s.r, 255.0f * s.g, 255.0f * s.b};
    };
    const auto luma = [&](const PlainSignal& s) { return w.kr * s.r + w.kg * s.g + w.kb * s.b; };
    // Starting from the decoded samples means that whatever the two passes skip is already right.
    Frame out = Copy(decoded);
    for (int y = 0; y < decoded->height; ++y) {
        for (int x = 0; x < decoded->width; ++x) {
            if (!Changed(input, rendered, x, y)) continue;
            const PlainSignal s = signalAt(x, y);
            if (rgb) {
                PutSample(out.get(), d, 0, x, y, OfByteScale(s.r, d->comp[0].depth));
                PutSample(out.get(), d, 1, x, y, OfByteScale(s.g, d->comp[1].depth));
                PutSample(out.get(), d, 2, x, y, OfByteScale(s.b, d->comp[2].depth));
            } else {
                PutSample(out.get(), d, 0, x, y, Rounded(w.lumaOffset + w.lumaScale * luma(s), w.maximum));
            }
            if (alpha) {
                // Alpha is the second component of a gray layout and the fourth of the others. It
                // is stretched over the full depth even where luma has limited range.
                const int a = gray ? 1 : 3;
                const uint8_t argbAlpha = rendered->data[0][y * rendered->linesize[0] + 4 * x];
                PutSample(out.get(), d, a, x, y, OfByteScale(argbAlpha, d->comp[a].depth));
            }
        }
    }
    // These layouts have no chroma samples, so the second pass does not apply.
    if (rgb || gray) return out;
    const int bw = 1 << d->log2_chroma_w, bh = 1 << d->log2_chroma_h;
    for (int cy = 0; cy * bh < decoded->height; ++cy) {
        for (int cx = 0; cx * bw < decoded->width; ++cx) {
            bool touched = false;
            PlainSignal sum{0, 0, 0};
            int count = 0;
            // The mean covers the whole block, unchanged pixels too, as one chroma sample serves
            // them together. At the right and bottom edges the block is cut short and count
            // shrinks: the corner block of a 37x23 4:2:0 frame holds one pixel.
            for (int y = cy * bh; y < std::min((cy + 1) * bh, decoded->height); ++y) {
                for (int x = cx * bw; x < std::min((cx + 1) * bw, decoded->width); ++x) {
                    touched = touched || Changed(input, rendered, x, y);
                    const PlainSignal s = signalAt(x, y);
                    sum.r += s.r, sum.g += s.g, sum.b += s.b;
                    ++count;
                }
            }
            if (!touched) continue;
            const float n = static_cast<float>(count);
            const PlainSignal mean{sum.r / n, sum.g / n, sum.b / n};
            // The divisor brings the blue difference to plus or minus half the signal range. For
            // pure blue in 8-bit limited BT.709, luma is 18.4, the difference 236.6, the quotient
            // 127.5, and the sample 128 + 112 = 240. A gray mean leaves the sample at the middle.
            const float u = w.chromaMid + w.chromaScale * (mean.b - luma(mean)) / (2.0f * (1.0f - w.kb));
            const float v = w.chromaMid + w.chromaScale * (mean.r - luma(mean)) / (2.0f * (1.0f - w.kr));
            PutSample(out.get(), d, 1, cx, cy, Rounded(u, w.maximum));
            PutSample(out.get(), d, 2, cx, cy, Rounded(v, w.maximum));
        }
    }
    return out;
}

// Every byte of a frame's picture, planes one after another.
std::vector<uint8_t> PictureBytes(const AVFrame* frame) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
    // An alignment of 1 packs the rows without padding, whose contents are not part of the picture
    // and could differ between equal frames.
    std::vector<uint8_t> bytes(static_cast<size_t>(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
    av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame->data, frame->linesize, format,
                            frame->width, frame->height, 1);
    return bytes;
}

// Where two pictures' bytes first differ, or -1: the place to look, not
// thousands of bytes printed.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Sizes must agree before the comparison, since mismatch reads b for the whole length of a.
    if (a.size() != b.size()) return 0;
    const auto [at, other] = std::mismatch(a.begin(), a.end(), b.begin());
    return at == a.end() ? -1 : static_cast<long>(at - a.begin());
}

// A drawing of many colours: a few the effect draws over and over (white,
// node colours, half-transparent and transparent ones) and, in places, a new
// colour at nearly every pixel, more than any table of colours holds. Some
// rows and a run of columns stay untouched, as most of a real drawing does.
void DrawManyColours(AVFrame* argb, uint32_t seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same drawing on each run.
    std::mt19937 random(seed);
    const uint32_t palette[] = {0xffffffffu, 0xff3c5adcu, 0x80ffffffu, 0x00000000u, 0xff000000u, 0xffdc5a3cu};
    for (int y = 0; y < argb->height; ++y) {
        // Rows 3, 10, 17 and so on stay as they were, even inside the densely drawn bands.
        if (y % 7 == 3) continue;
        for (int x = 0; x < argb->width; ++x) {
            if (x >= 16 && x < 40) continue;
            const uint32_t pick = random();
            // Outside the bands about one pixel in four is drawn. The bands are rows 8 to 15, 32
            // to 39 and so on.
            if (pick % 4 != 0 && (y / 8) % 3 != 1) continue;  // every third band of rows changes whole
            // About a third of the drawn pixels get a random colour. The palette index uses the
            // bits from 8 up because pick is not a multiple of 3 at that point, so pick % 6 could
            // not reach entries 0 and 3.
            const uint32_t word = pick % 3 == 0 ? random() : palette[(pick >> 8) % 6];
            std::memcpy(argb->data[0] + y * argb->linesize[0] + 4 * x, &word, 4);
        }
    }
}

class OverlayWriteBackBytesTest : public ::testing::TestWithParam<LayoutCase> {};

// Runs the real write-back and the plain one on the same drawing, with no HDR placement, with PQ
// and with HLG, and demands identical bytes.
TEST_P(OverlayWriteBackBytesTest, EqualsThePlainWriteBackByteForByte) {
    const LayoutCase& c = GetParam();
    const char* name = av_get_pix_fmt_name(c.format);
    const std::optional<HdrGraphics> pq = HdrGraphics::For(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020);
    const std::optional<HdrGraphics> hlg = HdrGraphics::For(AVCOL_TRC_ARIB_STD_B67, AVCOL_PRI_BT2020);
    // The pointers refer into pq and hlg, which must both hold a value and outlive the loop. Null
    // stands for a drawing used as it is.
    for (const HdrGraphics* hdr : {static_cast<const HdrGraphics*>(nullptr), &*pq, &*hlg}) {
        // Whole chroma blocks, blocks cut short at the right and bottom, a
        // frame smaller than one block, one with thousands of colours, and
        // one wider than the stretch of runs whose changes are found before
        // any is written, ending in half a run.
        for (const auto& [width, height] : {std::pair{64, 48}, std::pair{37, 23}, std::pair{3, 2}, std::pair{203, 91},
                                            std::pair{1048, 5}}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(width) + "x" + std::to_string(height) +
                         (hdr == nullptr ? "" : hdr == &*pq ? " PQ" : " HLG"));
            const Frame decoded = PatternFrame(c.format, width, height, 3, c.matrix, c.range);
            const Frame input = Convert(decoded.get(), AV_PIX_FMT_ARGB);
            const Frame rendered = Copy(input.get());
            // The seed depends on the size alone, 506864 for 64x48, so a failure can be repeated
            // and the layouts get the same drawing.
            DrawManyColours(rendered.get(), static_cast<uint32_t>(width * 7919 + height));
            const WriteBackColour colour{c.matrix, c.range == AVCOL_RANGE_JPEG, hdr};
            const Frame want = PlainWriteBack(decoded.get(), input.get(), rendered.get(), colour);
            // Into a separate frame and in place, as the command does both.
            const Frame out = AllocateFrame(c.format, width, height);
            // The new frame's samples are unset, so this also shows that the write-back fills in
            // the untouched ones.
            WriteBackOverlay(decoded.get(), input.get(), rendered.get(), colour, out.get());
            EXPECT_EQ(FirstDifference(PictureBytes(out.get()), PictureBytes(want.get())), -1);
            // Works on a copy because the source is overwritten here, and decoded has to stay
            // intact. The byte comparison takes in the unused byte of BGR0 too, which the plain
            // version carries over from the decoded frame.
            const Frame inPlace = Copy(decoded.get());
            WriteBackOverlay(inPlace.get(), input.get(), rendered.get(), colour, inPlace.get());
            EXPECT_EQ(FirstDifference(PictureBytes(inPlace.get()), PictureBytes(want.get())), -1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OverlayWriteBackBytesTest, ::testing::ValuesIn(kLayouts),
                         LayoutName);

// These layouts include palette indices, single bits, channels packed into shared words, float
// gray, a sensor mosaic and a hardware surface.
TEST(CanWriteBack, RefusesLayoutsWithoutWholeSamples) {
    for (const AVPixelFormat format : {AV_PIX_FMT_PAL8, AV_PIX_FMT_MONOBLACK, AV_PIX_FMT_RGB565LE,
                                       AV_PIX_FMT_X2RGB10LE, AV_PIX_FMT_GRAYF32LE, AV_PIX_FMT_XYZ12LE,
                                       AV_PIX_FMT_BAYER_RGGB8, AV_PIX_FMT_VAAPI}) {
        EXPECT_FALSE(CanWriteBack(format)) << av_get_pix_fmt_name(format);
    }
    const Frame palette = AllocateFrame(AV_PIX_FMT_PAL8, 8, 8);
    const Frame argb = AllocateFrame(AV_PIX_FMT_ARGB, 8, 8);
    // The same ARGB frame serves as input and rendered, so the refusal must come from the layout
    // and not from something drawn.
    EXPECT_THROW(WriteBackOverlay(palette.get(), argb.get(), argb.get(), WriteBackColour{}, palette.get()), HostError);
}

// Passing input as the rendered picture as well means that no pixel counts as changed.
TEST(WriteBackOverlay, NothingDrawnIsTheDecodedFrameExactly) {
    const Frame decoded = PatternFrame(AV_PIX_FMT_YUV422P10LE, 64, 48, 2);
    const Frame input = Convert(decoded.get(), AV_PIX_FMT_ARGB);
    const Frame out = AllocateFrame(AV_PIX_FMT_YUV422P10LE, 64, 48);
    WriteBackOverlay(decoded.get(), input.get(), input.get(), WriteBackColour{AVCOL_SPC_BT709, false, nullptr}, out.get());
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < 48; ++y) {
            // Compares the picture part of each row and leaves out the padding: 64 luma samples of
            // two bytes make 128, and 32 chroma samples make 64. Chroma has all 48 rows in 4:2:2.
            ASSERT_EQ(std::memcmp(out->data[plane] + y * out->linesize[plane],
                                  decoded->data[plane] + y * decoded->linesize[plane], plane == 0 ? 128 : 64),
                      0);
        }
    }
}

// OpenEXR's float planes: every untouched float keeps its bits, HDR values
// above 1 and below 0 included; a drawn pixel gets its colour as the linear
// light of its sRGB code (or the code over 255 where the floats are not
// light), its alpha as the code over 255.
TEST(WriteBackOverlay, FloatPlanesKeepTheirBitsAndTakeTheDrawingAsLight) {
    const int width = 16, height = 8;
    const Frame decoded = AllocateFrame(AV_PIX_FMT_GBRAPF32LE, width, height);
    for (int plane = 0; plane < 4; ++plane) {
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<float*>(decoded->data[plane] + y * decoded->linesize[plane]);
            // The first row runs from -1.11 at x = 0 to 4.44 at x = 15, so it goes past both ends
            // of 0 to 1. The second term sets the rows apart in planes 1 to 3.
            for (int x = 0; x < width; ++x) row[x] = 0.37f * static_cast<float>(x - 3) + 0.011f * static_cast<float>(y * plane);
        }
    }
    const Frame input = AllocateFrame(AV_PIX_FMT_ARGB, width, height);
    Fill(input.get(), 0, 0, width, height, kLightGray);
    Frame rendered = Copy(input.get());
    Fill(rendered.get(), 2, 2, 6, 4, kWhite);
    // The half-transparent shape tells alpha from colour: 128 is expected as 128 / 255 in both
    // modes, while its colours depend on the mode.
    Fill(rendered.get(), 8, 5, 12, 7, Colour{128, 220, 90, 60});
    // The sRGB decoding curve: codes up to 10 fall on the straight part near black, and 90 gives
    // about 0.102.
    const auto srgbToLinear = [](int code) {
        const double c = code / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    for (const bool linear : {true, false}) {
        SCOPED_TRACE(linear ? "linear" : "as coded");
        const Frame out = AllocateFrame(AV_PIX_FMT_GBRAPF32LE, width, height);
        WriteBackColour colour;
        colour.linear = linear;
        WriteBackOverlay(decoded.get(), input.get(), rendered.get(), colour, out.get());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* argb = rendered->data[0] + y * rendered->linesize[0] + 4 * x;
                // R, G, B and alpha are planes 2, 0, 1 and 3.
                const int planes[4] = {2, 0, 1, 3};
                for (int c = 0; c < 4; ++c) {
                    // Copies the four bytes out instead of casting the pointer, which avoids
                    // reading a float through a byte buffer's type.
                    const auto at = [&](const AVFrame* f) {
                        float value;
                        std::memcpy(&value, f->data[planes[c]] + y * f->linesize[planes[c]] + 4 * x, 4);
                        return value;
                    };
                    if (!Changed(input.get(), rendered.get(), x, y)) {
                        // Comparing bits is stricter than comparing floats, as it tells -0 from 0.
                        ASSERT_EQ(std::memcmp(&decoded->data[planes[c]][y * decoded->linesize[planes[c]] + 4 * x],
                                              &out->data[planes[c]][y * out->linesize[planes[c]] + 4 * x], 4),
                                  0)
                            << x << "," << y;
                        continue;
                    }
                    // Component 3 is alpha, byte 0 of an ARGB pixel; red, green and blue are bytes
                    // 1 to 3.
                    const int code = argb[c == 3 ? 0 : c + 1];
                    const double want = c != 3 && linear ? srgbToLinear(code) : code / 255.0;
                    // The tolerance is relative, one part in a million, with a floor of 1e-9 so
                    // that an expected value of 0 still has some room.
                    EXPECT_NEAR(at(out.get()), want, 1e-6 * std::max(want, 1e-3)) << x << "," << y << " component " << c;
                }
            }
        }
    }
}

}  // namespace
}  // namespace halvory::media

// Hand-written pixel conversions: byte moves, so 8-bit RGB pictures reach
// the effect and come back from it unchanged.
#include "media/picture/Conversion.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/cpu.h>
#include <libavutil/csp.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/UntaggedColour.h"
#include "core/YuvToArgb.h"
#include "media/Media.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvory::media {

namespace {

// The 8-bit RGB layouts with a fourth byte, each as the converter takes it.
struct RgbLayout {
    AVPixelFormat format;
    RgbOrder order;
};
constexpr RgbLayout kRgbLayouts[] = {
    {AV_PIX_FMT_RGBA, RgbOrder::kRgba}, {AV_PIX_FMT_BGRA, RgbOrder::kBgra}, {AV_PIX_FMT_BGR0, RgbOrder::kBgrx}};

const RgbLayout* FourByteRgbLayout(const AVFrame* frame) {
    for (const RgbLayout& layout : kRgbLayouts) {
        if (layout.format == frame->format) return &layout;
    }
    return nullptr;
}

// One row of planar G, B, R to A, R, G, B bytes, opaque.
void GbrpRowToArgb(const uint8_t* g, const uint8_t* b, const uint8_t* r, int width, uint8_t* out) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; x + 16 <= width; x += 16) {
        const __m128i red = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        const __m128i green = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        const __m128i blue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i alphaRedLow = _mm_unpacklo_epi8(opaque, red);
        const __m128i alphaRedHigh = _mm_unpackhi_epi8(opaque, red);
        const __m128i greenBlueLow = _mm_unpacklo_epi8(green, blue);
        const __m128i greenBlueHigh = _mm_unpackhi_epi8(green, blue);
        auto* to = reinterpret_cast<__m128i*>(out + 4 * static_cast<ptrdiff_t>(x));
        _mm_storeu_si128(to, _mm_unpacklo_epi16(alphaRedLow, greenBlueLow));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(alphaRedLow, greenBlueLow));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(alphaRedHigh, greenBlueHigh));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(alphaRedHigh, greenBlueHigh));
    }
#endif
    for (; x < width; ++x) {
        uint8_t* pixel = out + 4 * static_cast<ptrdiff_t>(x);
        pixel[0] = 255;
        pixel[1] = r[x];
        pixel[2] = g[x];
        pixel[3] = b[x];
    }
}

}  // namespace

bool CopyRgbToArgb(const AVFrame* source, AVFrame* argb) {
    if (const RgbLayout* layout = FourByteRgbLayout(source)) {
        RgbToArgb(source->data[0], source->linesize[0], layout->order, source->width, source->height, argb->data[0],
                  argb->linesize[0]);
        return true;
    }
    if (source->format == AV_PIX_FMT_GBRP) {
        for (int y = 0; y < source->height; ++y) {
            GbrpRowToArgb(Row(source, 0, y), Row(source, 1, y), Row(source, 2, y), source->width, Row(argb, 0, y));
        }
        return true;
    }
    if (source->format != AV_PIX_FMT_RGB24) return false;
    for (int y = 0; y < source->height; ++y) {
        const uint8_t* in = Row(source, 0, y);
        uint8_t* out = Row(argb, 0, y);
        for (int x = 0; x < source->width; ++x, in += 3, out += 4) {
            out[0] = 255;
            out[1] = in[0];
            out[2] = in[1];
            out[3] = in[2];
        }
    }
    return true;
}

void RgbaRowsToArgb(AVFrame* frame, int first, int rows) {
    // R, G, B, A in memory, read as a little-endian word and turned a byte
    // further, are A, R, G, B: four pixels at a time with SSE2.
    static_assert(std::endian::native == std::endian::little);
    const int width = frame->width;  // read once: the stores below could alias it
    for (int y = first; y < first + rows; ++y) {
        uint8_t* row = Row(frame, 0, y);
        int x = 0;
#if defined(__SSE2__)
        for (; x + 4 <= width; x += 4) {
            auto* four = reinterpret_cast<__m128i*>(row + 4 * static_cast<ptrdiff_t>(x));
            const __m128i pixels = _mm_loadu_si128(four);
            _mm_storeu_si128(four, _mm_or_si128(_mm_slli_epi32(pixels, 8), _mm_srli_epi32(pixels, 24)));
        }
#endif
        for (; x < width; ++x) {
            uint32_t word;
            std::memcpy(&word, row + 4 * static_cast<ptrdiff_t>(x), 4);
            word = std::rotl(word, 8);
            std::memcpy(row + 4 * static_cast<ptrdiff_t>(x), &word, 4);
        }
    }
}

void CopyArgbToRgb(const AVFrame* argb, AVFrame* rgb) {
    const bool withAlpha = rgb->format == AV_PIX_FMT_RGBA;
    const int bytesOut = withAlpha ? 4 : 3;
    for (int y = 0; y < argb->height; ++y) {
        const uint8_t* in = Row(argb, 0, y);
        uint8_t* out = Row(rgb, 0, y);
        for (int x = 0; x < argb->width; ++x, in += 4, out += bytesOut) {
            out[0] = in[1];
            out[1] = in[2];
            out[2] = in[3];
            if (withAlpha) out[3] = in[0];
        }
    }
}

const int* SwsCoefficients(AVColorSpace matrix) {
    // swscale's table is indexed by the matrix itself; RGB there means BT.709,
    // which for YUV pixels tagged RGB would be a guess: they get BT.601, as
    // every other matrix swscale does not know.
    return sws_getCoefficients(matrix == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : matrix);
}

AVColorSpace UntaggedMatrix(int width, int height) {
    return UntaggedIsBt709(width, height) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

namespace {

// The YUV layouts the converter reads, each as its planes. The 8-bit 4:2:0
// and 4:2:2 ones make swscale's picture (see ExactYuvLayout); 4:4:4 and 10-bit
// ones make the converter's own, on processors of every kind.
struct YuvLayoutOf {
    AVPixelFormat format;
    YuvLayout layout;
    bool interleaved;  // NV12, P010, P210
    int chromaRowShift;
    int chromaColumnShift;
    YuvDepth depth;
};
constexpr YuvLayoutOf kYuvLayouts[] = {
    {AV_PIX_FMT_YUV420P, YuvLayout::kPlanes, false, 1, 1, YuvDepth::k8},
    {AV_PIX_FMT_NV12, YuvLayout::kPlanes, true, 1, 1, YuvDepth::k8},
    {AV_PIX_FMT_NV21, YuvLayout::kVuPairs, false, 1, 1, YuvDepth::k8},
    {AV_PIX_FMT_YUV422P, YuvLayout::kPlanes, false, 0, 1, YuvDepth::k8},
    {AV_PIX_FMT_YUYV422, YuvLayout::kYuyv, false, 0, 1, YuvDepth::k8},
    {AV_PIX_FMT_UYVY422, YuvLayout::kUyvy, false, 0, 1, YuvDepth::k8},
    {AV_PIX_FMT_YVYU422, YuvLayout::kYvyu, false, 0, 1, YuvDepth::k8},
    {AV_PIX_FMT_YUV444P, YuvLayout::kPlanes, false, 0, 0, YuvDepth::k8},
    {AV_PIX_FMT_YUV420P10LE, YuvLayout::kPlanes, false, 1, 1, YuvDepth::k10},
    {AV_PIX_FMT_YUV422P10LE, YuvLayout::kPlanes, false, 0, 1, YuvDepth::k10},
    {AV_PIX_FMT_YUV444P10LE, YuvLayout::kPlanes, false, 0, 0, YuvDepth::k10},
    {AV_PIX_FMT_P010LE, YuvLayout::kPlanes, true, 1, 1, YuvDepth::k10High},
    {AV_PIX_FMT_P210LE, YuvLayout::kPlanes, true, 0, 1, YuvDepth::k10High},
};

// The layouts YuvToArgb converts, null for other frames. Planar 8-bit 4:2:0
// and 4:2:2 frames of an even number of rows are the ones swscale converts
// to RGBA with its vector converter, which it picks on processors with
// SSSE3; YuvToArgb computes that converter's pixels, straight into ARGB,
// without swscale's pass through RGBA. The same samples in NV12, NV21 or
// packed 4:2:2 take the same way, so a frame's picture does not hang on how
// its samples are laid out (swscale's own path for those layouts
// interpolates chroma). 4:4:4 and 10-bit frames take the same steps, each
// sample where it lies, at every size and on every processor: swscale has
// no such vector path for them, and its general one filters chroma.
const YuvLayoutOf* ExactYuvLayout(const AVFrame* frame) {
    const YuvLayoutOf* layout = nullptr;
    for (const YuvLayoutOf& candidate : kYuvLayouts) {
        if (candidate.format == frame->format) layout = &candidate;
    }
    if (layout == nullptr) return nullptr;
    const bool ownRule = layout->depth != YuvDepth::k8 || layout->chromaColumnShift == 0;
    if (ownRule) return layout;
    if (frame->height % 2 != 0) return nullptr;
#if defined(__x86_64__) && defined(__SSE2__)
    if (!(av_get_cpu_flags() & AV_CPU_FLAG_SSSE3)) return nullptr;
    return layout;
#else
    return nullptr;  // elsewhere swscale takes other paths, with other roundings
#endif
}

// Where row `row` of a plane begins; null for planes the layout lacks.
const uint8_t* PlaneRow(const AVFrame* frame, int plane, int row) {
    return frame->data[plane] == nullptr ? nullptr : Row(frame, plane, row);
}

// Pixels x (even) to x + columns - 1 of the rows.
void YuvRowsToArgb(const AVFrame* frame, const YuvLayoutOf& layout, AVColorSpace matrix, bool fullRange, int y,
                   int rows, int x, int columns, uint8_t* argb, int argbStride) {
    const YuvCoefficients c = CoefficientsForWeights(SwsCoefficients(matrix), fullRange);
    const int shift = layout.chromaRowShift;
    const bool planar = layout.layout == YuvLayout::kPlanes && !layout.interleaved;
    const bool packed = layout.layout != YuvLayout::kPlanes && layout.layout != YuvLayout::kVuPairs;
    // Bytes from a row's start to pixel x (even where chroma is shared): two
    // a pixel in packed 4:2:2; in planes, a sample a pixel for luma and one a
    // chroma column for U and V, or a U,V pair a chroma column where they
    // are interleaved (NV12, NV21, P010, P210); 10-bit samples are two bytes.
    const ptrdiff_t sample = layout.depth == YuvDepth::k8 ? 1 : 2;
    const ptrdiff_t chromaColumn = static_cast<ptrdiff_t>(x >> layout.chromaColumnShift);
    const ptrdiff_t lumaOffset = packed ? 2 * x : sample * x;
    const ptrdiff_t chromaOffset = sample * (planar ? chromaColumn : 2 * chromaColumn);
    while (rows > 0) {
        // A band starts on the first row of a chroma row, so that its rows
        // find their chroma as the frame's do; a band that would not is one row.
        const int band = (y & ((1 << shift) - 1)) != 0 ? 1 : rows;
        const uint8_t* chroma = PlaneRow(frame, 1, y >> shift);
        YuvPlanes planes{PlaneRow(frame, 0, y) + lumaOffset,
                         frame->linesize[0],
                         chroma == nullptr ? nullptr : chroma + chromaOffset,
                         frame->linesize[1],
                         planar ? PlaneRow(frame, 2, y >> shift) + chromaOffset : nullptr,
                         planar ? frame->linesize[2] : 0,
                         layout.interleaved,
                         shift,
                         layout.layout};
        planes.depth = layout.depth;
        planes.chromaColumnShift = layout.chromaColumnShift;
        YuvToArgb(planes, columns, band, c, argb, argbStride);
        y += band;
        rows -= band;
        argb += static_cast<ptrdiff_t>(band) * argbStride;
    }
}

}  // namespace

bool ArgbConverter::ConvertsByRows(const AVFrame* frame) {
    return FourByteRgbLayout(frame) != nullptr || ExactYuvLayout(frame) != nullptr;
}

void ArgbConverter::ConvertRows(const AVFrame* frame, AVColorSpace matrix, bool fullRange, int y, int rows,
                                uint8_t* argb, int argbStride) {
    ConvertPart(frame, matrix, fullRange, y, rows, 0, frame->width, argb, argbStride);
}

void ArgbConverter::ConvertPart(const AVFrame* frame, AVColorSpace matrix, bool fullRange, int y, int rows, int x,
                                int columns, uint8_t* argb, int argbStride) {
    if (const RgbLayout* rgb = FourByteRgbLayout(frame)) {
        RgbToArgb(Row(frame, 0, y) + 4 * static_cast<ptrdiff_t>(x), frame->linesize[0], rgb->order, columns, rows,
                  argb, argbStride);
    } else if (const YuvLayoutOf* yuv = ExactYuvLayout(frame)) {
        YuvRowsToArgb(frame, *yuv, matrix, fullRange, y, rows, x, columns, argb, argbStride);
    }
}

bool ArgbConverter::Convert(const AVFrame* frame, AVColorSpace matrix, bool fullRange, AVFrame* argb) {
    if (ConvertsByRows(frame)) {
        ConvertRows(frame, matrix, fullRange, 0, frame->height, argb->data[0], argb->linesize[0]);
        return true;
    }
    if (CopyRgbToArgb(frame, argb)) return true;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(format);
    const bool rgb = pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_RGB);
    // RGB layouts convert exactly; YUV takes swscale's fast paths, the
    // picture the ffmpeg command makes of the frame. Those paths write
    // RGBA (none writes ARGB), so the frame is converted a band of rows
    // at a time and each band turned into ARGB while it is in the cache.
    const int flags = rgb ? SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT : SWS_BICUBIC;
    if (!converter_ || format_ != format || width_ != frame->width || height_ != frame->height ||
        matrix_ != matrix || fullRange_ != fullRange) {
        converter_.reset(sws_getContext(frame->width, frame->height, format, argb->width, argb->height,
                                        AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr));
        format_ = AV_PIX_FMT_NONE;
        if (!converter_) return false;
        if (!rgb && sws_setColorspaceDetails(converter_.get(), SwsCoefficients(matrix), fullRange ? 1 : 0,
                                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16) < 0) {
            converter_.reset();
            return false;
        }
        format_ = format;
        width_ = frame->width;
        height_ = frame->height;
        matrix_ = matrix;
        fullRange_ = fullRange;
    }
    constexpr int kBandRows = 16;  // a multiple of every layout's chroma rows
    const int planes = av_pix_fmt_count_planes(format);
    int converted = 0;
    for (int y = 0; y < frame->height; y += kBandRows) {
        const uint8_t* band[4];
        for (int plane = 0; plane < 4; ++plane) {
            const int shift = (plane == 1 || plane == 2) && pixels != nullptr ? pixels->log2_chroma_h : 0;
            // A palette (the plane past the image's) is passed whole.
            band[plane] = plane >= planes || frame->data[plane] == nullptr
                              ? frame->data[plane]
                              : frame->data[plane] + static_cast<ptrdiff_t>(y >> shift) * frame->linesize[plane];
        }
        const int bandRows = std::min(kBandRows, frame->height - y);
        const int rows = sws_scale(converter_.get(), band, frame->linesize, y, bandRows, argb->data, argb->linesize);
        if (rows < 0 || converted + rows > argb->height) break;
        RgbaRowsToArgb(argb, converted, rows);
        converted += rows;
    }
    return converted == argb->height;
}

}  // namespace halvory::media

// Hand-written pixel conversions. The YUV patch keeps everything the effect
// did not touch bit for bit as it was decoded, so a render adds no loss of
// its own outside the overlay, and it costs one comparison pass per frame
// instead of a whole-frame RGB to YUV conversion.
#include "host/Conversion.h"

extern "C" {
#include <libavutil/csp.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace halvory::host {
namespace {

const uint8_t* Row(const AVFrame* frame, int plane, int y) {
    return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
}

uint8_t* Row(AVFrame* frame, int plane, int y) {
    return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
}

// libavutil's luma weights of a YUV matrix; BT.601 when unspecified, and for
// the RGB and YCgCo "matrices", which are no weighting of this kind.
const AVLumaCoefficients* LumaCoefficients(AVColorSpace matrix) {
    const AVLumaCoefficients* luma =
        matrix == AVCOL_SPC_RGB || matrix == AVCOL_SPC_YCGCO ? nullptr : av_csp_luma_coeffs_from_avcsp(matrix);
    return luma != nullptr ? luma : av_csp_luma_coeffs_from_avcsp(AVCOL_SPC_BT470BG);
}

// RGB to Y'CbCr for one matrix and range, in floating point.
struct YuvWeights {
    float kr, kg, kb;
    float lumaScale, lumaOffset, chromaScale;

    YuvWeights(AVColorSpace matrix, bool fullRange) {
        const AVLumaCoefficients* luma = LumaCoefficients(matrix);
        kr = static_cast<float>(av_q2d(luma->cr));
        kb = static_cast<float>(av_q2d(luma->cb));
        kg = 1.0f - kr - kb;
        lumaScale = fullRange ? 1.0f : 219.0f / 255.0f;
        lumaOffset = fullRange ? 0.0f : 16.0f;
        chromaScale = fullRange ? 1.0f : 224.0f / 255.0f;
    }

    static uint8_t Clamp(float value) { return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f)); }

    float Luma(float r, float g, float b) const { return kr * r + kg * g + kb * b; }
    uint8_t Y(float r, float g, float b) const { return Clamp(lumaOffset + lumaScale * Luma(r, g, b)); }
    uint8_t U(float r, float g, float b) const {
        return Clamp(128.0f + chromaScale * (b - Luma(r, g, b)) / (2.0f * (1.0f - kb)));
    }
    uint8_t V(float r, float g, float b) const {
        return Clamp(128.0f + chromaScale * (r - Luma(r, g, b)) / (2.0f * (1.0f - kr)));
    }
};

uint32_t PixelWord(const uint8_t* row, int x) {
    uint32_t word;
    std::memcpy(&word, row + 4 * x, 4);
    return word;
}

// Whether one or two pixels differ between two rows, by whole words.
bool PixelsDiffer(const uint8_t* a, const uint8_t* b, int columns) {
    if (columns == 2) {
        uint64_t first, second;
        std::memcpy(&first, a, 8);
        std::memcpy(&second, b, 8);
        return first != second;
    }
    return PixelWord(a, 0) != PixelWord(b, 0);
}

bool RowsEqual(const AVFrame* a, const AVFrame* b, int y) {
    return std::memcmp(Row(a, 0, y), Row(b, 0, y), static_cast<size_t>(a->width) * 4) == 0;
}

}  // namespace

bool CopyRgbToArgb(const AVFrame* source, AVFrame* argb) {
    const bool withAlpha = source->format == AV_PIX_FMT_RGBA;
    if (source->format != AV_PIX_FMT_RGB24 && !withAlpha) return false;
    const int bytesIn = withAlpha ? 4 : 3;
    for (int y = 0; y < source->height; ++y) {
        const uint8_t* in = Row(source, 0, y);
        uint8_t* out = Row(argb, 0, y);
        for (int x = 0; x < source->width; ++x, in += bytesIn, out += 4) {
            out[0] = withAlpha ? in[3] : 255;
            out[1] = in[0];
            out[2] = in[1];
            out[3] = in[2];
        }
    }
    return true;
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

bool CanPatchYuv(const AVFrame* original, AVPixelFormat encoderFormat) {
    if (original == nullptr) return false;
    const AVPixFmtDescriptor* have = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(original->format));
    const AVPixFmtDescriptor* want = av_pix_fmt_desc_get(encoderFormat);
    if (have == nullptr || want == nullptr) return false;
    const auto plainYuv = [](const AVPixFmtDescriptor* d) {
        return d->nb_components == 3 && (d->flags & AV_PIX_FMT_FLAG_PLANAR) &&
               !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL)) &&
               d->comp[0].depth == 8 && d->comp[0].plane == 0 && d->comp[1].plane == 1 && d->comp[2].plane == 2;
    };
    // yuvj420p and yuv420p share a layout; only the range tag differs.
    return plainYuv(have) && plainYuv(want) && have->log2_chroma_w == want->log2_chroma_w &&
           have->log2_chroma_h == want->log2_chroma_h &&
           ((have->log2_chroma_w == 1 && have->log2_chroma_h == 1) ||
            (have->log2_chroma_w == 0 && have->log2_chroma_h == 0));
}

void PatchYuv(const AVFrame* original, const AVFrame* input, const AVFrame* rendered, AVColorSpace matrix,
              bool fullRange, AVFrame* yuv) {
    const int width = rendered->width;
    const int height = rendered->height;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(yuv->format));
    const bool subsampled = layout->log2_chroma_w == 1;
    for (int plane = 0; plane < 3; ++plane) {
        const int planeWidth = plane == 0 || !subsampled ? width : (width + 1) / 2;
        const int planeHeight = plane == 0 || !subsampled ? height : (height + 1) / 2;
        av_image_copy_plane(yuv->data[plane], yuv->linesize[plane], original->data[plane], original->linesize[plane],
                            planeWidth, planeHeight);
    }
    const YuvWeights weights(matrix, fullRange);
    const int block = subsampled ? 2 : 1;
    for (int y = 0; y < height; y += block) {
        const int rows = std::min(block, height - y);
        bool same = true;
        for (int r = 0; r < rows && same; ++r) same = RowsEqual(input, rendered, y + r);
        if (same) continue;
        for (int x = 0; x < width; x += block) {
            const int columns = std::min(block, width - x);
            bool changed = false;
            for (int r = 0; r < rows && !changed; ++r) {
                changed = PixelsDiffer(Row(input, 0, y + r) + 4 * x, Row(rendered, 0, y + r) + 4 * x, columns);
            }
            if (!changed) continue;
            float sumR = 0, sumG = 0, sumB = 0;
            for (int r = 0; r < rows; ++r) {
                const uint8_t* before = Row(input, 0, y + r);
                const uint8_t* after = Row(rendered, 0, y + r);
                for (int c = 0; c < columns; ++c) {
                    const uint8_t* pixel = after + 4 * (x + c);
                    sumR += pixel[1];
                    sumG += pixel[2];
                    sumB += pixel[3];
                    if (PixelWord(before, x + c) != PixelWord(after, x + c)) {
                        Row(yuv, 0, y + r)[x + c] = weights.Y(pixel[1], pixel[2], pixel[3]);
                    }
                }
            }
            const float count = static_cast<float>(rows * columns);
            const int chromaX = x / block;
            const int chromaY = y / block;
            Row(yuv, 1, chromaY)[chromaX] = weights.U(sumR / count, sumG / count, sumB / count);
            Row(yuv, 2, chromaY)[chromaX] = weights.V(sumR / count, sumG / count, sumB / count);
        }
    }
}

}  // namespace halvory::host

// Hand-written pixel conversions: byte moves, so 8-bit RGB pictures reach
// the effect and come back from it unchanged.
#include "media/Conversion.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/csp.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "media/Media.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvory::media {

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
    return width >= 1280 || height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

}  // namespace halvory::media

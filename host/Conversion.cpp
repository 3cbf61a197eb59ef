// Hand-written pixel conversions: byte moves, so 8-bit RGB pictures reach
// the effect and come back from it unchanged.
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

// The row number is widened before the multiplication, so the offset of a large picture does not
// overflow an int. Rows are found by linesize, not by width, because a frame may pad its rows.
const uint8_t* Row(const AVFrame* frame, int plane, int y) {
    return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
}

uint8_t* Row(AVFrame* frame, int plane, int y) {
    return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
}

}  // namespace

// The layout is tested before anything is written, so on false `argb` is untouched and the caller
// can convert another way. `argb` must already have buffers at least as large as the source. An
// RGB24 pixel 10, 20, 30 becomes 255, 10, 20, 30.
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

// Any layout other than RGBA is written as three bytes per pixel, so the caller must pass only the
// two allowed. For RGB24 the alpha is dropped and colours are not multiplied by it.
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

}  // namespace halvory::host

/*
 * Answers questions about a pixel layout from libavutil's descriptor flags and from one switch
 * that pairs J layouts with plain ones; a format without a descriptor is neither RGB nor gray.
 */
#include "media/picture/PixelFormats.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace halvory::media {

bool IsRgb(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

bool IsGray(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d != nullptr && d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_PAL);
}

// True exactly when the switch below changes the format: YUVJ420P maps to YUV420P, while YUV420P
// maps to itself.
bool IsFullRangeLayout(AVPixelFormat format) { return PlainFormat(format) != format; }

AVPixelFormat PlainFormat(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: return format;
    }
}

}  // namespace halvory::media

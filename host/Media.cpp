// Small helpers shared by media input and output.
#include "host/Media.h"

extern "C" {
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include "host/HostError.h"

namespace halvory::host {

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

FramePtr AllocateArgbFrame(int width, int height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) ThrowFailure("out of memory");
    frame->format = AV_PIX_FMT_ARGB;
    frame->width = width;
    frame->height = height;
    // 64-byte rows keep swscale on its vector paths.
    if (av_frame_get_buffer(frame.get(), 64) < 0) ThrowFailure("out of memory for a " + std::to_string(width) +
                                                               "x" + std::to_string(height) + " frame");
    return frame;
}

PF_LayerDef WorldOf(AVFrame* argb) {
    return PF_LayerDef{reinterpret_cast<PF_Pixel*>(argb->data[0]), argb->linesize[0], argb->width, argb->height};
}

const int* SwsCoefficients(AVColorSpace matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709: return sws_getCoefficients(SWS_CS_ITU709);
        case AVCOL_SPC_FCC: return sws_getCoefficients(SWS_CS_FCC);
        case AVCOL_SPC_SMPTE240M: return sws_getCoefficients(SWS_CS_SMPTE240M);
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return sws_getCoefficients(SWS_CS_BT2020);
        default: return sws_getCoefficients(SWS_CS_ITU601);
    }
}

}  // namespace halvory::host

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
    // swscale's table is indexed by the matrix itself; RGB there means BT.709,
    // which for YUV pixels tagged RGB would be a guess: they get BT.601, as
    // every other matrix swscale does not know.
    return sws_getCoefficients(matrix == AVCOL_SPC_RGB ? SWS_CS_DEFAULT : matrix);
}

}  // namespace halvory::host

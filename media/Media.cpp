// Small helpers shared by media input and output.
#include "media/Media.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
}

#include "core/HostError.h"

namespace halvory::media {

// An unknown code still gets a generic text from av_strerror, so its result needs no check.
std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The pixels are not cleared, so the caller must fill them.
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

int64_t NominalFrameTicks(const SourceInfo& info) {
    // The rate turned over is one frame's length: 25/1 in a base of 1/90000 gives 3600 ticks. At
    // 120/1 in 1/25 it rounds to 0 and is raised to 1.
    const AVRational frame{info.rate.denominator, info.rate.numerator};
    return std::max<int64_t>(1, av_rescale_q(1, frame, info.timeBase));
}

void FrameSource::SeekBefore(int64_t) { ThrowFailure("cannot start " + Info().path + " part-way: it is not a video file"); }

}  // namespace halvory::media

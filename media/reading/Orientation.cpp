// The matrix is read the way the ffmpeg command reads it for its autorotate,
// so a render comes out as the ffmpeg command and players show the input.
#include "media/reading/Orientation.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>

#include "core/HostError.h"
#include "media/Media.h"

namespace halvory::media {

std::string UprightFilters(const DisplayMatrix& matrix) {
    // av_display_rotation_get gives the counter-clockwise turn that displays
    // the picture; the picture is turned the other way to stand upright.
    double theta = -std::round(av_display_rotation_get(matrix.data()));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::fabs(theta - 90) < 1.0) return matrix[3] > 0 ? "transpose=cclock_flip" : "transpose=clock";
    if (std::fabs(theta - 270) < 1.0) return matrix[3] < 0 ? "transpose=clock_flip" : "transpose=cclock";
    if (std::fabs(theta - 180) < 1.0) {
        std::string chain;
        if (matrix[0] < 0) chain = "hflip";
        if (matrix[4] < 0) chain += chain.empty() ? "vflip" : ",vflip";
        return chain;
    }
    if (std::fabs(theta) < 1.0 || std::isnan(theta)) return matrix[4] < 0 ? "vflip" : "";
    ThrowFailure("the picture is shown turned by " + std::to_string(static_cast<int>(theta)) +
                 " degrees, and only quarter turns can be put upright (add --no-autorotate to keep it as stored)");
}

bool SwapsSides(const std::string& filters) { return filters.rfind("transpose", 0) == 0; }

void FrameFilter::Build(const AVFrame* frame) {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) ThrowFailure("out of memory");
    graph_->nb_threads = 1;  // a quarter turn is a copy; threads would cost more than they save
    const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    if (format == nullptr) ThrowFailure("cannot turn the picture upright: its pixel layout is unknown");
    const AVRational aspect = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    const std::string args = "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                             ":pix_fmt=" + format + ":time_base=" + std::to_string(timeBase_.num) + "/" +
                             std::to_string(timeBase_.den) + ":pixel_aspect=" + std::to_string(aspect.num) + "/" +
                             std::to_string(aspect.den);
    FilterEnds ends;
    const int err = BuildFilterChain(graph_.get(), MediaKind::kVideo, args, filters_, ends);
    source_ = ends.source;
    sink_ = ends.sink;
    if (err < 0) ThrowFailure("cannot turn the picture upright (" + filters_ + "): " + AvErrorText(err));
}

void FrameFilter::Apply(AVFrame* frame) {
    if (!graph_) Build(frame);
    int err = av_buffersrc_add_frame(source_, frame);  // takes the frame's contents, leaving it blank
    if (err >= 0) err = av_buffersink_get_frame(sink_, frame);
    if (err < 0) ThrowFailure("cannot turn the picture upright (" + filters_ + "): " + AvErrorText(err));
}

}  // namespace halvory::media

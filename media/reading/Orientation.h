// Turning a decoded picture upright as players show it: a stream's display
// matrix (rotation by a quarter turn, flips) becomes libavfilter's transpose,
// hflip and vflip, applied to the decoded frame in its own pixel layout.
#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>

#include "media/FilterChain.h"
#include "media/Media.h"

namespace halvory::media {

// The filter chain that shows a picture stored under `matrix` upright, such
// as "transpose=clock"; empty when it is upright already. Angles other than
// quarter turns are refused: the effect draws on whole pixels.
std::string UprightFilters(const DisplayMatrix& matrix);

// Whether the chain swaps width and height.
bool SwapsSides(const std::string& filters);

// Runs decoded frames through a one-in, one-out filter chain, set up for the
// layout of the first frame it is given.
class FrameFilter {
public:
    FrameFilter(std::string filters, AVRational timeBase) : filters_(std::move(filters)), timeBase_(timeBase) {}
    // Replaces `frame` with its filtered form.
    void Apply(AVFrame* frame);

private:
    void Build(const AVFrame* frame);

    std::string filters_;
    AVRational timeBase_;
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
};

}  // namespace halvory::media

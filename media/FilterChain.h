// A libavfilter chain between one source and one sink: the picture turned
// upright, the audio put into the encoder's format, the SDR view of an HDR
// frame all run through one.
#pragma once

#include <cstdint>  // before FFmpeg's headers, which need its constant macros

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <string>

namespace halvory::media {

struct FilterGraphDeleter {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

struct FilterEnds {
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

enum class MediaKind { kVideo, kAudio };

// Adds to `graph` a source ("buffer" or "abuffer" with `sourceArgs`), the
// filters of `chain` and a sink, and configures the graph. `sinkFormats`
// (ending in AV_PIX_FMT_NONE) limits what a video sink hands out. Returns an
// FFmpeg error code, 0 when the chain is ready.
int BuildFilterChain(AVFilterGraph* graph, MediaKind kind, const std::string& sourceArgs, const std::string& chain,
                     FilterEnds& ends, const AVPixelFormat* sinkFormats = nullptr);

}  // namespace halvory::media

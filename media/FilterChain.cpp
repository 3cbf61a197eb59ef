/*
 * Builds the graph in one pass, with `err` carried from step to step: after a failure the later
 * steps are skipped, but the frees still run. The contexts left in `ends` belong to the graph and
 * die with it.
 */
#include "media/FilterChain.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace halvory::media {

int BuildFilterChain(AVFilterGraph* graph, MediaKind kind, const std::string& sourceArgs, const std::string& chain,
                     FilterEnds& ends, const AVPixelFormat* sinkFormats) {
    const bool video = kind == MediaKind::kVideo;
    int err = avfilter_graph_create_filter(&ends.source, avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                           sourceArgs.c_str(), nullptr, graph);
    if (err >= 0) {
        err = avfilter_graph_create_filter(&ends.sink, avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                           "out", nullptr, nullptr, graph);
    }
    // Set before the graph is configured, since that is when formats are negotiated.
    if (err >= 0 && sinkFormats != nullptr) {
        err = av_opt_set_int_list(ends.sink, "pix_fmts", sinkFormats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    }
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (err >= 0 && (outputs == nullptr || inputs == nullptr)) err = AVERROR(ENOMEM);
    if (err >= 0) {
        // Names are seen from outside the chain: the source's output feeds the chain's open input,
        // "in", and the sink takes its open output, "out".
        outputs->name = av_strdup("in");
        outputs->filter_ctx = ends.source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = ends.sink;
        if (outputs->name == nullptr || inputs->name == nullptr) err = AVERROR(ENOMEM);
    }
    if (err >= 0) err = avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr);
    // Parsing leaves here whatever ends it did not link; freeing accepts null.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (err >= 0) err = avfilter_graph_config(graph, nullptr);
    return err;
}

}  // namespace halvory::media

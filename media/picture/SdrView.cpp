// The SDR view as one libavfilter chain: to linear light with the reference
// white at 1.0 in BT.709 primaries (one zimg pass), the tonemap filter's
// mobius curve (straight up to 80 % of reference white, then a smooth
// roll-off ending at the signal's peak), back to BT.709's transfer as 8-bit
// planar RGB, and by hand into ARGB.
#include "media/picture/SdrView.h"

#include "media/FilterChain.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/HostError.h"
#include "media/Media.h"
#include "media/picture/Conversion.h"
#include "media/picture/HdrGraphics.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvory::media {
namespace {

// Where mobius stops being the identity, as a fraction of reference white.
constexpr double kRollOffStart = 0.8;

// Row alignment of the staged frame: wide enough for zimg's widest vector
// loads, so zscale takes the frame as it is instead of copying it.
constexpr int kZimgAlignment = 64;

// Layouts with interleaved chroma, which zimg does not take, and the planar
// layout of the same samples, which a decoder of the same clip hands the
// command. Spreading them by hand is one copy, where libavfilter would put
// a swscale pass to 16-bit planes in front of zimg.
struct SpreadLayout {
    AVPixelFormat interleaved;
    AVPixelFormat planar;
};
constexpr SpreadLayout kSpreadLayouts[] = {{AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P10LE},
                                           {AV_PIX_FMT_P210LE, AV_PIX_FMT_YUV422P10LE}};

AVPixelFormat ChainFormat(AVPixelFormat format) {
    for (const SpreadLayout& layout : kSpreadLayouts) {
        if (layout.interleaved == format) return layout.planar;
    }
    return format;
}

// 10-bit samples in the high bits of 16 (P010, P210) into the planes of
// `planar`, in the low bits. Rows may start anywhere: they are read and
// written with unaligned loads and stores.
void SpreadSamples(const AVFrame* interleaved, AVFrame* planar) {
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(planar->format));
    const int width = planar->width;
    const int chromaWidth = AV_CEIL_RSHIFT(width, layout->log2_chroma_w);
    const int chromaHeight = AV_CEIL_RSHIFT(planar->height, layout->log2_chroma_h);
    for (int y = 0; y < planar->height; ++y) {
        const uint8_t* in = Row(interleaved, 0, y);
        uint8_t* out = Row(planar, 0, y);
        int x = 0;
#if defined(__SSE2__)
        for (; x + 8 <= width; x += 8) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_srli_epi16(samples, 6));
        }
#endif
        for (; x < width; ++x) {
            uint16_t sample;
            std::memcpy(&sample, in + 2 * x, 2);
            sample = static_cast<uint16_t>(sample >> 6);
            std::memcpy(out + 2 * x, &sample, 2);
        }
    }
    for (int y = 0; y < chromaHeight; ++y) {
        const uint8_t* in = Row(interleaved, 1, y);
        uint8_t* u = Row(planar, 1, y);
        uint8_t* v = Row(planar, 2, y);
        int x = 0;
#if defined(__SSE2__)
        for (; x + 8 <= chromaWidth; x += 8) {
            // U and V alternate in 32-bit pairs: V moves to the high half
            // of each pair, and a signed pack of the two halves (10-bit
            // values fit) lines them up.
            const __m128i low = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x)), 6);
            const __m128i high = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * x + 16)), 6);
            const __m128i uLow = _mm_srai_epi32(_mm_slli_epi32(low, 16), 16);
            const __m128i uHigh = _mm_srai_epi32(_mm_slli_epi32(high, 16), 16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 2 * x), _mm_packs_epi32(uLow, uHigh));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 2 * x),
                             _mm_packs_epi32(_mm_srai_epi32(low, 16), _mm_srai_epi32(high, 16)));
        }
#endif
        for (; x < chromaWidth; ++x) {
            uint16_t pair[2];
            std::memcpy(pair, in + 4 * x, 4);
            pair[0] = static_cast<uint16_t>(pair[0] >> 6);
            pair[1] = static_cast<uint16_t>(pair[1] >> 6);
            std::memcpy(u + 2 * x, &pair[0], 2);
            std::memcpy(v + 2 * x, &pair[1], 2);
        }
    }
}

std::string ZscaleInput(const HdrSource& source) {
    const AVColorPrimaries primaries =
        source.primaries == AVCOL_PRI_UNSPECIFIED ? AVCOL_PRI_BT2020 : source.primaries;
    const AVColorSpace matrix = source.matrix == AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT2020_NCL : source.matrix;
    const AVColorRange range = source.range == AVCOL_RANGE_UNSPECIFIED ? AVCOL_RANGE_MPEG : source.range;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(source.format);
    std::string input = std::string("tin=") + av_color_transfer_name(source.transfer) +
                        ":pin=" + av_color_primaries_name(primaries);
    if (layout != nullptr && !(layout->flags & AV_PIX_FMT_FLAG_RGB)) {
        input += std::string(":min=") + av_color_space_name(matrix) + ":rin=" + av_color_range_name(range);
    }
    return input;
}

}  // namespace

double SignalPeak(const AVFrame* frame) {
    if (const AVFrameSideData* data = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
        const auto* level = reinterpret_cast<const AVContentLightMetadata*>(data->data);
        if (level->MaxCLL > 0) return level->MaxCLL;
    }
    if (const AVFrameSideData* data = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(data->data);
        if (mastering->has_luminance && av_q2d(mastering->max_luminance) > 0) return av_q2d(mastering->max_luminance);
    }
    return 0;
}

SdrView::SdrView(const HdrSource& source) {
    double peak = source.peak;
    if (peak <= 0) peak = source.transfer == AVCOL_TRC_SMPTE2084 ? 10000.0 : 1000.0;
    char tonemap[128];
    std::snprintf(tonemap, sizeof tonemap, "tonemap=tonemap=mobius:param=%g:desat=0:peak=%g", kRollOffStart,
                  std::max(peak / kGraphicsWhite, 1.0));
    char npl[32];
    std::snprintf(npl, sizeof npl, "%g", kGraphicsWhite);
    // zimg takes the frame to linear light and changes the primaries in one
    // graph, the same steps in the same order as two passes would take, so
    // without a second float frame in between.
    const std::string chain = "zscale=" + ZscaleInput(source) + ":t=linear:npl=" + npl +
                              ":p=bt709,format=gbrpf32le," + tonemap +
                              ",zscale=t=bt709:m=bt709:r=full,format=gbrp";
    char arguments[160];
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
                  source.width, source.height, static_cast<int>(ChainFormat(source.format)));

    // The graph keeps libavfilter's default of one slice thread per core:
    // zimg and the tonemap filter work row by row, so slices give the same
    // bytes, and the frame's caller waits for the view either way.
    graph_ = avfilter_graph_alloc();
    viewed_ = av_frame_alloc();
    staged_ = av_frame_alloc();
    if (graph_ == nullptr || viewed_ == nullptr || staged_ == nullptr) {
        avfilter_graph_free(&graph_);
        av_frame_free(&viewed_);
        av_frame_free(&staged_);
        ThrowFailure("out of memory");
    }
    // The chain ends in planar RGB, which becomes ARGB by a byte shuffle
    // straight into the caller's picture, not a swscale pass and a copy.
    const AVPixelFormat planar[] = {AV_PIX_FMT_GBRP, AV_PIX_FMT_NONE};
    FilterEnds ends;
    const int status = BuildFilterChain(graph_, MediaKind::kVideo, arguments, chain, ends, planar);
    source_ = ends.source;
    sink_ = ends.sink;
    if (status < 0) {
        avfilter_graph_free(&graph_);
        av_frame_free(&viewed_);
        av_frame_free(&staged_);
        ThrowFailure("cannot tone-map " + std::string(av_color_transfer_name(source.transfer)) +
                     " frames for the detection: " + AvErrorText(status));
    }
}

SdrView::~SdrView() {
    avfilter_graph_free(&graph_);
    av_frame_free(&viewed_);
    av_frame_free(&staged_);
}

void SdrView::Render(const AVFrame* hdr, AVFrame* argb) {
    const AVFrame* input = hdr;
    int status = 0;
    const AVPixelFormat chainFormat = ChainFormat(static_cast<AVPixelFormat>(hdr->format));
    if (hdr->buf[0] == nullptr || chainFormat != hdr->format) {
        // The chain keeps references to what it is given; a kept frame is
        // reused once it has let go of it, instead of a new copy each frame.
        if (staged_->buf[0] == nullptr) {
            staged_->format = chainFormat;
            staged_->width = hdr->width;
            staged_->height = hdr->height;
            status = av_frame_get_buffer(staged_, kZimgAlignment);
        }
        if (status >= 0) status = av_frame_make_writable(staged_);
        if (status >= 0) {
            if (chainFormat != hdr->format) {
                SpreadSamples(hdr, staged_);
            } else {
                status = av_frame_copy(staged_, hdr);
            }
        }
        if (status >= 0) status = av_frame_copy_props(staged_, hdr);
        input = staged_;
    }
    if (status >= 0) {
        status = av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(input), AV_BUFFERSRC_FLAG_KEEP_REF);
    }
    if (status >= 0) status = av_buffersink_get_frame(sink_, viewed_);
    if (status < 0) ThrowFailure("cannot tone-map a frame for the detection: " + AvErrorText(status));
    CopyRgbToArgb(viewed_, argb);
    av_frame_unref(viewed_);
}

}  // namespace halvory::media

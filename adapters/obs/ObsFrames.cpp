/*
 * Describes an OBS frame in FFmpeg's terms without touching its samples. The filter first maps the
 * video format, giving up on the frame if there is no match, and passes the result on to the
 * wrapping step. Matrix, range and transfer are read from the OBS frame separately and returned
 * rather than stored in the wrapped frame. No state is kept between calls, and the wrapped planes
 * still belong to OBS, so they are usable only while its frame is.
 */
#include "adapters/obs/ObsFrames.h"

#include <cmath>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace halvory::obs {

AVPixelFormat PixelFormatOf(video_format format) {
    switch (format) {
        case VIDEO_FORMAT_I420: return AV_PIX_FMT_YUV420P;
        case VIDEO_FORMAT_NV12: return AV_PIX_FMT_NV12;
        case VIDEO_FORMAT_YVYU: return AV_PIX_FMT_YVYU422;
        case VIDEO_FORMAT_YUY2: return AV_PIX_FMT_YUYV422;
        case VIDEO_FORMAT_UYVY: return AV_PIX_FMT_UYVY422;
        case VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
        case VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
        // The fourth byte is padding here, so it maps to the layout without alpha, unlike BGRA.
        case VIDEO_FORMAT_BGRX: return AV_PIX_FMT_BGR0;
        case VIDEO_FORMAT_Y800: return AV_PIX_FMT_GRAY8;
        case VIDEO_FORMAT_I444: return AV_PIX_FMT_YUV444P;
        case VIDEO_FORMAT_BGR3: return AV_PIX_FMT_BGR24;
        case VIDEO_FORMAT_I422: return AV_PIX_FMT_YUV422P;
        case VIDEO_FORMAT_I40A: return AV_PIX_FMT_YUVA420P;
        case VIDEO_FORMAT_I42A: return AV_PIX_FMT_YUVA422P;
        case VIDEO_FORMAT_YUVA: return AV_PIX_FMT_YUVA444P;
        case VIDEO_FORMAT_I010: return AV_PIX_FMT_YUV420P10LE;
        case VIDEO_FORMAT_P010: return AV_PIX_FMT_P010LE;
        case VIDEO_FORMAT_I210: return AV_PIX_FMT_YUV422P10LE;
        case VIDEO_FORMAT_I412: return AV_PIX_FMT_YUV444P12LE;
        case VIDEO_FORMAT_YA2L: return AV_PIX_FMT_YUVA444P12LE;
        default: return AV_PIX_FMT_NONE;  // AYUV, V210, R10L and anything newer
    }
}

namespace {

// Compares with a tolerance because the coefficients are computed floats; one element off by more
// than 0.0001 rejects the match.
bool SameMatrix(const float (&a)[16], const float (&b)[16]) {
    for (int i = 0; i < 16; ++i) {
        if (std::fabs(a[i] - b[i]) > 1e-4f) return false;
    }
    return true;
}

struct SpaceChoice {
    video_colorspace space;
    AVColorSpace matrix;
};

// Most common first; PQ and HLG share BT.2020's matrix.
constexpr SpaceChoice kSpaces[] = {
    {VIDEO_CS_709, AVCOL_SPC_BT709},
    {VIDEO_CS_601, AVCOL_SPC_SMPTE170M},
    {VIDEO_CS_2100_PQ, AVCOL_SPC_BT2020_NCL},
};

}  // namespace

FrameColours ColoursOf(const obs_source_frame& frame) {
    FrameColours colours;
    colours.fullRange = frame.full_range;
    // The first match wins. Candidates are built for the frame's own range and format, since the
    // range scaling is part of the matrix; `low` and `high` are filled in by the call but not
    // compared.
    for (const SpaceChoice& choice : kSpaces) {
        float matrix[16], low[3], high[3];
        const video_range_type range = frame.full_range ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL;
        if (video_format_get_parameters_for_format(choice.space, range, frame.format, matrix, low, high) &&
            SameMatrix(frame.color_matrix, matrix)) {
            colours.matrix = choice.matrix;
            return colours;
        }
    }
    return colours;
}

AVColorTransferCharacteristic TransferOf(const obs_source_frame& frame) {
    switch (frame.trc) {
        case VIDEO_TRC_PQ: return AVCOL_TRC_SMPTE2084;
        case VIDEO_TRC_HLG: return AVCOL_TRC_ARIB_STD_B67;
        default: return AVCOL_TRC_UNSPECIFIED;
    }
}

void WrapFrame(const obs_source_frame& frame, AVPixelFormat format, AVFrame* wrapped) {
    wrapped->format = format;
    wrapped->width = static_cast<int>(frame.width);
    wrapped->height = static_cast<int>(frame.height);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    const int planes = av_pix_fmt_count_planes(format);
    // Runs over every slot, not just the planes in use: `wrapped` is reused, and a change from
    // three planes to two would otherwise leave a stale pointer.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
        const bool given = plane < MAX_AV_PLANES && plane < planes;
        wrapped->data[plane] = given ? frame.data[plane] : nullptr;
        wrapped->linesize[plane] = given ? static_cast<int>(frame.linesize[plane]) : 0;
        if (given && frame.flip && wrapped->data[plane] != nullptr) {
            // OBS shows a flipped frame upside down: seen from its last row
            // up, the frame is the picture as shown.
            const int shift = (plane == 1 || plane == 2) && layout != nullptr ? layout->log2_chroma_h : 0;
            // Rounds up so an odd height keeps its last chroma row: with a shift of 1, 1080 gives
            // 540 and 5 gives 3. Alpha in plane 3 has full height.
            const int rows = (wrapped->height + (1 << shift) - 1) >> shift;
            // The pointer must move before the stride is negated: 540 rows of 1920 bytes advance
            // it by 539 * 1920, then the stride becomes -1920.
            wrapped->data[plane] += static_cast<ptrdiff_t>(rows - 1) * wrapped->linesize[plane];
            wrapped->linesize[plane] = -wrapped->linesize[plane];
        }
    }
}

}  // namespace halvory::obs

// The picture the detection sees of an HDR frame (PQ or HLG): tone-mapped
// to 8-bit BT.709 by libavfilter (zimg for the colour conversions, the
// tonemap filter for the roll-off). The HDR reference white lands on SDR
// white, so everything up to it looks as an SDR grade of the same shot
// would and highlights above it are rolled off; a colour picked from an SDR
// preview is found in the HDR clip.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>

struct AVFilterGraph;
struct AVFilterContext;

namespace halvory::media {

struct HdrSource {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;  // PQ or HLG
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;              // BT.2020 when unspecified
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;                     // BT.2020 when unspecified
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;                    // limited when unspecified
    double peak = 0;  // brightest light in cd/m2; 0 for the transfer's own
};

// The brightest light a frame's side data promises (content light level,
// else the mastering display), or 0 when it says nothing.
double SignalPeak(const AVFrame* frame);

class SdrView {
public:
    // Throws a failure when this FFmpeg cannot build the conversion.
    explicit SdrView(const HdrSource& source);
    ~SdrView();
    SdrView(const SdrView&) = delete;
    SdrView& operator=(const SdrView&) = delete;

    // Fills `argb` (8-bit ARGB, the source's size) with the SDR view of
    // `hdr`, a frame of the source, opaque.
    void Render(const AVFrame* hdr, AVFrame* argb);

private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* viewed_ = nullptr;
    // Frames that own no buffers (a host's memory wrapped) are copied into
    // this one, kept from frame to frame, before the chain takes them.
    AVFrame* staged_ = nullptr;
};

}  // namespace halvory::media

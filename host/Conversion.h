// Pixel conversions between the effect's ARGB world and 8-bit RGB that the
// host does by hand, because they must be exact. (Writing an overlay back
// into any decoded layout is host/OverlayWriteBack.)
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "host/Media.h"

namespace halvory::host {

// 8-bit RGB24 or RGBA to ARGB, exactly (alpha 255 for RGB24). False for any
// other source layout.
bool CopyRgbToArgb(const AVFrame* source, AVFrame* argb);

// ARGB to the RGB24 or RGBA layout of `rgb`, exactly.
void CopyArgbToRgb(const AVFrame* argb, AVFrame* rgb);

// Rows first to first + rows - 1 of `frame`, written as RGBA, turned into
// ARGB in place.
void RgbaRowsToArgb(AVFrame* frame, int first, int rows);

// SDR frames of any layout into the effect's ARGB, the picture the ffmpeg
// command makes of them: RGB layouts exactly, YUV by swscale's fast paths
// with the frame's matrix and range. Keeps its swscale context from frame to
// frame while layout, size and colours stay the same.
class ArgbConverter {
public:
    // `argb` is as large as `frame`. False when swscale cannot convert the
    // layout or its colours.
    bool Convert(const AVFrame* frame, AVColorSpace matrix, bool fullRange, AVFrame* argb);

private:
    SwsContextPtr converter_;
    int format_ = AV_PIX_FMT_NONE;  // what converter_ was set up for
    int width_ = 0;
    int height_ = 0;
    AVColorSpace matrix_ = AVCOL_SPC_UNSPECIFIED;
    bool fullRange_ = false;
};

}  // namespace halvory::host

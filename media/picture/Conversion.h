// Pixel conversions between the effect's ARGB world and 8-bit RGB that the
// host does by hand, because they must be exact. (Writing an overlay back
// into any decoded layout is media/OverlayWriteBack.)
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>

#include "media/Media.h"

namespace halvory::media {

// 8-bit RGB24, RGBA, BGRA, BGR0 or planar GBRP to ARGB, exactly (alpha 255
// for RGB24, BGR0 and GBRP). False for any other source layout.
bool CopyRgbToArgb(const AVFrame* source, AVFrame* argb);

// ARGB to the RGB24 or RGBA layout of `rgb`, exactly.
void CopyArgbToRgb(const AVFrame* argb, AVFrame* rgb);

// Rows first to first + rows - 1 of `frame`, written as RGBA, turned into
// ARGB in place.
void RgbaRowsToArgb(AVFrame* frame, int first, int rows);

// swscale's coefficient table for a YUV matrix (BT.601 when unspecified).
const int* SwsCoefficients(AVColorSpace matrix);

// The matrix players take for YUV that says nothing of its own: BT.709 for
// HD (at least 1280 wide or more than 576 high), BT.601 for SD.
AVColorSpace UntaggedMatrix(int width, int height);

// SDR frames of any layout into the effect's ARGB, the picture the ffmpeg
// command makes of them: RGB layouts exactly, YUV by swscale's fast paths
// with the frame's matrix and range; 8-bit NV12, NV21 and packed 4:2:2 as
// the planar frame of the same samples; 4:4:4 and 10-bit 4:2:0, 4:2:2 and
// 4:4:4 (planar, P010, P210) by the same fixed-point steps as 8-bit 4:2:0. Keeps its swscale context from frame to
// frame while layout, size and colours stay the same.
class ArgbConverter {
public:
    // `argb` is as large as `frame`. False when swscale cannot convert the
    // layout or its colours.
    bool Convert(const AVFrame* frame, AVColorSpace matrix, bool fullRange, AVFrame* argb);

    // Whether Convert makes `frame`'s picture by hand, each row on its own
    // (RGBA, BGRA, BGR0 and the YUV layouts it converts without swscale).
    // ConvertRows then gives any rows of that picture, so a host can make
    // them again where it needs them instead of keeping them.
    static bool ConvertsByRows(const AVFrame* frame);
    // Rows y to y + rows - 1 of the picture into `argb`, rows `argbStride`
    // bytes apart.
    static void ConvertRows(const AVFrame* frame, AVColorSpace matrix, bool fullRange, int y, int rows, uint8_t* argb,
                            int argbStride);
    // Pixels x to x + columns - 1 of those rows into `argb` (where pixel x
    // of row y goes); x even, so a pixel's chroma block starts in the part.
    static void ConvertPart(const AVFrame* frame, AVColorSpace matrix, bool fullRange, int y, int rows, int x,
                            int columns, uint8_t* argb, int argbStride);

private:
    SwsContextPtr converter_;
    int format_ = AV_PIX_FMT_NONE;  // what converter_ was set up for
    int width_ = 0;
    int height_ = 0;
    AVColorSpace matrix_ = AVCOL_SPC_UNSPECIFIED;
    bool fullRange_ = false;
};

}  // namespace halvory::media

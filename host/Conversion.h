// Pixel conversions between the effect's ARGB world and the media's own
// layouts that the host does by hand: exact 8-bit RGB copies, and writing an
// overlay back into the YUV frame it was decoded from.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace halvory::host {

// 8-bit RGB24 or RGBA to ARGB, exactly (alpha 255 for RGB24). False for any
// other source layout.
bool CopyRgbToArgb(const AVFrame* source, AVFrame* argb);

// ARGB to the RGB24 or RGBA layout of `rgb`, exactly.
void CopyArgbToRgb(const AVFrame* argb, AVFrame* rgb);

// Whether PatchYuv can write into frames laid out like `original` when the
// encoder wants `encoderFormat`: same planar 8-bit YUV 4:2:0 or 4:4:4.
bool CanPatchYuv(const AVFrame* original, AVPixelFormat encoderFormat);

// Makes `yuv` the decoded frame `original` with the effect's changes drawn in.
// `input` is the ARGB frame the effect was given (converted from `original`)
// and `rendered` its output: pixels the effect left alone keep their original
// Y, U and V exactly; each 4:2:0 block (or 4:4:4 pixel) with a changed pixel
// gets new values from the rendered RGB through `matrix` and `fullRange`.
void PatchYuv(const AVFrame* original, const AVFrame* input, const AVFrame* rendered, AVColorSpace matrix,
              bool fullRange, AVFrame* yuv);

}  // namespace halvory::host

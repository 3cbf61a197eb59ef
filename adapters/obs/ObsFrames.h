// OBS's asynchronous frames as FFmpeg frames, so the command's conversion
// into ARGB and its write-back of the drawing serve them unchanged: each
// video format as its FFmpeg layout, the frame's colour matrix and range as
// the matching swscale choice, and the planes wrapped without a copy.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <obs/obs.h>
}

namespace halvory::obs {

// The FFmpeg layout of an OBS video format; AV_PIX_FMT_NONE for formats the
// write-back cannot draw into (bit-packed v210 and r10l, packed AYUV).
AVPixelFormat PixelFormatOf(video_format format);

// The colours a frame's YUV carries.
struct FrameColours {
    AVColorSpace matrix = AVCOL_SPC_BT709;
    bool fullRange = false;
};

// Found by comparing the frame's conversion matrix with the ones OBS makes
// for each colour space and range; BT.709, OBS's default, when none matches.
FrameColours ColoursOf(const obs_source_frame& frame);

// The frame's transfer: PQ or HLG for HDR frames, unspecified for SDR.
AVColorTransferCharacteristic TransferOf(const obs_source_frame& frame);

// Points `wrapped` at the frame's planes: no copy, nothing allocated. A
// flipped frame is wrapped from its last row up (negative line sizes), so
// the effect sees and draws on the picture as OBS shows it.
void WrapFrame(const obs_source_frame& frame, AVPixelFormat format, AVFrame* wrapped);

}  // namespace halvory::obs

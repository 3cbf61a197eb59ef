// Frames for the media tests, made with the FFmpeg libraries: a test
// pattern in any pixel layout, and short clips encoded the way the command
// encodes, through the codec table.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <string>

#include "media/Media.h"
#include "media/writing/Codecs.h"

namespace halvory::fixtures {

using Frame = media::FramePtr;

Frame AllocateFrame(AVPixelFormat format, int width, int height);

// Colour ramps across, a transparency ramp down (where the layout has
// alpha), moved along by `index`; converted from 8-bit RGBA by swscale.
Frame PatternFrame(AVPixelFormat format, int width, int height, int index, AVColorSpace matrix = AVCOL_SPC_BT709,
                   AVColorRange range = AVCOL_RANGE_MPEG);

// Converts `frame` to `format` through swscale with its matrix and range.
Frame Convert(const AVFrame* frame, AVPixelFormat format);

// Encodes `frames` pattern frames of `format` with `codec` into `path`, a
// file of `container`. Returns an empty string, or what went wrong. Three
// frames by default: libx265 3.5 hands back packets of one- and two-frame
// clips with timestamps it never set.
std::string EncodeClip(const media::CodecRow& codec, media::Container container, AVPixelFormat format,
                       const std::string& path, int frames = 3);

// The first frame of a media file's video, decoded by libavcodec with its
// side data; null when there is none.
Frame DecodeFirstFrame(const std::string& path);

}  // namespace halvory::fixtures

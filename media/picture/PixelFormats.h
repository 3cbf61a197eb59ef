// What a pixel layout is, asked in one place: RGB or YUV or gray, and the old
// "J" layouts that say full range by their name alone.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace halvory::media {

// RGB layouts, palettes included.
bool IsRgb(AVPixelFormat format);

// One or two components: gray, with or without alpha.
bool IsGray(AVPixelFormat format);

// The old "J" layouts, full range by their name.
bool IsFullRangeLayout(AVPixelFormat format);

// A "J" layout's plain layout; any other layout as it is.
AVPixelFormat PlainFormat(AVPixelFormat format);

}  // namespace halvory::media

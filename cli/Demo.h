// The built-in demo clip: coloured objects drifting over a dark backdrop,
// most of them near the effect's default target colour, made in-process.
#pragma once

#include <memory>

#include "media/Media.h"

namespace halvory::cli {

// The command works on the media layer's frames and records.
using namespace halvory::media;

struct DemoSettings {
    int width = 1280;
    int height = 720;
    FrameRate rate = kDefaultFrameRate;
    double seconds = 4;
};

std::unique_ptr<FrameSource> MakeDemoSource(const DemoSettings& settings);

}  // namespace halvory::cli

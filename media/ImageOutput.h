// Image outputs: one picture, or a numbered sequence, as PNG, OpenEXR, DPX
// or TIFF, each picture in its own file, written whole and named when complete.
#pragma once

#include <memory>
#include <string>

#include "media/Media.h"
#include "media/MediaOutput.h"

namespace halvory::media {

std::unique_ptr<FrameSink> OpenImageOutput(const std::string& path, OutputKind kind, const OutputOptions& options,
                                           const SourceInfo& source);

}  // namespace halvory::media

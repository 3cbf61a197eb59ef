// Video outputs: the rendered frames encoded in a codec of media/Codecs into
// mp4, mov, mkv or webm (or Matroska or nut on standard output), with the
// input's audio, tags and chapters alongside.
#pragma once

#include <memory>
#include <string>

#include "media/Media.h"
#include "media/writing/MediaOutput.h"

namespace halvory::media {

std::unique_ptr<FrameSink> OpenVideoOutput(const std::string& path, const OutputOptions& options,
                                           const SourceInfo& source);

}  // namespace halvory::media

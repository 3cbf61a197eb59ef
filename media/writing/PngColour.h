// The colour description PNG's cICP chunk gives a picture: the code points
// of its primaries and transfer, so a viewer shows HDR code values as HDR
// instead of taking them for sRGB. FFmpeg's PNG encoder of this release
// writes gAMA and cHRM at most, which cannot describe PQ or HLG.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvory::media {

// A whole cICP chunk (length, type, data, CRC) for R'G'B' pictures: these
// primaries and transfer, identity matrix, full range.
std::vector<uint8_t> CicpChunk(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer);

// The encoded PNG `png` with `chunk` put right after its IHDR, where a
// colour description must come before any image data. A failure when
// `png` does not begin with a PNG signature and IHDR.
std::vector<uint8_t> WithChunkAfterHeader(const uint8_t* png, size_t size, const std::vector<uint8_t>& chunk);

}  // namespace halvory::media

// 8-bit 4:2:0 YUV (I420 or NV12 planes, as the browser's decoder gives
// them) to the effect's ARGB, with the arithmetic of the ffmpeg library's
// vector path to RGBA that the halvory command converts with: samples raised
// 3 bits, 16-bit products keeping their high half, saturating sums, the
// chroma of each 2x2 block shared by its four pixels. The page's input
// pixels are then the command's for the same decoded frame.
#pragma once

#include <cstdint>

namespace halvory::web {

// The matrix as video streams tag it (ISO/IEC 23091-2 MatrixCoefficients:
// 1 BT.709, 5 and 6 BT.601, 2 untagged, ...).
enum class YuvMatrix : int32_t {};
constexpr YuvMatrix kUntaggedMatrix{2};

// The matrix an untagged frame takes, as players and the halvory command
// choose it: BT.709 for HD (at least 1280 wide or more than 576 high),
// BT.601 otherwise.
YuvMatrix MatrixFor(YuvMatrix tagged, int32_t width, int32_t height);

// The converter's fixed-point constants for a matrix and range.
struct YuvCoefficients {
    int16_t yCoeff, yOffset, vrCoeff, ubCoeff, ugCoeff, vgCoeff;
};
YuvCoefficients CoefficientsFor(YuvMatrix matrix, bool fullRange);

// One pixel, the reference for the vector code below.
void YuvPixelToArgb(const YuvCoefficients& c, uint8_t y, uint8_t u, uint8_t v, uint8_t argb[4]);

struct YuvPlanes {
    const uint8_t* y;
    int32_t yStride;
    const uint8_t* u;  // NV12: the interleaved U,V plane
    int32_t uStride;
    const uint8_t* v;  // NV12: unused
    int32_t vStride;
    bool interleaved;  // NV12
};

// Converts a width x height frame into `argb` (rows of width * 4 bytes).
void YuvToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb);

}  // namespace halvory::web

// 8-bit YUV planes (4:2:0 as I420 or NV12, as the browser's decoder gives
// them, and planar 4:2:2) to the effect's ARGB, with the arithmetic of the
// ffmpeg library's vector path to RGBA that the halvory command converts
// with: samples raised 3 bits, 16-bit products keeping their high half,
// saturating sums, each chroma sample shared by the pixels of its block. The
// page's input pixels are then the command's for the same decoded frame, and
// the command (and the OBS filter) reach the same pixels without swscale's
// detour through RGBA.
#pragma once

#include <cstdint>

namespace halvory {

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
// The same from a matrix's four weights in the ffmpeg library's 16.16 table
// (red from V, blue from U, green's shares of U and V), as it hands them out.
YuvCoefficients CoefficientsForWeights(const int32_t weights[4], bool fullRange);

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
    int32_t chromaRowShift = 1;  // 1: a chroma row serves two rows (4:2:0); 0: one (4:2:2)
};

// Converts a width x height frame into `argb`, rows `argbStride` bytes apart.
void YuvToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
               int32_t argbStride);

}  // namespace halvory

// YUV (8-bit 4:2:0 as I420, NV12 or NV21; 4:2:2 planar or packed as YUY2,
// UYVY or YVYU; planar 4:4:4; 10-bit 4:2:0, 4:2:2 and 4:4:4 planar, and
// 4:2:0 and 4:2:2 with interleaved chroma as P010 and P210) and 8-bit BGRA,
// BGRX and RGBA to the effect's ARGB. YUV takes the arithmetic of the ffmpeg
// library's vector path to RGBA that the halvory command converts 8-bit
// planar frames with: samples on an 11-bit scale (8-bit ones raised 3 bits,
// 10-bit ones 1 bit), 16-bit products keeping their high half, saturating
// sums, each chroma sample shared by the pixels of its block. A 10-bit frame
// whose samples are 8-bit ones times four is the 8-bit frame's picture, and
// every layout of the same samples gives the same pixels, so the page, the
// command and the OBS filter see one picture of a frame, whichever way its
// samples are laid out.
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

// One pixel, the reference for the vector code below: 8-bit samples, and
// 10-bit ones (0 to 1023).
void YuvPixelToArgb(const YuvCoefficients& c, uint8_t y, uint8_t u, uint8_t v, uint8_t argb[4]);
void Yuv10PixelToArgb(const YuvCoefficients& c, uint16_t y, uint16_t u, uint16_t v, uint8_t argb[4]);

// How the samples lie besides the planar layouts.
enum class YuvLayout : int32_t {
    kPlanes,   // Y, U and V planes (or NV12 when `interleaved` is set)
    kVuPairs,  // NV21: a Y plane and one plane of V,U pairs at `u`
    kYuyv,     // packed 4:2:2 in plane `y`, two pixels in four bytes: Y0 U Y1 V (YUY2)
    kUyvy,     // U Y0 V Y1
    kYvyu,     // Y0 V Y1 U
};

// How wide the samples of the planar layouts (and NV12's pairs) are.
enum class YuvDepth : int32_t {
    k8,        // bytes
    k10,       // 16-bit little-endian words holding 0 to 1023 (yuv420p10, I010); their top six bits are ignored
    k10High,   // 16-bit little-endian words with the ten bits at the top (P010, P210); the low six are ignored
};

struct YuvPlanes {
    const uint8_t* y;
    int32_t yStride;
    const uint8_t* u;  // NV12: the interleaved U,V plane
    int32_t uStride;
    const uint8_t* v;  // NV12: unused
    int32_t vStride;
    bool interleaved;  // NV12
    int32_t chromaRowShift = 1;  // 1: a chroma row serves two rows (4:2:0); 0: one (4:2:2)
    YuvLayout layout = YuvLayout::kPlanes;
    // Packed 4:2:2 is 8-bit, with a chroma sample for every two pixels;
    // the other layouts say so here.
    YuvDepth depth = YuvDepth::k8;
    int32_t chromaColumnShift = 1;  // 1: a chroma sample serves two pixels; 0: one (4:4:4, planar only)
};

// The vector instructions a conversion runs on. Every choice gives the same
// pixels; the best the processor has is taken unless one is asked for.
enum class PixelInstructions : int32_t {
    kScalar,  // one pixel at a time: the reference
    kSse2,    // x86-64's baseline, sixteen pixels at a time
    kAvx2,    // thirty-two at a time
    kSimd128, // WebAssembly SIMD, sixteen at a time
};
PixelInstructions BestPixelInstructions();
bool HasPixelInstructions(PixelInstructions instructions);

// Converts a width x height frame into `argb`, rows `argbStride` bytes apart.
void YuvToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
               int32_t argbStride);
// The same on the given instructions, which the processor must have.
void YuvToArgb(const YuvPlanes& planes, int32_t width, int32_t height, const YuvCoefficients& c, uint8_t* argb,
               int32_t argbStride, PixelInstructions instructions);

// 8-bit RGB with a fourth byte: each pixel's bytes in memory.
enum class RgbOrder : int32_t {
    kBgra,  // B G R A
    kBgrx,  // B G R and a byte that is not alpha: the pixel is opaque
    kRgba,  // R G B A
};

// Copies RGB rows into ARGB rows, the colour unchanged.
void RgbToArgb(const uint8_t* rgb, int32_t rgbStride, RgbOrder order, int32_t width, int32_t height, uint8_t* argb,
               int32_t argbStride);
void RgbToArgb(const uint8_t* rgb, int32_t rgbStride, RgbOrder order, int32_t width, int32_t height, uint8_t* argb,
               int32_t argbStride, PixelInstructions instructions);

}  // namespace halvory

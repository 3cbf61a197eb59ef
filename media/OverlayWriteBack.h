// Writing the effect's drawing back into the frame it was decoded from, in
// that frame's own layout and depth: planar or packed YUV of 8 to 16 bits
// at any chroma subsampling, gray, RGB, with or without alpha. Pixels the
// effect left alone keep their decoded values exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace halvory::media {

class HdrGraphics;

// How the effect's 8-bit R'G'B' becomes the output's values.
struct WriteBackColour {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;  // of YUV layouts; BT.601 when unspecified
    bool fullRange = false;                       // of YUV layouts; gray and RGB are always full
    // For HDR outputs, where SDR graphics sit in the HDR signal; null for SDR.
    const HdrGraphics* hdr = nullptr;
    // Floating-point RGB holding linear light (OpenEXR): the drawing's
    // sRGB-coded colours go in as the linear light they stand for.
    bool linear = false;
};

// Whether WriteBackOverlay can write into frames of `format`: every layout
// whose components are whole bytes or 16-bit words, and planar 32-bit float
// RGB (palettes and bit-packed layouts are not).
bool CanWriteBack(AVPixelFormat format);

// Makes `out` (laid out like `decoded`, or `decoded` itself) the decoded
// frame with the effect's changes drawn in. `input` is the ARGB frame the
// effect was given and `rendered` its output. Each pixel that differs gets
// its luma (or R, G, B) and alpha from the rendered pixel; each chroma
// sample whose block holds a changed pixel gets the chroma of the block's
// mean rendered colour. Nothing else is touched. A failure for layouts
// CanWriteBack refuses.
void WriteBackOverlay(const AVFrame* decoded, const AVFrame* input, const AVFrame* rendered,
                      const WriteBackColour& colour, AVFrame* out);

// The memory the write-back works in (a table of converted colours, about
// 100 KiB). A caller that writes back frame after frame keeps one, so that
// frames after the first allocate nothing.
class WriteBackMemory {
public:
    WriteBackMemory();
    ~WriteBackMemory();
    struct Storage;
    std::unique_ptr<Storage> storage;
    std::vector<uint8_t> inputRows;  // a block row of the effect's input, made again
};

// WriteBackOverlay working in `memory`.
void WriteBackOverlay(const AVFrame* decoded, const AVFrame* input, const AVFrame* rendered,
                      const WriteBackColour& colour, AVFrame* out, WriteBackMemory& memory);

// Makes ARGB rows y to y + rows - 1 of the effect's input into `argb`, rows
// `stride` bytes apart.
using InputRows = std::function<void(int y, int rows, uint8_t* argb, int stride)>;

// WriteBackOverlay for a caller that keeps no copy of the effect's input:
// each block row of it is made again by `input`, just before that block
// row is compared and written, so it may be made from `decoded` even when
// `out` is `decoded` itself.
void WriteBackOverlay(const AVFrame* decoded, const InputRows& input, const AVFrame* rendered,
                      const WriteBackColour& colour, AVFrame* out, WriteBackMemory& memory);

}  // namespace halvory::media

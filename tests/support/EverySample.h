// Frames for checking a YUV conversion against the ffmpeg library's on all
// its inputs: one with buffers of its own, and one that holds every triple.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>

namespace halvory::fixtures {

constexpr int kEverySampleSide = 2048;

// A frame of `format` with buffers of its own, or null; the caller frees it.
inline AVFrame* AllocatedFrame(AVPixelFormat format, int width, int height) {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
}  // 1024 x 1024 blocks: each (U, V) pair 16 times

// Fills a kEverySampleSide-square planar 4:2:0 or 4:2:2 frame so that every
// (U, V) pair meets 64 luma values: its 2x2 blocks hold luma `first + 4 * k
// + n` for the block's pixel n (in 4:2:2 both rows of a block take the
// block's chroma). Four of them, first = 0, 64, 128 and 192, cover every
// sample triple once.
inline void FillEverySample(AVFrame* frame, int first) {
    const int chromaRows = frame->format == AV_PIX_FMT_YUV422P ? 2 : 1;
    for (int by = 0; by < kEverySampleSide / 2; ++by) {
        for (int bx = 0; bx < kEverySampleSide / 2; ++bx) {
            const int block = by * (kEverySampleSide / 2) + bx;
            const int pair = block & 0xFFFF;
            const int k = block >> 16;  // 0..15
            for (int r = 0; r < chromaRows; ++r) {
                const int chromaRow = by * chromaRows + r;
                frame->data[1][chromaRow * frame->linesize[1] + bx] = static_cast<uint8_t>(pair & 255);
                frame->data[2][chromaRow * frame->linesize[2] + bx] = static_cast<uint8_t>(pair >> 8);
            }
            for (int n = 0; n < 4; ++n) {
                frame->data[0][(2 * by + (n >> 1)) * frame->linesize[0] + 2 * bx + (n & 1)] =
                    static_cast<uint8_t>(first + 4 * k + n);
            }
        }
    }
}

}  // namespace halvory::fixtures

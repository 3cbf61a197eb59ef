// The write-back keeps everything the effect did not touch bit for bit as it
// was decoded, so a render adds no loss of its own outside the overlay, and
// it costs one comparison pass per frame instead of a whole-frame
// conversion. Components are addressed through FFmpeg's description of the
// layout, so one loop serves every layout; the matrix weights come from
// libavutil.
#include "host/OverlayWriteBack.h"

extern "C" {
#include <libavutil/csp.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "host/HdrGraphics.h"
#include "host/HostError.h"

namespace halvory::host {
namespace {

// The row offset is computed in ptrdiff_t, so a large frame does not overflow int and a negative
// linesize, FFmpeg's form for pictures stored bottom-up, still addresses the right row.
const uint8_t* Row(const AVFrame* frame, int plane, int y) {
    return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
}

// One component of a layout, where libavutil's descriptor puts it.
struct Component {
    // step and offset count bytes, shift counts the unused bits below the value. In NV12, U has
    // step 2 and offset 0 and V has step 2 and offset 1 in the same plane; in P010, luma has step
    // 2, depth 10 and shift 6.
    int plane = 0, step = 0, offset = 0, shift = 0, depth = 0;
    bool wide = false;  // stored in 16-bit words
    bool bigEndian = false;

    // x and y count this component's own samples, so a caller writing subsampled chroma divides
    // pixel positions by the block size first. The value must already fit in depth bits; nothing
    // is clamped here.
    void Put(AVFrame* frame, int x, int y, unsigned value) const {
        uint8_t* at = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane] +
                      static_cast<ptrdiff_t>(x) * step + offset;
        if (!wide) {
            *at = static_cast<uint8_t>(value);
            return;
        }
        // The whole word is written, which leaves the padding bits zero. In P010, 940 becomes 940
        // << 6 = 0xEB00, stored as 0x00 then 0xEB, and the other way round when big-endian.
        const unsigned word = value << shift;
        at[bigEndian ? 0 : 1] = static_cast<uint8_t>(word >> 8);
        at[bigEndian ? 1 : 0] = static_cast<uint8_t>(word);
    }
};

// Decides what a changed pixel writes: Rgb three direct values, Gray one luma value, Yuv a luma
// value per pixel and one chroma pair per block.
enum class Model { Yuv, Gray, Rgb };

struct Layout {
    Model model = Model::Yuv;
    std::array<Component, 4> components;  // Y, U, V, A / Y, A / R, G, B, A
    bool alpha = false;
    int blockWidth = 1, blockHeight = 1;  // pixels per chroma sample
};

// Fills *layout only when it returns true. The tests here define which formats can be drawn into,
// as CanWriteBack and WriteBackOverlay both rely on them.
bool Describe(AVPixelFormat format, Layout* layout) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    // XYZ has three whole-word components and would get through the component tests below, but
    // neither the RGB nor the Y'CbCr arithmetic fits it.
    if (d == nullptr || format == AV_PIX_FMT_XYZ12LE || format == AV_PIX_FMT_XYZ12BE) return false;
    // In these formats a component is not a plain integer sample at a byte address: palette
    // indices, pixels measured in bits, frames in device memory, floats, or one colour per sensor
    // site.
    if (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                    AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER)) {
        return false;
    }
    if (d->nb_components < 1) return false;
    Layout described;
    described.alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // The RGB flag is tested first; among the rest, one or two components mean grey without or
    // with alpha, and more mean Y'CbCr.
    described.model = (d->flags & AV_PIX_FMT_FLAG_RGB) ? Model::Rgb : d->nb_components <= 2 ? Model::Gray : Model::Yuv;
    if (described.model == Model::Yuv) {
        // 4:2:0 has both logarithms 1, giving 2x2 blocks; 4:2:2 has 1 and 0, giving 2x1. The other
        // models keep 1x1, so the write loop then works pixel by pixel.
        described.blockWidth = 1 << d->log2_chroma_w;
        described.blockHeight = 1 << d->log2_chroma_h;
    }
    // libavutil lists components by meaning and not by memory order: for BGRA, component 0 is
    // still R, at offset 2. The indices used when writing depend on this.
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& in = d->comp[c];
        Component& out = described.components[static_cast<size_t>(c)];
        out.plane = in.plane;
        out.step = in.step;
        out.offset = in.offset;
        out.shift = in.shift;
        out.depth = in.depth;
        out.bigEndian = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
        // Two storage forms are accepted: an unshifted value in one byte, or a value in an aligned
        // 16-bit word. P010 fits the second with 10 + 6 = 16 bits; the shifted 5-bit red of RGB565
        // fits neither.
        if (in.depth <= 8 && in.shift == 0 && in.step >= 1) {
            out.wide = false;
        } else if (in.depth > 8 && in.depth + in.shift <= 16 && in.step >= 2 && in.offset % 2 == 0) {
            out.wide = true;
        } else {
            return false;  // bit-packed words share their bytes between components
        }
    }
    *layout = described;
    return true;
}

// R'G'B' on the effect's 0-255 scale, as floats so HDR placement and
// chroma means keep their fractions.
struct Signal {
    float r, g, b;
};

// Y'CbCr from R'G'B' for one matrix, range and depth, in floating point.
struct YuvWeights {
    float kr, kg, kb;
    float lumaScale, lumaOffset, chromaScale, chromaMid;
    float maximum;

    YuvWeights(AVColorSpace matrix, bool fullRange, int depth) {
        // BT.601 for every matrix without weights of its own, as decoders do.
        const AVLumaCoefficients* coefficients = nullptr;
        switch (matrix) {
            case AVCOL_SPC_BT709:
            case AVCOL_SPC_FCC:
            case AVCOL_SPC_SMPTE240M:
            case AVCOL_SPC_BT2020_NCL:
            case AVCOL_SPC_BT2020_CL: coefficients = av_csp_luma_coeffs_from_avcsp(matrix); break;
            default: break;
        }
        if (coefficients == nullptr) coefficients = av_csp_luma_coeffs_from_avcsp(AVCOL_SPC_SMPTE170M);
        kr = static_cast<float>(av_q2d(coefficients->cr));
        kb = static_cast<float>(av_q2d(coefficients->cb));
        kg = 1.0f - kr - kb;
        // Limited-range levels are defined for 8 bits and scale by powers of two. At 10 bits extra
        // is 2, so luma starts at 16 << 2 = 64 and white lands on 64 + (219 << 2) = 940.
        const int extra = depth - 8;
        maximum = static_cast<float>((1 << depth) - 1);
        lumaScale = fullRange ? maximum / 255.0f : static_cast<float>(219 << extra) / 255.0f;
        lumaOffset = fullRange ? 0.0f : static_cast<float>(16 << extra);
        chromaScale = fullRange ? maximum / 255.0f : static_cast<float>(224 << extra) / 255.0f;
        chromaMid = static_cast<float>(1 << (depth - 1));
    }

    // Rounds to nearest, then clamps while still a float, because converting a negative float to
    // unsigned is undefined.
    unsigned Clamp(float value) const {
        return static_cast<unsigned>(std::clamp(std::floor(value + 0.5f), 0.0f, maximum));
    }
    float Luma(const Signal& s) const { return kr * s.r + kg * s.g + kb * s.b; }
    unsigned Y(const Signal& s) const { return Clamp(lumaOffset + lumaScale * Luma(s)); }
    // The divisor brings the largest blue difference to half the scale. Pure 8-bit limited-range
    // BT.709 blue has luma 18.4, so (255 - 18.4) / 1.8556 = 127.5, times 224/255 is 112, and 128 +
    // 112 = 240. For greys the difference is zero and the result is chromaMid.
    unsigned U(const Signal& s) const {
        return Clamp(chromaMid + chromaScale * (s.b - Luma(s)) / (2.0f * (1.0f - kb)));
    }
    unsigned V(const Signal& s) const {
        return Clamp(chromaMid + chromaScale * (s.r - Luma(s)) / (2.0f * (1.0f - kr)));
    }
};

// A full-range value of `depth` bits from one on the 0-255 scale.
unsigned FullScale(float value, int depth) {
    // Scaling by maximum / 255 keeps both ends exact, which a shift would not: 255 becomes 1023 at
    // 10 bits, not 1020, and 128 becomes 514. At 8 bits whole values come back unchanged.
    const float maximum = static_cast<float>((1 << depth) - 1);
    return static_cast<unsigned>(std::clamp(std::floor(value * (maximum / 255.0f) + 0.5f), 0.0f, maximum));
}

// memcpy avoids alignment and aliasing trouble. The word's byte order depends on the machine, so
// it serves for equality tests and not for reading channels.
uint32_t PixelWord(const uint8_t* row, int x) {
    uint32_t word;
    std::memcpy(&word, row + 4 * x, 4);
    return word;
}

// Whether any of `columns` pixels differ between two rows; whole words
// for the common block widths.
bool PixelsDiffer(const uint8_t* a, const uint8_t* b, int columns) {
    if (columns == 2) {
        uint64_t first, second;
        std::memcpy(&first, a, 8);
        std::memcpy(&second, b, 8);
        return first != second;
    }
    for (int c = 0; c < columns; ++c) {
        if (PixelWord(a, c) != PixelWord(b, c)) return true;
    }
    return false;
}

// Compares width * 4 bytes, leaving out any padding at the row's end, whose content may differ
// between buffers.
bool RowsEqual(const AVFrame* a, const AVFrame* b, int y) {
    return std::memcmp(Row(a, 0, y), Row(b, 0, y), static_cast<size_t>(a->width) * 4) == 0;
}

// The output signal of rendered ARGB pixels: the R'G'B' itself for SDR,
// remembered per colour for HDR, where placing it costs powers.
class SignalOf {
public:
    // A null hdr selects SDR. The pointer is borrowed and must stay valid as long as this object.
    explicit SignalOf(const HdrGraphics* hdr) : hdr_(hdr) {}

    Signal operator()(const uint8_t* argb) {
        if (hdr_ == nullptr) return {static_cast<float>(argb[1]), static_cast<float>(argb[2]), static_cast<float>(argb[3])};
        // Alpha is left out of the key since placement does not use it, so pixels differing in
        // alpha alone share an entry.
        const uint32_t key = (uint32_t{argb[1]} << 16) | (uint32_t{argb[2]} << 8) | argb[3];
        const auto known = placed_.find(key);
        if (known != placed_.end()) return known->second;
        const HdrSignal s = hdr_->Place(argb[1], argb[2], argb[3]);
        // Scaled to 0-255 to match the SDR path, so the same weights serve both; the fractions
        // last until Clamp or FullScale rounds them.
        const Signal signal{255.0f * s.r, 255.0f * s.g, 255.0f * s.b};
        placed_.emplace(key, signal);
        return signal;
    }

private:
    const HdrGraphics* hdr_;
    std::unordered_map<uint32_t, Signal> placed_;
};

}  // namespace

bool CanWriteBack(AVPixelFormat format) {
    Layout layout;
    return Describe(format, &layout);
}

// input holds the ARGB pixels before the effect and rendered those after it; both must have the
// same size, matching decoded. out may be decoded itself, which is then changed in place.
void WriteBackOverlay(const AVFrame* decoded, const AVFrame* input, const AVFrame* rendered,
                      const WriteBackColour& colour, AVFrame* out) {
    Layout layout;
    if (!Describe(static_cast<AVPixelFormat>(decoded->format), &layout)) {
        ThrowFailure(std::string("cannot draw into frames of ") +
                     av_get_pix_fmt_name(static_cast<AVPixelFormat>(decoded->format)));
    }
    // A separate out starts as a full copy, so skipped blocks already hold the decoded samples. It
    // needs buffers of decoded's format and size beforehand.
    if (out != decoded) av_frame_copy(out, decoded);
    const int width = rendered->width;
    const int height = rendered->height;
    const Component& first = layout.components[0];
    // Grey is written at full range whatever colour.fullRange says. The first component's depth
    // sets the scale for luma and chroma alike.
    const YuvWeights weights(colour.matrix, layout.model == Model::Gray || colour.fullRange, first.depth);
    const size_t alphaIndex = layout.model == Model::Gray ? 1 : 3;
    SignalOf signalOf(colour.hdr);
    const int blockWidth = layout.blockWidth;
    const int blockHeight = layout.blockHeight;
    for (int y = 0; y < height; y += blockHeight) {
        // An odd height leaves a last block of fewer rows, and the same goes for columns at the
        // right edge.
        const int rows = std::min(blockHeight, height - y);
        bool same = true;
        // Tests whole rows first, so a band the effect left alone is passed over without looking
        // at its blocks.
        for (int r = 0; r < rows && same; ++r) same = RowsEqual(input, rendered, y + r);
        if (same) continue;
        for (int x = 0; x < width; x += blockWidth) {
            const int columns = std::min(blockWidth, width - x);
            bool changed = false;
            for (int r = 0; r < rows && !changed; ++r) {
                const uint8_t* before = Row(input, 0, y + r);
                const uint8_t* after = Row(rendered, 0, y + r);
                changed = PixelsDiffer(before + 4 * x, after + 4 * x, columns);
            }
            if (!changed) continue;
            Signal sum{0, 0, 0};
            for (int r = 0; r < rows; ++r) {
                const uint8_t* before = Row(input, 0, y + r);
                const uint8_t* after = Row(rendered, 0, y + r);
                for (int c = 0; c < columns; ++c) {
                    const uint8_t* pixel = after + 4 * (x + c);
                    const Signal s = signalOf(pixel);
                    // Summed before the unchanged test below, because the chroma sample covers the
                    // whole block, untouched pixels included.
                    sum.r += s.r;
                    sum.g += s.g;
                    sum.b += s.b;
                    // An untouched pixel keeps its decoded luma even when a neighbour makes the
                    // block's chroma change.
                    if (PixelWord(before, x + c) == PixelWord(after, x + c)) continue;
                    const int px = x + c, py = y + r;
                    if (layout.model == Model::Rgb) {
                        layout.components[0].Put(out, px, py, FullScale(s.r, layout.components[0].depth));
                        layout.components[1].Put(out, px, py, FullScale(s.g, layout.components[1].depth));
                        layout.components[2].Put(out, px, py, FullScale(s.b, layout.components[2].depth));
                    } else {
                        first.Put(out, px, py, weights.Y(s));
                    }
                    if (layout.alpha) {
                        const Component& alpha = layout.components[alphaIndex];
                        alpha.Put(out, px, py, FullScale(pixel[0], alpha.depth));
                    }
                }
            }
            if (layout.model != Model::Yuv) continue;
            // Divides by the pixels really present. In a 4:2:0 frame 5 pixels wide, the block at x
            // = 4 has one column and two rows, so count is 2 and the chroma goes to sample 4 / 2 =
            // 2.
            const float count = static_cast<float>(rows * columns);
            const Signal mean{sum.r / count, sum.g / count, sum.b / count};
            layout.components[1].Put(out, x / blockWidth, y / blockHeight, weights.U(mean));
            layout.components[2].Put(out, x / blockWidth, y / blockHeight, weights.V(mean));
        }
    }
}

}  // namespace halvory::host

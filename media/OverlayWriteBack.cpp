// The write-back keeps everything the effect did not touch bit for bit as it
// was decoded, so a render adds no loss of its own outside the overlay, and
// it costs one comparison pass per frame instead of a whole-frame
// conversion. Components are addressed through FFmpeg's description of the
// layout, so one loop serves every layout; the matrix weights come from
// libavutil.
#include "media/OverlayWriteBack.h"

extern "C" {
#include <libavutil/csp.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/HdrGraphics.h"
#include "media/Media.h"
#include "core/HostError.h"

namespace halvory::media {
namespace {

// Each 8-byte stretch of a row in which bit i of a lane mask picks lane i
// (of 1-byte or 2-byte lanes), as the stretch lies in memory.
template <int kLaneBytes>
constexpr std::array<uint64_t, (1 << (8 / kLaneBytes))> LaneMasks() {
    std::array<uint64_t, (1 << (8 / kLaneBytes))> masks{};
    for (size_t bits = 0; bits < masks.size(); ++bits) {
        for (int lane = 0; lane < 8 / kLaneBytes; ++lane) {
            if ((bits >> lane & 1) == 0) continue;
            const int shift = std::endian::native == std::endian::little ? 8 * kLaneBytes * lane
                                                                         : 64 - 8 * kLaneBytes * (lane + 1);
            masks[bits] |= (kLaneBytes == 1 ? uint64_t{0xff} : uint64_t{0xffff}) << shift;
        }
    }
    return masks;
}
constexpr auto kByteLaneMasks = LaneMasks<1>();
constexpr auto kWordLaneMasks = LaneMasks<2>();

// One component of a layout, where libavutil's descriptor puts it.
struct Component {
    int plane = 0, step = 0, offset = 0, shift = 0, depth = 0;
    bool wide = false;  // stored in 16-bit words
    bool bigEndian = false;
    bool contiguous = false;  // alone in its plane: its samples follow each other

    // Where the component's samples of row y begin.
    uint8_t* RowOf(AVFrame* frame, int y) const {
        return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane] + offset;
    }

    // kBytes, when not 0, is the size of the layout's samples (1 or 2),
    // known at compile time for the whole runs.
    template <int kBytes = 0>
    void Put(uint8_t* row, int x, unsigned value) const {
        uint8_t* at = row + static_cast<ptrdiff_t>(x) * step;
        if (kBytes != 0 ? kBytes == 1 : !wide) {
            *at = static_cast<uint8_t>(value);
            return;
        }
        const unsigned word = value << shift;
        at[bigEndian ? 0 : 1] = static_cast<uint8_t>(word >> 8);
        at[bigEndian ? 1 : 0] = static_cast<uint8_t>(word);
    }

    // `value` into the samples from x picked by the bits of `samples`, of
    // `count` samples that lie in the row. Where they follow each other,
    // eight bytes at a time are merged with the new value under a mask: a
    // drawn line sets many neighbouring samples to one value, and one merge
    // costs less than the guesses of a sample-by-sample walk.
    template <int kBytes = 0>
    [[gnu::always_inline]] void PutSamples(uint8_t* row, int x, uint32_t samples, unsigned value, int count) const {
        const int bytes = kBytes != 0 ? kBytes : wide ? 2 : 1;
        if (contiguous && count * bytes % 8 == 0) {
            uint8_t stored[2];
            Put<kBytes>(stored, 0, value);  // a contiguous component's step is its size
            uint16_t pair = stored[0];
            if (bytes == 2) std::memcpy(&pair, stored, 2);
            const uint64_t filled = bytes == 2 ? pair * 0x0001000100010001ull : pair * 0x0101010101010101ull;
            const int lanes = 8 / bytes;
            uint8_t* at = row + static_cast<ptrdiff_t>(x) * bytes;
            for (int k = 0; k < count / lanes; ++k, at += 8) {
                const unsigned bits = (samples >> (k * lanes)) & ((1u << lanes) - 1);
                const uint64_t mask = bytes == 2 ? kWordLaneMasks[bits] : kByteLaneMasks[bits];
                uint64_t old;
                std::memcpy(&old, at, 8);
                const uint64_t merged = (old & ~mask) | (filled & mask);
                std::memcpy(at, &merged, 8);
            }
            return;
        }
        for (; samples != 0; samples &= samples - 1) Put<kBytes>(row, x + std::countr_zero(samples), value);
    }
};

// Most of a drawing leaves most of every row alone: runs of this many
// pixels (a multiple of every block width) are compared whole, word by
// word, before any block in them is looked at.
constexpr int kRunPixels = 16;
constexpr int kMaxBlockRows = 4;     // 4:1:0
constexpr int kMaxBlockPixels = 16;  // 4:1:0

enum class Model { Yuv, Gray, Rgb };

struct Layout {
    Model model = Model::Yuv;
    std::array<Component, 4> components;  // Y, U, V, A / Y, A / R, G, B, A
    bool alpha = false;
    int blockWidth = 1, blockHeight = 1;  // pixels per chroma sample
    // The components each changed pixel writes, alpha last.
    std::array<int, 4> pixelComponents{};
    int pixelComponentCount = 0;
    uint32_t blockStarts = 0;  // a bit at each block's first pixel in a run
    int planes = 0;
    int chromaRowShift = 0;  // of planes 1 and 2, as libavutil copies images
    int sampleBytes = 0;     // of every component, 1 or 2; 0 where they differ
};

bool Describe(AVPixelFormat format, Layout* layout) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (d == nullptr || format == AV_PIX_FMT_XYZ12LE || format == AV_PIX_FMT_XYZ12BE) return false;
    if (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                    AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER)) {
        return false;
    }
    if (d->nb_components < 1) return false;
    Layout described;
    described.alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    described.planes = av_pix_fmt_count_planes(format);
    described.chromaRowShift = d->log2_chroma_h;
    described.model = (d->flags & AV_PIX_FMT_FLAG_RGB) ? Model::Rgb : d->nb_components <= 2 ? Model::Gray : Model::Yuv;
    if (described.model == Model::Yuv) {
        described.blockWidth = 1 << d->log2_chroma_w;
        described.blockHeight = 1 << d->log2_chroma_h;
    }
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& in = d->comp[c];
        Component& out = described.components[static_cast<size_t>(c)];
        out.plane = in.plane;
        out.step = in.step;
        out.offset = in.offset;
        out.shift = in.shift;
        out.depth = in.depth;
        out.bigEndian = (d->flags & AV_PIX_FMT_FLAG_BE) != 0;
        if (in.depth <= 8 && in.shift == 0 && in.step >= 1) {
            out.wide = false;
        } else if (in.depth > 8 && in.depth + in.shift <= 16 && in.step >= 2 && in.offset % 2 == 0) {
            out.wide = true;
        } else {
            return false;  // bit-packed words share their bytes between components
        }
        out.contiguous = in.step == (out.wide ? 2 : 1);
        const int bytes = out.wide ? 2 : 1;
        described.sampleBytes = c == 0 || described.sampleBytes == bytes ? bytes : 0;
    }
    for (int x = 0; x < kRunPixels; x += described.blockWidth) described.blockStarts |= 1u << x;
    described.pixelComponents = {0, 1, 2};
    described.pixelComponentCount = described.model == Model::Rgb ? 3 : 1;
    if (described.alpha) {
        described.pixelComponents[described.pixelComponentCount++] = described.model == Model::Gray ? 1 : 3;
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
        const int extra = depth - 8;
        maximum = static_cast<float>((1 << depth) - 1);
        lumaScale = fullRange ? maximum / 255.0f : static_cast<float>(219 << extra) / 255.0f;
        lumaOffset = fullRange ? 0.0f : static_cast<float>(16 << extra);
        chromaScale = fullRange ? maximum / 255.0f : static_cast<float>(224 << extra) / 255.0f;
        chromaMid = static_cast<float>(1 << (depth - 1));
    }

    unsigned Clamp(float value) const {
        return static_cast<unsigned>(std::clamp(std::floor(value + 0.5f), 0.0f, maximum));
    }
    float Luma(const Signal& s) const { return kr * s.r + kg * s.g + kb * s.b; }
    unsigned Y(const Signal& s) const { return Clamp(lumaOffset + lumaScale * Luma(s)); }
    unsigned U(const Signal& s) const {
        return Clamp(chromaMid + chromaScale * (s.b - Luma(s)) / (2.0f * (1.0f - kb)));
    }
    unsigned V(const Signal& s) const {
        return Clamp(chromaMid + chromaScale * (s.r - Luma(s)) / (2.0f * (1.0f - kr)));
    }
};

// A full-range value of `depth` bits from one on the 0-255 scale.
unsigned FullScale(float value, int depth) {
    const float maximum = static_cast<float>((1 << depth) - 1);
    return static_cast<unsigned>(std::clamp(std::floor(value * (maximum / 255.0f) + 0.5f), 0.0f, maximum));
}

uint32_t PixelWord(const uint8_t* row, int x) {
    uint32_t word;
    std::memcpy(&word, row + 4 * static_cast<ptrdiff_t>(x), 4);
    return word;
}

// What one rendered colour writes: its values by component of the layout
// (Y or R, G, B, and alpha; the chroma is its block's) and its signal, for
// the means of the blocks it is in.
struct PixelValues {
    std::array<uint16_t, 4> values{};
    Signal signal{};
};

// The signal of an SDR pixel: its own bytes.
Signal SdrSignal(uint32_t word) {
    uint8_t argb[4];
    std::memcpy(argb, &word, 4);
    return {static_cast<float>(argb[1]), static_cast<float>(argb[2]), static_cast<float>(argb[3])};
}

PixelValues ValuesOf(uint32_t word, const Layout& layout, const YuvWeights& weights, const HdrGraphics* hdr) {
    uint8_t argb[4];
    std::memcpy(argb, &word, 4);
    PixelValues out;
    if (hdr == nullptr) {
        out.signal = SdrSignal(word);
    } else {
        const HdrSignal s = hdr->Place(argb[1], argb[2], argb[3]);
        out.signal = {255.0f * s.r, 255.0f * s.g, 255.0f * s.b};
    }
    if (layout.model == Model::Rgb) {
        out.values[0] = static_cast<uint16_t>(FullScale(out.signal.r, layout.components[0].depth));
        out.values[1] = static_cast<uint16_t>(FullScale(out.signal.g, layout.components[1].depth));
        out.values[2] = static_cast<uint16_t>(FullScale(out.signal.b, layout.components[2].depth));
    } else {
        out.values[0] = static_cast<uint16_t>(weights.Y(out.signal));
    }
    if (layout.alpha) {
        const size_t alpha = static_cast<size_t>(layout.pixelComponents[layout.pixelComponentCount - 1]);
        out.values[alpha] = static_cast<uint16_t>(FullScale(argb[0], layout.components[alpha].depth));
    }
    return out;
}

// A block's rendered pixels in order, row by row, two words to a 64-bit
// pair: its key in the table of blocks, compared and hashed a pair at a
// time.
struct BlockWords {
    std::array<uint64_t, kMaxBlockPixels / 2> pairs;  // the first (count + 1) / 2; an odd count's last high half 0
    int count = 0;

    void Add(uint32_t word) {
        uint64_t& pair = pairs[static_cast<size_t>(count / 2)];
        pair = count % 2 == 0 ? word : pair | uint64_t{word} << 32;
        ++count;
    }
    uint32_t Word(int i) const { return static_cast<uint32_t>(pairs[static_cast<size_t>(i / 2)] >> (32 * (i % 2))); }
    int PairCount() const { return (count + 1) / 2; }
};

// The values of colours and blocks already converted in this frame. A
// drawing has few colours (lines, markers, labels), so nearly every pixel
// and block is one seen before; what is remembered is a pure function of
// its key, so the bytes are those of converting anew. Direct-mapped: a key
// that lands on another's slot is converted again, costing time only.
// About 100 KiB: it lives on the heap, in the caller's WriteBackMemory.
class Converted {
public:
    Converted(const Layout& layout, const WriteBackColour& colour)
        : layout_(layout),
          weights_(colour.matrix, layout.model == Model::Gray || colour.fullRange, layout.components[0].depth),
          hdr_(colour.hdr) {}

    // Most changed pixels of a drawing are one colour: the slot of the
    // last look-up is tried first. A slot always holds the values of the
    // key in it, so whatever was stored there since, the test is sound.
    const PixelValues& Pixel(uint32_t word) {
        if (lastPixel_->filled && lastPixel_->word == word) return lastPixel_->values;
        PixelSlot& slot = pixels_[Slot(Mix(0, word))];
        if (!slot.filled || slot.word != word) slot = {word, true, ValuesOf(word, layout_, weights_, hdr_)};
        lastPixel_ = &slot;
        return slot.values;
    }

    // U and V of a block from its rendered pixels, row by row: the mean is
    // summed in that order, so the words in order (and how many, for blocks
    // cut short by the frame's edge) decide it.
    [[gnu::always_inline]] std::array<uint16_t, 2> Chroma(const BlockWords& words) {
        // Each pair by a multiplier of its own, so the products are
        // independent and the order of the words still counts.
        uint64_t hash = static_cast<uint64_t>(words.count);
#pragma GCC unroll 8
        for (int i = 0; i < words.PairCount(); ++i) {
            hash += (words.pairs[static_cast<size_t>(i)] + 1) * kMultipliers[static_cast<size_t>(i)];
        }
        BlockSlot& block = blocks_[Slot(hash)];
        if (!Holds(block, words)) {
            Signal sum{0, 0, 0};
            for (int i = 0; i < words.count; ++i) {
                // An SDR signal costs less to take from the bytes than to
                // look up; the unchanged pixels of a block on footage would
                // only crowd the drawing's colours out of the table.
                const Signal s = hdr_ == nullptr ? SdrSignal(words.Word(i)) : Pixel(words.Word(i)).signal;
                sum.r += s.r;
                sum.g += s.g;
                sum.b += s.b;
            }
            const float n = static_cast<float>(words.count);
            const Signal mean{sum.r / n, sum.g / n, sum.b / n};
            block.words.count = words.count;
            std::copy_n(words.pairs.begin(), words.PairCount(), block.words.pairs.begin());
            block.chroma = {static_cast<uint16_t>(weights_.U(mean)), static_cast<uint16_t>(weights_.V(mean))};
        }
        return block.chroma;
    }

private:
    static constexpr int kSlotBits = 10;
    static constexpr size_t kSlots = size_t{1} << kSlotBits;

    // Odd 64-bit constants, one per pair of the largest block.
    static constexpr std::array<uint64_t, kMaxBlockPixels / 2> kMultipliers{
        0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
        0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull};

    static uint64_t Mix(uint64_t hash, uint32_t word) { return (hash + word) * 0x9E3779B97F4A7C15ull; }
    static size_t Slot(uint64_t hash) { return static_cast<size_t>(hash >> (64 - kSlotBits)); }

    struct PixelSlot {
        uint32_t word = 0;
        bool filled = false;
        PixelValues values;
    };
    struct BlockSlot {
        BlockWords words;  // none yet: a count of 0
        std::array<uint16_t, 2> chroma{};
    };

    // Whether `block` holds the chroma of these words; pair by pair without
    // a branch, the count known where the block size is.
    [[gnu::always_inline]] static bool Holds(const BlockSlot& block, const BlockWords& words) {
        uint64_t differ = static_cast<uint64_t>(block.words.count ^ words.count);
#pragma GCC unroll 8
        for (int i = 0; i < words.PairCount(); ++i) {
            differ |= block.words.pairs[static_cast<size_t>(i)] ^ words.pairs[static_cast<size_t>(i)];
        }
        return differ == 0;
    }

    const Layout& layout_;
    const YuvWeights weights_;
    const HdrGraphics* hdr_;
    std::array<PixelSlot, kSlots> pixels_{};
    std::array<BlockSlot, kSlots> blocks_{};
    const PixelSlot* lastPixel_ = &pixels_[0];
};

// The rows of one row of chroma blocks: the effect's input and output, and
// where each component's samples of them begin in the frame written.
struct BlockRow {
    int y = 0, rows = 0;
    const uint8_t* before[kMaxBlockRows];
    const uint8_t* after[kMaxBlockRows];
    uint8_t* out[kMaxBlockRows][4];  // by row and component
    uint8_t* chroma[2];              // U and V, for YUV layouts
};

BlockRow RowsAt(const AVFrame* input, const AVFrame* rendered, AVFrame* out, const Layout& layout, int y) {
    BlockRow row;
    row.y = y;
    row.rows = std::min(layout.blockHeight, rendered->height - y);
    for (int r = 0; r < row.rows; ++r) {
        row.before[r] = input != nullptr ? Row(input, 0, y + r) : nullptr;
        row.after[r] = Row(rendered, 0, y + r);
        for (int i = 0; i < layout.pixelComponentCount; ++i) {
            const int component = layout.pixelComponents[static_cast<size_t>(i)];
            row.out[r][component] = layout.components[static_cast<size_t>(component)].RowOf(out, y + r);
        }
    }
    if (layout.model == Model::Yuv) {
        row.chroma[0] = layout.components[1].RowOf(out, y / layout.blockHeight);
        row.chroma[1] = layout.components[2].RowOf(out, y / layout.blockHeight);
    }
    return row;
}

// The decoded samples of the frame rows y to y + rows into `out`, each
// plane's row `bytes` long: copied a block row at a time, just before its
// changes go in, the rows written are still in the cache.
void CopyRows(const AVFrame* decoded, AVFrame* out, const Layout& layout, const std::array<int, 4>& bytes, int y,
              int rows) {
    for (int plane = 0; plane < layout.planes; ++plane) {
        const int shift = plane == 1 || plane == 2 ? layout.chromaRowShift : 0;
        const int first = y >> shift;
        const int last = (y + rows - 1) >> shift;
        av_image_copy_plane(out->data[plane] + static_cast<ptrdiff_t>(first) * out->linesize[plane],
                            out->linesize[plane], Row(decoded, plane, first), decoded->linesize[plane],
                            bytes[static_cast<size_t>(plane)], last - first + 1);
    }
}

constexpr uint32_t LowBits(int n) { return n >= 32 ? ~0u : (1u << n) - 1; }

#if defined(__SSE2__)
// A bit for each of four pixel words that are the same in a and b.
uint32_t SameLanes(__m128i a, __m128i b) {
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b))));
}

__m128i FourPixels(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
#endif

// Which of the n pixels from `a` equal those from `b`, one bit each; four
// at a time with SSE2 where the processor has it.
[[gnu::always_inline]] inline uint32_t SamePixels(const uint8_t* a, const uint8_t* b, int n) {
    uint32_t same = 0;
    int c = 0;
#if defined(__SSE2__)
#pragma GCC unroll 4
    for (; c + 4 <= n; c += 4) same |= SameLanes(FourPixels(a + 4 * c), FourPixels(b + 4 * c)) << c;
#endif
    for (; c < n; ++c) same |= uint32_t{PixelWord(a, c) == PixelWord(b, c)} << c;
    return same;
}

// Which of the n pixels from `row` are the colour `word`: where a colour
// recurs along a run.
[[gnu::always_inline]] inline uint32_t PixelsOf(const uint8_t* row, uint32_t word, int n) {
    uint32_t same = 0;
    int c = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int>(word));
#pragma GCC unroll 4
    for (; c + 4 <= n; c += 4) same |= SameLanes(FourPixels(row + 4 * c), four) << c;
#endif
    for (; c < n; ++c) same |= uint32_t{PixelWord(row, c) == word} << c;
    return same;
}

// The n pixels from x of one row of chroma blocks (x a multiple of the
// block width): each changed pixel's values, and the chroma of each block
// holding a changed pixel. A drawing repeats its colours along a row (a
// line's pixels), so each colour of a row of the run is looked up once and
// written to all its pixels at once. kBlockWidth and kBlockRows, when not
// 0, are the layout's block size, and kSampleBytes its samples' size, for
// whole runs of whole blocks.
template <int kBlockWidth, int kBlockRows, int kSampleBytes>
void WriteRun(const BlockRow& row, int x, int n, const uint16_t* changed, const Layout& layout,
              Converted& converted) {
    const int rows = kBlockRows != 0 ? kBlockRows : row.rows;
    const int blockWidth = kBlockWidth != 0 ? kBlockWidth : layout.blockWidth;
    if (kBlockWidth != 0) n = kRunPixels;
    uint32_t anyRow = 0;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* after = row.after[r] + 4 * x;
        uint32_t left = changed[r];
        anyRow |= left;
        while (left != 0) {
            const uint32_t word = PixelWord(after, std::countr_zero(left));
            const uint32_t same = left & PixelsOf(after, word, n);
            const PixelValues& pixel = converted.Pixel(word);
            for (int i = 0; i < layout.pixelComponentCount; ++i) {
                const size_t component = static_cast<size_t>(layout.pixelComponents[static_cast<size_t>(i)]);
                layout.components[component].template PutSamples<kSampleBytes>(row.out[r][component], x, same,
                                                                                pixel.values[component], n);
            }
            left &= ~same;
        }
    }
    if (layout.model != Model::Yuv) return;
    // A bit at each block's first pixel for a block with any change.
    uint32_t blocks = anyRow;
    for (int shift = 1; shift < blockWidth; shift <<= 1) blocks |= blocks >> shift;
    blocks &= layout.blockStarts;
    for (; blocks != 0; blocks &= blocks - 1) {
        const int first = std::countr_zero(blocks);
        const int columns = kBlockWidth != 0 ? kBlockWidth : std::min(blockWidth, n - first);
        BlockWords words;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) words.Add(PixelWord(row.after[r], x + first + c));
        }
        const std::array<uint16_t, 2> chroma = converted.Chroma(words);
        layout.components[1].template Put<kSampleBytes>(row.chroma[0], (x + first) / blockWidth, chroma[0]);
        layout.components[2].template Put<kSampleBytes>(row.chroma[1], (x + first) / blockWidth, chroma[1]);
    }
}

// Runs of pixels per stretch of a block row whose changes are found
// before any is written: the comparison streams through the rows without
// a branch, and the walk over the changed runs guesses wrong once per
// stretch instead of at every edge of the drawing.
constexpr int kStretchRuns = 64;

// The changes of one row of chroma blocks, `width` pixels wide. kBlockWidth
// and kBlockRows, when not 0, are the layout's block size, the rows whole.
template <int kBlockWidth, int kBlockRows, int kSampleBytes>
void WriteBlockRow(const BlockRow& row, int width, const Layout& layout, Converted& converted) {
    // Copies no pointer reaches: the frame is written through byte
    // pointers, which could point at anything else in memory, so each
    // write would otherwise make the compiler load the layout again.
    const BlockRow ownRow = row;
    const Layout ownLayout = layout;
    const int rows = kBlockRows != 0 ? kBlockRows : row.rows;
    for (int start = 0; start < width; start += kStretchRuns * kRunPixels) {
        const int runs = std::min(kStretchRuns, (width - start + kRunPixels - 1) / kRunPixels);
        uint16_t changed[kStretchRuns][kMaxBlockRows];  // by run, then row
        uint64_t changedRuns = 0;
        for (int k = 0; k < runs; ++k) {
            const int x = start + k * kRunPixels;
            const int n = std::min(kRunPixels, width - x);
            uint32_t any = 0;
            for (int r = 0; r < rows; ++r) {
                const uint8_t* before = row.before[r] + 4 * x;
                const uint8_t* after = row.after[r] + 4 * x;
                // Whole runs with their length fixed, so the comparison unrolls.
                const uint32_t bits = n == kRunPixels ? ~SamePixels(before, after, kRunPixels) & LowBits(kRunPixels)
                                                      : ~SamePixels(before, after, n) & LowBits(n);
                changed[k][r] = static_cast<uint16_t>(bits);
                any |= bits;
            }
            changedRuns |= uint64_t{any != 0} << k;
        }
        for (; changedRuns != 0; changedRuns &= changedRuns - 1) {
            const int k = std::countr_zero(changedRuns);
            const int x = start + k * kRunPixels;
            if (x + kRunPixels <= width) {
                WriteRun<kBlockWidth, kBlockRows, kSampleBytes>(ownRow, x, kRunPixels, changed[k], ownLayout,
                                                                converted);
            } else {
                WriteRun<0, 0, 0>(row, x, width - x, changed[k], layout, converted);
            }
        }
    }
}

using BlockRowWriter = void (*)(const BlockRow&, int, const Layout&, Converted&);

// WriteBlockRow for rows of whole blocks of the layout's size and samples
// of its size, fixed at compile time so loops unroll and stores take one
// path.
template <int kSampleBytes>
BlockRowWriter WholeBlockRowWriter(const Layout& layout) {
    switch (layout.blockWidth * 10 + layout.blockHeight) {
        case 11: return WriteBlockRow<1, 1, kSampleBytes>;
        case 21: return WriteBlockRow<2, 1, kSampleBytes>;
        case 22: return WriteBlockRow<2, 2, kSampleBytes>;
        case 12: return WriteBlockRow<1, 2, kSampleBytes>;
        case 41: return WriteBlockRow<4, 1, kSampleBytes>;
        case 44: return WriteBlockRow<4, 4, kSampleBytes>;
        default: return WriteBlockRow<0, 0, 0>;
    }
}

// The linear light of each 8-bit sRGB code (IEC 61966-2-1's curve),
// rounded once to single precision: a table, so every platform writes the
// same floats.
constexpr std::array<float, 256> kSrgbToLinear = {
    0x0.0p+0f, 0x1.3e4568p-12f, 0x1.3e4568p-11f, 0x1.dd681cp-11f, 0x1.3e4568p-10f, 0x1.8dd6c2p-10f,
    0x1.dd681cp-10f, 0x1.167cbap-9f, 0x1.3e4568p-9f, 0x1.660e14p-9f, 0x1.8dd6c2p-9f, 0x1.b6a31cp-9f,
    0x1.e1e31ep-9f, 0x1.07c38cp-8f, 0x1.1fcc2cp-8f, 0x1.390ffap-8f, 0x1.53936cp-8f, 0x1.6f5adep-8f,
    0x1.8c6a94p-8f, 0x1.aac6cp-8f, 0x1.ca7382p-8f, 0x1.eb74e2p-8f, 0x1.06e76cp-7f, 0x1.18c2a6p-7f,
    0x1.2b4e0ap-7f, 0x1.3e8b7cp-7f, 0x1.527cd6p-7f, 0x1.6723eep-7f, 0x1.7c8292p-7f, 0x1.929a88p-7f,
    0x1.a96d92p-7f, 0x1.c0fd68p-7f, 0x1.d94bbep-7f, 0x1.f25a44p-7f, 0x1.061552p-6f, 0x1.135f3ep-6f,
    0x1.210bb8p-6f, 0x1.2f1b8cp-6f, 0x1.3d8f84p-6f, 0x1.4c6866p-6f, 0x1.5ba6fap-6f, 0x1.6b4c04p-6f,
    0x1.7b5842p-6f, 0x1.8bcc74p-6f, 0x1.9ca958p-6f, 0x1.adefaap-6f, 0x1.bfa02p-6f, 0x1.d1bb74p-6f,
    0x1.e4425ap-6f, 0x1.f73586p-6f, 0x1.054ad4p-5f, 0x1.0f31bap-5f, 0x1.194fccp-5f, 0x1.23a55ep-5f,
    0x1.2e32c8p-5f, 0x1.38f86p-5f, 0x1.43f678p-5f, 0x1.4f2d64p-5f, 0x1.5a9d76p-5f, 0x1.664702p-5f,
    0x1.722a56p-5f, 0x1.7e47c8p-5f, 0x1.8a9fa4p-5f, 0x1.97323ap-5f, 0x1.a3ffd8p-5f, 0x1.b108dp-5f,
    0x1.be4d6cp-5f, 0x1.cbcdfap-5f, 0x1.d98ac6p-5f, 0x1.e7841cp-5f, 0x1.f5ba48p-5f, 0x1.0216cap-4f,
    0x1.096f26p-4f, 0x1.10e65cp-4f, 0x1.187c9p-4f, 0x1.2031e8p-4f, 0x1.280688p-4f, 0x1.2ffa92p-4f,
    0x1.380e2ap-4f, 0x1.404174p-4f, 0x1.489494p-4f, 0x1.5107acp-4f, 0x1.599adep-4f, 0x1.624e4ep-4f,
    0x1.6b221ep-4f, 0x1.74167p-4f, 0x1.7d2b66p-4f, 0x1.86612p-4f, 0x1.8fb7cp-4f, 0x1.992f68p-4f,
    0x1.a2c83ap-4f, 0x1.ac8256p-4f, 0x1.b65ddcp-4f, 0x1.c05aecp-4f, 0x1.ca79a8p-4f, 0x1.d4ba3p-4f,
    0x1.df1ca2p-4f, 0x1.e9a12p-4f, 0x1.f447cap-4f, 0x1.ff10bcp-4f, 0x1.04fe0cp-3f, 0x1.0a84fep-3f,
    0x1.101d44p-3f, 0x1.15c6eep-3f, 0x1.1b8208p-3f, 0x1.214ea6p-3f, 0x1.272cd4p-3f, 0x1.2d1ca2p-3f,
    0x1.331e1ep-3f, 0x1.393158p-3f, 0x1.3f566p-3f, 0x1.458d42p-3f, 0x1.4bd60ep-3f, 0x1.5230d4p-3f,
    0x1.589dap-3f, 0x1.5f1c84p-3f, 0x1.65ad8ap-3f, 0x1.6c50c4p-3f, 0x1.73063ep-3f, 0x1.79ce06p-3f,
    0x1.80a82ep-3f, 0x1.8794cp-3f, 0x1.8e93ccp-3f, 0x1.95a55ep-3f, 0x1.9cc986p-3f, 0x1.a40052p-3f,
    0x1.ab49cep-3f, 0x1.b2a60ap-3f, 0x1.ba1512p-3f, 0x1.c196f4p-3f, 0x1.c92bbep-3f, 0x1.d0d37cp-3f,
    0x1.d88e3ep-3f, 0x1.e05c0ep-3f, 0x1.e83cfcp-3f, 0x1.f03116p-3f, 0x1.f83866p-3f, 0x1.00297ep-2f,
    0x1.044072p-2f, 0x1.086116p-2f, 0x1.0c8b7p-2f, 0x1.10bf86p-2f, 0x1.14fd6p-2f, 0x1.194502p-2f,
    0x1.1d9676p-2f, 0x1.21f1bep-2f, 0x1.2656e4p-2f, 0x1.2ac5ecp-2f, 0x1.2f3edep-2f, 0x1.33c1cp-2f,
    0x1.384e98p-2f, 0x1.3ce56cp-2f, 0x1.418642p-2f, 0x1.46312p-2f, 0x1.4ae60ep-2f, 0x1.4fa51p-2f,
    0x1.546e2cp-2f, 0x1.59416cp-2f, 0x1.5e1edp-2f, 0x1.630664p-2f, 0x1.67f82ap-2f, 0x1.6cf428p-2f,
    0x1.71fa68p-2f, 0x1.770aecp-2f, 0x1.7c25bcp-2f, 0x1.814adcp-2f, 0x1.867a54p-2f, 0x1.8bb428p-2f,
    0x1.90f86p-2f, 0x1.9647p-2f, 0x1.9ba01p-2f, 0x1.a10394p-2f, 0x1.a67192p-2f, 0x1.abea1p-2f,
    0x1.b16d14p-2f, 0x1.b6faa4p-2f, 0x1.bc92c6p-2f, 0x1.c2357ep-2f, 0x1.c7e2d2p-2f, 0x1.cd9acap-2f,
    0x1.d35d6ap-2f, 0x1.d92ab6p-2f, 0x1.df02b8p-2f, 0x1.e4e57p-2f, 0x1.ead2e8p-2f, 0x1.f0cb26p-2f,
    0x1.f6ce2cp-2f, 0x1.fcdcp-2f, 0x1.017a56p-1f, 0x1.048c18p-1f, 0x1.07a34ap-1f, 0x1.0abfeep-1f,
    0x1.0de208p-1f, 0x1.11099ap-1f, 0x1.1436a8p-1f, 0x1.176932p-1f, 0x1.1aa13ep-1f, 0x1.1ddecap-1f,
    0x1.2121dep-1f, 0x1.246a7ap-1f, 0x1.27b8ap-1f, 0x1.2b0c54p-1f, 0x1.2e6598p-1f, 0x1.31c46ep-1f,
    0x1.3528dcp-1f, 0x1.3892ep-1f, 0x1.3c028p-1f, 0x1.3f77bcp-1f, 0x1.42f29ap-1f, 0x1.467318p-1f,
    0x1.49f93ep-1f, 0x1.4d850ap-1f, 0x1.511682p-1f, 0x1.54ada4p-1f, 0x1.584a78p-1f, 0x1.5becfep-1f,
    0x1.5f9538p-1f, 0x1.634328p-1f, 0x1.66f6d4p-1f, 0x1.6ab03ap-1f, 0x1.6e6f6p-1f, 0x1.723448p-1f,
    0x1.75fef4p-1f, 0x1.79cf64p-1f, 0x1.7da59ep-1f, 0x1.8181a4p-1f, 0x1.856378p-1f, 0x1.894b1cp-1f,
    0x1.8d3892p-1f, 0x1.912bdep-1f, 0x1.9525p-1f, 0x1.9923fep-1f, 0x1.9d28d8p-1f, 0x1.a13392p-1f,
    0x1.a5442cp-1f, 0x1.a95aacp-1f, 0x1.ad771p-1f, 0x1.b1995ep-1f, 0x1.b5c198p-1f, 0x1.b9efbep-1f,
    0x1.be23d4p-1f, 0x1.c25ddep-1f, 0x1.c69ddcp-1f, 0x1.cae3d2p-1f, 0x1.cf2fcp-1f, 0x1.d381aap-1f,
    0x1.d7d994p-1f, 0x1.dc377ep-1f, 0x1.e09b6ap-1f, 0x1.e5055cp-1f, 0x1.e97556p-1f, 0x1.edeb5cp-1f,
    0x1.f2676cp-1f, 0x1.f6e98cp-1f, 0x1.fb71bcp-1f, 0x1p+0f
};

// Planar float RGB (the EXR decoder's gbrpf32 and gbrapf32): which plane
// holds R, G, B and alpha, or none for other layouts.
std::optional<std::array<int, 4>> FloatRgbPlanes(AVPixelFormat format) {
    if (format != AV_PIX_FMT_GBRPF32 && format != AV_PIX_FMT_GBRAPF32) return std::nullopt;
    return std::array<int, 4>{2, 0, 1, format == AV_PIX_FMT_GBRAPF32 ? 3 : -1};
}

// The write-back into float RGB, pixel by pixel: plates are written a frame
// at a time, so plainness costs little here. Untouched pixels keep their
// floats bit for bit; a drawn one gets its colour as 0 to 1, linear or not.
void WriteBackFloat(const AVFrame* decoded, const AVFrame* input, const InputRows* remade, const AVFrame* rendered,
                    const std::array<int, 4>& planes, bool linear, AVFrame* out, std::vector<uint8_t>& inputRow) {
    const int width = rendered->width;
    if (remade != nullptr) inputRow.resize(4 * static_cast<size_t>(width));
    for (int y = 0; y < rendered->height; ++y) {
        if (remade != nullptr) (*remade)(y, 1, inputRow.data(), 4 * width);
        const uint8_t* before = remade != nullptr ? inputRow.data() : Row(input, 0, y);
        const uint8_t* after = Row(rendered, 0, y);
        if (out != decoded) {
            for (const int plane : planes) {
                if (plane >= 0) std::memcpy(Row(out, plane, y), Row(decoded, plane, y), 4 * static_cast<size_t>(width));
            }
        }
        for (int x = 0; x < width; ++x) {
            if (PixelWord(before, x) == PixelWord(after, x)) continue;
            const uint8_t* argb = after + 4 * static_cast<ptrdiff_t>(x);
            for (int c = 0; c < 4; ++c) {
                if (planes[static_cast<size_t>(c)] < 0) continue;
                const uint8_t code = argb[c == 3 ? 0 : c + 1];
                const float value = c != 3 && linear ? kSrgbToLinear[code] : static_cast<float>(code) / 255.0f;
                std::memcpy(Row(out, planes[static_cast<size_t>(c)], y) + 4 * static_cast<ptrdiff_t>(x), &value, 4);
            }
        }
    }
}

}  // namespace

bool CanWriteBack(AVPixelFormat format) {
    Layout layout;
    return Describe(format, &layout) || FloatRgbPlanes(format).has_value();
}

struct WriteBackMemory::Storage {
    alignas(Converted) std::byte bytes[sizeof(Converted)];
};

WriteBackMemory::WriteBackMemory() = default;
WriteBackMemory::~WriteBackMemory() = default;

void WriteBackOverlay(const AVFrame* decoded, const AVFrame* input, const AVFrame* rendered,
                      const WriteBackColour& colour, AVFrame* out) {
    WriteBackMemory memory;
    WriteBackOverlay(decoded, input, rendered, colour, out, memory);
}

namespace {

// The write-back, its input rows either in `input` or made by `remade`.
void WriteBack(const AVFrame* decoded, const AVFrame* input, const InputRows* remade, const AVFrame* rendered,
               const WriteBackColour& colour, AVFrame* out, WriteBackMemory& memory) {
    if (const auto planes = FloatRgbPlanes(static_cast<AVPixelFormat>(decoded->format))) {
        WriteBackFloat(decoded, input, remade, rendered, *planes, colour.linear, out, memory.inputRows);
        return;
    }
    Layout layout;
    if (!Describe(static_cast<AVPixelFormat>(decoded->format), &layout)) {
        ThrowFailure(std::string("cannot draw into frames of ") +
                     av_get_pix_fmt_name(static_cast<AVPixelFormat>(decoded->format)));
    }
    std::array<int, 4> rowBytes{};
    av_image_fill_linesizes(rowBytes.data(), static_cast<AVPixelFormat>(decoded->format), decoded->width);
    const int width = rendered->width;
    const int height = rendered->height;
    if (!memory.storage) memory.storage = std::make_unique<WriteBackMemory::Storage>();
    const int remadeStride = 4 * width;
    if (remade != nullptr) memory.inputRows.resize(static_cast<size_t>(remadeStride) * kMaxBlockRows);
    // A fresh table each frame: its slots start empty for this frame's colours.
    static_assert(std::is_trivially_destructible_v<Converted>);
    Converted* const converted = new (memory.storage->bytes) Converted(layout, colour);
    const BlockRowWriter wholeBlockRow = layout.sampleBytes == 1   ? WholeBlockRowWriter<1>(layout)
                                         : layout.sampleBytes == 2 ? WholeBlockRowWriter<2>(layout)
                                                                   : WriteBlockRow<0, 0, 0>;
    for (int y = 0; y < height; y += layout.blockHeight) {
        BlockRow row = RowsAt(input, rendered, out, layout, y);
        if (remade != nullptr) {
            (*remade)(y, row.rows, memory.inputRows.data(), remadeStride);
            for (int r = 0; r < row.rows; ++r) row.before[r] = memory.inputRows.data() + r * remadeStride;
        }
        if (out != decoded) CopyRows(decoded, out, layout, rowBytes, y, row.rows);
        (row.rows == layout.blockHeight ? wholeBlockRow : WriteBlockRow<0, 0, 0>)(row, width, layout, *converted);
    }
}

}  // namespace

void WriteBackOverlay(const AVFrame* decoded, const AVFrame* input, const AVFrame* rendered,
                      const WriteBackColour& colour, AVFrame* out, WriteBackMemory& memory) {
    WriteBack(decoded, input, nullptr, rendered, colour, out, memory);
}

void WriteBackOverlay(const AVFrame* decoded, const InputRows& input, const AVFrame* rendered,
                      const WriteBackColour& colour, AVFrame* out, WriteBackMemory& memory) {
    WriteBack(decoded, nullptr, &input, rendered, colour, out, memory);
}

}  // namespace halvory::media

// Labels: a short text or glyph word above each chosen object's marker (or
// centred on it in "Text Only"), picked and animated by hashes of the id, the
// list index and counters of the frame time. Texts are formatted into the
// label record's fixed buffer; nothing is allocated.
#include <cstdio>
#include <iterator>

#include "core/Arithmetic.h"
#include "core/Look.h"
#include "core/Popups.h"
#include "overlay/Nodes.h"

namespace halvory {

namespace {

// "Text Only" scales a label by a factor hashed from the object: a few big
// labels, many small ones. f = (h - firstHash) / divisor * span + base.
struct TextOnlyBand {
    int32_t firstHash;
    float divisor;
    float span;
    float base;
};

// clang-format off
constexpr TextOnlyBand kTextOnlyBands[4] = {
//   firstHash  divisor  span  base
    { 0,        15.0f,   1.0f, 2.5f},  // h  0-14: 2.5 to 3.433
    {15,        25.0f,   0.8f, 1.5f},  // h 15-39: 1.5 to 2.268
    {40,        30.0f,   0.4f, 1.0f},  // h 40-69: 1.0 to 1.387
    {70,        30.0f,   0.3f, 0.6f},  // h 70-99: 0.6 to 0.89
};
// clang-format on

int32_t TextOnlyScale(int32_t h, int32_t textScale) {
    const TextOnlyBand* band = &kTextOnlyBands[0];
    for (const TextOnlyBand& b : kTextOnlyBands) {
        if (h >= b.firstHash) band = &b;
    }
    const float f =
        (static_cast<float>(h) - static_cast<float>(band->firstHash)) / band->divisor * band->span +
        band->base;
    const int32_t scale = TruncToInt(f * static_cast<float>(textScale));
    return scale <= 0 ? 1 : scale;
}

template <size_t N>
const GlyphWord* PickWord(const GlyphWord (&table)[N], int32_t wordIndex) {
    return &table[PositiveMod(wordIndex, static_cast<int32_t>(N))];
}

// Fills the text or picks the word. Time counters may be negative (a frame
// before time zero) or INT32_MIN (out of range): sums wrap and every
// remainder is taken non-negative, so indices and fields stay in range.
void ChooseContent(const NodeFrame& frame, int32_t id, int32_t i, NodeLabel& label) {
    const LabelClocks& t = frame.clocks;
    const int32_t wordIndex = WrapAdd(t.t0_5, WrapMul(2, i));
    char* text = label.text;
    const size_t size = sizeof label.text;
    switch (frame.settings.labelContent) {
        case kSequential: {
            const char* prefix =
                kSequentialPrefixes[PositiveMod(wordIndex, static_cast<int32_t>(std::size(kSequentialPrefixes)))];
            const int32_t number = PositiveMod(WrapAdd(WrapAdd(i, t.t2), 1), 1000);
            std::snprintf(text, size, "%s%03d", prefix, static_cast<int>(number));
            label.letterSquares = true;
            break;
        }
        case kTimecode: {
            // 24 frames a second: hours (wrapping at 24), minutes, seconds, frames.
            const int32_t f = WrapAdd(WrapAdd(WrapMul(127, i), t.t24), 37 * PositiveMod(id, 100));
            std::snprintf(text, size, "%02d:%02d:%02d:%02d", static_cast<int>(PositiveMod(f / 86400, 24)),
                          static_cast<int>(PositiveMod(f / 1440, 60)),
                          static_cast<int>(PositiveMod(f / 24, 60)), static_cast<int>(PositiveMod(f, 24)));
            break;
        }
        case kBinary: {
            const uint32_t v =
                static_cast<uint32_t>(WrapAdd(WrapAdd(WrapMul(31, i), t.t8), WrapMul(17, id))) & 0xFFu;
            for (int bit = 7; bit >= 0; --bit) *text++ = ((v >> bit) & 1u) ? '1' : '0';
            *text = '\0';
            break;
        }
        case kHexMemory: {
            // The upper four digits are the id.
            const uint32_t low = static_cast<uint32_t>(WrapAdd(WrapMul(4660, i), t.t100)) & 0xFFFFu;
            std::snprintf(text, size, "0X%08X",
                          static_cast<unsigned>((static_cast<uint32_t>(id) << 16) | low));
            break;
        }
        case kJapaneseTrack:
            label.word = PickWord(kJapaneseTrackWords, wordIndex);
            break;
        case kJapaneseTarget:
            label.word = PickWord(kJapaneseTargetWords, wordIndex);
            break;
        case kKatakana:
            label.word = PickWord(kKatakanaWords, wordIndex);
            break;
        case kChineseLock:
            label.word = PickWord(kChineseLockWords, wordIndex);
            break;
        default: {  // "Coordinates", "Random Hex", "Custom" and anything else
            const uint32_t v = static_cast<uint32_t>(WrapAdd(id, WrapMul(WrapAdd(i, 1), t.t10))) & 0xFFFFu;
            std::snprintf(text, size, "0X%04X", static_cast<unsigned>(v));
            break;
        }
    }
}

// A letter outside the font, in the middle of its cell and flush left.
void DrawLetterSquare(const Canvas& canvas, int32_t x, int32_t y, PF_Pixel color, int32_t s) {
    for (int32_t row = y + 2 * s; row < y + 4 * s; ++row) {
        for (int32_t col = x; col < x + 2 * s; ++col) PlotPixel(canvas, col, row, color);
    }
}

}  // namespace

LabelClocks ClocksAt(float timeSeconds) {
    LabelClocks t{};
    t.t0_5 = TruncToInt(0.5f * timeSeconds);
    t.t2 = TruncToInt(timeSeconds + timeSeconds);
    t.t8 = TruncToInt(8.0f * timeSeconds);
    t.t10 = TruncToInt(10.0f * timeSeconds);
    t.t24 = TruncToInt(24.0f * timeSeconds);
    t.t100 = TruncToInt(100.0f * timeSeconds);
    return t;
}

bool HasLabel(const NodeFrame& frame, int32_t id, int32_t index) {
    const NodeSettings& s = frame.settings;
    if (!s.showLabels) return false;
    if (s.labelDensity <= 0.0f) return false;
    if (s.labelDensity >= 100.0f) return true;
    return BlobHash(kLabelHash, id, index) < frame.densityThreshold;
}

NodeLabel BuildNodeLabel(const NodeFrame& frame, int32_t id, int32_t index, const NodeMarker& marker) {
    const NodeSettings& s = frame.settings;
    NodeLabel label{};
    if (s.shape == kTextOnly) {
        // No marker: about centred on the object (a six-character text is 23 cells wide).
        label.glyphScale = TextOnlyScale(BlobHash(kTextOnlyScaleHash, id, index), s.textScale);
        label.x = marker.cx - 12 * label.glyphScale;
        label.y = marker.cy - (5 * label.glyphScale) / 2;
    } else {
        // Above the marker's box, from its left edge, following its pulse.
        label.glyphScale = s.textScale;
        label.x = marker.cx - marker.halfWidth;
        label.y = marker.cy - marker.halfHeight - 8 * s.textScale;
    }
    ChooseContent(frame, id, index, label);
    return label;
}

void DrawLabel(const Canvas& canvas, const NodeLabel& label, PF_Pixel color) {
    const int32_t s = label.glyphScale;
    int32_t x = label.x;
    if (label.word != nullptr) {
        const int32_t n = label.word->count < 2 ? 1 : label.word->count;
        for (int32_t k = 0; k < n; ++k) {
            DrawGlyph(canvas, label.word->glyphs[k], x, label.y, color, s);
            x += 9 * s;  // eight cells of glyph, one of space
        }
        return;
    }
    for (const char* c = label.text; *c != '\0'; ++c) {
        if (label.letterSquares && *c >= 'G' && *c <= 'Z') {
            DrawLetterSquare(canvas, x, label.y, color, s);
        } else {
            DrawChar(canvas, *c, x, label.y, color, s);
        }
        x += 4 * s;  // blank characters keep their cell
    }
}

void DrawNodeLabel(const Canvas& canvas, const NodeFrame& frame, int32_t id, int32_t index,
                   const NodeMarker& marker) {
    if (!HasLabel(frame, id, index)) return;
    DrawLabel(canvas, BuildNodeLabel(frame, id, index, marker), marker.color);
}

}  // namespace halvory

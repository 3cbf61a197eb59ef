// The glyph tables and the two routines that draw them: DrawChar for the 3x5
// font (with 'X' and ':' drawn as strokes) and DrawGlyph for 8x8 glyphs.
// Every pixel is an opaque PlotPixel; cleared cells leave the frame showing.
#include "overlay/Glyphs.h"

#include "overlay/Overlay.h"

namespace halvory {

// clang-format off
const unsigned char kDigitFont[10][5] = {
    {0x07, 0x05, 0x05, 0x05, 0x07},  // 0
    {0x02, 0x06, 0x02, 0x02, 0x07},  // 1
    {0x07, 0x01, 0x07, 0x04, 0x07},  // 2
    {0x07, 0x01, 0x07, 0x01, 0x07},  // 3
    {0x05, 0x05, 0x07, 0x01, 0x01},  // 4
    {0x07, 0x04, 0x07, 0x01, 0x07},  // 5
    {0x07, 0x04, 0x07, 0x05, 0x07},  // 6
    {0x07, 0x01, 0x01, 0x01, 0x01},  // 7
    {0x07, 0x05, 0x07, 0x05, 0x07},  // 8
    {0x07, 0x05, 0x07, 0x01, 0x07},  // 9
};

// DrawChar indexes this with ch - 'A', so the rows must stay in letter order. Only capitals are
// looked up, which is why the hex labels are formatted with %X: a digit printed as 'a' to 'f'
// would leave a blank cell.
const unsigned char kHexLetterFont[6][5] = {
    {0x02, 0x05, 0x07, 0x05, 0x05},  // A
    {0x06, 0x05, 0x06, 0x05, 0x06},  // B
    {0x03, 0x04, 0x04, 0x04, 0x03},  // C
    {0x06, 0x05, 0x05, 0x05, 0x06},  // D
    {0x07, 0x04, 0x06, 0x04, 0x07},  // E
    {0x07, 0x04, 0x06, 0x04, 0x04},  // F
};

// DrawGlyph gets a bare pointer and reads eight bytes from it, so an array shorter than eight
// would be read past its end. The word tables below store the addresses of these arrays, and some
// words share a glyph: editing its bytes changes all the words that use it.
const unsigned char kKanjiTsui[8]   = {0x00, 0x7E, 0x42, 0x7E, 0x42, 0x7E, 0x24, 0x42};
const unsigned char kKanjiSeki[8]   = {0x20, 0x7C, 0x44, 0xFE, 0x44, 0x7C, 0x44, 0x44};
const unsigned char kKanjiSen[8]    = {0x10, 0x10, 0xFE, 0x10, 0x10, 0xFE, 0x10, 0x10};
const unsigned char kKanjiTen[8]    = {0x00, 0x18, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char kKanjiKen[8]    = {0x10, 0x7C, 0x54, 0x7C, 0x54, 0x7C, 0x10, 0x10};
const unsigned char kKanjiShi[8]    = {0x7E, 0x40, 0x7E, 0x02, 0x02, 0x7E, 0x00, 0x00};
const unsigned char kKanjiMei[8]    = {0x24, 0x7E, 0x24, 0x7E, 0x24, 0x7E, 0x24, 0x00};
const unsigned char kKanjiAn[8]     = {0xFE, 0x82, 0xBA, 0xAA, 0xBA, 0x82, 0xFE, 0x00};
const unsigned char kKanjiHyo[8]    = {0x10, 0xFE, 0x38, 0x54, 0xFE, 0x10, 0x38, 0x54};
const unsigned char kKanjiTeki[8]   = {0x78, 0x48, 0x78, 0x48, 0x78, 0x0A, 0x7A, 0x0A};
const unsigned char kKatakanaTo[8]  = {0x40, 0x40, 0x7C, 0x40, 0x20, 0x10, 0x08, 0x00};
const unsigned char kKatakanaRa[8]  = {0x7E, 0x02, 0x02, 0x7E, 0x02, 0x04, 0x08, 0x30};
const unsigned char kKatakanaTsu[8] = {0x00, 0x24, 0x42, 0x00, 0x00, 0x08, 0x10, 0x00};
const unsigned char kKatakanaKu[8]  = {0x3E, 0x22, 0x02, 0x04, 0x08, 0x10, 0x20, 0x00};
const unsigned char kKatakanaRu[8]  = {0x7E, 0x42, 0x42, 0x7E, 0x04, 0x08, 0x10, 0x20};
const unsigned char kKatakanaBu[8]  = {0x7E, 0x08, 0x7E, 0x08, 0x08, 0x14, 0x22, 0x00};
const unsigned char kKatakanaSu[8]  = {0x7E, 0x08, 0x08, 0x08, 0x14, 0x22, 0x41, 0x00};
const unsigned char kKatakanaRo[8]  = {0x7E, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x00};
const unsigned char kKatakanaN[8]   = {0x00, 0x42, 0x42, 0x22, 0x12, 0x0A, 0x06, 0x02};
const unsigned char kKatakanaI[8]   = {0x00, 0x24, 0x24, 0x24, 0x04, 0x08, 0x10, 0x00};
const unsigned char kKatakanaTe[8]  = {0x7E, 0x00, 0x7E, 0x10, 0x10, 0x10, 0x10, 0x10};
const unsigned char kKatakanaPu[8]  = {0x24, 0x00, 0x7E, 0x08, 0x08, 0x14, 0x22, 0x00};
const unsigned char kKatakanaKa[8]  = {0x10, 0x7E, 0x12, 0x12, 0x22, 0x42, 0x02, 0x00};
const unsigned char kHanziSuo[8]    = {0x24, 0x7E, 0x24, 0x00, 0x7E, 0x42, 0x7E, 0x42};
const unsigned char kHanziDing[8]   = {0xFE, 0x10, 0x7C, 0x10, 0xFE, 0x10, 0x10, 0x10};

// ChooseContent indexes this with t0_5 + 2 * i modulo 8, so at one moment the objects take
// alternate entries: at t0_5 = 0, objects 0 to 4 get TRK, BLB, TPE, PTR and TRK again. Letters
// from G to Z come out as small squares and A to F from the font, so LAB shows a square, then A
// and B.
const char* const kSequentialPrefixes[8] = {"TRK", "LAB", "BLB", "LNE", "TPE", "NOD", "PTR", "SRC"};

// The count must not exceed the filled slots: DrawLabel passes glyphs[k] for k below it without
// testing for null, and DrawBitmap would then read through a null pointer.
const GlyphWord kJapaneseTrackWords[4] = {
    {{kKanjiTsui, kKanjiSeki, nullptr,  nullptr}, 2},
    {{kKanjiSen,  kKanjiTen,  nullptr,  nullptr}, 2},
    {{kKanjiKen,  kKanjiShi,  nullptr,  nullptr}, 2},
    {{kKanjiMei,  kKanjiAn,   nullptr,  nullptr}, 2},
};

// With three entries the step of two per object reaches them all: at t0_5 = 0, objects 0, 1 and 2
// take words 0, 2 and 1.
const GlyphWord kJapaneseTargetWords[3] = {
    {{kKanjiHyo,  kKanjiTeki, nullptr,  nullptr}, 2},
    {{kKanjiTen,  kKanjiKen,  nullptr,  nullptr}, 2},
    {{kKanjiShi,  kKanjiSen,  nullptr,  nullptr}, 2},
};

// Words differ in length here, and DrawLabel moves on 9 cells per glyph, so at scale 2 the
// four-glyph word advances 72 pixels and a three-glyph one 54.
const GlyphWord kKatakanaWords[6] = {
    {{kKatakanaTo,    kKatakanaRa,    kKatakanaTsu, kKatakanaKu}, 4},
    {{kKatakanaRu,    kKatakanaBu,    kKatakanaSu,  nullptr}, 3},
    {{kKatakanaBu,    kKatakanaRo,    kKatakanaN,   nullptr}, 3},
    {{kKatakanaRa,    kKatakanaI,     kKatakanaN,   nullptr}, 3},
    {{kKatakanaTe,    kKatakanaPu,    kKatakanaSu,  nullptr}, 3},
    {{kKatakanaSu,    kKatakanaKa,    kKatakanaN,   nullptr}, 3},
};

const GlyphWord kChineseLockWords[3] = {
    {{kHanziSuo,  kHanziDing, nullptr,  nullptr}, 2},
    {{kKanjiKen,  kKanjiTsui, nullptr,  nullptr}, 2},
    {{kKanjiSen,  kKanjiMei,  nullptr,  nullptr}, 2},
};
// clang-format on

namespace {

// One bitmap cell at scale s: an s x s block with its top-left at (x, y).
void FillCell(const Canvas& canvas, int32_t x, int32_t y, PF_Pixel color, int32_t s) {
    for (int32_t dy = 0; dy < s; ++dy) {
        for (int32_t dx = 0; dx < s; ++dx) PlotPixel(canvas, x + dx, y + dy, color);
    }
}

// Rows of `columns` cells; bit (columns - 1 - j) of a row byte is column j.
void DrawBitmap(const Canvas& canvas, const unsigned char* rows, int32_t rowCount, int32_t columns, int32_t x,
                int32_t y, PF_Pixel color, int32_t s) {
    for (int32_t r = 0; r < rowCount; ++r) {
        for (int32_t j = 0; j < columns; ++j) {
            // The leftmost column is the highest bit used: with three columns j = 0 tests bit 2,
            // with eight it tests bit 7. At s = 2 the cell at r = 1, j = 2 starts at (x + 4, y +
            // 2).
            if ((rows[r] >> (columns - 1 - j)) & 1) FillCell(canvas, x + j * s, y + r * s, color, s);
        }
    }
}

}  // namespace

void DrawChar(const Canvas& canvas, char ch, int32_t x, int32_t y, PF_Pixel color, int32_t scale) {
    const int32_t s = scale;
    if (s <= 0) return;
    if (ch >= '0' && ch <= '9') {
        DrawBitmap(canvas, kDigitFont[ch - '0'], 5, 3, x, y, color, s);
    } else if (ch >= 'A' && ch <= 'F') {
        // The 5 and 3 must match the table's row length and the bits used in a row byte.
        DrawBitmap(canvas, kHexLetterFont[ch - 'A'], 5, 3, x, y, color, s);
    } else if (ch == 'X' || ch == 'x') {
        // One-pixel strokes at every scale; the cross overhangs its 3s cell on
        // both sides, into the gaps beside it.
        for (int32_t t = 0; t < 5 * s; ++t) {
            PlotPixel(canvas, x + t, y + t, color);
            // Mirrors the first stroke about x + 2s, where the two cross at t = 2s. At s = 2 the
            // strokes span x - 1 to x + 9, while the cell itself ends at x + 5.
            PlotPixel(canvas, x + 4 * s - t, y + t, color);
        }
    } else if (ch == ':') {
        // The middle cells of rows 1 and 3.
        FillCell(canvas, x + s, y + s, color, s);
        FillCell(canvas, x + s, y + 3 * s, color, s);
    }
    // Every other character leaves its cell blank.
}

// A glyph is 8 * scale pixels high, the same distance BuildNodeLabel lifts a label above its
// marker, so its last row ends directly above the marker's top edge.
void DrawGlyph(const Canvas& canvas, const unsigned char* glyph, int32_t x, int32_t y, PF_Pixel color,
               int32_t scale) {
    if (scale <= 0) return;
    DrawBitmap(canvas, glyph, 8, 8, x, y, color, scale);
}

}  // namespace halvory

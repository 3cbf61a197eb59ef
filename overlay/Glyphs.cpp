// The glyph tables and the two routines that draw them: DrawChar for the 3x5
// font (with 'X' and ':' drawn as strokes) and DrawKanji for 8x8 glyphs.
// Every pixel is an opaque PlotPixel; cleared cells leave the frame showing.
#include "overlay/Glyphs.h"

#include "overlay/Overlay.h"

namespace halvory {

// clang-format off
const unsigned char DIGITS[10][5] = {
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

const unsigned char HEX_CHARS[6][5] = {
    {0x02, 0x05, 0x07, 0x05, 0x05},  // A
    {0x06, 0x05, 0x06, 0x05, 0x06},  // B
    {0x03, 0x04, 0x04, 0x04, 0x03},  // C
    {0x06, 0x05, 0x05, 0x05, 0x06},  // D
    {0x07, 0x04, 0x06, 0x04, 0x07},  // E
    {0x07, 0x04, 0x06, 0x04, 0x04},  // F
};

const unsigned char KANJI_TSUI[8] = {0x00, 0x7E, 0x42, 0x7E, 0x42, 0x7E, 0x24, 0x42};
const unsigned char KANJI_SEKI[8] = {0x20, 0x7C, 0x44, 0xFE, 0x44, 0x7C, 0x44, 0x44};
const unsigned char KANJI_SEN[8]  = {0x10, 0x10, 0xFE, 0x10, 0x10, 0xFE, 0x10, 0x10};
const unsigned char KANJI_TEN[8]  = {0x00, 0x18, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char KANJI_KEN[8]  = {0x10, 0x7C, 0x54, 0x7C, 0x54, 0x7C, 0x10, 0x10};
const unsigned char KANJI_SHI[8]  = {0x7E, 0x40, 0x7E, 0x02, 0x02, 0x7E, 0x00, 0x00};
const unsigned char KANJI_MEI[8]  = {0x24, 0x7E, 0x24, 0x7E, 0x24, 0x7E, 0x24, 0x00};
const unsigned char KANJI_AN[8]   = {0xFE, 0x82, 0xBA, 0xAA, 0xBA, 0x82, 0xFE, 0x00};
const unsigned char KANJI_HYO[8]  = {0x10, 0xFE, 0x38, 0x54, 0xFE, 0x10, 0x38, 0x54};
const unsigned char KANJI_TEKI[8] = {0x78, 0x48, 0x78, 0x48, 0x78, 0x0A, 0x7A, 0x0A};
const unsigned char KATA_TO[8]    = {0x40, 0x40, 0x7C, 0x40, 0x20, 0x10, 0x08, 0x00};
const unsigned char KATA_RA[8]    = {0x7E, 0x02, 0x02, 0x7E, 0x02, 0x04, 0x08, 0x30};
const unsigned char KATA_TSU[8]   = {0x00, 0x24, 0x42, 0x00, 0x00, 0x08, 0x10, 0x00};
const unsigned char KATA_KU[8]    = {0x3E, 0x22, 0x02, 0x04, 0x08, 0x10, 0x20, 0x00};
const unsigned char KATA_RU[8]    = {0x7E, 0x42, 0x42, 0x7E, 0x04, 0x08, 0x10, 0x20};
const unsigned char KATA_BU[8]    = {0x7E, 0x08, 0x7E, 0x08, 0x08, 0x14, 0x22, 0x00};
const unsigned char KATA_SU[8]    = {0x7E, 0x08, 0x08, 0x08, 0x14, 0x22, 0x41, 0x00};
const unsigned char KATA_RO[8]    = {0x7E, 0x42, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x00};
const unsigned char KATA_N[8]     = {0x00, 0x42, 0x42, 0x22, 0x12, 0x0A, 0x06, 0x02};
const unsigned char KATA_I[8]     = {0x00, 0x24, 0x24, 0x24, 0x04, 0x08, 0x10, 0x00};
const unsigned char KATA_TE[8]    = {0x7E, 0x00, 0x7E, 0x10, 0x10, 0x10, 0x10, 0x10};
const unsigned char KATA_PU[8]    = {0x24, 0x00, 0x7E, 0x08, 0x08, 0x14, 0x22, 0x00};
const unsigned char KATA_KA[8]    = {0x10, 0x7E, 0x12, 0x12, 0x22, 0x42, 0x02, 0x00};
const unsigned char KANJI_SUO[8]  = {0x24, 0x7E, 0x24, 0x00, 0x7E, 0x42, 0x7E, 0x42};
const unsigned char KANJI_DING[8] = {0xFE, 0x10, 0x7C, 0x10, 0xFE, 0x10, 0x10, 0x10};

const char* const SEQ_WORDS[8] = {"TRK", "LAB", "BLB", "LNE", "TPE", "NOD", "PTR", "SRC"};

const GlyphWord JP_TRACK_WORDS[4] = {
    {{KANJI_TSUI, KANJI_SEKI, nullptr,  nullptr}, 2},
    {{KANJI_SEN,  KANJI_TEN,  nullptr,  nullptr}, 2},
    {{KANJI_KEN,  KANJI_SHI,  nullptr,  nullptr}, 2},
    {{KANJI_MEI,  KANJI_AN,   nullptr,  nullptr}, 2},
};

const GlyphWord JP_TARGET_WORDS[3] = {
    {{KANJI_HYO,  KANJI_TEKI, nullptr,  nullptr}, 2},
    {{KANJI_TEN,  KANJI_KEN,  nullptr,  nullptr}, 2},
    {{KANJI_SHI,  KANJI_SEN,  nullptr,  nullptr}, 2},
};

const GlyphWord KATA_WORDS[6] = {
    {{KATA_TO,    KATA_RA,    KATA_TSU, KATA_KU}, 4},
    {{KATA_RU,    KATA_BU,    KATA_SU,  nullptr}, 3},
    {{KATA_BU,    KATA_RO,    KATA_N,   nullptr}, 3},
    {{KATA_RA,    KATA_I,     KATA_N,   nullptr}, 3},
    {{KATA_TE,    KATA_PU,    KATA_SU,  nullptr}, 3},
    {{KATA_SU,    KATA_KA,    KATA_N,   nullptr}, 3},
};

const GlyphWord CN_LOCK_WORDS[3] = {
    {{KANJI_SUO,  KANJI_DING, nullptr,  nullptr}, 2},
    {{KANJI_KEN,  KANJI_TSUI, nullptr,  nullptr}, 2},
    {{KANJI_SEN,  KANJI_MEI,  nullptr,  nullptr}, 2},
};
// clang-format on

namespace {

// One bitmap cell at scale s: an s x s block with its top-left at (x, y).
void FillCell(PF_LayerDef& world, int x, int y, PF_Pixel color, int s) {
    for (int dy = 0; dy < s; ++dy) {
        for (int dx = 0; dx < s; ++dx) PlotPixel(world, x + dx, y + dy, color);
    }
}

// Rows of `columns` cells; bit (columns - 1 - j) of a row byte is column j.
void DrawBitmap(PF_LayerDef& world, const unsigned char* rows, int rowCount, int columns, int x, int y,
                PF_Pixel color, int s) {
    for (int r = 0; r < rowCount; ++r) {
        for (int j = 0; j < columns; ++j) {
            if ((rows[r] >> (columns - 1 - j)) & 1) FillCell(world, x + j * s, y + r * s, color, s);
        }
    }
}

}  // namespace

void DrawChar(PF_LayerDef* world, char ch, int x, int y, PF_Pixel color, int s) {
    if (s <= 0) return;
    if (ch >= '0' && ch <= '9') {
        DrawBitmap(*world, DIGITS[ch - '0'], 5, 3, x, y, color, s);
    } else if (ch >= 'A' && ch <= 'F') {
        DrawBitmap(*world, HEX_CHARS[ch - 'A'], 5, 3, x, y, color, s);
    } else if (ch == 'X' || ch == 'x') {
        // One-pixel strokes at every scale; the cross overhangs its 3s cell on
        // both sides, into the gaps beside it.
        for (int t = 0; t < 5 * s; ++t) {
            PlotPixel(*world, x + t, y + t, color);
            PlotPixel(*world, x + 4 * s - t, y + t, color);
        }
    } else if (ch == ':') {
        // The middle cells of rows 1 and 3.
        FillCell(*world, x + s, y + s, color, s);
        FillCell(*world, x + s, y + 3 * s, color, s);
    }
    // Every other character leaves its cell blank.
}

void DrawKanji(PF_LayerDef* world, unsigned char const* glyph, int x, int y, PF_Pixel color, int s) {
    if (s <= 0) return;
    DrawBitmap(*world, glyph, 8, 8, x, y, color, s);
}

}  // namespace halvory

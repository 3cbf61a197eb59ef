// The label fonts and word tables, constant data of static lifetime.
//
// A 3x5 font for '0'-'9' and 'A'-'F' (row bytes top first, bit 2 the left
// column), 25 8x8 glyphs of kanji, katakana and hanzi (bit 7 the left
// column), the prefixes of the sequential labels and the words the glyph
// labels pick from, and the two routines that draw a character and a glyph.
// Tables are sized in their declarations so label code selects entries
// modulo exactly their length.
#pragma once

#include <cstdint>

#include "core/HostRecords.h"
#include "overlay/Canvas.h"

namespace halvory {

// A 3x5 character ('0'-'9', 'A'-'F', 'X'/'x' cross, ':') with its top-left
// at (x, y), each cell `scale` pixels square; other characters draw nothing.
void DrawChar(const Canvas& canvas, char ch, int32_t x, int32_t y, PF_Pixel color, int32_t scale);

// An 8x8 glyph (a kanji, katakana or hanzi of the tables below) with its
// top-left at (x, y), each cell `scale` pixels square.
void DrawGlyph(const Canvas& canvas, const unsigned char* glyph, int32_t x, int32_t y, PF_Pixel color,
               int32_t scale);

extern const unsigned char kDigitFont[10][5];
extern const unsigned char kHexLetterFont[6][5];

extern const unsigned char kKanjiTsui[8];
extern const unsigned char kKanjiSeki[8];
extern const unsigned char kKanjiSen[8];
extern const unsigned char kKanjiTen[8];
extern const unsigned char kKanjiKen[8];
extern const unsigned char kKanjiShi[8];
extern const unsigned char kKanjiMei[8];
extern const unsigned char kKanjiAn[8];
extern const unsigned char kKanjiHyo[8];
extern const unsigned char kKanjiTeki[8];
extern const unsigned char kKatakanaTo[8];
extern const unsigned char kKatakanaRa[8];
extern const unsigned char kKatakanaTsu[8];
extern const unsigned char kKatakanaKu[8];
extern const unsigned char kKatakanaRu[8];
extern const unsigned char kKatakanaBu[8];
extern const unsigned char kKatakanaSu[8];
extern const unsigned char kKatakanaRo[8];
extern const unsigned char kKatakanaN[8];
extern const unsigned char kKatakanaI[8];
extern const unsigned char kKatakanaTe[8];
extern const unsigned char kKatakanaPu[8];
extern const unsigned char kKatakanaKa[8];
extern const unsigned char kHanziSuo[8];
extern const unsigned char kHanziDing[8];

// Prefixes of the "Sequential 001" labels.
extern const char* const kSequentialPrefixes[8];

// A word of two to four glyphs, left to right; unused slots are null.
struct GlyphWord {
    const unsigned char* glyphs[4];
    int32_t count;
};

extern const GlyphWord kJapaneseTrackWords[4];
extern const GlyphWord kJapaneseTargetWords[3];
extern const GlyphWord kKatakanaWords[6];
extern const GlyphWord kChineseLockWords[3];

}  // namespace halvory

// The label fonts and word tables, constant data of static lifetime.
//
// A 3x5 font for '0'-'9' and 'A'-'F' (row bytes top first, bit 2 the left
// column), 25 8x8 glyphs of kanji, katakana and Chinese characters (bit 7
// the left column), the prefixes of the sequential labels and the words the
// glyph labels pick from. Tables are sized in their declarations so label
// code selects entries modulo exactly their length.
#pragma once

#include <cstdint>

namespace halvory {

extern const unsigned char DIGITS[10][5];
extern const unsigned char HEX_CHARS[6][5];

extern const unsigned char KANJI_TSUI[8];
extern const unsigned char KANJI_SEKI[8];
extern const unsigned char KANJI_SEN[8];
extern const unsigned char KANJI_TEN[8];
extern const unsigned char KANJI_KEN[8];
extern const unsigned char KANJI_SHI[8];
extern const unsigned char KANJI_MEI[8];
extern const unsigned char KANJI_AN[8];
extern const unsigned char KANJI_HYO[8];
extern const unsigned char KANJI_TEKI[8];
extern const unsigned char KATA_TO[8];
extern const unsigned char KATA_RA[8];
extern const unsigned char KATA_TSU[8];
extern const unsigned char KATA_KU[8];
extern const unsigned char KATA_RU[8];
extern const unsigned char KATA_BU[8];
extern const unsigned char KATA_SU[8];
extern const unsigned char KATA_RO[8];
extern const unsigned char KATA_N[8];
extern const unsigned char KATA_I[8];
extern const unsigned char KATA_TE[8];
extern const unsigned char KATA_PU[8];
extern const unsigned char KATA_KA[8];
extern const unsigned char KANJI_SUO[8];
extern const unsigned char KANJI_DING[8];

// Prefixes of the "Sequential 001" labels.
extern const char* const SEQ_WORDS[8];

// A word of two to four glyphs, left to right; unused slots are null.
struct GlyphWord {
    const unsigned char* glyphs[4];
    int32_t count;
};

extern const GlyphWord JP_TRACK_WORDS[4];
extern const GlyphWord JP_TARGET_WORDS[3];
extern const GlyphWord KATA_WORDS[6];
extern const GlyphWord CN_LOCK_WORDS[3];

}  // namespace halvory

// Glyphs: the 3x5 font and its strokes, the 8x8 glyphs, scales and clipping.
#include <gtest/gtest.h>

#include <string>

#include "tests/overlay/OverlayTestSupport.h"
#include "tests/support/Checksum.h"
#include "overlay/Glyphs.h"
#include "overlay/Overlay.h"

namespace halvory {
namespace {

using fixtures::Changed;
using fixtures::CopyOf;
using fixtures::kGround;
using fixtures::kInk;
using fixtures::Point;
using fixtures::Points;
using fixtures::Rect;
using fixtures::Sorted;
using fixtures::TestWorld;

// Draws one character or bitmap at a time on a fresh 64 by 48 canvas and compares the pixels that
// changed with sets worked out by hand. Changed lists those pixels row by row from the top, and
// the tests depend on that order when they take the first or last pixel or cut out a single row.
// The font itself is checked as small pictures on a canvas of exactly one cell. The last two tests
// draw nothing and check the glyph and word tables directly, by checksum and by the match between
// each word's count and its pointers.
Points CharPixels(char ch, int x, int y, int s) {
    const TestWorld before(64, 48, kGround, 4);
    TestWorld world = CopyOf(before);
    DrawChar(world.def, ch, x, y, kInk, s);
    return Changed(before, world);
}

// The glyph is read as eight bytes, one for each row, with the highest bit as the leftmost column.
Points GlyphPixels(const unsigned char* glyph, int x, int y, int s) {
    const TestWorld before(64, 48, kGround);
    TestWorld world = CopyOf(before);
    DrawGlyph(world.def, glyph, x, y, kInk, s);
    return Changed(before, world);
}

// A character drawn at scale 1, as five rows of three '#' or '.'.
std::vector<std::string> Picture(char ch) {
    // The canvas is exactly one cell, so a picture shows nothing that a character might draw
    // outside its three columns and five rows.
    TestWorld world(3, 5, kGround);
    DrawChar(world.def, ch, 0, 0, kInk, 1);
    std::vector<std::string> rows(5, "...");
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            if (fixtures::SamePixel(world.At(x, y), kInk)) rows[y][x] = '#';
    return rows;
}

struct FontCase {
    char ch;
    std::vector<std::string> rows;
};

// clang-format off
const FontCase kFont[] = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}},  {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"###", "..#", "###", "#..", "###"}},  {'3', {"###", "..#", "###", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}},  {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}},  {'7', {"###", "..#", "..#", "..#", "..#"}},
    {'8', {"###", "#.#", "###", "#.#", "###"}},  {'9', {"###", "#.#", "###", "..#", "###"}},
    {'A', {".#.", "#.#", "###", "#.#", "#.#"}},  {'B', {"##.", "#.#", "##.", "#.#", "##."}},
    {'C', {".##", "#..", "#..", "#..", ".##"}},  {'D', {"##.", "#.#", "#.#", "#.#", "##."}},
    {'E', {"###", "#..", "##.", "#..", "###"}},  {'F', {"###", "#..", "##.", "#..", "#.."}},
};
// clang-format on

TEST(GlyphsTest, FontReadsAsItsCharacters) {
    for (const FontCase& c : kFont) EXPECT_EQ(Picture(c.ch), c.rows) << c.ch;
}

TEST(GlyphsTest, DigitCellsBecomeBlocksAtScale) {
    // The rows of '8' hold 3, 2, 3, 2 and 3 cells, 13 in all. At scale 2 each cell is four pixels,
    // which makes 52.
    EXPECT_EQ(CharPixels('8', 3, 3, 1).size(), 13u);
    EXPECT_EQ(CharPixels('8', 3, 3, 2).size(), 52u);
    EXPECT_EQ(CharPixels('1', 10, 20, 1),
              (Points{{11, 20}, {10, 21}, {11, 21}, {11, 22}, {11, 23}, {10, 24}, {11, 24}, {12, 24}}));
    // The top-left cell of '7' at scale 3 is the 3x3 block at the origin.
    const Points seven = CharPixels('7', 5, 6, 3);
    // Only the presence of the block is checked, since the list also holds the rest of the digit.
    // Both corners given to Rect are included.
    for (const Point& p : Rect(5, 6, 7, 8)) EXPECT_NE(std::find(seven.begin(), seven.end(), p), seven.end());
}

TEST(GlyphsTest, CrossIsOnePixelStrokesAtEveryScale) {
    Points expected;
    for (int t = 0; t < 5; ++t) {
        expected.emplace_back(20 + t, 10 + t);
        // At t = 2 both strokes pass through (22, 12), so the list has ten entries for nine pixels
        // until it is sorted.
        expected.emplace_back(24 - t, 10 + t);
    }
    EXPECT_EQ(CharPixels('X', 20, 10, 1), Sorted(expected));
    EXPECT_EQ(CharPixels('x', 20, 10, 1), Sorted(expected));
    for (int s = 1; s <= 4; ++s) {
        const Points cross = CharPixels('X', 20, 10, s);
        // Each stroke is 5s pixels long and they share one. The second starts at x + 4s, so they
        // meet at step 2s whatever the scale: at scale 2 that is (24, 14), and 19 pixels are left.
        EXPECT_EQ(cross.size(), static_cast<size_t>(10 * s - 1)) << "scale " << s;
        // Beyond its 3s cell on both sides.
        EXPECT_EQ(cross.front(), Point(20, 10));
        EXPECT_EQ(cross.back().second, 10 + 5 * s - 1);
        // Points compare by x first, so min_element and max_element find the outermost columns,
        // while front and back of the row-ordered list give its top and bottom rows.
        EXPECT_EQ(std::min_element(cross.begin(), cross.end())->first, 20 - s + 1);
        EXPECT_EQ(std::max_element(cross.begin(), cross.end())->first, 20 + 5 * s - 1);
    }
}

TEST(GlyphsTest, ColonIsTwoSquaresInTheMiddleColumn) {
    // At scale 2 the middle column is x = 12 and 13. The squares fill the second and fourth cell
    // rows, which start 2 and 6 pixels below the origin.
    EXPECT_EQ(CharPixels(':', 10, 10, 2),
              (Points{{12, 12}, {13, 12}, {12, 13}, {13, 13}, {12, 16}, {13, 16}, {12, 17}, {13, 17}}));
}

TEST(GlyphsTest, CharactersOutsideTheFontAndNonPositiveScalesDrawNothing) {
    // Several of these are neighbours of valid characters: '/' comes just before '0', ';' just
    // after ':' and 'G' just after 'F'. 0xC8 is negative where char is signed, so it must not
    // reach a table as an index.
    for (char ch : {'a', 'f', 'G', 'Z', ' ', '-', '\0', '/', ';', static_cast<char>(0xC8)}) {
        EXPECT_TRUE(CharPixels(ch, 10, 10, 2).empty()) << int(ch);
    }
    for (int s : {0, -1, -7}) {
        for (char ch : {'8', 'X', ':'}) EXPECT_TRUE(CharPixels(ch, 10, 10, s).empty()) << ch << " at " << s;
        EXPECT_TRUE(GlyphPixels(kKanjiAn, 10, 10, s).empty());
    }
}

TEST(GlyphsTest, GlyphCellsAreScaledBlocksOverAllEightColumns) {
    // The lit cells are columns 3 and 4 of rows 1 and 2, counted from zero. At scale 3 they start
    // at 10 + 9 = 19 across and 10 + 3 = 13 down, and fill a block of 6 by 6 pixels.
    EXPECT_EQ(GlyphPixels(kKanjiTen, 10, 10, 3), Rect(19, 13, 24, 18));
    // The seventh row of kKatakanaSu, 0x41, reaches the leftmost and rightmost columns.
    const Points su = GlyphPixels(kKatakanaSu, 0, 0, 1);
    const Points row6(std::find_if(su.begin(), su.end(), [](const Point& p) { return p.second == 6; }),
                      std::find_if(su.begin(), su.end(), [](const Point& p) { return p.second == 7; }));
    // 0x41 is 01000001 in binary, which sets columns 1 and 7.
    EXPECT_EQ(row6, (Points{{1, 6}, {7, 6}}));
    // kKanjiAn's frame: 0xFE is seven cells from the left.
    EXPECT_EQ(GlyphPixels(kKanjiAn, 0, 0, 2).size(), 4u * (7 + 2 + 5 + 4 + 5 + 2 + 7));
}

TEST(GlyphsTest, GlyphsPartlyOutsideAreClipped) {
    const Points eight = CharPixels('8', -1, -2, 1);  // only the right two columns of rows 2-4
    // Column 0 and rows 0 and 1 fall outside. What remains is the right of "###", "#.#" and "###",
    // moved to the canvas corner.
    EXPECT_EQ(eight, (Points{{0, 0}, {1, 0}, {1, 1}, {0, 2}, {1, 2}}));
    EXPECT_TRUE(CharPixels('0', 70, 10, 2).empty());
    // Unclipped, the block would cover x = 62 to 65 and y = 46 to 49, but the canvas ends at 63
    // and 47.
    EXPECT_EQ(GlyphPixels(kKanjiTen, 56, 44, 2), Rect(62, 46, 63, 47));
    EXPECT_TRUE(GlyphPixels(kKanjiAn, -16, -16, 2).empty());
}

// Checksums of the published glyph bytes, worked out from the listing itself
// rather than from these tables: a mistyped byte, or a wrong glyph or count
// in a word, changes them.
TEST(GlyphsTest, GlyphAndWordTablesMatchTheListing) {
    const unsigned char* const glyphs[] = {
        kKanjiTsui, kKanjiSeki, kKanjiSen, kKanjiTen, kKanjiKen, kKanjiShi, kKanjiMei, kKanjiAn, kKanjiHyo,
        kKanjiTeki, kKatakanaTo,    kKatakanaRa,   kKatakanaTsu,  kKatakanaKu,   kKatakanaRu,   kKatakanaBu,   kKatakanaSu,  kKatakanaRo,
        kKatakanaN,     kKatakanaI,     kKatakanaTe,   kKatakanaPu,   kKatakanaKa,   kHanziSuo, kHanziDing};
    uint64_t h = fixtures::kFnvOffsetBasis;
    // Each hash is the start of the next, so the order of the list above is part of the expected
    // value.
    for (const unsigned char* g : glyphs) h = fixtures::Fnv1a(g, 8, h);
    EXPECT_EQ(h, 0xf8ea276282851dfeull);

    uint64_t words = fixtures::kFnvOffsetBasis;
    // An array put in a pair becomes a plain pointer, so its size has to travel beside it and must
    // be changed here when a table grows.
    for (const auto& [table, size] : {std::pair{kJapaneseTrackWords, 4}, std::pair{kJapaneseTargetWords, 3},
                                      std::pair{kKatakanaWords, 6}, std::pair{kChineseLockWords, 3}}) {
        for (int k = 0; k < size; ++k) {
            const unsigned char count = static_cast<unsigned char>(table[k].count);
            words = fixtures::Fnv1a(&count, 1, words);
            // The limit of 4 keeps a wrong count from reading past the word's four pointers, so
            // that it shows up as a wrong checksum instead.
            for (int g = 0; g < table[k].count && g < 4; ++g) words = fixtures::Fnv1a(table[k].glyphs[g], 8, words);
        }
    }
    EXPECT_EQ(words, 0x22723353f2f1cd49ull);
}

TEST(GlyphsTest, WordTablesHoldTwoToFourGlyphs) {
    for (const auto& [table, size] : {std::pair{kJapaneseTrackWords, 4}, std::pair{kJapaneseTargetWords, 3},
                                      std::pair{kKatakanaWords, 6}, std::pair{kChineseLockWords, 3}}) {
        for (int k = 0; k < size; ++k) {
            const GlyphWord& word = table[k];
            ASSERT_GE(word.count, 2);
            ASSERT_LE(word.count, 4);
            // Unused places must be null, not merely ignored.
            for (int g = 0; g < 4; ++g) EXPECT_EQ(word.glyphs[g] != nullptr, g < word.count);
        }
    }
}

}  // namespace
}  // namespace halvory

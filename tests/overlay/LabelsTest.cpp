// Labels: which objects carry one, its scale and origin, the eleven contents
// with their worked examples, the letter squares, and times far outside the
// usual range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/overlay/OverlayTestSupport.h"
#include "core/Popups.h"
#include "overlay/Nodes.h"

namespace halvory {
namespace {

using fixtures::Changed;
using fixtures::CopyOf;
using fixtures::kGround;
using fixtures::kInk;
using fixtures::Point;
using fixtures::Points;
using fixtures::Rect;
using fixtures::TestWorld;

// Checks labels in two ways: built without drawing, for their text, word, scale and origin, and
// drawn on a plain canvas, for the pixels they reach. Both take the same path: the settings and
// the time become a NodeFrame, MeasureNode places the object in it, and the label is then built or
// drawn from the two. The id, the index and the time together decide what a label says, so the
// case tables fix all three. The last test gives up exact values and checks only the form of each
// label at extreme times.
NodeSettings Settings(int32_t content, int32_t shape = kOutlinedBox, int32_t textScale = 2) {
    NodeSettings s{};
    s.shape = shape;
    s.fillOpacity = 50.0f;
    s.targetSize = 60.0f;
    s.nodeColor = kInk;
    s.showLabels = true;
    s.labelDensity = 100.0f;
    s.labelContent = content;
    s.textScale = textScale;
    return s;
}

NodeLabel LabelAt(const NodeSettings& s, float t, int32_t id, int32_t index, Blob blob = {50.5f, 60.5f, 0}) {
    const NodeFrame frame = PrepareNodeFrame(s, t);
    // The default object gets its id here, so that it is measured under the same id its label is
    // built for. Its centre truncates to (50, 60), which the origin checks below count from.
    blob.id = id;
    return BuildNodeLabel(frame, id, index, MeasureNode(frame, blob, index));
}

struct TextCase {
    int32_t content;
    float t;
    // The index comes before the id here, the reverse of the order LabelAt takes them in.
    int32_t index, id;
    const char* text;
};

// T(r) in the notes is the time multiplied by r and truncated toward zero, so T(0.5) at -1 second
// is 0. The "Sequential" number is index + T(2) + 1, wrapped at 1000: at -1 second that is -1,
// shown as 999. The timecodes fit a frame count of 37 * id + 127 * index + T(24): id 45 gives 1665
// frames, which is 69 seconds and 9 frames. The "Hex" value is id + 10 * index + T(10): 171 + 10 =
// 181, or B5.
const TextCase kTextCases[] = {
    {kSequential, 0.0f, 0, 7, "TRK001"},
    {kSequential, 0.0f, 1, 7, "BLB002"},
    {kSequential, 0.0f, 2, 7, "TPE003"},
    {kSequential, 0.0f, 3, 7, "PTR004"},
    {kSequential, 2.0f, 0, 7, "LAB005"},  // T(0.5) = 1, T(2) = 4
    {kTimecode, 0.0f, 1, 0, "00:00:05:07"},
    {kTimecode, 0.0f, 0, 45, "00:01:09:09"},
    {kTimecode, 3600.0f, 2, 99, "01:02:43:05"},
    {kBinary, 0.0f, 0, 1, "00010001"},
    {kHexMemory, 0.0f, 0, 4660, "0X12340000"},
    {kHexMemory, 0.0f, 1, 4660, "0X12341234"},
    {kHexMemory, 0.0f, 0, 65535, "0XFFFF0000"},
    {kRandomHex, 1.0f, 0, 171, "0X00B5"},  // T(10) = 10
    {kCoordinates, 1.0f, 0, 171, "0X00B5"},
    {kCustom, 1.0f, 0, 171, "0X00B5"},
    {0, 1.0f, 0, 171, "0X00B5"},  // unknown contents read as "Coordinates"
    {12, 1.0f, 0, 171, "0X00B5"},
    {kRandomHex, 1.0f, 2, 65530, "0X0018"},  // (65530 + 30) AND 0xFFFF
    // Before time zero every remainder is taken non-negative.
    {kSequential, -1.0f, 0, 7, "TRK999"},          // T(0.5) = 0, T(2) = -2
    {kSequential, -2.0f, 0, 7, "SRC997"},          // T(0.5) = -1, T(2) = -4
    {kTimecode, -1.0f, 0, 0, "00:00:59:00"},       // F = -24
    {kBinary, -1.0f, 0, 0, "11111000"},            // T(8) = -8
    {kHexMemory, -0.015625f, 0, 1, "0X0001FFFF"},  // T(100) = -1
};

TEST(LabelsTest, TextsOfTheWorkedExamples) {
    for (const TextCase& c : kTextCases) {
        const NodeLabel label = LabelAt(Settings(c.content), c.t, c.id, c.index);
        EXPECT_STREQ(label.text, c.text) << "content " << c.content << " t " << c.t << " index " << c.index;
        // A label holds either text or a word, so a text content must leave the word null.
        EXPECT_EQ(label.word, nullptr);
        EXPECT_EQ(label.letterSquares, c.content == kSequential);
    }
}

TEST(LabelsTest, SequentialPrefixesStepEveryTwoSeconds) {
    // At index 0 the prefix follows T(0.5) alone, which grows by one every two seconds. The ninth
    // entry shows the list of eight starting over.
    const char* const prefixes[] = {"TRK", "LAB", "BLB", "LNE", "TPE", "NOD", "PTR", "SRC", "TRK"};
    for (int k = 0; k < 9; ++k) {
        const NodeLabel label = LabelAt(Settings(kSequential), 2.0f * static_cast<float>(k), 7, 0);
        EXPECT_EQ(std::string(label.text).substr(0, 3), prefixes[k]) << "t " << 2 * k;
    }
}

struct WordCase {
    int32_t content;
    float t;
    int32_t index;
    const GlyphWord* word;
};

// W is T(0.5) + 2 * index, taken modulo the number of words in the table. For kKatakana at 6
// seconds and index 4 it is 3 + 8 = 11, and 11 mod 6 picks word 5.
const WordCase kWordCases[] = {
    {kJapaneseTrack, 0.0f, 0, &kJapaneseTrackWords[0]},
    {kJapaneseTrack, 0.0f, 1, &kJapaneseTrackWords[2]},    // W = 2
    {kJapaneseTrack, 2.0f, 1, &kJapaneseTrackWords[3]},    // W = 1 + 2
    {kJapaneseTarget, 0.0f, 2, &kJapaneseTargetWords[1]},  // W = 4
    {kKatakana, 0.0f, 2, &kKatakanaWords[4]},
    {kKatakana, 6.0f, 4, &kKatakanaWords[5]},  // W = 3 + 8
    {kChineseLock, 0.0f, 2, &kChineseLockWords[1]},
    {kChineseLock, -2.0f, 0, &kChineseLockWords[2]},  // W = -1, taken as 2
    {kKatakana, -2.0f, 0, &kKatakanaWords[5]},
};

TEST(LabelsTest, WordsPickedByTimeAndIndex) {
    for (const WordCase& c : kWordCases) {
        const NodeLabel label = LabelAt(Settings(c.content), c.t, 3, c.index);
        // The addresses are compared, so the label has to point into the table itself and not at a
        // copy of the word.
        EXPECT_EQ(label.word, c.word) << "content " << c.content << " t " << c.t << " index " << c.index;
        EXPECT_STREQ(label.text, "");
    }
}

TEST(LabelsTest, WordGlyphsAdvanceNineCells) {
    const NodeLabel label = LabelAt(Settings(kJapaneseTrack), 0.0f, 3, 0);
    const TestWorld before(120, 90, kGround);
    TestWorld drawn = CopyOf(before);
    DrawLabel(drawn.def, label, kInk);
    TestWorld expected = CopyOf(before);
    DrawGlyph(expected.def, kKanjiTsui, label.x, label.y, kInk, 2);
    // A glyph is eight cells wide and the ninth is the gap, so at scale 2 the second glyph starts
    // 18 pixels further on.
    DrawGlyph(expected.def, kKanjiSeki, label.x + 18, label.y, kInk, 2);
    EXPECT_EQ(Changed(before, drawn), Changed(before, expected));
}

struct DensityCase {
    bool show;
    float density;
    int32_t id, index;
    bool labelled;
};

// The hash is (73 * id + 37 * index) mod 100, and an object is labelled when its hash is below the
// density cut to a whole number. Id 63 gives 4599 and so 99, which 99.9 refuses because it is cut
// to 99.
const DensityCase kDensityCases[] = {
    {true, 23.0f, 0, 0, true},    // hash 0
    {true, 23.0f, 1, 0, false},   // hash 73
    {true, 23.0f, 0, 1, false},   // hash 37
    {true, 23.0f, 45, 1, true},   // 3285 + 37: hash 22
    {true, 23.0f, 4, 1, false},   // 292 + 37: hash 29
    {true, 99.9f, 63, 0, false},  // hash 99 is never below 99
    {true, 100.0f, 63, 0, true}, {true, 0.0f, 0, 0, false},
    {true, 0.5f, 0, 0, false},  // truncated to 0: no hash is below it
    {true, -3.0f, 0, 0, false},  {false, 100.0f, 0, 0, false},
};

TEST(LabelsTest, DensityChoosesTheLabelledObjects) {
    for (const DensityCase& c : kDensityCases) {
        NodeSettings s = Settings(kRandomHex);
        s.showLabels = c.show;
        s.labelDensity = c.density;
        EXPECT_EQ(HasLabel(PrepareNodeFrame(s, 0.0f), c.id, c.index), c.labelled)
            << c.density << " id " << c.id << " index " << c.index;
    }
}

struct TextOnlyCase {
    int32_t textScale, id;
    int32_t glyphScale;
};

// The values of h fit 13 * id mod 100 at index 0. The glyph scale is f times the text scale,
// truncated, and never below 1: at text scale 2, f = 1.98 gives 3.96 and so 3.
const TextOnlyCase kTextOnlyCases[] = {
    {2, 0, 5},                  // h = 0: f = 2.5
    {2, 10, 3},                 // h = 30: f = 1.98
    {2, 5, 2},                  // h = 65: f = 1.333
    {2, 6, 1},                  // h = 78: f = 0.68
    {1, 0, 2},   {1, 6, 1},     // 0.68 truncates to 0, raised to 1
    {20, 0, 50}, {20, 10, 39},  // 1.98 * 20 = 39.6
    {20, 5, 26},                // 1.333 * 20 = 26.67
    {20, 6, 13},                // 0.68 * 20 = 13.6
};

TEST(LabelsTest, TextOnlyScaleAndCentredOrigin) {
    for (const TextOnlyCase& c : kTextOnlyCases) {
        const NodeLabel label = LabelAt(Settings(kRandomHex, kTextOnly, c.textScale), 0.0f, c.id, 0);
        EXPECT_EQ(label.glyphScale, c.glyphScale) << "id " << c.id << " text scale " << c.textScale;
        // Six characters of 4 cells each make 24 cells, half of which lie left of the centre. The
        // empty column after the last character is counted too.
        EXPECT_EQ(label.x, 50 - 12 * c.glyphScale);
        // The whole height is halved, not one cell: at scale 5 it is 25 / 2 = 12, so the text
        // starts at row 48.
        EXPECT_EQ(label.y, 60 - (5 * c.glyphScale) / 2);
    }
}

// Rows and columns a drawing reaches.
struct Extent {
    // All four edges are included in the extent.
    int32_t left, top, right, bottom;
};

Extent ExtentOf(const Points& points) {
    // With no pixels the edges keep these values, left far beyond right, so a label that was not
    // drawn fails the comparisons instead of passing as a small one.
    Extent e{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& [x, y] : points) {
        e.left = std::min(e.left, x);
        e.right = std::max(e.right, x);
        e.top = std::min(e.top, y);
        e.bottom = std::max(e.bottom, y);
    }
    return e;
}

Points DrawnLabel(const NodeSettings& s, float t, int32_t id, int32_t index, Blob blob) {
    const TestWorld before(200, 160, kGround, 8);
    TestWorld world = CopyOf(before);
    const NodeFrame frame = PrepareNodeFrame(s, t);
    blob.id = id;
    // Only the label is drawn and not its marker, so the extent of the changed pixels is that of
    // the text or word alone.
    DrawNodeLabel(world.def, frame, id, index, MeasureNode(frame, blob, index));
    return Changed(before, world);
}

TEST(LabelsTest, MarkerLabelsStandAboveTheBoxFromItsLeftEdge) {
    // id 1000 at index 0, time 0: half sizes 75, so the box's top row is 100 - 75.
    const Blob blob{100.7f, 100.2f, 1000};
    for (int32_t scale : {1, 2, 3}) {
        const Extent text =
            ExtentOf(DrawnLabel(Settings(kCoordinates, kOutlinedBox, scale), 0.0f, 1000, 0, blob));
        // The text begins with '0', whose left column is filled, so the leftmost pixel is also the
        // label's origin.
        EXPECT_EQ(text.left, 100 - 75) << scale;
        EXPECT_EQ(text.top, 25 - 8 * scale);
        // Text and words start at the same row, 8 * scale above the box. Text is only 5 cells high
        // and ends 3 cells short of the box: at scale 2 it covers rows 9 to 18. A word is 8 cells
        // high and reaches row 24, directly above the box.
        EXPECT_EQ(text.bottom, 25 - 3 * scale - 1);
        const Extent word =
            ExtentOf(DrawnLabel(Settings(kChineseLock, kFilledCircle, scale), 0.0f, 1000, 0, blob));
        EXPECT_EQ(word.bottom, 25 - 1) << scale;
    }
}

TEST(LabelsTest, SequentialLettersOutsideTheFontAreSquares) {
    const int32_t s = 2;
    const Blob blob{100.0f, 100.0f, 0};
    const NodeSettings settings = Settings(kSequential, kOutlinedBox, s);
    // The label is built for the same object that is drawn below, so label.x and label.y are the
    // origin of those pixels.
    const NodeLabel label = LabelAt(settings, 0.0f, 1000, 0, blob);
    ASSERT_STREQ(label.text, "TRK001");
    const Points drawn = DrawnLabel(settings, 0.0f, 1000, 0, blob);
    const Extent all = ExtentOf(drawn);
    EXPECT_EQ(all.left, label.x);
    EXPECT_EQ(all.right, label.x + 23 * s - 1);  // the last character ends at 20s + 3s
    // Each letter: a 2s square in the middle rows, flush left, third column empty.
    auto cell = [&](const Points& points, int32_t originX, int k) {
        Points inCell;
        // A character's slot is four cells wide, including the empty column after it, so a stroke
        // that ran into the gap would be caught as well.
        for (const Point& p : points)
            if (p.first >= originX + 4 * s * k && p.first < originX + 4 * s * (k + 1)) inCell.push_back(p);
        return inCell;
    };
    for (int k = 0; k < 3; ++k) {
        const int32_t x = label.x + 4 * s * k;
        // At scale 2 a character is 10 rows high, and its square is 4 by 4 pixels in rows 4 to 7.
        EXPECT_EQ(cell(drawn, label.x, k), Rect(x, label.y + 2 * s, x + 2 * s - 1, label.y + 4 * s - 1)) << k;
    }
    // "BLB": 'B' from the font, the square, 'B' again.
    const NodeLabel blb = LabelAt(settings, 0.0f, 1000, 1, blob);
    ASSERT_STREQ(blb.text, "BLB002");
    const Points blbDrawn = DrawnLabel(settings, 0.0f, 1000, 1, blob);
    const TestWorld before(200, 160, kGround);
    TestWorld b = CopyOf(before);
    DrawChar(b.def, 'B', blb.x, blb.y, kInk, s);
    // 'B' is drawn alone at the label's own origin, so the two sets match in position as well as
    // in shape.
    EXPECT_EQ(cell(blbDrawn, blb.x, 0), Changed(before, b));
    // The 'L' between them is not in the font. Its square has sides of 2s, which is 16 pixels at
    // scale 2.
    EXPECT_EQ(cell(blbDrawn, blb.x, 1).size(), static_cast<size_t>(4 * s * s));
}

TEST(LabelsTest, OnlyTheSequentialLabelDrawsSquares) {
    // Outside "Sequential 001" a letter beyond 'F' is a blank cell.
    NodeLabel label{};
    // The label is filled in by hand from zero, so its word stays null and letterSquares stays
    // false, which is the case to test.
    label.glyphScale = 1;
    label.x = 2;
    label.y = 2;
    std::strcpy(label.text, "G1");
    const TestWorld before(20, 10, kGround);
    TestWorld world = CopyOf(before);
    DrawLabel(world.def, label, kInk);
    const Extent e = ExtentOf(Changed(before, world));
    // The blank 'G' still takes its four columns, 2 to 5. The foot of '1' fills all three columns
    // of its cell, so its leftmost pixel is the start of the second cell.
    EXPECT_EQ(e.left, 6);  // '1' in the second cell
}

bool IsHex(const std::string& s) {
    // Lower-case digits are refused on purpose, because the font draws nothing for 'a' to 'f'.
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); });
}

bool InTable(const GlyphWord* word, const GlyphWord* table, int32_t size) {
    return word >= table && word < table + size;
}

// The text or word a content must produce, whatever the time.
void ExpectWellFormed(const NodeLabel& label, int32_t content) {
    const std::string text = label.text;
    switch (content) {
        case kSequential: {
            // The length is asserted because the check of the digits starts at the fourth
            // character and would run past a shorter text. A failed ASSERT leaves only this
            // helper, so the loops that call it go on to the next case.
            ASSERT_EQ(text.size(), 6u) << text;
            EXPECT_NE(std::find_if(std::begin(kSequentialPrefixes), std::end(kSequentialPrefixes),
                                   [&](const char* w) { return text.compare(0, 3, w) == 0; }),
                      std::end(kSequentialPrefixes))
                << text;
            EXPECT_TRUE(std::all_of(text.begin() + 3, text.end(), ::isdigit)) << text;
            break;
        }
        case kTimecode: {
            // The fields start at -1, so one that was not read cannot pass the range checks below.
            int h = -1, m = -1, sec = -1, f = -1;
            ASSERT_EQ(text.size(), 11u) << text;
            ASSERT_EQ(std::sscanf(label.text, "%2d:%2d:%2d:%2d", &h, &m, &sec, &f), 4) << text;
            // A minus sign would still parse as a number of two characters, so each field is
            // checked for being negative as well as for its upper limit.
            EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && sec >= 0 && sec < 60 && f >= 0 && f < 24)
                << text;
            break;
        }
        case kBinary:
            EXPECT_EQ(text.size(), 8u);
            EXPECT_EQ(text.find_first_not_of("01"), std::string::npos) << text;
            break;
        case kHexMemory:
            EXPECT_EQ(text.size(), 10u);
            EXPECT_EQ(text.substr(0, 2), "0X");
            EXPECT_TRUE(IsHex(text.substr(2))) << text;
            break;
        case kJapaneseTrack:
            EXPECT_TRUE(InTable(label.word, kJapaneseTrackWords, 4));
            break;
        case kJapaneseTarget:
            EXPECT_TRUE(InTable(label.word, kJapaneseTargetWords, 3));
            break;
        case kKatakana:
            EXPECT_TRUE(InTable(label.word, kKatakanaWords, 6));
            break;
        case kChineseLock:
            EXPECT_TRUE(InTable(label.word, kChineseLockWords, 3));
            break;
        // This covers the contents shown as a hex id, four digits after "0X", which are also what
        // an unknown content falls back to.
        default:
            EXPECT_EQ(text.size(), 6u);
            EXPECT_EQ(text.substr(0, 2), "0X");
            EXPECT_TRUE(IsHex(text.substr(2))) << text;
            break;
    }
}

TEST(LabelsTest, NegativeAndHugeTimesStayInRange) {
    // The times lie on both sides of where the products stop fitting an int32_t. At the rate of
    // 100 used by kHexMemory, 1.0e7 seconds gives 1.0e9, which fits, while 2.2e7 gives 2.2e9,
    // beyond 2147483647. Converting such a float straight to an integer is undefined in C++, and
    // FLT_MAX times 100 is no longer finite even as a float.
    const float times[] = {-0.001f,  -0.5f,    -1.0f,  -2.5f,  -3600.0f, -1.0e7f, -2.2e7f, -1.0e9f,
                           -1.0e20f, -FLT_MAX, 1.0e7f, 2.2e7f, 1.0e9f,   1.0e20f, FLT_MAX};
    for (float t : times) {
        for (int32_t content = 1; content <= 11; ++content) {
            // The large index and the largest 16-bit id are combined with each time, because both
            // are added to the time's own step before the remainder is taken.
            for (int32_t index : {0, 1, 7, 99}) {
                for (int32_t id : {0, 1, 99, 65535}) {
                    ExpectWellFormed(LabelAt(Settings(content), t, id, index), content);
                }
            }
            // And drawn, markers included, with every object labelled.
            TestWorld world(64, 48, kGround);
            // The objects lie near enough to the edges for their markers and labels to be clipped
            // as well.
            const std::vector<Blob> blobs = {{10, 10, 65535}, {40, 30, 0}, {60, 5, 12345}};
            // No pixels are compared here: the drawing only has to get through at these times. The
            // two shapes take the two ways of placing a label, centred on the object and above its
            // box.
            DrawNodes(world.def, blobs, Settings(content, kTextOnly), t);
            DrawNodes(world.def, blobs, Settings(content, kOutlinedBox), t);
        }
    }
}

}  // namespace
}  // namespace halvory

// The three popup controls' choices: each value beside the text the host
// shows for it, in the order the host stores them (counted from 1). The
// choice count and the '|'-separated text that registration hands the host
// are derived from these lists, so a choice is added in one place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvory {

struct PopupChoice {
    int32_t value;  // as the host stores it: the choice's position from 1
    const char* text;
};

// "Type" in Connections.
enum LineType : int32_t { kLines = 1, kDotted = 2, kNoLines = 3 };
inline constexpr PopupChoice kLineTypeChoices[] = {
    {kLines, "Lines"},
    {kDotted, "Dotted"},
    {kNoLines, "None"},
};

// "Node Shape".
enum NodeShape : int32_t {
    kFilledCircle = 1,
    kCircleOutline = 2,
    kFilledBox = 3,
    kOutlinedBox = 4,
    kTextOnly = 5,
    kNoShape = 6,
};
inline constexpr PopupChoice kNodeShapeChoices[] = {
    {kFilledCircle, "Filled Circle"},
    {kCircleOutline, "Circle Outline"},
    {kFilledBox, "Filled Box"},
    {kOutlinedBox, "Outlined Box"},
    {kTextOnly, "Text Only"},
    {kNoShape, "None"},
};

// "Label Content".
enum LabelContent : int32_t {
    kCoordinates = 1,
    kRandomHex = 2,
    kCustom = 3,
    kSequential = 4,
    kTimecode = 5,
    kBinary = 6,
    kHexMemory = 7,
    kJapaneseTrack = 8,
    kJapaneseTarget = 9,
    kKatakana = 10,
    kChineseLock = 11,
};
inline constexpr PopupChoice kLabelContentChoices[] = {
    {kCoordinates, "Coordinates"},
    {kRandomHex, "Random Hex"},
    {kCustom, "Custom"},
    {kSequential, "Sequential 001"},
    {kTimecode, "Timecode"},
    {kBinary, "Binary"},
    {kHexMemory, "Hex Memory"},
    {kJapaneseTrack, "Japanese Track"},
    {kJapaneseTarget, "Japanese Target"},
    {kKatakana, "Katakana"},
    {kChineseLock, "Chinese Lock"},
};

// A popup's choices and the same texts joined by '|', as registration sends them.
struct PopupList {
    std::span<const PopupChoice> choices;
    const char* joined;
};

namespace popup_detail {

template <size_t N>
constexpr size_t JoinedSize(const PopupChoice (&choices)[N]) {
    size_t size = 0;
    for (const PopupChoice& c : choices) {
        for (const char* p = c.text; *p != '\0'; ++p) ++size;
        ++size;  // the '|' after it, or the closing '\0'
    }
    return size;
}

template <size_t N>
constexpr bool CountedFromOne(const PopupChoice (&choices)[N]) {
    for (size_t k = 0; k < N; ++k) {
        if (choices[k].value != static_cast<int32_t>(k + 1)) return false;
        for (const char* p = choices[k].text; *p != '\0'; ++p) {
            if (*p == '|') return false;  // the separator cannot appear in a text
        }
    }
    return N > 0;
}

template <const auto& kChoices>
inline constexpr auto kJoined = [] {
    std::array<char, JoinedSize(kChoices)> joined{};
    size_t at = 0;
    for (const PopupChoice& c : kChoices) {
        if (at > 0) joined[at++] = '|';
        for (const char* p = c.text; *p != '\0'; ++p) joined[at++] = *p;
    }
    joined[at] = '\0';
    return joined;
}();

}  // namespace popup_detail

template <const auto& kChoices>
constexpr PopupList MakePopupList() {
    static_assert(popup_detail::CountedFromOne(kChoices), "choices are numbered 1, 2, ... in list order");
    return PopupList{kChoices, popup_detail::kJoined<kChoices>.data()};
}

inline constexpr PopupList kLineTypeList = MakePopupList<kLineTypeChoices>();
inline constexpr PopupList kNodeShapeList = MakePopupList<kNodeShapeChoices>();
inline constexpr PopupList kLabelContentList = MakePopupList<kLabelContentChoices>();

}  // namespace halvory

// Numbered image files named by a printf pattern ("shots/%04d.png"): the
// names the pattern makes, and the numbers that have a file, found with one
// listing of the pattern's folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvory::media {

// Whether `path` is a printf pattern for numbered files ("in/%04d.png").
bool IsFramePattern(const std::string& path);

// The largest number an output pattern may be given, and the widest it may
// pad numbers to: every name then holds its whole number.
constexpr int64_t kMaxFrameNumber = 999999999999999999;
constexpr size_t kMaxPatternWidth = 18;

// The width a pattern pads its number to ("%04d": 4, "%d": 0); none when it
// is not a pattern of one number this side of 1000 digits.
std::optional<size_t> PatternWidth(const std::string& pattern);

// The file name of frame `number` of a pattern.
std::string FrameFileName(const std::string& pattern, int64_t number);

// The number whose file the pattern names `fileName` (a name without its
// folder), if there is one: "0007.png" is frame 7 of "%04d.png", "7.png" none.
std::optional<int64_t> FrameNumberOf(const std::string& pattern, const std::string& fileName);

// The numbers, rising, that have a file of the pattern: names the pattern
// makes for them, so "7.png" is not frame 7 of "%04d.png". Empty when the
// folder cannot be listed.
std::vector<int64_t> NumberedFiles(const std::string& pattern);

}  // namespace halvory::media

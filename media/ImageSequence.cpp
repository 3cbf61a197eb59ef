#include "media/ImageSequence.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace halvory::media {
namespace {

// A pattern split around its "%04d": the text before and after the number
// (with "%%" as "%"), and the number's width. False when there is not
// exactly one number.
bool SplitPattern(const std::string& pattern, std::string& prefix, std::string& suffix, size_t& width) {
    std::string* part = &prefix;
    bool found = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            *part += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            *part += '%';
            ++i;
        } else {
            size_t end = i + 1;
            while (end < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[end]))) ++end;
            if (found || end >= pattern.size() || pattern[end] != 'd') return false;
            // Widths beyond what any number needs are refused before they are read.
            if (end - (i + 1) > 3) return false;
            width = 0;
            std::from_chars(pattern.data() + i + 1, pattern.data() + end, width);
            found = true;
            part = &suffix;
            i = end;
        }
    }
    return found;
}

}  // namespace

bool IsFramePattern(const std::string& path) {
    char name[4096];
    return av_get_frame_filename2(name, sizeof name, path.c_str(), 1, 0) == 0;
}

std::optional<size_t> PatternWidth(const std::string& pattern) {
    std::string prefix, suffix;
    size_t width = 0;
    if (!SplitPattern(pattern, prefix, suffix, width)) return std::nullopt;
    return width;
}

// Written here, not by FFmpeg's av_get_frame_filename2: its numbers are
// 32-bit and it cuts them at 19 characters.
std::string FrameFileName(const std::string& pattern, int64_t number) {
    std::string prefix, suffix;
    size_t width = 0;
    if (!SplitPattern(pattern, prefix, suffix, width)) return pattern;
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return prefix + digits + suffix;
}

std::optional<int64_t> FrameNumberOf(const std::string& pattern, const std::string& fileName) {
    std::string prefix, suffix;
    size_t width = 0;
    if (!SplitPattern(std::filesystem::path(pattern).filename().string(), prefix, suffix, width)) return std::nullopt;
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const char* first = fileName.data() + prefix.size();
    const char* last = fileName.data() + fileName.size() - suffix.size();
    int64_t number = 0;
    const auto parsed = std::from_chars(first, last, number);
    if (parsed.ec != std::errc() || parsed.ptr != last || *first == '-' || *first == '+') return std::nullopt;
    // A number may be written in other widths; only the pattern's own counts.
    if (std::filesystem::path(FrameFileName(pattern, number)).filename() != fileName) return std::nullopt;
    return number;
}

std::vector<int64_t> NumberedFiles(const std::string& pattern) {
    const std::string folder = std::filesystem::path(pattern).parent_path().string();
    if (folder.find('%') != std::string::npos) return {};
    std::vector<int64_t> numbers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
        if (const std::optional<int64_t> number = FrameNumberOf(pattern, entry.path().filename().string())) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace halvory::media

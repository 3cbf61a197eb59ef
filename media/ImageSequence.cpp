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

// A pattern's file name split around its "%04d": the text before and after
// the number. False when the number is not in the file name.
bool SplitFileName(const std::string& name, std::string& prefix, std::string& suffix) {
    std::string* part = &prefix;
    bool found = false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            *part += name[i];
        } else if (i + 1 < name.size() && name[i + 1] == '%') {
            *part += '%';
            ++i;
        } else {
            size_t end = i + 1;
            while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
            if (found || end >= name.size() || name[end] != 'd') return false;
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

std::string FrameFileName(const std::string& pattern, int number) {
    char name[4096];
    if (av_get_frame_filename2(name, sizeof name, pattern.c_str(), number, 0) < 0) return pattern;
    return name;
}

std::optional<int> FrameNumberOf(const std::string& pattern, const std::string& fileName) {
    std::string prefix, suffix;
    if (!SplitFileName(std::filesystem::path(pattern).filename().string(), prefix, suffix)) return std::nullopt;
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    const char* first = fileName.data() + prefix.size();
    const char* last = fileName.data() + fileName.size() - suffix.size();
    int number = 0;
    const auto parsed = std::from_chars(first, last, number);
    if (parsed.ec != std::errc() || parsed.ptr != last || *first == '-' || *first == '+') return std::nullopt;
    // A number may be written in other widths; only the pattern's own counts.
    if (std::filesystem::path(FrameFileName(pattern, number)).filename() != fileName) return std::nullopt;
    return number;
}

std::vector<int> NumberedFiles(const std::string& pattern) {
    const std::string folder = std::filesystem::path(pattern).parent_path().string();
    if (folder.find('%') != std::string::npos) return {};
    std::vector<int> numbers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
        if (const std::optional<int> number = FrameNumberOf(pattern, entry.path().filename().string())) {
            numbers.push_back(*number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace halvory::media

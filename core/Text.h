// Reading numbers and words from the command line and file names.
#pragma once

#include <charconv>
#include <cstdint>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>

namespace halvory {

// The whole text as a number: no spaces, signs only where from_chars takes
// them, nothing after it; a floating-point number must be finite.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) return false;
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
    return true;
}

inline std::string Lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

// `text` as one line: control bytes (a newline or NUL in a file name) are
// written as \n, \t or \xHH, and a backslash as two, so a message is never
// cut or split by the names it holds.
inline std::string EscapedLine(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            line += std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 15];
        } else {
            line += c;
        }
    }
    return line;
}

// FNV-1a of `text` as 16 hex digits: a fingerprint of a file's text or of
// settings, to tell a changed one from the same.
inline std::string Fnv1aHex(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<size_t>(i)] = kDigits[hash & 15];
    return hex;
}

}  // namespace halvory

// FNV-1a (64-bit): the tests' one checksum for frames, tables and glyphs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvory::fixtures {

constexpr uint64_t kFnvOffsetBasis = 1469598103934665603ull;

// Folds `size` bytes into `hash`.
inline uint64_t Fnv1a(const void* bytes, size_t size, uint64_t hash = kFnvOffsetBasis) {
    const auto* byte = static_cast<const unsigned char*>(bytes);
    for (size_t k = 0; k < size; ++k) hash = (hash ^ byte[k]) * 1099511628211ull;
    return hash;
}

// Folds a 64-bit word, low byte first, whatever the machine's byte order.
inline uint64_t Fnv1aWord(uint64_t word, uint64_t hash) {
    for (int shift = 0; shift < 64; shift += 8) hash = (hash ^ ((word >> shift) & 0xFF)) * 1099511628211ull;
    return hash;
}

}  // namespace halvory::fixtures

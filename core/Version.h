// The effect's version in the one word hosts receive at global set-up, and
// its decoding. The numbers come from the project's version in CMake
// (project(VERSION)), passed to every target as compile definitions.
//
// Layout of the word: version bits 19-21, subversion bits 15-18, bug-fix
// version bits 11-14, stage bits 9-10 (0 development, 1 alpha, 2 beta,
// 3 release), build bits 0-8.
#pragma once

#include <cstdint>

namespace halvory {

struct VersionParts {
    uint32_t version;
    uint32_t subversion;
    uint32_t fix;
    uint32_t stage;
    uint32_t build;
};

constexpr uint32_t PackVersion(const VersionParts& v) {
    return (v.version & 0x7) << 19 | (v.subversion & 0xF) << 15 | (v.fix & 0xF) << 11 | (v.stage & 0x3) << 9 |
           (v.build & 0x1FF);
}

constexpr VersionParts UnpackVersion(uint32_t word) {
    return VersionParts{(word >> 19) & 0x7, (word >> 15) & 0xF, (word >> 11) & 0xF, (word >> 9) & 0x3, word & 0x1FF};
}

#if defined(HALVORY_VERSION_MAJOR) && defined(HALVORY_VERSION_MINOR) && defined(HALVORY_VERSION_PATCH)
constexpr uint32_t kDevelopmentStage = 0;
constexpr uint32_t kBuildNumber = 1;

// This build's word: the project's version, development stage, build 1.
constexpr VersionParts kVersion{HALVORY_VERSION_MAJOR, HALVORY_VERSION_MINOR, HALVORY_VERSION_PATCH,
                                kDevelopmentStage, kBuildNumber};
static_assert(kVersion.version <= 7 && kVersion.subversion <= 15 && kVersion.fix <= 15,
              "the project's version must fit the word's fields");
constexpr uint32_t kVersionWord = PackVersion(kVersion);
#endif

}  // namespace halvory

// The numbers that make Halvory's look, named once. Detection, tracking and
// drawing read them from here; changing one changes the picture, so every
// whole-frame checksum would say so.
#pragma once

#include <cstdint>

#include "core/Arithmetic.h"

namespace halvory {

// ---- Detection -------------------------------------------------------------

// Up to this many "Max Objects" the colour scan samples every 4th pixel and
// groups samples within 40 pixels; above it, every 2nd pixel within 20.
constexpr int32_t kManyObjects = 30;
constexpr int32_t kCoarseSamplingStep = 4;
constexpr int32_t kFineSamplingStep = 2;
constexpr float kWideGroupingRadius = 40.0f;
constexpr float kNarrowGroupingRadius = 20.0f;

// Selection keeps chosen objects this far apart: fixed for many objects,
// otherwise half the frame's larger side over (Max Objects + 1), at least the floor.
constexpr int32_t kDenseSelection = 50;  // "Max Objects" from which the spacing is kDenseSpacing
constexpr float kDenseSpacing = 15.0f;
constexpr int32_t kBusySelection = 20;  // from which it is kBusySpacing
constexpr float kBusySpacing = 30.0f;
constexpr float kSpacingFloor = 50.0f;
// Farther than any candidate can lie from a cell's centre.
constexpr float kBeyondAnyCandidate = 999999.0f;

// An object's id hashes the cell of this size where it first appeared:
// (column * 31 + row * 17) wrapping, low 16 bits.
constexpr float kIdCellSize = 20.0f;
constexpr int32_t kIdColumnWeight = 31;
constexpr int32_t kIdRowWeight = 17;
constexpr int32_t kIdMask = 0xFFFF;

// ---- Tracking --------------------------------------------------------------

// Objects pair up in reading order: bands of this many pixels, top to bottom.
constexpr float kReadingBand = 50.0f;
// A marker moves at most (speed + speed) + kGlideBase pixels a frame ...
constexpr float kGlideBase = 5.0f;
// ... and from this "Tracking Speed %" on it jumps straight to its object.
constexpr float kSnapSpeed = 99.0f;

// ---- Drawing ---------------------------------------------------------------

// Connection Chance: a pair passes when ((31 * earlier id + 17 * later id)
// & 0xFFFF) mod 1000, over 1000, is at most the chance.
constexpr uint32_t kChanceEarlierWeight = 31;
constexpr uint32_t kChanceLaterWeight = 17;

// Per-object choices: (idWeight * id + indexWeight * index) mod modulus,
// wrapping rather than overflowing and never negative, so the result can
// index a table of `modulus` entries.
struct BlobHashRule {
    int32_t idWeight;
    int32_t indexWeight;
    int32_t modulus;
};

constexpr BlobHashRule kLineColorHash{13, 11, 3};       // tri-tone colour of a line's earlier object
constexpr BlobHashRule kNodeColorHash{17, 7, 3};        // tri-tone colour of a marker and its label
constexpr BlobHashRule kInvertHash{59, 43, 100};        // against "Invert Fill %"
constexpr BlobHashRule kLabelHash{73, 37, 100};         // against "Label Density %"
constexpr BlobHashRule kTextOnlyScaleHash{13, 7, 100};  // the size band of a Text Only label

inline int32_t BlobHash(const BlobHashRule& rule, int32_t id, int32_t index) {
    return PositiveMod(WrapAdd(WrapMul(rule.idWeight, id), WrapMul(rule.indexWeight, index)), rule.modulus);
}

}  // namespace halvory

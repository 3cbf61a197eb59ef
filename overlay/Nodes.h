// Node markers and their labels, inside the overlay: the values a render
// derives once, the measures of one object's marker, and the label built for
// it. Split from the drawing so each can be checked on its own.
#pragma once

#include <cstdint>

#include "core/Blob.h"
#include "overlay/Glyphs.h"
#include "overlay/Overlay.h"

namespace halvory {

// Counters that tick k times a second: trunc(k * seconds) in single
// precision (t2 as seconds + seconds). Negative before time zero.
struct LabelClocks {
    int32_t t0_5, t2, t8, t10, t24, t100;
};

LabelClocks ClocksAt(float timeSeconds);

// Everything the node loop shares between objects, derived once per render.
struct NodeFrame {
    NodeSettings settings;
    float phase;               // 1.5 * seconds: the pulse's clock
    int32_t fillAlpha;         // "Fill Opacity %" as 0..255
    int32_t invertThreshold;   // "Invert Fill %" truncated
    int32_t densityThreshold;  // "Label Density %" truncated
    LabelClocks clocks;
};

NodeFrame PrepareNodeFrame(const NodeSettings& settings, float timeSeconds);

// One object's marker: its colour (also its label's), centre and extents.
struct NodeMarker {
    PF_Pixel color;
    int32_t cx, cy;  // the centre truncated
    float baseSize;
    float pulse;
    int32_t halfWidth;   // at least 15
    int32_t halfHeight;  // at least 12
    int32_t radius;      // of the circles: the mean of the half sizes
};

NodeMarker MeasureNode(const NodeFrame& frame, const Blob& blob, int32_t index);

// The marker of "Node Shape"; Text Only, None and unknown shapes draw none.
void DrawNodeMarker(const Canvas& canvas, const NodeFrame& frame, const NodeMarker& marker, int32_t id,
                    int32_t index);

// Complements red, green and blue strictly inside the box outline around
// (cx, cy), clipped to the world; alpha is kept.
void InvertBoxInterior(const Canvas& canvas, int32_t cx, int32_t cy, int32_t halfWidth, int32_t halfHeight);

// ---- Labels ---------------------------------------------------------------

// The label of one object, ready to draw: a text of 3x5 characters or a word
// of 8x8 glyphs, its scale and the top-left of its first cell.
struct NodeLabel {
    int32_t glyphScale;
    int32_t x;
    int32_t y;
    bool letterSquares;     // 'G' to 'Z' drawn as squares ("Sequential 001")
    char text[32];          // empty for a word
    const GlyphWord* word;  // null for a text
};

// "Show Labels" and the density test.
bool HasLabel(const NodeFrame& frame, int32_t id, int32_t index);

NodeLabel BuildNodeLabel(const NodeFrame& frame, int32_t id, int32_t index, const NodeMarker& marker);

void DrawLabel(const Canvas& canvas, const NodeLabel& label, PF_Pixel color);

// The label step of one object, right after its marker.
void DrawNodeLabel(const Canvas& canvas, const NodeFrame& frame, int32_t id, int32_t index,
                   const NodeMarker& marker);

}  // namespace halvory

// Overlay drawing: pixel primitives, connection lines, node markers, glyphs
// and labels, all written into the output world of a render.
//
// Every mark is clipped to the world, so it may hang over any edge; nothing
// here allocates except the caller's connection counters, and nothing here
// can fail.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Blob.h"
#include "core/HostRecords.h"
#include "overlay/Canvas.h"

namespace halvory {

// ---- Raster primitives --------------------------------------------------

// Opaque write: red, green and blue from the colour, alpha 255.
void PlotPixel(const Canvas& canvas, int32_t x, int32_t y, PF_Pixel color);
// Blend red, green and blue toward the colour at alpha/255; alpha byte kept.
void PlotPixelAlpha(const Canvas& canvas, int32_t x, int32_t y, PF_Pixel color, int32_t alpha);
// One-pixel line, both end points drawn, walked from (x0, y0): the pixels of
// WalkLine that lie inside the world, written opaque as PlotPixel would.
void DrawLine(const Canvas& canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, PF_Pixel color);

// The walk of DrawLine, pixel by pixel and unclipped: visit(k, x, y) for its
// pixels k = 0, 1, ... from (x0, y0) to (x1, y1), both ends included. Where a
// step could go either way the direction of travel decides, so callers fix
// which end is the start. The error terms are 64-bit so no pair of 32-bit
// end points overflows them. DrawLine draws the same pixels from a closed
// form (LineWalk below); this loop stays as the definition the tests hold
// it to.
template <typename Visit>
void WalkLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Visit visit) {
    const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
    const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
    const int32_t sx = x1 > x0 ? 1 : -1;
    const int32_t sy = y1 > y0 ? 1 : -1;
    int32_t x = x0;
    int32_t y = y0;
    int64_t k = 0;
    visit(k, x, y);
    int64_t err = dx - dy;
    while (x != x1 || y != y1) {
        const int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
        visit(++k, x, y);
    }
}

// WalkLine's walk in closed form, so a line is clipped to the world once
// instead of pixel by pixel. The major axis moves on every step (x when
// |dx| >= |dy|), so pixel k lies k steps along it; the minor axis has moved
// floor((2 * minorSpan * k + majorSpan) / (2 * majorSpan)) steps by then,
// the half-way case stepping, as WalkLine's error term has it.
struct LineWalk {
    int32_t x0, y0;
    int32_t stepX, stepY;  // +1 or -1, toward the end point
    bool xMajor;
    int64_t majorSpan;  // max(|dx|, |dy|): the last step's number
    int64_t minorSpan;  // min(|dx|, |dy|)
};

// Steps first..last of a walk; empty when first > last.
struct StepRange {
    int64_t first;
    int64_t last;
};

LineWalk MakeLineWalk(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The steps whose pixels lie inside the world. A line is straight, so they
// are one unbroken range.
StepRange StepsInsideWorld(const PF_LayerDef& world, const LineWalk& line);
// Opaque writes of the walk's pixels for the given steps, all inside the world.
void DrawWalkSteps(const Canvas& canvas, const LineWalk& line, StepRange steps, PF_Pixel color);

// ---- Connection lines ---------------------------------------------------

struct ConnectionSettings {
    bool showLines;
    int32_t lineType;  // LineType: 1 Lines, 2 Dotted, 3 None
    float maxDistance;
    int32_t maxConnections;
    float chanceFraction;  // "Connection Chance %" / 100
    bool triTone;
    PF_Pixel lineColor;
    PF_Pixel triToneColors[3];  // node colour, colour 2, colour 3
};

// The walk of DrawLine, eight pixels on and eight off from the start.
void DrawDottedLine(const Canvas& canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, PF_Pixel color);

// Joins close pairs; connectionCount has one counter per blob, all 0 on entry.
void DrawConnections(const Canvas& canvas, const std::vector<Blob>& blobs, const ConnectionSettings& settings,
                     std::vector<int32_t>& connectionCount);

// ---- Node markers and labels ---------------------------------------------

struct NodeSettings {
    int32_t shape;      // NodeShape, 1 to 6
    float fillOpacity;  // "Fill Opacity %"
    float targetSize;
    float invertPercent;  // "Invert Fill %"
    bool triTone;
    PF_Pixel nodeColor;
    PF_Pixel triToneColors[3];
    // labels
    bool showLabels;
    float labelDensity;
    int32_t labelContent;  // LabelContent, 1 to 11
    int32_t textScale;     // "Text Size" truncated, at least 1
};

// Marker then label for each blob in list order.
void DrawNodes(const Canvas& canvas, const std::vector<Blob>& blobs, const NodeSettings& settings,
               float timeSeconds);

}  // namespace halvory

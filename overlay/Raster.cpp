// The three pixel primitives every overlay mark goes through: an opaque
// write, a blended write and a one-pixel line. A mark may hang over any edge
// of the world: the writes clip each pixel on its own, and a line is cut to
// the steps of its walk that lie inside before anything is drawn, so the
// hundreds of long lines of a busy frame cost one store a pixel.
#include <algorithm>
#include <cstring>

#include "core/Arithmetic.h"
#include "core/World.h"
#include "overlay/Overlay.h"

namespace halvory {

void PlotPixel(const Canvas& canvas, int32_t x, int32_t y, PF_Pixel color) {
    if (!InsideWorld(canvas.world, x, y)) return;
    if (canvas.drawn != nullptr) canvas.drawn->Mark(y, x, x);
    PF_Pixel& pixel = *PixelAt(canvas.world, x, y);
    pixel.alpha = 255;  // overlay marks are opaque whatever lay beneath
    pixel.red = color.red;
    pixel.green = color.green;
    pixel.blue = color.blue;
}

namespace {

// old * (1 - a) + colour * a in single precision, truncated.
uint8_t BlendChannel(uint8_t old, uint8_t color, float a, float inv) {
    return static_cast<uint8_t>(TruncToInt(static_cast<float>(old) * inv + static_cast<float>(color) * a));
}

}  // namespace

void PlotPixelAlpha(const Canvas& canvas, int32_t x, int32_t y, PF_Pixel color, int32_t alpha) {
    if (!InsideWorld(canvas.world, x, y)) return;
    if (canvas.drawn != nullptr) canvas.drawn->Mark(y, x, x);
    const float a = static_cast<float>(alpha) / 255.0f;
    const float inv = 1.0f - a;
    PF_Pixel& pixel = *PixelAt(canvas.world, x, y);
    // The alpha byte stays: a blended mark lets the layer's own alpha show.
    pixel.red = BlendChannel(pixel.red, color.red, a, inv);
    pixel.green = BlendChannel(pixel.green, color.green, a, inv);
    pixel.blue = BlendChannel(pixel.blue, color.blue, a, inv);
}

namespace {

// Where the minor offset reaches t (1 <= t <= minorSpan + 1): the first step
// k with 2 * minorSpan * k + majorSpan >= 2 * t * majorSpan, that is
// ceil((2t - 1) * majorSpan / (2 * minorSpan)), and the slack that carries
// the count on to the next offset: (2t - 1) * majorSpan = step * 2 *
// minorSpan - slack, 0 <= slack < 2 * minorSpan. The product would need 65
// bits, so (t - 1) * majorSpan (below 2^64) is divided first.
struct OffsetStart {
    int64_t step;
    int64_t slack;
};

OffsetStart FirstStepAtOffset(const LineWalk& line, int64_t t) {
    const uint64_t minor = static_cast<uint64_t>(line.minorSpan);
    const uint64_t twiceMinor = 2 * minor;
    const uint64_t half = static_cast<uint64_t>(t - 1) * static_cast<uint64_t>(line.majorSpan);
    // (2t - 1) * majorSpan = (half / minor) * twiceMinor + rest
    const uint64_t rest = 2 * (half % minor) + static_cast<uint64_t>(line.majorSpan);
    const uint64_t up = (rest + twiceMinor - 1) / twiceMinor;
    return {static_cast<int64_t>(half / minor + up), static_cast<int64_t>(up * twiceMinor - rest)};
}

// The minor offset after k steps, 0 <= k <= majorSpan, and the remainder of
// its division: 2 * minorSpan * k + majorSpan = 2 * majorSpan * offset +
// remainder, 0 <= remainder < 2 * majorSpan. minorSpan * k stays below 2^64.
struct MinorPosition {
    int64_t offset;
    uint64_t remainder;
};

MinorPosition MinorPositionAt(const LineWalk& line, int64_t k) {
    const uint64_t major = static_cast<uint64_t>(line.majorSpan);
    if (line.minorSpan == 0) return {0, major};
    const uint64_t product = static_cast<uint64_t>(line.minorSpan) * static_cast<uint64_t>(k);
    const uint64_t remainder = 2 * (product % major) + major;
    const bool past = remainder >= 2 * major;
    return {static_cast<int64_t>(product / major + (past ? 1 : 0)), past ? remainder - 2 * major : remainder};
}

// `count` copies of the 4-byte pixel from `left` on, sixteen bytes at a time
// where they fit; memcpy keeps the stores free of alignment assumptions.
void FillRow(uint8_t* left, int64_t count, uint32_t ink) {
    uint8_t four[16];
    for (int i = 0; i < 4; ++i) std::memcpy(four + 4 * i, &ink, sizeof ink);
    for (; count >= 4; count -= 4, left += 16) std::memcpy(left, four, sizeof four);
    for (; count > 0; --count, left += 4) std::memcpy(left, &ink, sizeof ink);
}

// The offsets along one axis, from start in the given direction, that land
// inside 0..extent-1.
StepRange OffsetsInside(int32_t start, int32_t step, int32_t extent) {
    const int64_t first = step > 0 ? -int64_t{start} : int64_t{start} - (int64_t{extent} - 1);
    return {first, first + int64_t{extent} - 1};
}

}  // namespace

LineWalk MakeLineWalk(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int64_t dx = x1 > x0 ? int64_t{x1} - x0 : int64_t{x0} - x1;
    const int64_t dy = y1 > y0 ? int64_t{y1} - y0 : int64_t{y0} - y1;
    LineWalk line{};
    line.x0 = x0;
    line.y0 = y0;
    line.stepX = x1 > x0 ? 1 : -1;
    line.stepY = y1 > y0 ? 1 : -1;
    line.xMajor = dx >= dy;
    line.majorSpan = line.xMajor ? dx : dy;
    line.minorSpan = line.xMajor ? dy : dx;
    return line;
}

StepRange StepsInsideWorld(const PF_LayerDef& world, const LineWalk& line) {
    const StepRange major = line.xMajor ? OffsetsInside(line.x0, line.stepX, world.width)
                                        : OffsetsInside(line.y0, line.stepY, world.height);
    const StepRange minor = line.xMajor ? OffsetsInside(line.y0, line.stepY, world.height)
                                        : OffsetsInside(line.x0, line.stepX, world.width);
    const int64_t minorFirst = std::max<int64_t>(minor.first, 0);
    const int64_t minorLast = std::min(minor.last, line.minorSpan);
    if (minorFirst > minorLast) return {0, -1};
    StepRange steps{std::max<int64_t>(major.first, 0), std::min(major.last, line.majorSpan)};
    if (minorFirst > 0) steps.first = std::max(steps.first, FirstStepAtOffset(line, minorFirst).step);
    if (minorLast < line.minorSpan) steps.last = std::min(steps.last, FirstStepAtOffset(line, minorLast + 1).step - 1);
    return steps;
}

namespace {

// Lines across the rows whose runs average fewer pixels than this are
// walked pixel by pixel; longer runs are filled a row's stretch at a time.
constexpr int64_t kShortRuns = 4;

// The walk one pixel at a time, for lines whose runs are short (near the
// diagonal): the minor offset of step k is the quotient of 2 * minorSpan * k
// + majorSpan by 2 * majorSpan, and its remainder, carried from step to step,
// says when the offset moves on. No branch depends on the line's slope.
void DrawWalkPixels(const Canvas& canvas, const LineWalk& line, StepRange steps, uint32_t ink) {
    const uint64_t twiceMinor = 2 * static_cast<uint64_t>(line.minorSpan);
    const uint64_t twiceMajor = 2 * static_cast<uint64_t>(line.majorSpan);
    const MinorPosition start = MinorPositionAt(line, steps.first);
    uint64_t remainder = start.remainder;
    int32_t x = static_cast<int32_t>(line.x0 + line.stepX * (line.xMajor ? steps.first : start.offset));
    int32_t y = static_cast<int32_t>(line.y0 + line.stepY * (line.xMajor ? start.offset : steps.first));
    uint8_t* pixel = reinterpret_cast<uint8_t*>(PixelAt(canvas.world, x, y));
    const int64_t strideX = int64_t{4} * line.stepX;
    const int64_t strideY = int64_t{canvas.world.rowbytes} * line.stepY;
    const int64_t majorStride = line.xMajor ? strideX : strideY;
    const int64_t minorStride = line.xMajor ? strideY : strideX;
    const int32_t majorX = line.xMajor ? line.stepX : 0;
    const int32_t majorY = line.xMajor ? 0 : line.stepY;
    const int32_t minorX = line.xMajor ? 0 : line.stepX;
    const int32_t minorY = line.xMajor ? line.stepY : 0;
    DrawnRows* const drawn = canvas.drawn;
    for (int64_t k = steps.first;; ++k) {
        std::memcpy(pixel, &ink, sizeof ink);
        if (drawn != nullptr) drawn->Mark(y, x, x);
        if (k == steps.last) return;
        remainder += twiceMinor;
        const bool moves = remainder >= twiceMajor;
        remainder -= moves ? twiceMajor : 0;
        pixel += majorStride + (moves ? minorStride : 0);
        x += majorX + (moves ? minorX : 0);
        y += majorY + (moves ? minorY : 0);
    }
}

}  // namespace

void DrawWalkSteps(const Canvas& canvas, const LineWalk& line, StepRange steps, PF_Pixel color) {
    if (steps.first > steps.last) return;
    const PF_Pixel opaque{255, color.red, color.green, color.blue};
    uint32_t ink;
    std::memcpy(&ink, &opaque, sizeof ink);
    // Runs of a few pixels cost more in their bookkeeping than in their
    // stores, and a steep line's runs go down a column, one store a row
    // either way: such lines go pixel by pixel.
    if (line.majorSpan > 0 && (!line.xMajor || line.majorSpan < kShortRuns * (line.minorSpan + 1))) {
        DrawWalkPixels(canvas, line, steps, ink);
        return;
    }
    // From here on the line runs along the rows (x is its major axis).
    const int64_t offset = MinorPositionAt(line, steps.first).offset;
    // The run's first pixel; its coordinates are followed only for the record of drawn rows.
    int32_t x = static_cast<int32_t>(line.x0 + line.stepX * steps.first);
    int32_t y = static_cast<int32_t>(line.y0 + line.stepY * offset);
    uint8_t* pixel = reinterpret_cast<uint8_t*>(PixelAt(canvas.world, x, y));
    DrawnRows* const drawn = canvas.drawn;
    const int64_t strideX = int64_t{4} * line.stepX;
    const int64_t strideY = int64_t{canvas.world.rowbytes} * line.stepY;

    // One run of pixels along the row per minor offset. The next run's
    // first step moves on by 2 * majorSpan / (2 * minorSpan) steps, one more
    // when the remainders carry. Past the last offset the next start lies
    // beyond majorSpan, so the last run ends at steps.last.
    const uint64_t twiceMinor = 2 * static_cast<uint64_t>(line.minorSpan);
    const uint64_t twiceMajor = 2 * static_cast<uint64_t>(line.majorSpan);
    const int64_t wholeSteps = twiceMinor == 0 ? 0 : static_cast<int64_t>(twiceMajor / twiceMinor);
    const int64_t carry = twiceMinor == 0 ? 0 : static_cast<int64_t>(twiceMajor % twiceMinor);
    OffsetStart next =
        line.minorSpan == 0 ? OffsetStart{line.majorSpan + 1, 0} : FirstStepAtOffset(line, offset + 1);
    int64_t k = steps.first;
    for (;;) {
        const int64_t runLast = std::min(next.step - 1, steps.last);
        const int64_t length = runLast - k + 1;
        const auto runLength = static_cast<int32_t>(length);
        // A row's run is contiguous: fill it from its left end.
        FillRow(line.stepX > 0 ? pixel : pixel - 4 * (length - 1), length, ink);
        if (drawn != nullptr) {
            const int32_t end = x + line.stepX * (runLength - 1);
            drawn->Mark(y, std::min(x, end), std::max(x, end));
        }
        x += line.stepX * runLength;
        y += line.stepY;
        if (runLast == steps.last) return;
        k = runLast + 1;
        pixel += length * strideX + strideY;
        next.step += wholeSteps;
        if (carry > next.slack) {
            next.step += 1;
            next.slack += static_cast<int64_t>(twiceMinor) - carry;
        } else {
            next.slack -= carry;
        }
    }
}

void DrawLine(const Canvas& canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, PF_Pixel color) {
    const LineWalk line = MakeLineWalk(x0, y0, x1, y1);
    DrawWalkSteps(canvas, line, StepsInsideWorld(canvas.world, line), color);
}

}  // namespace halvory

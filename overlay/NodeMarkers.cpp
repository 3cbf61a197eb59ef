// Node markers: one pulsing circle or box per object, sized by a class hashed
// from its id, then the object's label before the next object's marker.
#include <algorithm>
#include <cmath>

#include "core/Arithmetic.h"
#include "core/Look.h"
#include "core/Popups.h"
#include "core/Sine.h"
#include "core/World.h"
#include "overlay/Nodes.h"

namespace halvory {

namespace {

// Size classes: baseSize = ((id mod modulus) / modulus * span + base) * target
// size, breathing by pulseAmplitude.
struct SizeClass {
    int32_t modulus;
    float span;
    float base;
    float pulseAmplitude;
};

// clang-format off
constexpr SizeClass kSizeClasses[3] = {
//   modulus  span  base   pulseAmplitude
    {50,      1.5f, 2.5f,  0.5f},   // large:  2.5 to 3.97 x target size
    {40,      0.8f, 1.2f,  0.35f},  // medium: 1.2 to 1.98
    {30,      0.5f, 0.5f,  0.35f},  // small:  0.5 to 0.983
};
// By (7 * id) mod 10, so by the id's last digit: 0, 3 large; 2, 6, 9 medium.
constexpr int kSizeClassOfDigit[10] = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2};
// clang-format on

constexpr int32_t kMinHalfWidth = 15;
constexpr int32_t kMinHalfHeight = 12;

void DrawFilledCircle(const Canvas& canvas, const NodeMarker& m, int32_t fillAlpha) {
    const int32_t r = m.radius;
    for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r) continue;
            if (fillAlpha >= 255) {
                PlotPixel(canvas, m.cx + dx, m.cy + dy, m.color);
            } else {
                PlotPixelAlpha(canvas, m.cx + dx, m.cy + dy, m.color, fillAlpha);
            }
        }
    }
}

// The first octant walked with b stepping down as soon as e turns positive,
// so the outline lies on or just inside the midpoint circle, mirrored eight ways.
void DrawCircleOutline(const Canvas& canvas, const NodeMarker& m) {
    const int32_t cx = m.cx;
    const int32_t cy = m.cy;
    int32_t a = 0;
    int32_t b = m.radius;
    int32_t e = 0;
    while (b >= a) {
        PlotPixel(canvas, cx + b, cy + a, m.color);
        PlotPixel(canvas, cx + a, cy + b, m.color);
        PlotPixel(canvas, cx - a, cy + b, m.color);
        PlotPixel(canvas, cx - b, cy + a, m.color);
        PlotPixel(canvas, cx - b, cy - a, m.color);
        PlotPixel(canvas, cx - a, cy - b, m.color);
        PlotPixel(canvas, cx + a, cy - b, m.color);
        PlotPixel(canvas, cx + b, cy - a, m.color);
        if (e <= 0) e += 2 * a + 3;
        if (e > 0) {
            --b;
            e -= 2 * b + 1;
        }
        ++a;
    }
}

// Blended at every opacity, so the box never touches the alpha channel.
void DrawFilledBox(const Canvas& canvas, const NodeMarker& m, int32_t fillAlpha) {
    for (int32_t y = m.cy - m.halfHeight; y <= m.cy + m.halfHeight; ++y) {
        for (int32_t x = m.cx - m.halfWidth; x <= m.cx + m.halfWidth; ++x) {
            PlotPixelAlpha(canvas, x, y, m.color, fillAlpha);
        }
    }
}

bool InvertsBox(const NodeFrame& frame, int32_t id, int32_t index) {
    if (frame.settings.invertPercent >= 100.0f) return true;
    if (frame.settings.invertPercent <= 0.0f) return false;
    return BlobHash(kInvertHash, id, index) < frame.invertThreshold;
}

void DrawOutlinedBox(const Canvas& canvas, const NodeFrame& frame, const NodeMarker& m, int32_t id,
                     int32_t index) {
    if (InvertsBox(frame, id, index)) InvertBoxInterior(canvas, m.cx, m.cy, m.halfWidth, m.halfHeight);
    const int32_t left = m.cx - m.halfWidth;
    const int32_t right = m.cx + m.halfWidth;
    const int32_t top = m.cy - m.halfHeight;
    const int32_t bottom = m.cy + m.halfHeight;
    DrawLine(canvas, left, top, right, top, m.color);
    DrawLine(canvas, right, top, right, bottom, m.color);
    DrawLine(canvas, right, bottom, left, bottom, m.color);
    DrawLine(canvas, left, bottom, left, top, m.color);
}

}  // namespace

NodeFrame PrepareNodeFrame(const NodeSettings& settings, float timeSeconds) {
    NodeFrame frame{};
    frame.settings = settings;
    frame.phase = 1.5f * timeSeconds;
    frame.fillAlpha = TruncToInt(settings.fillOpacity * 2.55f);
    frame.invertThreshold = TruncToInt(settings.invertPercent);
    frame.densityThreshold = TruncToInt(settings.labelDensity);
    frame.clocks = ClocksAt(timeSeconds);
    return frame;
}

NodeMarker MeasureNode(const NodeFrame& frame, const Blob& blob, int32_t index) {
    const NodeSettings& s = frame.settings;
    NodeMarker m{};
    m.color = s.triTone ? s.triToneColors[BlobHash(kNodeColorHash, blob.id, index)] : s.nodeColor;
    m.cx = TruncToInt(blob.x);
    m.cy = TruncToInt(blob.y);

    const SizeClass& c = kSizeClasses[kSizeClassOfDigit[PositiveMod(WrapMul(7, blob.id), 10)]];
    const float share = static_cast<float>(PositiveMod(blob.id, c.modulus)) / static_cast<float>(c.modulus);
    m.baseSize = (share * c.span + c.base) * s.targetSize;
    // Neighbours in the list breathe 0.7 rad apart; wider as the pulse rises, flatter too.
    m.pulse = SineF(static_cast<float>(index) * 0.7f + frame.phase) * c.pulseAmplitude + 1.0f;
    m.halfWidth = std::max(TruncToInt(m.pulse * m.baseSize * 0.5f), kMinHalfWidth);
    m.halfHeight = std::max(TruncToInt((m.baseSize / m.pulse) * 0.5f), kMinHalfHeight);
    m.radius = (m.halfWidth + m.halfHeight) / 2;
    return m;
}

void DrawNodeMarker(const Canvas& canvas, const NodeFrame& frame, const NodeMarker& marker, int32_t id,
                    int32_t index) {
    switch (frame.settings.shape) {
        case kFilledCircle:
            DrawFilledCircle(canvas, marker, frame.fillAlpha);
            break;
        case kCircleOutline:
            DrawCircleOutline(canvas, marker);
            break;
        case kFilledBox:
            DrawFilledBox(canvas, marker, frame.fillAlpha);
            break;
        case kOutlinedBox:
            DrawOutlinedBox(canvas, frame, marker, id, index);
            break;
        default:  // Text Only and None have no marker
            break;
    }
}

void InvertBoxInterior(const Canvas& canvas, int32_t cx, int32_t cy, int32_t halfWidth, int32_t halfHeight) {
    // Bounds one step outside the world at most, so the open interior is clipped.
    const int32_t left = std::max(cx - halfWidth, -1);
    const int32_t right = std::min(cx + halfWidth, canvas.world.width);
    const int32_t top = std::max(cy - halfHeight, -1);
    const int32_t bottom = std::min(cy + halfHeight, canvas.world.height);
    for (int32_t y = top + 1; y < bottom; ++y) {
        if (canvas.drawn != nullptr && left + 1 < right) canvas.drawn->Mark(y, left + 1, right - 1);
        for (int32_t x = left + 1; x < right; ++x) {
            PF_Pixel& p = *PixelAt(canvas.world, x, y);
            p.red = static_cast<uint8_t>(255 - p.red);
            p.green = static_cast<uint8_t>(255 - p.green);
            p.blue = static_cast<uint8_t>(255 - p.blue);
        }
    }
}

void DrawNodes(const Canvas& canvas, const std::vector<Blob>& blobs, const NodeSettings& settings,
               float timeSeconds) {
    if (blobs.empty()) return;
    const NodeFrame frame = PrepareNodeFrame(settings, timeSeconds);
    for (size_t n = 0; n < blobs.size(); ++n) {
        const Blob& blob = blobs[n];
        const int32_t index = static_cast<int32_t>(n);
        const NodeMarker marker = MeasureNode(frame, blob, index);
        DrawNodeMarker(canvas, frame, marker, blob.id, index);
        // "None" hides the label too; "Text Only" shows it without a marker.
        if (settings.shape != kNoShape) DrawNodeLabel(canvas, frame, blob.id, index, marker);
    }
}

}  // namespace halvory

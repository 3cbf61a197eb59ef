// The three pixel primitives every overlay mark goes through: an opaque
// write, a blended write and a one-pixel line. Each pixel is clipped on its
// own, so a mark may hang over any edge of the world.
#include "core/Arithmetic.h"
#include "core/World.h"
#include "overlay/Overlay.h"

namespace halvory {

void PlotPixel(PF_LayerDef& world, int32_t x, int32_t y, PF_Pixel color) {
    if (!InsideWorld(world, x, y)) return;
    PF_Pixel& pixel = *PixelAt(world, x, y);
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

void PlotPixelAlpha(PF_LayerDef& world, int32_t x, int32_t y, PF_Pixel color, int32_t alpha) {
    if (!InsideWorld(world, x, y)) return;
    const float a = static_cast<float>(alpha) / 255.0f;
    const float inv = 1.0f - a;
    PF_Pixel& pixel = *PixelAt(world, x, y);
    // The alpha byte stays: a blended mark lets the layer's own alpha show.
    pixel.red = BlendChannel(pixel.red, color.red, a, inv);
    pixel.green = BlendChannel(pixel.green, color.green, a, inv);
    pixel.blue = BlendChannel(pixel.blue, color.blue, a, inv);
}

void DrawLine(PF_LayerDef& world, int32_t x0, int32_t y0, int32_t x1, int32_t y1, PF_Pixel color) {
    WalkLine(x0, y0, x1, y1, [&](int64_t, int32_t x, int32_t y) { PlotPixel(world, x, y, color); });
}

}  // namespace halvory

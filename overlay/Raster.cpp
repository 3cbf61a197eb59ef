// placeholder until the overlay lands
#include "overlay/Overlay.h"
namespace halvory {
void PlotPixel(PF_LayerDef&, int32_t, int32_t, PF_Pixel) {}
void PlotPixelAlpha(PF_LayerDef&, int32_t, int32_t, PF_Pixel, int32_t) {}
void DrawLine(PF_LayerDef&, int32_t, int32_t, int32_t, int32_t, PF_Pixel) {}
void DrawDottedLine(PF_LayerDef&, int32_t, int32_t, int32_t, int32_t, PF_Pixel) {}
void DrawConnections(PF_LayerDef&, const std::vector<Blob>&, const ConnectionSettings&, std::vector<int32_t>&) {}
void DrawNodes(PF_LayerDef&, const std::vector<Blob>&, const NodeSettings&, float) {}
void DrawChar(PF_LayerDef*, char, int, int, PF_Pixel, int) {}
void DrawKanji(PF_LayerDef*, unsigned char const*, int, int, PF_Pixel, int) {}
}

#include "adapters/live/LiveRender.h"

#include "effect/ControlTable.h"

namespace halvory::live {
namespace {

// An ARGB frame as the effect's world.
PF_LayerDef WorldOf(AVFrame* argb) {
    return PF_LayerDef{reinterpret_cast<PF_Pixel*>(argb->data[0]), argb->linesize[0], argb->width, argb->height};
}

}  // namespace

void ArgbPictures::Fit(int w, int h) {
    if (input && width == w && height == h) return;
    input = media::AllocateArgbFrame(w, h);
    rendered = media::AllocateArgbFrame(w, h);
    width = w;
    height = h;
}

void LiveRenderer::Restart() {
    cache.clear();
    clock = LiveClock{};
}

void RenderArgb(LiveRenderer& r, PF_ParamDef* const params[], uint64_t timestampNs) {
    const LiveFrame frame = NextLiveFrame(r.clock, timestampNs);
    if (frame.fresh) r.cache.clear();
    const PF_LayerDef input = WorldOf(r.pictures.input.get());
    PF_LayerDef output = WorldOf(r.pictures.rendered.get());
    params[kInputLayer]->u.ld = input;
    RenderFrame(input, output, params, frame.time.currentTime, frame.time.timeScale, r.cache, r.scratch);
}

bool RenderInPlace(LiveRenderer& r, AVFrame* frame, const media::WriteBackColour& colour,
                   PF_ParamDef* const params[], uint64_t timestampNs) {
    if (!r.converter.Convert(frame, colour.matrix, colour.fullRange, r.pictures.input.get())) return false;
    RenderArgb(r, params, timestampNs);
    media::WriteBackOverlay(frame, r.pictures.input.get(), r.pictures.rendered.get(), colour, frame, r.writeBack);
    return true;
}

}  // namespace halvory::live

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

void RenderArgb(LiveRenderer& r, PF_ParamDef* const params[], uint64_t timestampNs, RenderIn where) {
    const LiveFrame frame = NextLiveFrame(r.clock, timestampNs);
    if (frame.fresh) r.cache.clear();
    PF_LayerDef output = WorldOf(r.pictures.rendered.get());
    const bool inPlace = where == RenderIn::kRenderedPicture;
    const PF_LayerDef input = inPlace ? output : WorldOf(r.pictures.input.get());
    params[kInputLayer]->u.ld = input;
    r.scratch.drawn = &r.drawn;
    RenderFrame(input, output, params, frame.time.currentTime, frame.time.timeScale, r.cache, r.scratch,
                inPlace ? OutputStart::kHoldsInput : OutputStart::kEmpty);
}

bool RenderInPlace(LiveRenderer& r, AVFrame* frame, const media::WriteBackColour& colour,
                   PF_ParamDef* const params[], uint64_t timestampNs) {
    AVFrame* rendered = r.pictures.rendered.get();
    if (media::ArgbConverter::ConvertsByRows(frame)) {
        // Frames the converter makes by hand, row by row, take one pass less
        // each way: converted straight into the rendered picture, drawn on
        // there, and compared with their input rows made again from the
        // frame's own samples just before each block row is written back,
        // while those rows are in the cache; only the stretches of rows the
        // drawing touched are made again and compared. No ARGB copy of the input is
        // kept or read.
        media::ArgbConverter::ConvertRows(frame, colour.matrix, colour.fullRange, 0, frame->height,
                                          rendered->data[0], rendered->linesize[0]);
        RenderArgb(r, params, timestampNs, RenderIn::kRenderedPicture);
        const media::InputRows remade = [frame, &colour](int y, int rows, int x, int columns, uint8_t* argb,
                                                         int stride) {
            media::ArgbConverter::ConvertPart(frame, colour.matrix, colour.fullRange, y, rows, x, columns, argb,
                                              stride);
        };
        media::WriteBackOverlay(frame, remade, rendered, colour, frame, r.writeBack, &r.drawn);
        return true;
    }
    if (!r.converter.Convert(frame, colour.matrix, colour.fullRange, r.pictures.input.get())) return false;
    RenderArgb(r, params, timestampNs);
    media::WriteBackOverlay(frame, r.pictures.input.get(), rendered, colour, frame, r.writeBack, &r.drawn);
    return true;
}

}  // namespace halvory::live

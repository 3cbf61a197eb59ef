// A live host's frame rendered in place, shared by the hosts that hand the
// effect a camera's or a decoder's frame (OBS's asynchronous sources, the
// GStreamer element): the frame is turned into the effect's ARGB with the
// command's conversion, rendered against the host instance's own tracking
// state at the frame's time, and only the pixels the effect drew are written
// back in the frame's own layout, so every other pixel stays as it came.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "adapters/live/LiveTime.h"
#include "core/Blob.h"
#include "core/DrawnRows.h"
#include "core/HostRecords.h"
#include "effect/Pipeline.h"
#include "media/Media.h"
#include "media/picture/Conversion.h"
#include "media/picture/OverlayWriteBack.h"

namespace halvory::live {

// The effect's pictures of one frame size, kept while the size stays.
struct ArgbPictures {
    media::FramePtr input;     // the source's frame in the effect's ARGB
    media::FramePtr rendered;  // the effect's output
    int width = 0;
    int height = 0;

    void Fit(int w, int h);
};

// One host instance's renders: its tracking state, its clock and the memory
// its frames work in. Nothing here is shared between instances.
struct LiveRenderer {
    std::vector<Blob> cache;  // this instance's objects of its last frame
    RenderScratch scratch;    // the room its renders work in
    LiveClock clock;
    ArgbPictures pictures;
    media::ArgbConverter converter;
    media::WriteBackMemory writeBack;
    DrawnRows drawn;  // what its last render drew on, for the write-back

    // Forgets what was tracked; the next frame starts the clock afresh.
    void Restart();
};

// Where the render finds the frame: in `pictures.input`, copied into the
// rendered picture as it starts, or already in `pictures.rendered`, drawn on
// in place (detection reads the frame before any drawing).
enum class RenderIn : bool { kInputPicture, kRenderedPicture };

// The effect's render into `pictures.rendered` at the time of timestamp
// `timestampNs`, against the renderer's cache; a jump in time starts
// tracking afresh. `params[kInputLayer]` is pointed at the frame's picture;
// `r.drawn` records the pixels the render drew on.
void RenderArgb(LiveRenderer& r, PF_ParamDef* const params[], uint64_t timestampNs,
                RenderIn where = RenderIn::kInputPicture);

// Renders an SDR frame in place: converted into the effect's pictures (which
// must fit the frame), rendered, and the drawing written back into `frame`.
// False, with the frame untouched, when its pixels cannot be converted.
bool RenderInPlace(LiveRenderer& r, AVFrame* frame, const media::WriteBackColour& colour,
                   PF_ParamDef* const params[], uint64_t timestampNs);

}  // namespace halvory::live

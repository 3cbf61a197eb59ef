/*
 * Runs both passes of a split render. TrackClip walks the whole clip once, tracking each frame and
 * storing copies of the object list in a TrackFile; RenderRange later takes one of those copies
 * and carries on from it. Both advance the list through TrackFrame, so with the same controls it
 * develops alike in either pass.
 */
#include "cli/SplitRender.h"

#include "cli/RenderLoop.h"
#include "core/HostError.h"
#include "effect/Pipeline.h"

namespace halvory::cli {
namespace {

// Audio is left to the join.
const AudioSink kNoAudio = [](AVPacket*, size_t) {};

}  // namespace

void TrackClip(FrameSource& source, PF_ParamDef* params[], const std::function<bool(int64_t frame)>& saveBefore,
               TrackFile& file, const Progress& progress) {
    const SourceInfo& info = source.Info();
    FramePtr input = AllocateArgbFrame(info.width, info.height);
    const PF_LayerDef world = WorldOf(input.get());
    params[0]->u.ld = world;
    std::vector<Blob> blobs;
    RenderScratch scratch;
    int64_t frame = 0;
    progress(frame);
    while (source.Next(input.get(), kNoAudio)) {
        if (frame == 0) file.firstPts = input->pts;
        // Copied before TrackFrame changes the list, so it holds what frames 0 to frame - 1 left
        // behind; before frame 0 it is empty.
        if (frame == 0 || saveBefore(frame)) file.states.push_back(TrackState{frame, input->pts, blobs});
        TrackFrame(world, params, blobs, scratch);
        progress(++frame);
    }
    file.frames = frame;
    file.timeBaseNum = info.timeBase.num;
    file.timeBaseDen = info.timeBase.den;
}

int64_t RenderRange(FrameSource& source, FrameSink& sink, PF_ParamDef* params[], const TrackFile& track,
                    int64_t first, int64_t last, const Progress& progress) {
    if (last >= track.frames) {
        ThrowUsage("--frames " + std::to_string(first) + "-" + std::to_string(last) + ": the clip has frames 0-" +
                   std::to_string(track.frames - 1));
    }
    // With states saved before frames 0 and 100 and first = 130, this is the one for 100, and
    // frames 100 to 129 need tracking only.
    const TrackState* state = StateBefore(track, first);
    if (state == nullptr) ThrowFailure("the track file holds no state at or before frame " + std::to_string(first));
    // A copy, because tracking changes the list and the track file is const. Both steps below hold
    // it by reference, so they work on one list and must not outlive this call.
    std::vector<Blob> blobs = state->blobs;
    RenderScratch scratch;
    EffectSteps effect;
    effect.render = [&](const PF_LayerDef& input, PF_LayerDef& output, EffectTime time) {
        params[0]->u.ld = input;
        RenderFrame(input, output, params, time.currentTime, time.timeScale, blobs, scratch);
        return PF_Err_NONE;
    };
    effect.track = [&](const PF_LayerDef& input) {
        params[0]->u.ld = input;
        TrackFrame(input, params, blobs, scratch);
    };
    FrameRange range;
    range.first = first;
    range.last = last;
    range.start = RangeStart{state->frame, state->pts};
    range.firstPts = track.firstPts;
    range.clipFrames = track.frames;
    range.carryAudio = false;  // the join carries the sound, from the source
    return RenderFrames(source, sink, effect, range, 0, progress);
}

}  // namespace halvory::cli

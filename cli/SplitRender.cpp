#include "cli/SplitRender.h"

#include "cli/RenderLoop.h"
#include "core/HostError.h"
#include "effect/Pipeline.h"

namespace halvory::cli {
namespace {

PF_LayerDef WorldOf(AVFrame* argb) {
    return PF_LayerDef{reinterpret_cast<PF_Pixel*>(argb->data[0]), argb->linesize[0], argb->width, argb->height};
}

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
    const SourceInfo& info = source.Info();
    if (last >= track.frames) {
        ThrowUsage("--frames " + std::to_string(first) + "-" + std::to_string(last) + ": the clip has frames 0-" +
                   std::to_string(track.frames - 1));
    }
    const TrackState* state = StateBefore(track, first);
    if (state == nullptr) ThrowFailure("the track file holds no state at or before frame " + std::to_string(first));
    FramePtr input = AllocateArgbFrame(info.width, info.height);
    FramePtr output = AllocateArgbFrame(info.width, info.height);
    const PF_LayerDef inputWorld = WorldOf(input.get());
    PF_LayerDef outputWorld = WorldOf(output.get());
    params[0]->u.ld = inputWorld;
    if (state->frame > 0) source.SeekBefore(state->pts);

    std::vector<Blob> blobs = state->blobs;
    RenderScratch scratch;
    int64_t frame = -1;  // the clip's number of the frame in hand, once the state's frame is reached
    progress(0);
    while (source.Next(input.get(), kNoAudio)) {
        if (frame < 0) {
            if (input->pts < state->pts) continue;  // between the key frame and the state's frame
            if (input->pts != state->pts) {
                ThrowFailure("cannot find frame " + std::to_string(state->frame) + " of " + info.path +
                             " (timestamp " + std::to_string(state->pts) + ") after seeking: the input is not the "
                             "one the track file was made from, or cannot be cut there");
            }
            frame = state->frame;
        }
        if (frame < first) {
            TrackFrame(inputWorld, params, blobs, scratch);
        } else {
            const EffectTime time = TimeOfFrame(info, input->pts, track.firstPts, 0);
            RenderFrame(inputWorld, outputWorld, params, time.currentTime, time.timeScale, blobs, scratch);
            sink.Write(output.get(), input.get(), source.Original());
            progress(frame - first + 1);
            if (frame == last) break;
        }
        ++frame;
    }
    if (frame < last) {
        ThrowFailure(info.path + " ends before frame " + std::to_string(last) + " (at frame " +
                     std::to_string(frame < 0 ? state->frame : frame) + ")");
    }
    // The last part ends the clip: a track file counting fewer frames than
    // the clip has would otherwise lose the rest without a word.
    if (last == track.frames - 1 && source.Next(input.get(), kNoAudio)) {
        ThrowFailure(info.path + " has more than the " + std::to_string(track.frames) +
                     " frames its track file counts: run halvory track again");
    }
    sink.Finish();
    return last - first + 1;
}

}  // namespace halvory::cli

/*
 * Pulls frames from a source one at a time, runs them through the effect and hands the results to
 * a sink; separate functions turn damage counts into messages. One input and one output picture
 * are allocated up front and reused for the whole run. A render with a start record seeks back,
 * discards frames until the start timestamp appears, feeds the lead-in to the tracker and then
 * draws. The sink is finished after the end checks have passed, so a thrown failure leaves it
 * unfinished.
 */
#include "cli/RenderLoop.h"

#include "cli/Progress.h"

#include <cmath>
#include <cstdio>

#include "core/HostError.h"

namespace halvory::cli {
// A view, not a copy: the layer points at the frame's own pixels, so it is valid only while that
// frame keeps its buffer.
PF_LayerDef WorldOf(AVFrame* argb) {
    return PF_LayerDef{reinterpret_cast<PF_Pixel*>(argb->data[0]), argb->linesize[0], argb->width, argb->height};
}

EffectTime TimeOfFrame(const SourceInfo& source, int64_t pts, int64_t firstPts, double stillSeconds) {
    if (source.kind == SourceKind::Still) {
        // Whole milliseconds on a scale of 1000, rounded to the nearest: 1.2346 s becomes
        // 1235/1000.
        return EffectTime{static_cast<int32_t>(std::llround(stillSeconds * 1000.0)), 1000};
    }
    // Ticks count from the clip's first timestamp, so stamps need not start at 0: pts 12000 with
    // firstPts 9000 in a 1/90000 time base is 3000 ticks, or 1/30 s.
    const std::optional<EffectTime> time =
        TimeOfTicks(pts - firstPts, source.timeBase.num, source.timeBase.den, source.rate);
    if (!time) {
        ThrowFailure("the input is too long for the effect's clock: the frame at " +
                     std::to_string(pts - firstPts) + " x " + std::to_string(source.timeBase.num) + "/" +
                     std::to_string(source.timeBase.den) + " s is past its last tick");
    }
    return *time;
}

int64_t RenderFrames(FrameSource& source, FrameSink& sink, const EffectSteps& effect, const FrameRange& range,
                     double stillSeconds, const std::function<void(int64_t done)>& beforeFrame) {
    const SourceInfo& info = source.Info();
    FramePtr input = AllocateArgbFrame(info.width, info.height);
    FramePtr output = AllocateArgbFrame(info.width, info.height);
    // Both views are taken once, before the loop, so the frames must keep the same pixel buffers
    // while the source decodes into them.
    const PF_LayerDef inputWorld = WorldOf(input.get());
    PF_LayerDef outputWorld = WorldOf(output.get());
    const AudioSink audio = [&sink, &range](AVPacket* packet, size_t index) {
        if (range.carryAudio) sink.WriteAudio(packet, index);
    };
    // Frame 0 needs no seek, since decoding from the beginning reaches it anyway.
    if (range.start && range.start->frame > 0) source.SeekBefore(range.start->pts);
    // The clip's number of the frame in hand: unknown (-1) between a seek's
    // key frame and the range's start.
    int64_t frame = range.start ? -1 : 0;
    // Where the range gives no first timestamp, the first frame that gets past the seek check sets
    // it. A range starting mid-clip must therefore supply it, or its times would count from the
    // start frame instead of the clip's.
    std::optional<int64_t> firstPts = range.firstPts;
    int64_t written = 0;
    bool reachedLast = false;
    while (true) {
        // Runs before the end of the input is known, so a whole clip of 3 frames gets 0, 1, 2 and
        // 3. The count stands still while frames are discarded or tracked.
        beforeFrame(written);
        if (!source.Next(input.get(), audio)) break;
        if (frame < 0) {
            if (input->pts < range.start->pts) continue;  // between the key frame and the start
            // The match must be exact, because the saved tracking state belongs to that one frame
            // and a neighbour would be tracked from the wrong state.
            if (input->pts != range.start->pts) {
                ThrowFailure("cannot find frame " + std::to_string(range.start->frame) + " of " + info.path +
                             " (timestamp " + std::to_string(range.start->pts) + ") after seeking: the input is not "
                             "the one the track file was made from, or cannot be cut there");
            }
            frame = range.start->frame;
        }
        if (!firstPts) firstPts = input->pts;
        // With a start at frame 90 and a first of 100, frames 90 to 99 are tracked and 100 is the
        // first one drawn.
        if (frame < range.first) {
            effect.track(inputWorld);
        } else {
            const EffectTime time = TimeOfFrame(info, input->pts, *firstPts, stillSeconds);
            const PF_Err err = effect.render(inputWorld, outputWorld, time);
            if (err != PF_Err_NONE) {
                ThrowFailure("the effect failed with code " + std::to_string(err) + " at frame " +
                             std::to_string(frame) + ", time " + std::to_string(time.currentTime) + "/" +
                             std::to_string(time.timeScale));
            }
            sink.Write(output.get(), input.get(), source.Original());
            ++written;
            // Leaves at once, so nothing past the last frame is decoded unless the clip's length
            // is checked below.
            if (range.last && frame == *range.last) {
                reachedLast = true;
                break;
            }
        }
        ++frame;
    }
    if (range.last && !reachedLast) {
        // By now the number has moved past the last decoded frame: a clip of 50 frames stops at
        // 50. If the start was never found it is still -1, and the start's number is shown
        // instead.
        ThrowFailure(info.path + " ends before frame " + std::to_string(*range.last) + " (at frame " +
                     std::to_string(frame < 0 ? range.start->frame : frame) + ")");
    }
    // A range that ends the clip: a clip longer than it was counted would
    // otherwise lose the rest without a word.
    if (range.clipFrames && range.last == *range.clipFrames - 1 && source.Next(input.get(), audio)) {
        ThrowFailure(info.path + " has more than the " + std::to_string(*range.clipFrames) +
                     " frames its track file counts: run halvory track again");
    }
    sink.Finish();
    return written;
}

namespace {

std::string Count(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

void ReportDamage(const std::string& path, const SourceDamage& damage) {
    // Reported apart as a note: DamageWarning ignores this count, so a file that was merely cut
    // between key frames gets no damage warning.
    if (damage.leadingFrames > 0) {
        PrintMessage("note", path + " starts inside a group of pictures (cut between key frames): its first " +
                                 Count(damage.leadingFrames, "frame", "frames") +
                                 ", which need pictures from before the cut, cannot be shown and " +
                                 (damage.leadingFrames == 1 ? "is" : "are") + " left out, as players leave them out");
    }
    const std::string warning = DamageWarning(path, damage);
    if (!warning.empty()) PrintMessage("warning", warning);
}

// Joins one phrase for each count above zero, for example "a.mp4 is damaged: 2 frames would not
// decode and were left out, 1 fault in the file stepped over".
std::string DamageWarning(const std::string& path, const SourceDamage& damage) {
    std::vector<std::string> parts;
    if (damage.skippedFrames > 0) {
        parts.push_back(Count(damage.skippedFrames, "frame", "frames") + " would not decode and " +
                        (damage.skippedFrames == 1 ? "was" : "were") + " left out");
    }
    if (damage.repairedFrames > 0) {
        parts.push_back(Count(damage.repairedFrames, "frame", "frames") + " rendered as the decoder patched " +
                        (damage.repairedFrames == 1 ? "it" : "them") + " up");
    }
    if (damage.readerProblems > 0) {
        parts.push_back(Count(damage.readerProblems, "fault", "faults") + " in the file stepped over");
    }
    // The counts alone decide: a first problem without any of them gives no warning.
    if (parts.empty()) return "";
    std::string line = path + " is damaged: ";
    for (size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : ", ") + parts[i];
    if (!damage.firstProblem.empty()) line += " (first: " + damage.firstProblem + ")";
    return line;
}

}  // namespace halvory::cli

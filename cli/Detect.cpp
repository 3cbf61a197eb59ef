/*
 * Detects objects in one timestamp range of a clip, and later links the finds of all ranges into
 * one track. DetectChunk fills a detection file for its chunk. AssociateDetections reads such
 * files twice, first to check that together they cover one clip, then to associate their objects
 * frame by frame. The files may be given in any order, but the association carries its objects
 * from each frame to the next and so runs through the sorted chunks.
 */
#include "cli/Detect.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <climits>

#include "cli/SavedFile.h"
#include "core/HostError.h"
#include "effect/Pipeline.h"

namespace halvory::cli {
namespace {

// Detection uses only the pictures, so audio packets handed to this sink are ignored.
const AudioSink kNoAudio = [](AVPacket*, size_t) {};

// Chunk k's range starts at this timestamp: the clip's span split evenly, in
// 128 bits since chunk numbers times a span can pass 64.
int64_t ChunkBound(int64_t firstPts, int64_t span, int64_t k, int64_t count) {
    // One chunk's end and the next one's start come from the same formula, so they match exactly:
    // a span of 1000 in 3 chunks is cut at 333 and 666 past the first timestamp.
    return firstPts + static_cast<int64_t>(static_cast<__int128>(span) * k / count);
}

// One file's place in the clip, kept from the first reading for the second.
struct ChunkEntry {
    int64_t chunk, chunks;
    // Points into the caller's list of paths, which stays in place for the whole association.
    const std::string* path;
    // The range includes fromPts and excludes toPts.
    int64_t fromPts, toPts;
    int64_t frames;
    std::string checksum;
};

std::string Named(const std::string& path) { return "the detection file " + path; }

}  // namespace

// The index counts from 0, and an index equal to count gives frames, the end of the last chunk: 10
// frames in 3 chunks start at 0, 3 and 6 and end at 10.
int64_t ChunkStart(int64_t index, int64_t frames, int64_t count) {
    return static_cast<int64_t>(static_cast<__int128>(index) * frames / count);
}

// The caller sets file.chunk (from 1) and file.chunks beforehand. On return params[0] still points
// at the local frame's pixels, which are gone by then, so it must be set again before further use.
void DetectChunk(FrameSource& source, PF_ParamDef* params[], int64_t durationMicroseconds, DetectionFile& file,
                 const Progress& progress) {
    const SourceInfo& info = source.Info();
    FramePtr input = AllocateArgbFrame(info.width, info.height);
    // This view of the pixels is built once, so every Next has to fill the same buffer in place.
    const PF_LayerDef world{reinterpret_cast<PF_Pixel*>(input->data[0]), input->linesize[0], input->width,
                            input->height};
    params[0]->u.ld = world;
    file.timeBaseNum = info.timeBase.num;
    file.timeBaseDen = info.timeBase.den;
    progress(0);
    // The first frame's timestamp is where every chunk's range is counted from.
    if (!source.Next(input.get(), kNoAudio)) ThrowFailure(info.path + " holds no video frame");
    file.firstPts = input->pts;
    const int64_t span = av_rescale_q(durationMicroseconds, AVRational{1, 1000000}, info.timeBase);
    // A single chunk needs no span, as both its ends are set without one below.
    if (file.chunks > 1 && span <= 0) {
        ThrowFailure("cannot split " + info.path + " into chunks: its container gives no duration (detect it whole, "
                     "--chunk 1/1)");
    }
    file.fromPts = file.chunk == 1 ? file.firstPts : ChunkBound(file.firstPts, span, file.chunk - 1, file.chunks);
    // The last chunk is open-ended, so frames past the container's stated duration are still
    // taken. With a first timestamp of 100, a span of 900 and 3 chunks, the ranges start at 100,
    // 400 and 700, and the third has no upper end.
    file.toPts = file.chunk == file.chunks ? INT64_MAX : ChunkBound(file.firstPts, span, file.chunk, file.chunks);
    bool have = true;
    // When the range starts at the first frame, the frame already read is used and no seek is
    // made.
    if (file.fromPts > file.firstPts) {
        source.SeekBefore(file.fromPts);
        have = source.Next(input.get(), kNoAudio);
        // A seek that lands past the range's start would lose frames without a word.
        if (have && input->pts > file.fromPts) {
            ThrowFailure("cannot find the frames from timestamp " + std::to_string(file.fromPts) + " of " + info.path +
                         " after seeking: the input cannot be cut there");
        }
    }
    RenderScratch scratch;
    // The first frame at or past toPts ends the chunk, which relies on timestamps rising. If the
    // input ends right after the seek, the chunk is simply left without frames.
    for (; have && input->pts < file.toPts; have = source.Next(input.get(), kNoAudio)) {
        if (input->pts < file.fromPts) continue;  // between the key frame and the range
        file.frames.push_back(DetectedFrame{input->pts, DetectFrame(world, params, scratch)});
        progress(static_cast<int64_t>(file.frames.size()));
    }
}

TrackFile AssociateDetections(const std::vector<std::string>& paths, const TrackingControls& controls,
                              const SaveBefore& saveBefore, const Progress& progress) {
    if (paths.empty()) ThrowUsage("no detection files given");
    // First every file is read and checked against the first, keeping only
    // its place: a file that does not fit fails before any work is done.
    std::vector<ChunkEntry> entries;
    entries.reserve(paths.size());
    TrackFile track;
    track.controls = controls;
    for (const std::string& path : paths) {
        const DetectionFile file = ReadDetectionFile(path);
        const std::string prefix = Named(path) + " was made ";
        // The first file given, whichever chunk it holds, sets the reference for the others.
        if (entries.empty()) {
            track.input = file.input;
            track.firstPts = file.firstPts;
            track.timeBaseNum = file.timeBaseNum;
            track.timeBaseDen = file.timeBaseDen;
        } else {
            const ChunkEntry& first = entries.front();
            const std::string than = " than " + Named(*first.path);
            CheckInputFits(prefix, file.input, track.input);
            if (file.firstPts != track.firstPts || file.timeBaseNum != track.timeBaseNum ||
                file.timeBaseDen != track.timeBaseDen) {
                ThrowFailure(prefix + "from another input" + than + " (its first frame's time differs)");
            }
            if (file.chunks != first.chunks) {
                ThrowFailure(Named(path) + " is chunk " + std::to_string(file.chunk) + " of " +
                             std::to_string(file.chunks) + ", and " + Named(*first.path) + " is one of " +
                             std::to_string(first.chunks) + ": detect every chunk with one --chunk count");
            }
        }
        // This applies to the first file too, which has no earlier one to be compared with.
        CheckControlsFit(prefix, file.controls, controls, "this pass", "detect again with the same controls");
        entries.push_back(ChunkEntry{file.chunk, file.chunks, &path, file.fromPts, file.toPts,
                                     static_cast<int64_t>(file.frames.size()), file.checksum});
    }
    // Every chunk once, each starting where the one before it ends.
    std::sort(entries.begin(), entries.end(),
              [](const ChunkEntry& a, const ChunkEntry& b) { return a.chunk < b.chunk; });
    const int64_t count = entries.front().chunks;
    int64_t frames = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const ChunkEntry& entry = entries[k];
        const int64_t expected = static_cast<int64_t>(k) + 1;
        // Sorted chunks must read 1, 2, 3 and so on. Chunks 1, 2, 2 stop at the third entry, where
        // 2 is below the expected 3; chunks 1, 3 stop at the second, where 3 is above 2.
        if (entry.chunk < expected) {
            ThrowFailure(Named(*entry.path) + " and " + Named(*entries[k - 1].path) + " both hold chunk " +
                         std::to_string(entry.chunk) + " of " + std::to_string(count) + ": give each chunk once");
        }
        if (entry.chunk > expected) {
            ThrowFailure("chunk " + std::to_string(expected) + " of " + std::to_string(count) +
                         " is missing: no detection file given holds it (the next is " + *entry.path + ")");
        }
        // Ranges cut with another duration would leave a gap or an overlap here, losing frames or
        // counting them twice.
        if (k > 0 && entry.fromPts != entries[k - 1].toPts) {
            ThrowFailure(Named(*entry.path) + " starts at timestamp " + std::to_string(entry.fromPts) + ", and " +
                         Named(*entries[k - 1].path) + " before it ends at " + std::to_string(entries[k - 1].toPts) +
                         ": they were not cut from one clip alike");
        }
        frames += entry.frames;
    }
    // The loop notices a gap only when a later chunk follows it, so chunks missing at the end are
    // caught here.
    if (static_cast<int64_t>(entries.size()) < count) {
        ThrowFailure("chunk " + std::to_string(entries.size() + 1) + " of " + std::to_string(count) +
                     " is missing: no detection file given holds it (the last is " + *entries.back().path + ")");
    }
    // One empty chunk is allowed, but not an empty clip: StatesToKeep divides by this total.
    if (frames == 0) ThrowFailure("the detection files hold no frame");
    track.frames = frames;

    // Then the association over every frame in order, one file at a time.
    std::vector<Blob> objects;
    RenderScratch scratch;
    const float speed = ControlOf(controls, kTrackingSpeed).number;
    int64_t frame = 0;
    progress(frame);
    for (const ChunkEntry& entry : entries) {
        const DetectionFile file = ReadDetectionFile(*entry.path);
        // The checks and the frame total came from the first reading and hold only if the contents
        // are still the same.
        if (file.checksum != entry.checksum) {
            ThrowFailure(Named(*entry.path) + " changed while it was being read: run again once it is written");
        }
        for (const DetectedFrame& detected : file.frames) {
            // Saved before this frame is associated, so the state holds the objects as the
            // previous frame left them. Frame 0 is kept whatever saveBefore would say, with no
            // objects yet.
            if (frame == 0 || saveBefore(frame, frames)) track.states.push_back(TrackState{frame, detected.pts, objects});
            AssociateFrame(detected.objects, speed, objects, scratch);
            progress(++frame);
        }
    }
    return track;
}

}  // namespace halvory::cli

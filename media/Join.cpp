/*
 * Puts the rendered parts of a clip back together as one file, beside the source's own sound. Both
 * entry points identify the source, open each part by the label in its container tag, and let
 * CheckCoverage sort the parts and refuse gaps, overlaps or strangers before any output is made.
 * JoinParts then copies coded packets, merging the parts' video with the source's other streams by
 * decoding time; EncodeParts decodes the parts and feeds a FrameSink instead. Both read the source
 * twice: once in SourceTimes to learn its exact video timestamps, then, after a rewind, for the
 * packets they carry over.
 */
#include "media/Join.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "core/HostError.h"
#include "media/Fingerprint.h"
#include "media/Media.h"
#include "media/MediaInput.h"
#include "media/MediaOutput.h"
#include "media/OutputFile.h"

namespace halvory::media {
namespace {

struct InputCloser {
    // Closing also frees the context with its streams, so an AVStream pointer taken from an input
    // must not be used after its InputPtr is reset.
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// The I/O context belongs to the output file.
struct MuxerFree {
    void operator()(AVFormatContext* muxer) const { avformat_free_context(muxer); }
};

InputPtr OpenInput(const std::string& path) {
    // avformat_open_input frees the context itself when it fails, so the raw pointer needs an
    // owner only once the call has succeeded; from then on a throw closes the file.
    AVFormatContext* opened = nullptr;
    int err = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
    InputPtr input(opened);
    err = avformat_find_stream_info(input.get(), nullptr);
    if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
    return input;
}

// One opened part. The label outlives the input: both joins reset `input` while they still need
// the frame range for counting and for messages.
struct Part {
    std::string path;
    PartLabel label;
    InputPtr input;
    int video = -1;
};

// Both ends are included: (5, 5) gives "frame 5" and (5, 9) gives "frames 5-9".
std::string Range(int64_t first, int64_t last) {
    return first == last ? "frame " + std::to_string(first)
                         : "frames " + std::to_string(first) + "-" + std::to_string(last);
}

std::string Missing(int64_t first, int64_t last) {
    return Range(first, last) + (first == last ? " is missing" : " are missing");
}

// Accepts a file only when its tag parses and it has a video stream, so later code may index
// `streams[part.video]` without checking.
Part OpenPart(const std::string& path) {
    Part part{path, {}, OpenInput(path), -1};
    const AVDictionaryEntry* tag = av_dict_get(part.input->metadata, kPartTag, nullptr, 0);
    const std::optional<PartLabel> label = tag ? ParsePartTag(tag->value) : std::nullopt;
    if (!label) ThrowFailure(path + " is not a part of a split render (made by halvory render --frames)");
    part.label = *label;
    part.video = av_find_best_stream(part.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (part.video < 0) ThrowFailure(path + " has no video stream");
    return part;
}

// Packets of every part end up in one stream described by the first part's codec parameters, so a
// decoder set up from those must fit them all. The extradata sizes are compared first, which keeps
// memcmp within both buffers, and empty extradata is never handed to it.
bool SameCoding(const AVCodecParameters& a, const AVCodecParameters& b) {
    return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height && a.format == b.format &&
           a.extradata_size == b.extradata_size &&
           (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) == 0);
}

// The parts sorted by their first frame, checked to cover the clip once.
void CheckCoverage(std::vector<Part>& parts, const std::string& fingerprint) {
    // The list must not be empty, which both callers check first. After sorting, front() is the
    // part with the earliest frame, and the others are measured against it.
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.label.first < b.label.first; });
    const int64_t clipFrames = parts.front().label.clipFrames;
    // The first frame not yet covered. For a clip of 100 frames, parts 0-49 and 50-99 move it from
    // 0 to 50 to 100. If the second part were 60-99, frames 50-59 would be reported missing; if it
    // were 40-99, it would overlap. The same part given twice also ends as an overlap.
    int64_t next = 0;
    for (const Part& part : parts) {
        const PartLabel& label = part.label;
        // A label may carry just the start of the fingerprint, so only that many characters are
        // compared. An empty one would match every clip and is therefore refused by itself.
        if (fingerprint.compare(0, label.fingerprint.size(), label.fingerprint) != 0 || label.fingerprint.empty()) {
            ThrowFailure(part.path + " is a part of another clip, not of this source");
        }
        if (label.clipFrames != clipFrames) {
            ThrowFailure(part.path + " is a part of a clip of " + std::to_string(label.clipFrames) + " frames, and " +
                         parts.front().path + " of one of " + std::to_string(clipFrames));
        }
        if (label.first > next) {
            ThrowFailure(Missing(next, label.first - 1) + ": no part holds them (the next part is " +
                         part.path + ")");
        }
        if (label.first < next) {
            ThrowFailure(part.path + " (" + Range(label.first, label.last) + ") overlaps the part before it");
        }
        if (!SameCoding(*part.input->streams[part.video]->codecpar, *parts.front().input->streams[parts.front().video]->codecpar)) {
            ThrowFailure(part.path + " is coded differently from " + parts.front().path +
                         ": render every part with the same codec settings");
        }
        next = label.last + 1;
    }
    // Only a gap at the end is left to find here: ParsePartTag rejects labels whose last frame
    // lies outside the clip, so `next` cannot pass `clipFrames`.
    if (next < clipFrames) {
        ThrowFailure(Missing(next, clipFrames - 1) + ": no part holds them (the last part is " +
                     parts.back().path + ")");
    }
}

void CopyChapters(const AVFormatContext& from, AVFormatContext& to) {
    for (unsigned i = 0; i < from.nb_chapters; ++i) {
        const AVChapter* in = from.chapters[i];
        // libavformat frees the chapters along with the muxer, so they must come from FFmpeg's
        // allocator. Until the array has taken the chapter it belongs to this function, hence the
        // freeing by hand on failure.
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (out == nullptr) ThrowFailure("out of memory");
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = in->start;
        out->end = in->end;
        if (av_dict_copy(&out->metadata, in->metadata, 0) < 0 ||
            av_dynarray_add_nofree(&to.chapters, reinterpret_cast<int*>(&to.nb_chapters), out) < 0) {
            av_dict_free(&out->metadata);
            av_free(out);
            ThrowFailure("out of memory");
        }
    }
}

// The timestamps of the source's video frames, from its packets (read, not
// decoded), keyed by their value in `partBase`, the parts' time base.
std::map<int64_t, int64_t> SourceTimes(AVFormatContext& source, int stream, AVRational partBase) {
    // A part's container may keep coarser times than the source. With a source base of 1/90000 and
    // parts in 1/1000, source time 3003 is stored under key 33, and a part's frame at 33 finds
    // 3003 again. If two source times round to the same key, emplace keeps the one read first.
    std::map<int64_t, int64_t> times;
    PacketPtr packet(av_packet_alloc());
    if (!packet) ThrowFailure("out of memory");
    const AVRational base = source.streams[stream]->time_base;
    while (av_read_frame(&source, packet.get()) >= 0) {
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE) {
            times.emplace(av_rescale_q(packet->pts, base, partBase), packet->pts);
        }
        av_packet_unref(packet.get());
    }
    // The callers go on to read sound from this same context, which now stands at its end; without
    // the rewind they would get no packets.
    if (avformat_seek_file(&source, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0) {
        ThrowFailure("cannot read " + std::string(source.url) + " again from its start");
    }
    return times;
}

// A packet's place in decoding order, for interleaving.
int64_t OrderTime(const AVPacket& packet) { return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts; }

}  // namespace

// The fields and their order must match the scan in ParsePartTag. Frames 0 to 99 of 250 from
// stream 0 with fingerprint ab12 give "0-99 of 250 stream 0 ab12".
std::string PartTagText(const PartLabel& label) {
    return std::to_string(label.first) + "-" + std::to_string(label.last) + " of " + std::to_string(label.clipFrames) +
           " stream " + std::to_string(label.stream) + " " + label.fingerprint;
}

std::optional<PartLabel> ParsePartTag(const std::string& text) {
    PartLabel label;
    // Room for the 64 characters the scan may store and the closing zero; the width in "%64s" and
    // this size must change together.
    char fingerprint[65] = {};
    // All five fields must be read, and the range must satisfy 0 <= first <= last < clipFrames.
    // The frame counts and coverage arithmetic later rely on this, as "0-250 of 250" would reach
    // one frame past the end.
    if (std::sscanf(text.c_str(), "%" SCNd64 "-%" SCNd64 " of %" SCNd64 " stream %d %64s", &label.first, &label.last,
                    &label.clipFrames, &label.stream, fingerprint) != 5 ||
        label.first < 0 || label.last < label.first || label.clipFrames <= label.last || label.stream < 0) {
        return std::nullopt;
    }
    label.fingerprint = fingerprint;
    return label;
}

// Copies packets without decoding. The order matters: everything about the inputs is checked
// first, then all streams are added, then the header is written, and only then do packets flow.
std::vector<std::string> JoinParts(const std::string& sourcePath, const std::vector<std::string>& partPaths,
                                   const std::string& output, bool overwrite) {
    if (partPaths.empty()) ThrowUsage("no parts given to join");
    std::vector<std::string> warnings;
    struct stat info;
    if (stat(output.c_str(), &info) == 0 && !overwrite) ThrowFailure(output + " already exists (add -y to replace it)");

    const InputIdentity identity = IdentifyInput(sourcePath);
    std::vector<Part> parts;
    for (const std::string& path : partPaths) parts.push_back(OpenPart(path));
    CheckCoverage(parts, identity.fingerprint);
    InputPtr source = OpenInput(sourcePath);

    AVFormatContext* made = nullptr;
    // With no format named, libavformat picks the container from the output's file name.
    if (avformat_alloc_output_context2(&made, nullptr, nullptr, output.c_str()) < 0 || made == nullptr) {
        ThrowUsage("cannot tell the container format of " + output);
    }
    std::unique_ptr<AVFormatContext, MuxerFree> muxer(made);
    const int sourceVideo = parts.front().label.stream;
    // The stream number comes from a tag in the part, so it is checked against the source before
    // it is used as an index.
    if (sourceVideo >= static_cast<int>(source->nb_streams) ||
        source->streams[sourceVideo]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        ThrowFailure(parts.front().path + " names video stream " + std::to_string(sourceVideo) + ", which " +
                     sourcePath + " does not have");
    }
    // Copied by value, since the first part's input is closed as soon as its packets run out while
    // this base is needed for every later part.
    const AVRational partBase = parts.front().input->streams[parts.front().video]->time_base;
    const std::map<int64_t, int64_t> sourceTimes = SourceTimes(*source, sourceVideo, partBase);
    const AVRational sourceBase = source->streams[sourceVideo]->time_base;
    if (av_dict_copy(&muxer->metadata, source->metadata, 0) < 0) ThrowFailure("out of memory");
    CopyChapters(*source, *muxer);

    // The video first, as a render writes it, taken from the first part.
    const AVStream* partVideo = parts.front().input->streams[parts.front().video];
    // Only 1 means the container can hold the codec. Zero is a no and a negative value means the
    // muxer cannot tell, which is treated as a no as well.
    if (avformat_query_codec(muxer->oformat, partVideo->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
        ThrowUsage(output + " cannot hold the parts' " + avcodec_get_name(partVideo->codecpar->codec_id) +
                   " video: add --codec NAME to encode it once, or write .mkv");
    }
    AVStream* video = avformat_new_stream(muxer.get(), nullptr);
    if (video == nullptr || avcodec_parameters_copy(video->codecpar, partVideo->codecpar) < 0) {
        ThrowFailure("out of memory");
    }
    // A tag from the part's container may not be valid in the output's; zero lets the muxer choose
    // its own.
    video->codecpar->codec_tag = 0;
    video->time_base = sourceBase;
    video->sample_aspect_ratio = partVideo->sample_aspect_ratio;
    video->avg_frame_rate = partVideo->avg_frame_rate;
    video->r_frame_rate = partVideo->r_frame_rate;
    video->disposition = partVideo->disposition;
    if (av_dict_copy(&video->metadata, partVideo->metadata, 0) < 0) ThrowFailure("out of memory");
    // Side data hangs on the stream and not on the codec parameters copied above, so it needs its
    // own copy. The new buffers belong to the output stream.
    for (int i = 0; i < partVideo->nb_side_data; ++i) {
        const AVPacketSideData& side = partVideo->side_data[i];
        uint8_t* copy = av_stream_new_side_data(video, side.type, side.size);
        if (copy == nullptr) ThrowFailure("out of memory");
        std::memcpy(copy, side.data, side.size);
    }

    // Then the source's sound and subtitles, whole.
    std::vector<AVStream*> outOf(source->nb_streams, nullptr);
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        const AVStream* in = source->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
        // An unsuitable sound or subtitle stream costs a warning, while unsuitable video ends the
        // join.
        if (avformat_query_codec(muxer->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            warnings.push_back(output + " cannot hold the source's " + avcodec_get_name(in->codecpar->codec_id) +
                               " stream " + std::to_string(i) + ", so it is left out; write .mkv to keep it");
            continue;
        }
        AVStream* out = avformat_new_stream(muxer.get(), nullptr);
        if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) ThrowFailure("out of memory");
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        out->disposition = in->disposition;
        if (av_dict_copy(&out->metadata, in->metadata, 0) < 0) ThrowFailure("out of memory");
        outOf[i] = out;
    }

    // The muxer writes into a file made here, which takes its name only when whole.
    std::vector<OutputFile> file;
    file.emplace_back(output, output);
    muxer->pb = file.front().Io();
    // Tells libavformat that the I/O context was supplied from outside and is not its own to
    // close.
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    int err = avformat_write_header(muxer.get(), nullptr);
    if (err < 0) ThrowFailure("cannot write " + output + ": " + AvErrorText(err));

    const auto write = [&](AVPacket* packet) {
        // The position was that in the input file and means nothing in the output.
        packet->pos = -1;
        // The muxer takes over the packet's data and leaves the packet blank, so the same AVPacket
        // can be filled by the next read without an unref.
        const int written = av_interleaved_write_frame(muxer.get(), packet);
        if (written < 0) ThrowFailure("cannot write " + output + ": " + AvErrorText(written));
    };
    PacketPtr videoPacket(av_packet_alloc());
    PacketPtr otherPacket(av_packet_alloc());
    if (!videoPacket || !otherPacket) ThrowFailure("out of memory");

    // The next video packet of the parts, in order; false after the last part.
    size_t partIndex = 0;
    // Video packets read from the current part, each counted as one frame.
    int64_t inPart = 0;
    int64_t lastPts = AV_NOPTS_VALUE;  // the latest frame written
    int64_t lastDts = AV_NOPTS_VALUE;
    // Leaves the packet in `videoPacket` with its times and stream index already those of the
    // output. Moving to the next part happens inside the loop, so the caller sees one unbroken
    // stream.
    const auto nextVideo = [&]() -> bool {
        while (partIndex < parts.size()) {
            Part& part = parts[partIndex];
            const int read = av_read_frame(part.input.get(), videoPacket.get());
            if (read >= 0) {
                if (videoPacket->stream_index != part.video) {
                    av_packet_unref(videoPacket.get());
                    continue;
                }
                const int64_t wanted = part.label.last - part.label.first + 1;
                if (++inPart > wanted) {
                    ThrowFailure(part.path + " holds more than its " + Range(part.label.first, part.label.last));
                }
                // The frame's own timestamp in the source, which the part's container may have rounded.
                const AVRational base = part.input->streams[part.video]->time_base;
                const auto found = sourceTimes.find(videoPacket->pts);
                // The keys of `sourceTimes` are in the first part's time base, so a part with
                // another base cannot be looked up and is refused too.
                if (av_cmp_q(base, partBase) != 0 || found == sourceTimes.end()) {
                    ThrowFailure(part.path + " holds a frame at " + std::to_string(videoPacket->pts) + " x " +
                                 std::to_string(base.num) + "/" + std::to_string(base.den) +
                                 " s, where the source has none");
                }
                // The distance from decoding to showing is kept while the showing time is
                // replaced. In the 1/1000 and 1/90000 example, pts 33 with dts 0 has a shift of
                // 33, or 2970 source ticks, and becomes pts 3003 with dts 33.
                const int64_t shift = videoPacket->dts == AV_NOPTS_VALUE ? 0 : videoPacket->pts - videoPacket->dts;
                videoPacket->pts = found->second;
                videoPacket->dts = videoPacket->dts == AV_NOPTS_VALUE
                                       ? AV_NOPTS_VALUE
                                       : found->second - av_rescale_q(shift, base, sourceBase);
                // Writing the header may have changed the stream's time base from the one asked
                // for, so it is read back from the stream here.
                av_packet_rescale_ts(videoPacket.get(), sourceBase, video->time_base);
                videoPacket->stream_index = video->index;
                // Each part starts on a key frame after every frame of the part before it.
                if (inPart == 1 && lastPts != AV_NOPTS_VALUE &&
                    (videoPacket->pts == AV_NOPTS_VALUE || videoPacket->pts <= lastPts)) {
                    ThrowFailure(part.path + "'s timestamps do not follow those of the part before it: it was not "
                                 "made by halvory render --frames from this clip, or was changed since");
                }
                // The maximum is needed because reordered frames arrive with falling pts.
                // AV_NOPTS_VALUE is the lowest int64_t, so the first real timestamp replaces it.
                if (videoPacket->pts != AV_NOPTS_VALUE) lastPts = std::max(lastPts, videoPacket->pts);
                // A part coded with reordered frames starts without decoding times, or with
                // ones its own encoder chose: they are set to follow the part before.
                if (lastDts != AV_NOPTS_VALUE && (videoPacket->dts == AV_NOPTS_VALUE || videoPacket->dts <= lastDts)) {
                    // Decoding times must rise and may not pass the showing time. After a last dts
                    // of 120, a packet with dts 118 and pts 125 is moved to 121; with pts 120
                    // there is no room left and the join fails.
                    videoPacket->dts = lastDts + 1;
                    if (videoPacket->pts != AV_NOPTS_VALUE && videoPacket->dts > videoPacket->pts) {
                        ThrowFailure("cannot join " + part.path + " after the part before it: its frames are "
                                     "reordered further than the gap between the parts allows; write the parts in "
                                     "ffv1 (the default for .mkv parts)");
                    }
                }
                if (videoPacket->dts != AV_NOPTS_VALUE) lastDts = videoPacket->dts;
                return true;
            }
            if (read != AVERROR_EOF) ThrowFailure("cannot read " + part.path + ": " + AvErrorText(read));
            const int64_t wanted = part.label.last - part.label.first + 1;
            // A part whose rendering broke off can still be a readable file, so its end is
            // accepted only when the count is full: 0-99 needs 100 packets, and 80 are refused.
            if (inPart < wanted) {
                ThrowFailure(part.path + " is short: it holds " + std::to_string(inPart) + " of its " +
                             std::to_string(wanted) + " frames (" + Range(part.label.first, part.label.last) +
                             "); render it again");
            }
            part.input.reset();  // closes the finished part
            ++partIndex;
            inPart = 0;
        }
        return false;
    };
    // The next packet of the source's copied streams; false at its end.
    const auto nextOther = [&]() -> bool {
        while (true) {
            const int read = av_read_frame(source.get(), otherPacket.get());
            if (read == AVERROR_EOF) return false;
            if (read < 0) ThrowFailure("cannot read " + sourcePath + ": " + AvErrorText(read));
            AVStream* out = outOf[static_cast<size_t>(otherPacket->stream_index)];
            if (out == nullptr) {
                av_packet_unref(otherPacket.get());
                continue;
            }
            av_packet_rescale_ts(otherPacket.get(), source->streams[otherPacket->stream_index]->time_base,
                                 out->time_base);
            otherPacket->stream_index = out->index;
            return true;
        }
    };

    bool haveVideo = nextVideo();
    bool haveOther = nextOther();
    while (haveVideo || haveOther) {
        // Merges two streams by taking the earlier packet, with video first on a tie: 90000 in
        // 1/90000 and 48000 in 1/48000 are both one second, so video goes first. The other
        // packet's stream index is already the output's, so its time base is looked up in the
        // muxer.
        const bool videoFirst =
            haveVideo && (!haveOther || av_compare_ts(OrderTime(*videoPacket), video->time_base, OrderTime(*otherPacket),
                                                      muxer->streams[otherPacket->stream_index]->time_base) <= 0);
        if (videoFirst) {
            write(videoPacket.get());
            haveVideo = nextVideo();
        } else {
            write(otherPacket.get());
            haveOther = nextOther();
        }
    }
    // Packets still queued for interleaving are flushed here, so this must succeed before the file
    // is committed.
    err = av_write_trailer(muxer.get());
    if (err < 0) ThrowFailure("cannot write " + output + ": " + AvErrorText(err));
    CommitOutputs(file);
    return warnings;
}

// Decodes the parts in frame order and passes them to one sink, so the whole clip goes through a
// single encoder. The same coverage rules as in JoinParts apply.
std::vector<std::string> EncodeParts(const std::string& sourcePath, const std::vector<std::string>& partPaths,
                                     const std::string& output, const OutputOptions& options) {
    if (partPaths.empty()) ThrowUsage("no parts given to join");
    const InputIdentity identity = IdentifyInput(sourcePath);
    std::vector<Part> parts;
    for (const std::string& path : partPaths) parts.push_back(OpenPart(path));
    CheckCoverage(parts, identity.fingerprint);
    const int sourceVideo = parts.front().label.stream;
    const AVRational partBase = parts.front().input->streams[parts.front().video]->time_base;
    InputPtr source = OpenInput(sourcePath);
    if (sourceVideo >= static_cast<int>(source->nb_streams) ||
        source->streams[sourceVideo]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        ThrowFailure(parts.front().path + " names video stream " + std::to_string(sourceVideo) + ", which " +
                     sourcePath + " does not have");
    }
    const std::map<int64_t, int64_t> sourceTimes = SourceTimes(*source, sourceVideo, partBase);
    const AVRational sourceBase = source->streams[sourceVideo]->time_base;

    // The source as a render sees it (its frames are never decoded here).
    InputOptions inputOptions;
    inputOptions.stream = sourceVideo;
    const std::unique_ptr<FrameSource> described = OpenMediaInput(sourcePath, inputOptions);
    // A reference into `described`, which must therefore stay alive while `info` is in use.
    const SourceInfo& info = described->Info();
    // Turns a stream's index in the file into its place among the carried audio streams, with -1
    // for the rest. Audio in file streams 2 and 3 gives {-1, -1, 0, 1}.
    std::vector<int> audioIndexOf(source->nb_streams, -1);
    for (size_t k = 0; k < info.audioStreams.size(); ++k) {
        audioIndexOf[static_cast<size_t>(info.audioStreams[k]->index)] = static_cast<int>(k);
    }
    const std::unique_ptr<FrameSink> sink = OpenMediaOutput(output, options, info);
    std::vector<std::string> warnings = sink->Warnings();

    PacketPtr audio(av_packet_alloc());
    if (!audio) ThrowFailure("out of memory");
    bool haveAudio = true;
    // Writes the source's audio up to `pts` (in sourceBase), or all of it.
    const auto writeAudioUpTo = [&](std::optional<int64_t> pts) {
        while (haveAudio) {
            if (audio->data == nullptr) {
                do {
                    // Also releases packets of streams that are not carried, which send the loop
                    // round again.
                    av_packet_unref(audio.get());
                    const int read = av_read_frame(source.get(), audio.get());
                    if (read == AVERROR_EOF) {
                        haveAudio = false;
                        return;
                    }
                    if (read < 0) ThrowFailure("cannot read " + sourcePath + ": " + AvErrorText(read));
                } while (audioIndexOf[static_cast<size_t>(audio->stream_index)] < 0);
            }
            const AVRational base = source->streams[audio->stream_index]->time_base;
            // A packet at exactly `pts` is still written, as is one without a decoding time, since
            // it cannot be compared.
            if (pts && audio->dts != AV_NOPTS_VALUE && av_compare_ts(audio->dts, base, *pts, sourceBase) > 0) return;
            sink->WriteAudio(audio.get(), static_cast<size_t>(audioIndexOf[static_cast<size_t>(audio->stream_index)]));
            av_packet_unref(audio.get());
        }
    };

    // One frame serves all parts. It has the source's size, which is why a part of another size is
    // refused before anything is decoded into it.
    FramePtr frame = AllocateArgbFrame(info.width, info.height);
    for (Part& part : parts) {
        // The raw demuxer was needed only for the checks; the part is opened again below as a
        // decoding source.
        part.input.reset();
        const std::unique_ptr<FrameSource> frames = OpenMediaInput(part.path, InputOptions{});
        const SourceInfo& partInfo = frames->Info();
        if (partInfo.width != info.width || partInfo.height != info.height) {
            ThrowFailure(part.path + " is " + std::to_string(partInfo.width) + "x" + std::to_string(partInfo.height) +
                         " and the source " + std::to_string(info.width) + "x" + std::to_string(info.height));
        }
        const int64_t wanted = part.label.last - part.label.first + 1;
        int64_t count = 0;
        while (frames->Next(frame.get(), nullptr)) {
            // The decoding source may count in another time base than the demuxer did, so the
            // timestamp is brought to the base of the map's keys.
            const int64_t rounded = av_rescale_q(frame->pts, partInfo.timeBase, partBase);
            const auto found = sourceTimes.find(rounded);
            if (found == sourceTimes.end()) {
                ThrowFailure(part.path + " holds a frame at " + std::to_string(rounded) + " x " +
                             std::to_string(partBase.num) + "/" + std::to_string(partBase.den) +
                             " s, where the source has none");
            }
            if (++count > wanted) ThrowFailure(part.path + " holds more than its " + Range(part.label.first, part.label.last));
            frame->pts = found->second;
            // Sound due by this frame goes in before it, which keeps the two streams close
            // together in the output.
            writeAudioUpTo(frame->pts);
            // The part's picture is the render's: written as it is, nothing drawn on it.
            sink->Write(frame.get(), frame.get(), frames->Original());
        }
        if (count < wanted) {
            ThrowFailure(part.path + " is short: it holds " + std::to_string(count) + " of its " +
                         std::to_string(wanted) + " frames (" + Range(part.label.first, part.label.last) +
                         "); render it again");
        }
    }
    // Sound that runs on past the last frame is written too.
    writeAudioUpTo(std::nullopt);
    // Reached only when every part held exactly its frames; a throw before this leaves the sink
    // unfinished.
    sink->Finish();
    return warnings;
}

}  // namespace halvory::media

#include "media/streams/Join.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "core/HostError.h"
#include "media/Media.h"
#include "media/reading/MediaInput.h"
#include "media/streams/CarriedStreams.h"
#include "media/writing/MediaOutput.h"
#include "media/writing/OutputFile.h"

namespace halvory::media {
namespace {

struct InputCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

// The I/O context belongs to the output file.
struct MuxerFree {
    void operator()(AVFormatContext* muxer) const { avformat_free_context(muxer); }
};

// Whether to probe the streams by decoding their first packets; a part's
// header says all the join needs but the first part's whole settings.
enum class Probe : bool { kNo, kYes };

// `container` null: found by probing the file's first bytes.
InputPtr OpenInput(const std::string& path, Probe probe = Probe::kYes, const AVInputFormat* container = nullptr) {
    AVFormatContext* opened = nullptr;
    int err = avformat_open_input(&opened, path.c_str(), container, nullptr);
    if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
    InputPtr input(opened);
    if (probe == Probe::kYes) err = avformat_find_stream_info(input.get(), nullptr);
    if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
    return input;
}

std::optional<std::string> Tag(const AVFormatContext& input, const std::string& name) {
    const AVDictionaryEntry* tag = av_dict_get(input.metadata, name.c_str(), nullptr, 0);
    if (tag == nullptr) return std::nullopt;
    return std::string(tag->value);
}

std::string ContainerName(const AVInputFormat& container) {
    return container.long_name != nullptr ? container.long_name : container.name;
}

// A part as the join reads it: its container and video stream.
struct OpenedPart {
    InputPtr input;
    int video = -1;
};

// Parts are opened as the container their header was read in, unprobed.
OpenedPart OpenPart(const JoinPart& part, const std::string& labelTag, Probe probe) {
    OpenedPart opened{OpenInput(part.path, probe, part.container), -1};
    // Labels are read before the join; a part replaced since then is refused.
    if (Tag(*opened.input, labelTag) != part.label) {
        ThrowFailure(part.path + " changed while the join was reading the parts");
    }
    opened.video = av_find_best_stream(opened.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (opened.video < 0) ThrowFailure(part.path + " has no video stream");
    return opened;
}

// As the parts' headers give it, unprobed: the pixel format only where both name it.
bool SameCoding(const PartHeader& a, const PartHeader& b) {
    return a.codec == b.codec && a.width == b.width && a.height == b.height &&
           (a.pixelFormat < 0 || b.pixelFormat < 0 || a.pixelFormat == b.pixelFormat) &&
           a.codecPrivate == b.codecPrivate;
}

// Every part's coding, as its header gave it, compared with the first one's.
void CheckSameCoding(const std::vector<JoinPart>& parts) {
    if (parts.empty()) ThrowUsage("no parts given to join");
    for (const JoinPart& part : parts) {
        if (!SameCoding(part, parts.front())) {
            ThrowFailure(part.path + " is coded differently from " + parts.front().path +
                         ": render every part with the same codec settings");
        }
    }
}

// The source's video stream the parts name, checked to be one.
int SourceVideo(const AVFormatContext& source, const std::string& sourcePath, const JoinPart& first) {
    const int stream = first.stream;
    if (stream >= static_cast<int>(source.nb_streams) ||
        source.streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        ThrowFailure(first.path + " names video stream " + std::to_string(stream) + ", which " + sourcePath +
                     " does not have");
    }
    return stream;
}

// The timestamps of the source's video frames, from its packets (read, not
// decoded, in a reading of its own: a seek back to the start could land past
// the sound's first packets), keyed by the time a part holds them at: moved
// `later` (in the source's time base) as every render moves them, in
// `partBase`, the parts' time base. Frames the reader gives no time (a
// Matroska file's before 0) lie a nominal frame (`frameTicks`) apart before
// the first with one, where a render puts them.
std::map<int64_t, int64_t> SourceTimes(const std::string& path, int stream, int64_t later, AVRational partBase,
                                       int64_t frameTicks) {
    const InputPtr source = OpenInput(path);
    if (stream >= static_cast<int>(source->nb_streams)) ThrowFailure(path + " changed while the join was reading it");
    std::map<int64_t, int64_t> times;
    PacketPtr packet(av_packet_alloc());
    if (!packet) ThrowFailure("out of memory");
    const AVRational base = source->streams[stream]->time_base;
    const auto add = [&](int64_t pts) { times.emplace(av_rescale_q(pts + later, base, partBase), pts); };
    int64_t untimed = 0;
    std::optional<int64_t> firstTimed;
    while (av_read_frame(source.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE) {
            add(packet->pts);
            firstTimed = std::min(firstTimed.value_or(packet->pts), packet->pts);
        } else if (packet->stream_index == stream) {
            ++untimed;
        }
        av_packet_unref(packet.get());
    }
    for (int64_t k = 1; firstTimed && k <= untimed; ++k) add(*firstTimed - k * frameTicks);
    return times;
}

// The source as a render of it sees it (its frames are never decoded here):
// the streams, tags and chapters it carries.
std::unique_ptr<FrameSource> DescribeSource(const std::string& path, int stream) {
    InputOptions options;
    options.stream = stream;
    return OpenMediaInput(path, options);
}

// Each of the source's streams' place among the carried ones (audio, then
// subtitles); -1 for the rest.
std::vector<int> CarriedIndexOf(const SourceInfo& info, unsigned streams) {
    std::vector<int> index(streams, -1);
    int next = 0;
    for (const auto* list : {&info.audioStreams, &info.subtitleStreams}) {
        for (const AVStream* stream : *list) index.at(static_cast<size_t>(stream->index)) = next++;
    }
    return index;
}

// Fails when the parts end before the source does: they were rendered from a
// track file that counts fewer frames than the clip has.
void CheckPartsReachTheEnd(const std::map<int64_t, int64_t>& sourceTimes, AVRational sourceBase, int64_t lastPts,
                           AVRational base, const JoinPart& last, const std::string& sourcePath) {
    int64_t sourceLast = INT64_MIN;
    for (const auto& [rounded, pts] : sourceTimes) sourceLast = std::max(sourceLast, pts);
    if (!sourceTimes.empty() && av_compare_ts(lastPts, base, sourceLast, sourceBase) < 0) {
        ThrowFailure(last.path + " ends the parts at frame " + std::to_string(last.last) + " of " +
                     std::to_string(last.clipFrames) + " (at " + std::to_string(lastPts) + " x " +
                     std::to_string(base.num) + "/" + std::to_string(base.den) + " s), and " + sourcePath +
                     " goes on to " + std::to_string(sourceLast) + " x " + std::to_string(sourceBase.num) + "/" +
                     std::to_string(sourceBase.den) + " s: the track file the parts were rendered from "
                     "does not count all of the clip's frames");
    }
}

// A packet's place in decoding order, for interleaving.
int64_t OrderTime(const AVPacket& packet) { return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts; }

}  // namespace

namespace {

// The parts' video packets copied in frame order, at the source's times,
// beside the streams a render carries, written by the render's own path.
std::vector<std::string> CopyParts(const std::string& sourcePath, const std::vector<JoinPart>& parts,
                                   const std::string& labelTag,
                                   const std::string& output, const OutputOptions& options,
                                   const std::function<void()>& beforePart) {
    InputPtr source = OpenInput(sourcePath);
    const int sourceVideo = SourceVideo(*source, sourcePath, parts.front());
    const AVRational partBase = parts.front().timeBase;
    const AVRational sourceBase = source->streams[sourceVideo]->time_base;
    const std::unique_ptr<FrameSource> described = DescribeSource(sourcePath, sourceVideo);
    const SourceInfo& info = described->Info();
    const std::vector<int> carriedIndexOf = CarriedIndexOf(info, source->nb_streams);

    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, nullptr, output.c_str()) < 0 || made == nullptr) {
        ThrowUsage("cannot tell the container format of " + output);
    }
    std::unique_ptr<AVFormatContext, MuxerFree> muxer(made);

    // The part being read, opened in turn; the first one now, for the video's settings.
    size_t partIndex = 0;
    OpenedPart current = OpenPart(parts.front(), labelTag, Probe::kYes);

    // The video first, as a render writes it, taken from the first part.
    const AVStream* partVideo = current.input->streams[current.video];
    if (avformat_query_codec(muxer->oformat, partVideo->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
        ThrowUsage(output + " cannot hold the parts' " + avcodec_get_name(partVideo->codecpar->codec_id) +
                   " video: add --codec NAME to encode it once, or write .mkv");
    }
    AVStream* video = avformat_new_stream(muxer.get(), nullptr);
    if (video == nullptr || avcodec_parameters_copy(video->codecpar, partVideo->codecpar) < 0) {
        ThrowFailure("out of memory");
    }
    video->codecpar->codec_tag = 0;
    video->time_base = sourceBase;
    video->sample_aspect_ratio = partVideo->sample_aspect_ratio;
    video->avg_frame_rate = partVideo->avg_frame_rate;
    video->r_frame_rate = partVideo->r_frame_rate;
    video->disposition = partVideo->disposition;
    for (int i = 0; i < partVideo->nb_side_data; ++i) {
        const AVPacketSideData& side = partVideo->side_data[i];
        uint8_t* copy = av_stream_new_side_data(video, side.type, side.size);
        if (copy == nullptr) ThrowFailure("out of memory");
        std::memcpy(copy, side.data, side.size);
    }
    CarriedStreams carried(muxer.get(), video, info, output, options.encoderTag);
    std::vector<std::string> warnings = carried.Warnings();
    const int64_t later = carried.Later(sourceBase);
    const std::map<int64_t, int64_t> sourceTimes =
        SourceTimes(sourcePath, sourceVideo, later, partBase, NominalFrameTicks(info));

    // The muxer writes into a file made here, which takes its name only when whole.
    std::vector<OutputFile> file;
    file.emplace_back(output, output);
    muxer->pb = file.front().Io();
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    int err = avformat_write_header(muxer.get(), nullptr);
    if (err < 0) ThrowFailure("cannot write " + output + ": " + AvErrorText(err));

    PacketPtr videoPacket(av_packet_alloc());
    PacketPtr otherPacket(av_packet_alloc());
    if (!videoPacket || !otherPacket) ThrowFailure("out of memory");

    // The next video packet of the parts, in order, at its time in the
    // source's time base; false after the last part.
    int64_t inPart = 0;
    int64_t lastPts = AV_NOPTS_VALUE;  // the latest frame written, in the source's time base, moved
    int64_t lastSourcePts = INT64_MIN;  // the same frame's own timestamp in the source
    int64_t lastDts = AV_NOPTS_VALUE;
    const auto nextVideo = [&]() -> bool {
        while (partIndex < parts.size()) {
            const JoinPart& part = parts[partIndex];
            if (!current.input) {
                beforePart();
                current = OpenPart(part, labelTag, Probe::kNo);
            }
            const int read = av_read_frame(current.input.get(), videoPacket.get());
            if (read >= 0) {
                if (videoPacket->stream_index != current.video) {
                    av_packet_unref(videoPacket.get());
                    continue;
                }
                const int64_t wanted = part.last - part.first + 1;
                if (++inPart > wanted) {
                    ThrowFailure(part.path + " holds more than its " + FramesText(part.first, part.last));
                }
                // The frame's own timestamp in the source, which the part's container may have rounded.
                const AVRational base = current.input->streams[current.video]->time_base;
                const auto found = sourceTimes.find(videoPacket->pts);
                if (av_cmp_q(base, partBase) != 0 || found == sourceTimes.end()) {
                    ThrowFailure(part.path + " holds a frame at " + std::to_string(videoPacket->pts) + " x " +
                                 std::to_string(base.num) + "/" + std::to_string(base.den) +
                                 " s, where the source has none");
                }
                const int64_t pts = found->second + later;
                const int64_t shift = videoPacket->dts == AV_NOPTS_VALUE ? 0 : videoPacket->pts - videoPacket->dts;
                videoPacket->pts = pts;
                videoPacket->dts =
                    videoPacket->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - av_rescale_q(shift, base, sourceBase);
                videoPacket->duration = av_rescale_q(videoPacket->duration, base, sourceBase);
                // Each part starts on a key frame after every frame of the part before it.
                if (inPart == 1 && lastPts != AV_NOPTS_VALUE && pts <= lastPts) {
                    ThrowFailure(part.path + "'s timestamps do not follow those of the part before it: it was not "
                                 "made by halvory render --frames from this clip, or was changed since");
                }
                lastPts = std::max(lastPts, pts);
                lastSourcePts = std::max(lastSourcePts, found->second);
                // A part coded with reordered frames starts without decoding times, or with
                // ones its own encoder chose: they are set to follow the part before.
                if (lastDts != AV_NOPTS_VALUE && (videoPacket->dts == AV_NOPTS_VALUE || videoPacket->dts <= lastDts)) {
                    videoPacket->dts = lastDts + 1;
                    if (videoPacket->dts > pts) {
                        ThrowFailure("cannot join " + part.path + " after the part before it: its frames are "
                                     "reordered further than the gap between the parts allows; write the parts in "
                                     "ffv1 (the default for .mkv parts)");
                    }
                }
                if (videoPacket->dts != AV_NOPTS_VALUE) lastDts = videoPacket->dts;
                return true;
            }
            if (read != AVERROR_EOF) ThrowFailure("cannot read " + part.path + ": " + AvErrorText(read));
            const int64_t wanted = part.last - part.first + 1;
            if (inPart < wanted) {
                ThrowFailure(part.path + " is short: it holds " + std::to_string(inPart) + " of its " +
                             std::to_string(wanted) + " frames (" + FramesText(part.first, part.last) +
                             "); render it again");
            }
            current.input.reset();  // closes the finished part
            ++partIndex;
            inPart = 0;
        }
        return false;
    };
    // The next packet of the source's carried streams; false at its end.
    const auto nextOther = [&]() -> bool {
        while (true) {
            const int read = av_read_frame(source.get(), otherPacket.get());
            if (read == AVERROR_EOF) return false;
            if (read < 0) ThrowFailure("cannot read " + sourcePath + ": " + AvErrorText(read));
            if (carriedIndexOf[static_cast<size_t>(otherPacket->stream_index)] >= 0) return true;
            av_packet_unref(otherPacket.get());
        }
    };

    // In decoding order across the streams, as the source holds them.
    bool haveVideo = nextVideo();
    bool haveOther = nextOther();
    while (haveVideo || haveOther) {
        const AVRational otherBase = haveOther ? source->streams[otherPacket->stream_index]->time_base : sourceBase;
        const bool videoFirst =
            haveVideo && (!haveOther || av_compare_ts(OrderTime(*videoPacket), sourceBase,
                                                      OrderTime(*otherPacket) + carried.Later(otherBase), otherBase) <= 0);
        if (videoFirst) {
            av_packet_rescale_ts(videoPacket.get(), sourceBase, video->time_base);
            videoPacket->stream_index = video->index;
            carried.WritePacket(videoPacket.get());
            haveVideo = nextVideo();
        } else {
            carried.Write(otherPacket.get(), static_cast<size_t>(carriedIndexOf[static_cast<size_t>(otherPacket->stream_index)]));
            av_packet_unref(otherPacket.get());
            haveOther = nextOther();
        }
    }
    CheckPartsReachTheEnd(sourceTimes, sourceBase, lastSourcePts, sourceBase, parts.back(), sourcePath);
    carried.Finish();
    err = av_write_trailer(muxer.get());
    if (err < 0) ThrowFailure("cannot write " + output + ": " + AvErrorText(err));
    CommitOutputs(file);
    return warnings;
}

// The parts' frames (lossless ones) decoded and encoded once into `output`
// as a render of `source` with `options` writes them, with what it carries.
std::vector<std::string> EncodeParts(const std::string& sourcePath, const std::vector<JoinPart>& parts,
                                     const std::string& output, const OutputOptions& options,
                                     const std::function<void()>& beforePart) {
    const AVRational partBase = parts.front().timeBase;
    InputPtr source = OpenInput(sourcePath);
    const int sourceVideo = SourceVideo(*source, sourcePath, parts.front());
    const AVRational sourceBase = source->streams[sourceVideo]->time_base;
    const std::unique_ptr<FrameSource> described = DescribeSource(sourcePath, sourceVideo);
    const SourceInfo& info = described->Info();
    const std::vector<int> carriedIndexOf = CarriedIndexOf(info, source->nb_streams);
    const std::map<int64_t, int64_t> sourceTimes =
        SourceTimes(sourcePath, sourceVideo, LaterBy(info, sourceBase), partBase, NominalFrameTicks(info));
    const std::unique_ptr<FrameSink> sink = OpenMediaOutput(output, options, info);
    std::vector<std::string> warnings = sink->Warnings();

    PacketPtr carried(av_packet_alloc());
    if (!carried) ThrowFailure("out of memory");
    bool haveCarried = true;
    // Writes the source's carried packets up to `pts` (in sourceBase), or all of them.
    const auto writeCarriedUpTo = [&](std::optional<int64_t> pts) {
        while (haveCarried) {
            if (carried->data == nullptr) {
                do {
                    av_packet_unref(carried.get());
                    const int read = av_read_frame(source.get(), carried.get());
                    if (read == AVERROR_EOF) {
                        haveCarried = false;
                        return;
                    }
                    if (read < 0) ThrowFailure("cannot read " + sourcePath + ": " + AvErrorText(read));
                } while (carriedIndexOf[static_cast<size_t>(carried->stream_index)] < 0);
            }
            const AVRational base = source->streams[carried->stream_index]->time_base;
            if (pts && carried->dts != AV_NOPTS_VALUE && av_compare_ts(carried->dts, base, *pts, sourceBase) > 0) return;
            sink->WriteAudio(carried.get(), static_cast<size_t>(carriedIndexOf[static_cast<size_t>(carried->stream_index)]));
            av_packet_unref(carried.get());
        }
    };

    FramePtr frame = AllocateArgbFrame(info.width, info.height);
    int64_t lastPts = INT64_MIN;
    for (const JoinPart& part : parts) {
        beforePart();
        const std::unique_ptr<FrameSource> frames = OpenMediaInput(part.path, InputOptions{});
        const SourceInfo& partInfo = frames->Info();
        if (partInfo.width != info.width || partInfo.height != info.height) {
            ThrowFailure(part.path + " is " + std::to_string(partInfo.width) + "x" + std::to_string(partInfo.height) +
                         " and the source " + std::to_string(info.width) + "x" + std::to_string(info.height));
        }
        const int64_t wanted = part.last - part.first + 1;
        int64_t count = 0;
        while (frames->Next(frame.get(), nullptr)) {
            const int64_t rounded = av_rescale_q(frame->pts, partInfo.timeBase, partBase);
            const auto found = sourceTimes.find(rounded);
            if (found == sourceTimes.end()) {
                ThrowFailure(part.path + " holds a frame at " + std::to_string(rounded) + " x " +
                             std::to_string(partBase.num) + "/" + std::to_string(partBase.den) +
                             " s, where the source has none");
            }
            if (++count > wanted) ThrowFailure(part.path + " holds more than its " + FramesText(part.first, part.last));
            frame->pts = found->second;
            lastPts = std::max(lastPts, frame->pts);
            writeCarriedUpTo(frame->pts);
            // The part's picture is the render's: written as it is, nothing drawn on it.
            sink->Write(frame.get(), frame.get(), frames->Original());
        }
        if (count < wanted) {
            ThrowFailure(part.path + " is short: it holds " + std::to_string(count) + " of its " +
                         std::to_string(wanted) + " frames (" + FramesText(part.first, part.last) +
                         "); render it again");
        }
    }
    CheckPartsReachTheEnd(sourceTimes, sourceBase, lastPts, sourceBase, parts.back(), sourcePath);
    writeCarriedUpTo(std::nullopt);
    sink->Finish();
    return warnings;
}

}  // namespace

std::string FramesText(int64_t first, int64_t last) {
    return first == last ? "frame " + std::to_string(first)
                         : "frames " + std::to_string(first) + "-" + std::to_string(last);
}

PartHeader ReadPartHeader(const std::string& path, const std::string& labelTag, const PartHeader* first) {
    AVFormatContext* opened = nullptr;
    const int err = avformat_open_input(&opened, path.c_str(), first ? first->container : nullptr, nullptr);
    if (err < 0 && first != nullptr) {
        // Probed, to tell a file of another container (or no part) from a damaged one.
        const InputPtr probed = OpenInput(path, Probe::kNo);
        PartHeader header;
        header.path = path;
        header.label = Tag(*probed, labelTag);
        if (!header.label) return header;
        if (probed->iformat == first->container) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
        ThrowFailure(path + " is a " + ContainerName(*probed->iformat) + " file, and " + first->path + " a " +
                     ContainerName(*first->container) + " one: render every part into one container");
    }
    if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
    const InputPtr input(opened);
    PartHeader header;
    header.path = path;
    header.label = Tag(*input, labelTag);
    header.container = input->iformat;
    if (!header.label) return header;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) ThrowFailure(path + " has no video stream");
    const AVStream& stream = *input->streams[video];
    const AVCodecParameters& coding = *stream.codecpar;
    header.codec = coding.codec_id;
    header.width = coding.width;
    header.height = coding.height;
    header.pixelFormat = coding.format;
    if (coding.extradata_size > 0) {
        header.codecPrivate.assign(reinterpret_cast<const char*>(coding.extradata),
                                   static_cast<size_t>(coding.extradata_size));
    }
    header.timeBase = stream.time_base;
    return header;
}

std::vector<std::string> JoinParts(const std::string& sourcePath, const std::vector<JoinPart>& parts,
                                   const std::string& labelTag, const std::string& output,
                                   const OutputOptions& options, const std::function<void()>& beforePart) {
    CheckSameCoding(parts);
    return options.codec.empty() ? CopyParts(sourcePath, parts, labelTag, output, options, beforePart)
                                 : EncodeParts(sourcePath, parts, output, options, beforePart);
}

}  // namespace halvory::media

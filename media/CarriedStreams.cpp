#include "media/CarriedStreams.h"

#include <cstdio>
#include <cstring>

#include "core/HostError.h"
#include "media/AudioEncode.h"
#include "media/Codecs.h"
#include "media/SubtitleConvert.h"

namespace halvory::media {
namespace {

// What encoding again changes: the codec, the rate, or both.
std::string AudioChange(const AVCodecParameters& from, const AVCodecParameters& to) {
    const auto rate = [](const AVCodecParameters& audio) { return std::to_string(audio.sample_rate) + " Hz"; };
    const bool sameRate = from.sample_rate == to.sample_rate;
    if (from.codec_id == to.codec_id) {
        return avcodec_get_name(from.codec_id) + std::string(" at ") + rate(from) + " to " + rate(to);
    }
    return avcodec_get_name(from.codec_id) + (sameRate ? "" : " at " + rate(from)) + " to " +
           avcodec_get_name(to.codec_id) + (sameRate ? "" : " at " + rate(to));
}

bool NamedFormat(const AVFormatContext* muxer, const char* name) { return std::strcmp(muxer->oformat->name, name) == 0; }

}  // namespace

CarriedStreams::CarriedStreams(AVFormatContext* muxer, AVStream* video, const SourceInfo& source,
                               const std::string& path, const std::string& encoderTag)
    : muxer_(muxer), source_(source), path_(path) {
    matroska_ = NamedFormat(muxer_, "matroska") || NamedFormat(muxer_, "webm");
    AddAudioStreams();
    AddSubtitleStreams();
    CarryTagsAndChapters(video, encoderTag);
    if (source_.startTime < 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", -static_cast<double>(source_.startTime) / AV_TIME_BASE);
        warnings_.push_back(source_.path + " starts " + seconds + " s before 0 (a wrapped or shifted clock), which "
                            "players would hide; every time is written " + seconds + " s later");
    }
}

CarriedStreams::~CarriedStreams() = default;

int64_t LaterBy(const SourceInfo& source, AVRational timeBase) {
    return source.startTime < 0 ? av_rescale_q(-source.startTime, AV_TIME_BASE_Q, timeBase) : 0;
}

// The file's tags, the video stream's and the chapters, as the ffmpeg
// command carries them, with this program named as the video's writer.
void CarriedStreams::CarryTagsAndChapters(AVStream* video, const std::string& encoderTag) {
    // The timecode becomes the container's own: a tmcd track in mp4 and
    // mov, a tag in mkv.
    if (!source_.timecode.empty() && av_dict_set(&video->metadata, "timecode", source_.timecode.c_str(), 0) < 0) {
        ThrowFailure("out of memory");
    }
    if (av_dict_copy(&muxer_->metadata, source_.containerTags, 0) < 0 ||
        av_dict_copy(&video->metadata, source_.videoTags, AV_DICT_DONT_OVERWRITE) < 0) {
        ThrowFailure("out of memory");
    }
    // Tags that described the input's own encoding would misdescribe ours.
    for (const char* stale : {"encoder", "ENCODER", "major_brand", "minor_version", "compatible_brands"}) {
        av_dict_set(&muxer_->metadata, stale, nullptr, 0);
        av_dict_set(&video->metadata, stale, nullptr, 0);
    }
    // The mp4 writer's metadata has no place for a camera's make and
    // model (QuickTime's has), so say they stay behind.
    if (NamedFormat(muxer_, "mp4")) {
        std::string dropped;
        for (const char* key : {"make", "model"}) {
            if (av_dict_get(muxer_->metadata, key, nullptr, 0) != nullptr) {
                dropped += (dropped.empty() ? "" : " and ") + std::string(key);
            }
        }
        if (!dropped.empty()) {
            warnings_.push_back(path_ + " has no place for the input's camera " + dropped +
                                " tags, so they are left out; a .mov or .mkv keeps them");
        }
    }
    // Matroska's alpha flag is the muxer's to write from the layout.
    for (const char* own : {"alpha_mode", "handler_name", "vendor_id", "DURATION"}) {
        av_dict_set(&video->metadata, own, nullptr, 0);
    }
    // The file's own writer tag is always the FFmpeg library's; the video
    // stream names who made its pictures.
    if (!encoderTag.empty() && av_dict_set(&video->metadata, "encoder", encoderTag.c_str(), 0) < 0) {
        ThrowFailure("out of memory");
    }
    for (const AVChapter* in : source_.chapters) {
        auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (out == nullptr) ThrowFailure("out of memory");
        out->id = in->id;
        out->time_base = in->time_base;
        out->start = in->start + Later(in->time_base);
        out->end = in->end + Later(in->time_base);
        if (av_dict_copy(&out->metadata, in->metadata, 0) < 0 ||
            av_dynarray_add_nofree(&muxer_->chapters, reinterpret_cast<int*>(&muxer_->nb_chapters), out) < 0) {
            av_dict_free(&out->metadata);
            av_free(out);
            ThrowFailure("out of memory");
        }
    }
}

// Audio is copied as it is when the container holds its codec so that
// players play it, and encoded again in the container's usual codec
// otherwise, with a warning.
void CarriedStreams::AddAudioStreams() {
    if (muxer_->oformat->audio_codec == AV_CODEC_ID_NONE) {
        // A loop (GIF, APNG) has pictures only.
        if (!source_.audioStreams.empty()) {
            warnings_.push_back(path_ + " holds pictures only, so the input's sound is left out");
        }
        audioOut_.assign(source_.audioStreams.size(), nullptr);
        audioEncoders_.resize(source_.audioStreams.size());
        return;
    }
    std::string reencoded;
    for (const AVStream* in : source_.audioStreams) {
        AVStream* out = avformat_new_stream(muxer_, nullptr);
        if (out == nullptr) ThrowFailure("out of memory");
        if (ContainerPlaysAudio(muxer_->oformat, *in->codecpar)) {
            if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) ThrowFailure("out of memory");
            out->codecpar->codec_tag = 0;  // let the container choose its own tag
            out->time_base = in->time_base;
            audioEncoders_.emplace_back();
        } else {
            const AVCodecID usual = UsualAudioCodec(muxer_->oformat);
            audioEncoders_.push_back(std::make_unique<AudioEncoder>(in, usual, muxer_, out, path_));
            reencoded += std::string(reencoded.empty() ? "" : ", ") + AudioChange(*in->codecpar, *out->codecpar);
        }
        out->disposition = in->disposition;
        if (av_dict_copy(&out->metadata, in->metadata, 0) < 0) ThrowFailure("out of memory");
        audioOut_.push_back(out);
    }
    if (!reencoded.empty()) {
        warnings_.push_back("." + ExtensionOf(path_) + " cannot hold the input's audio as it is, so it is encoded "
                            "again (" + reencoded + "); write .mkv to keep it unchanged");
    }
}

// Subtitles go in as they are where the container holds them, as its own
// text format where they are text, and are left out otherwise (one line
// names them).
void CarriedStreams::AddSubtitleStreams() {
    std::string converted, dropped;
    const AVCodecID text = TextSubtitleCodecOf(muxer_->oformat);
    for (const AVStream* in : source_.subtitleStreams) {
        const AVCodecID codec = in->codecpar->codec_id;
        const std::string name = avcodec_get_name(codec) + std::string(" (stream ") + std::to_string(in->index) + ")";
        const bool holds = avformat_query_codec(muxer_->oformat, codec, FF_COMPLIANCE_NORMAL) == 1;
        if (!holds && (text == AV_CODEC_ID_NONE || !IsTextSubtitle(codec))) {
            dropped += (dropped.empty() ? "" : ", ") + name;
            subtitleOut_.push_back(nullptr);
            subtitleConverters_.emplace_back();
            cueLengths_.emplace_back();
            continue;
        }
        AVStream* out = avformat_new_stream(muxer_, nullptr);
        if (out == nullptr) ThrowFailure("out of memory");
        if (holds) {
            if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) ThrowFailure("out of memory");
            out->codecpar->codec_tag = 0;
            out->time_base = in->time_base;
            subtitleConverters_.emplace_back();
            // Picture cues carried as they are get the length their
            // pictures say, which packets of DVD streams leave out.
            cueLengths_.push_back(IsTextSubtitle(codec) ? nullptr : std::make_unique<CueLength>(in, path_));
        } else {
            subtitleConverters_.push_back(std::make_unique<SubtitleConverter>(in, text, out, path_));
            cueLengths_.emplace_back();
            converted += (converted.empty() ? "" : ", ") + name + " to " + avcodec_get_name(text);
        }
        out->disposition = in->disposition;
        if (av_dict_copy(&out->metadata, in->metadata, 0) < 0) ThrowFailure("out of memory");
        subtitleOut_.push_back(out);
    }
    if (!converted.empty()) {
        notes_.push_back("." + ExtensionOf(path_) + " holds its own text subtitles, so " + converted +
                         " are converted, each cue at its time");
    }
    if (!dropped.empty()) {
        warnings_.push_back("." + ExtensionOf(path_) + " cannot hold the input's " + dropped +
                            " subtitles, so they are left out; write .mkv to keep them");
    }
}

void CarriedStreams::Write(AVPacket* packet, size_t index) {
    const bool audio = index < source_.audioStreams.size();
    const AVStream* in = audio ? source_.audioStreams.at(index) : source_.subtitleStreams.at(index - source_.audioStreams.size());
    // Sound and subtitles keep the input's timestamps, moved as the picture
    // is, so they stay in sync and the clip keeps its start.
    const int64_t later = Later(in->time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += later;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += later;
    if (!audio) {
        WriteSubtitle(packet, index - source_.audioStreams.size());
        return;
    }
    if (audioOut_.at(index) == nullptr) return;  // the container holds no sound
    if (const std::unique_ptr<AudioEncoder>& encoder = audioEncoders_.at(index)) {
        encoder->Send(packet, [this](AVPacket* encoded) { WritePacket(encoded); });
        return;
    }
    CopyCarried(packet, in, audioOut_.at(index));
}

void CarriedStreams::WriteSubtitle(AVPacket* packet, size_t index) {
    AVStream* out = subtitleOut_.at(index);
    if (out == nullptr) return;
    const AVStream* in = source_.subtitleStreams.at(index);
    if (const std::unique_ptr<SubtitleConverter>& converter = subtitleConverters_.at(index)) {
        converter->Send(packet, [this](AVPacket* cue) { WritePacket(cue); });
        return;
    }
    if (const std::unique_ptr<CueLength>& length = cueLengths_.at(index); length && packet->duration <= 0) {
        packet->duration = length->Of(packet);
    }
    CopyCarried(packet, in, out);
}

// A carried packet written as it is into its output stream.
void CarriedStreams::CopyCarried(AVPacket* packet, const AVStream* in, AVStream* out) {
    av_packet_rescale_ts(packet, in->time_base, out->time_base);
    packet->stream_index = out->index;
    WritePacket(packet);
}

void CarriedStreams::WritePacket(AVPacket* packet) {
    // Matroska counts an Opus track from its first priming sample and keeps
    // the priming as the track's codec delay, which readers take off again:
    // the packets go in that much later, and nothing else moves (were every
    // stream moved instead, the picture would move against the sound on
    // each pass).
    const AVStream* stream = muxer_->streams[packet->stream_index];
    const AVCodecParameters& coded = *stream->codecpar;
    if (matroska_ && coded.codec_id == AV_CODEC_ID_OPUS && coded.initial_padding > 0 && coded.sample_rate > 0) {
        const int64_t delay = av_rescale_q(coded.initial_padding, AVRational{1, coded.sample_rate}, stream->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += delay;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += delay;
    }
    packet->pos = -1;
    const int written = av_interleaved_write_frame(muxer_, packet);
    if (written < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(written));
}

void CarriedStreams::Finish() {
    for (const std::unique_ptr<AudioEncoder>& encoder : audioEncoders_) {
        if (encoder) encoder->Finish([this](AVPacket* encoded) { WritePacket(encoded); });
    }
}

}  // namespace halvory::media

/*
 * Turns one input audio stream into encoded packets: each packet is decoded, its frames pass
 * through a filter graph that converts and regroups samples, and the results are encoded and
 * handed to the caller's writer. Two container checks sit beside it, saying whether a codec may
 * stay and which one to use instead. Construction opens both codecs and fills the output stream's
 * parameters, so it must come before the muxer's header is written. The graph waits for the first
 * decoded frame. Every stage may hold samples back, so Finish has to come last.
 */
#include "media/streams/AudioEncode.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>

#include "core/HostError.h"

namespace halvory::media {
namespace {

// The audio codecs players expect in mp4 and QuickTime files.
constexpr AVCodecID kMp4Audio[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
                                   AV_CODEC_ID_ALAC, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC};
// Unlike the mp4 list, this one takes PCM and leaves out Opus and FLAC.
constexpr AVCodecID kMovAudio[] = {AV_CODEC_ID_AAC,       AV_CODEC_ID_MP3,       AV_CODEC_ID_AC3,
                                   AV_CODEC_ID_EAC3,      AV_CODEC_ID_ALAC,      AV_CODEC_ID_PCM_S16LE,
                                   AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S24BE,
                                   AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F32BE};

template <size_t N>
bool Holds(const AVCodecID (&list)[N], AVCodecID codec) {
    for (const AVCodecID listed : list) {
        if (listed == codec) return true;
    }
    return false;
}

bool IsMuxer(const AVOutputFormat* container, const char* name) { return std::strcmp(container->name, name) == 0; }

}  // namespace

bool ContainerPlaysAudio(const AVOutputFormat* container, const AVCodecParameters& audio) {
    const AVCodecID codec = audio.codec_id;
    // MXF is settled before the muxer is asked, because the sample rate counts too: 24-bit PCM at
    // 44100 Hz is refused.
    if (IsMuxer(container, "mxf")) {
        return (codec == AV_CODEC_ID_PCM_S24LE || codec == AV_CODEC_ID_PCM_S16LE) && audio.sample_rate == 48000;
    }
    // The query answers 1 for yes, 0 for no and a negative value when the muxer cannot tell; the
    // last counts as no.
    if (avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL) != 1) return false;
    if (IsMuxer(container, "mp4") || IsMuxer(container, "ipod")) return Holds(kMp4Audio, codec);
    if (IsMuxer(container, "mov")) return Holds(kMovAudio, codec);
    return true;
}

AVCodecID UsualAudioCodec(const AVOutputFormat* container) {
    // Agrees with ContainerPlaysAudio, which takes this codec at 48 kHz, the rate the AudioEncoder
    // constructor sets for MXF.
    if (IsMuxer(container, "mxf")) return AV_CODEC_ID_PCM_S24LE;
    return IsMuxer(container, "webm") ? AV_CODEC_ID_OPUS : AV_CODEC_ID_AAC;
}

namespace {

// The Vorbis channel order's layout for 3 to 8 channels; an empty layout otherwise.
AVChannelLayout VorbisLayout(int channels) {
    static constexpr uint64_t kMasks[] = {
        AV_CH_LAYOUT_SURROUND,     AV_CH_LAYOUT_QUAD,    AV_CH_LAYOUT_5POINT0_BACK,
        AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_6POINT1, AV_CH_LAYOUT_7POINT1,
    };
    // Stays at zero channels when the count is out of range, which the constructor tests for.
    AVChannelLayout layout{};
    // The table starts at 3 channels, so 6 channels read kMasks[3], the 5.1 layout.
    if (channels >= 3 && channels <= 8) av_channel_layout_from_mask(&layout, kMasks[channels - 3]);
    return layout;
}

}  // namespace

AudioEncoder::AudioEncoder(const AVStream* in, AVCodecID codec, const AVFormatContext* muxer, AVStream* out,
                           const std::string& display)
    : display_(display), inTimeBase_(in->time_base), out_(out) {
    // Always throws, so the code after a call can rely on the checked condition. An `err` of 0
    // means there is no FFmpeg error text to add.
    const auto fail = [&](const std::string& what, int err) {
        ThrowFailure("cannot re-encode the " + std::string(avcodec_get_name(in->codecpar->codec_id)) + " audio for " +
                     display + ": " + what + (err < 0 ? ": " + AvErrorText(err) : ""));
    };
    const AVCodec* decoder = avcodec_find_decoder(in->codecpar->codec_id);
    if (decoder == nullptr) fail("this FFmpeg has no decoder for it", 0);
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_) ThrowFailure("out of memory");
    int err = avcodec_parameters_to_context(decoder_.get(), in->codecpar);
    if (err >= 0) err = avcodec_open2(decoder_.get(), decoder, nullptr);
    if (err < 0) fail("its decoder would not start", err);

    const AVCodec* encoder = avcodec_find_encoder(codec);
    if (encoder == nullptr) fail(std::string("this FFmpeg has no ") + avcodec_get_name(codec) + " encoder", 0);
    encoder_.reset(avcodec_alloc_context3(encoder));
    if (!encoder_) ThrowFailure("out of memory");
    AVCodecContext& enc = *encoder_;
    // The encoder's first listed format is taken, and the filter converts to it; an encoder that
    // lists none gets the decoder's.
    enc.sample_fmt = encoder->sample_fmts != nullptr ? encoder->sample_fmts[0] : decoder_->sample_fmt;
    enc.sample_rate = decoder_->sample_rate;
    // Opus runs at 48 kHz only, and so does MXF's PCM; AAC players know the usual rates.
    if (codec == AV_CODEC_ID_OPUS || IsMuxer(muxer->oformat, "mxf")) enc.sample_rate = 48000;
    // A bare channel count without speaker positions gets FFmpeg's default layout for that count,
    // such as stereo for 2. With no count at all, stereo is assumed.
    if (decoder_->ch_layout.nb_channels > 0) {
        err = av_channel_layout_copy(&enc.ch_layout, &decoder_->ch_layout);
        if (err < 0) ThrowFailure("out of memory");
        if (enc.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&enc.ch_layout, enc.ch_layout.nb_channels);
        }
    } else {
        av_channel_layout_default(&enc.ch_layout, 2);
    }
    AVDictionary* options = nullptr;
    if (codec == AV_CODEC_ID_OPUS && enc.ch_layout.nb_channels > 2) {
        // Opus carries surround in the Vorbis channel orders (its mapping
        // family 1); up to 7.1 the layout is mapped onto that order's.
        AVChannelLayout vorbis = VorbisLayout(enc.ch_layout.nb_channels);
        if (vorbis.nb_channels == 0) {
            fail("Opus holds at most 8 channels, and it has " + std::to_string(enc.ch_layout.nb_channels), 0);
        }
        // Frees what the old layout may own before it is overwritten. The plain assignment is
        // enough because a layout made from a mask owns no memory.
        av_channel_layout_uninit(&enc.ch_layout);
        enc.ch_layout = vorbis;
        av_dict_set(&options, "mapping_family", "1", 0);
    }
    // One tick is one sample, so a frame of 1024 samples moves the time on by 1024.
    enc.time_base = AVRational{1, enc.sample_rate};
    // Such containers keep the codec's setup data in their header, not in the packets; the flag
    // works only if set before the encoder opens.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    err = avcodec_open2(encoder_.get(), encoder, &options);
    av_dict_free(&options);
    if (err < 0) fail(std::string("the ") + avcodec_get_name(codec) + " encoder would not start", err);
    // Copied after opening, since the encoder fills in its setup data only then.
    err = avcodec_parameters_from_context(out->codecpar, encoder_.get());
    if (err < 0) ThrowFailure("out of memory");
    out->time_base = enc.time_base;

    frame_.reset(av_frame_alloc());
    filtered_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !filtered_ || !packet_) ThrowFailure("out of memory");
}

// Uses the decoded frame's own format, rate and layout, which the container's header may give
// differently.
void AudioEncoder::BuildFilter(const AVFrame* first) {
    graph_.reset(avfilter_graph_alloc());
    if (!graph_) ThrowFailure("out of memory");
    char inLayout[128] = {};
    char outLayout[128] = {};
    AVChannelLayout layout{};
    if (first->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        if (av_channel_layout_copy(&layout, &first->ch_layout) < 0) ThrowFailure("out of memory");
    } else {
        av_channel_layout_default(&layout, first->ch_layout.nb_channels);
    }
    av_channel_layout_describe(&layout, inLayout, sizeof inLayout);
    av_channel_layout_uninit(&layout);
    av_channel_layout_describe(&encoder_->ch_layout, outLayout, sizeof outLayout);
    const std::string sourceArgs = "time_base=" + std::to_string(inTimeBase_.num) + "/" +
                                   std::to_string(inTimeBase_.den) + ":sample_rate=" +
                                   std::to_string(first->sample_rate) + ":sample_fmt=" +
                                   av_get_sample_fmt_name(static_cast<AVSampleFormat>(first->format)) +
                                   ":channel_layout=" + inLayout;
    // aformat only states what must come out; libavfilter inserts the resampler that gets there,
    // for example from 44100 to 48000 Hz.
    const std::string chain = std::string("aformat=sample_fmts=") + av_get_sample_fmt_name(encoder_->sample_fmt) +
                              ":sample_rates=" + std::to_string(encoder_->sample_rate) +
                              ":channel_layouts=" + outLayout;
    FilterEnds ends;
    const int err = BuildFilterChain(graph_.get(), MediaKind::kAudio, sourceArgs, chain, ends);
    source_ = ends.source;
    sink_ = ends.sink;
    if (err < 0) ThrowFailure("cannot re-encode the audio for " + display_ + ": " + AvErrorText(err));
    // The encoder takes frames of one size (but the last).
    if (encoder_->frame_size > 0 && !(encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        // With AAC's 1024, two 1152-sample frames at an unchanged rate come out as two full
        // frames, and 256 samples wait for more input or the end.
        av_buffersink_set_frame_size(sink_, static_cast<unsigned>(encoder_->frame_size));
    }
}

// A null packet starts draining the decoder. One packet can give no frame or several, hence the
// loop.
void AudioEncoder::Send(const AVPacket* packet, const PacketWriter& write) {
    int err = avcodec_send_packet(decoder_.get(), packet);
    // A damaged audio packet is stepped over, as players do.
    if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_EOF && err != AVERROR_INVALIDDATA) {
        ThrowFailure("cannot decode the audio of the input for " + display_ + ": " + AvErrorText(err));
    }
    while ((err = avcodec_receive_frame(decoder_.get(), frame_.get())) >= 0) {
        // The filter reads `pts`, and this estimate can fill in where a packet carried no
        // timestamp.
        frame_->pts = frame_->best_effort_timestamp;
        Filter(frame_.get(), write);
        av_frame_unref(frame_.get());
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF && err != AVERROR_INVALIDDATA) {
        ThrowFailure("cannot decode the audio of the input for " + display_ + ": " + AvErrorText(err));
    }
}

void AudioEncoder::Finish(const PacketWriter& write) {
    Send(nullptr, write);
    // Without a decoded frame there is no graph, and Filter would pass null to BuildFilter, which
    // reads the frame.
    if (graph_) Filter(nullptr, write);
    Encode(nullptr, write);
}

void AudioEncoder::Filter(AVFrame* frame, const PacketWriter& write) {
    if (!graph_) BuildFilter(frame);
    int err = av_buffersrc_add_frame(source_, frame);
    if (err < 0) ThrowFailure("cannot re-encode the audio for " + display_ + ": " + AvErrorText(err));
    AVFrame* filtered = filtered_.get();
    while ((err = av_buffersink_get_frame(sink_, filtered)) >= 0) {
        // The "no time" marker is a special number that must not be rescaled as a time. A real one
        // is: 500 in 1/1000 s becomes 24000 in 1/48000 s.
        if (filtered->pts != AV_NOPTS_VALUE) {
            filtered->pts = av_rescale_q(filtered->pts, av_buffersink_get_time_base(sink_), encoder_->time_base);
        }
        Encode(filtered, write);
        av_frame_unref(filtered);
    }
    // EAGAIN means the graph wants more input and EOF that it is drained; both end the loop
    // normally.
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
        ThrowFailure("cannot re-encode the audio for " + display_ + ": " + AvErrorText(err));
    }
}

void AudioEncoder::Encode(AVFrame* frame, const PacketWriter& write) {
    int err = avcodec_send_frame(encoder_.get(), frame);
    if (err < 0 && err != AVERROR_EOF) {
        ThrowFailure("cannot encode the audio for " + display_ + ": " + AvErrorText(err));
    }
    while ((err = avcodec_receive_packet(encoder_.get(), packet_.get())) >= 0) {
        // The muxer may change the stream's time base when it writes its header, so it is read
        // afresh for each packet.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, out_->time_base);
        packet_->stream_index = out_->index;
        // The packet is reused and emptied right after this call, so a writer that keeps the data
        // needs its own reference.
        write(packet_.get());
        av_packet_unref(packet_.get());
    }
    if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) {
        ThrowFailure("cannot encode the audio for " + display_ + ": " + AvErrorText(err));
    }
}

}  // namespace halvory::media

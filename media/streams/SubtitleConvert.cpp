/*
 * Turns text subtitle cues from one codec into another that an output container can hold, and
 * separately measures how long a cue stays on screen. A converter starts its decoder and encoder
 * when built and fills in the output stream's codec parameters, so it must exist before the
 * container's header is written. Each later packet is decoded, its times are moved onto the cue's
 * real start, and it is encoded and handed to the caller's writer. The length reader shares the
 * decoder setup but encodes nothing.
 */
#include "media/streams/SubtitleConvert.h"

#include <cstring>

#include "core/HostError.h"

namespace halvory::media {
namespace {

// Room for one encoded cue; libavcodec's text encoders refuse rather than overrun.
constexpr int kCueBytes = 1 << 20;

// Frees what the decoder allocated inside the cue, not the AVSubtitle itself, which lives on the
// caller's stack.
struct SubtitleFree {
    void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

using FailureText = std::function<void(const std::string& what, int err)>;

// A started decoder for the cues of `in`.
CodecContextPtr OpenCueDecoder(const AVStream* in, const FailureText& fail) {
    // `fail` has to throw: the lines after each call go on to use what was just found missing. An
    // `err` of 0 means there is no FFmpeg error text to add.
    const AVCodec* codec = avcodec_find_decoder(in->codecpar->codec_id);
    if (codec == nullptr) fail("this FFmpeg has no decoder for them", 0);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) ThrowFailure("out of memory");
    int err = avcodec_parameters_to_context(decoder.get(), in->codecpar);
    // Without this the decoder cannot turn packet times into the cue's `pts`, and Send would drop
    // each cue as having no time.
    decoder->pkt_timebase = in->time_base;
    if (err >= 0) err = avcodec_open2(decoder.get(), codec, nullptr);
    if (err < 0) fail("their decoder would not start", err);
    return decoder;
}

}  // namespace

AVCodecID TextSubtitleCodecOf(const AVOutputFormat* container) {
    // The order is the preference: MP4 stops at the first. Only a definite 1 counts, since the
    // query returns a negative value when it cannot tell.
    for (const AVCodecID codec : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_WEBVTT}) {
        if (avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL) == 1) return codec;
    }
    return AV_CODEC_ID_NONE;
}

bool IsTextSubtitle(AVCodecID codec) {
    // An id FFmpeg does not know has no descriptor and counts as not text, as do bitmap formats.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

SubtitleConverter::SubtitleConverter(const AVStream* in, AVCodecID codec, AVStream* out, const std::string& display)
    : display_(display), out_(out) {
    const auto fail = [&](const std::string& what, int err) {
        ThrowFailure("cannot convert the " + std::string(avcodec_get_name(in->codecpar->codec_id)) +
                     " subtitles for " + display + ": " + what + (err < 0 ? ": " + AvErrorText(err) : ""));
    };
    decoder_ = OpenCueDecoder(in, fail);

    const AVCodec* encoder = avcodec_find_encoder(codec);
    if (encoder == nullptr) fail(std::string("this FFmpeg has no ") + avcodec_get_name(codec) + " encoder", 0);
    encoder_.reset(avcodec_alloc_context3(encoder));
    if (!encoder_) ThrowFailure("out of memory");
    // Microseconds, the unit in which decoded cues carry their `pts`.
    encoder_->time_base = AV_TIME_BASE_Q;
    // The text encoders take the styles as the decoder described them.
    if (decoder_->subtitle_header_size > 0) {
        // Allocated with FFmpeg's allocator because the encoder's context frees it; the extra
        // zeroed byte ends the text. It must be in place before the encoder opens, which is when
        // it is read.
        encoder_->subtitle_header = static_cast<uint8_t*>(av_mallocz(decoder_->subtitle_header_size + 1));
        if (encoder_->subtitle_header == nullptr) ThrowFailure("out of memory");
        std::memcpy(encoder_->subtitle_header, decoder_->subtitle_header, decoder_->subtitle_header_size);
        encoder_->subtitle_header_size = decoder_->subtitle_header_size;
    }
    const int err = avcodec_open2(encoder_.get(), encoder, nullptr);
    if (err < 0) fail(std::string("the ") + avcodec_get_name(codec) + " encoder would not start", err);
    if (avcodec_parameters_from_context(out->codecpar, encoder_.get()) < 0) ThrowFailure("out of memory");
    // Only a request: the muxer may choose another time base when it writes the header, so Send
    // reads `out_->time_base` afresh for each cue.
    out->time_base = in->time_base;
    packet_.reset(av_packet_alloc());
    if (!packet_) ThrowFailure("out of memory");
    cue_.resize(kCueBytes);
}

// Calls `write` at most once per packet, always with the same reused `packet_`, so its contents
// last only until the next cue is encoded.
void SubtitleConverter::Send(const AVPacket* packet, const PacketWriter& write) {
    AVSubtitle decoded{};
    int got = 0;
    const int used = avcodec_decode_subtitle2(decoder_.get(), &decoded, &got, const_cast<AVPacket*>(packet));
    if (used < 0) {
        ThrowFailure("cannot convert the subtitles for " + display_ + ": a cue would not decode: " + AvErrorText(used));
    }
    if (!got) return;
    std::unique_ptr<AVSubtitle, SubtitleFree> subtitle(&decoded);
    if (subtitle->pts == AV_NOPTS_VALUE) return;  // a cue with no time cannot be placed
    // The cue's start takes in its display offset; its duration stays.
    const int64_t start =
        subtitle->pts + av_rescale_q(subtitle->start_display_time, AVRational{1, 1000}, AV_TIME_BASE_Q);
    const uint32_t shown = subtitle->end_display_time - subtitle->start_display_time;
    subtitle->pts = start;
    // FFmpeg's subtitle encoding refuses a nonzero display start, hence the shift. A cue at 10 s
    // shown from 500 to 2500 ms becomes `pts` 10,500,000 with display times 0 to 2000; in a 1/1000
    // time base the packet gets `pts` 10500 and duration 2000.
    subtitle->start_display_time = 0;
    subtitle->end_display_time = shown;
    const int size = avcodec_encode_subtitle(encoder_.get(), cue_.data(), kCueBytes, subtitle.get());
    if (size < 0) {
        ThrowFailure("cannot convert the subtitles for " + display_ + ": a cue would not encode: " + AvErrorText(size));
    }
    if (size == 0) return;
    av_packet_unref(packet_.get());
    if (av_new_packet(packet_.get(), size) < 0) ThrowFailure("out of memory");
    std::memcpy(packet_->data, cue_.data(), static_cast<size_t>(size));
    packet_->pts = packet_->dts = av_rescale_q(start, AV_TIME_BASE_Q, out_->time_base);
    packet_->duration = av_rescale_q(shown, AVRational{1, 1000}, out_->time_base);
    packet_->stream_index = out_->index;
    write(packet_.get());
}

CueLength::CueLength(const AVStream* in, const std::string& display) : timeBase_(in->time_base) {
    decoder_ = OpenCueDecoder(in, [&](const std::string& what, int err) {
        ThrowFailure("cannot read the " + std::string(avcodec_get_name(in->codecpar->codec_id)) + " subtitles for " +
                     display + ": " + what + (err < 0 ? ": " + AvErrorText(err) : ""));
    });
}

// Gives the length in the input stream's time base, with 0 meaning that no length is known.
int64_t CueLength::Of(const AVPacket* packet) {
    AVSubtitle decoded{};
    int got = 0;
    // A cue that does not decode keeps what its packet says, as a copy does.
    if (avcodec_decode_subtitle2(decoder_.get(), &decoded, &got, const_cast<AVPacket*>(packet)) < 0 || !got) return 0;
    std::unique_ptr<AVSubtitle, SubtitleFree> subtitle(&decoded);
    // Shown from the packet's time until its end, display offset and all;
    // a cue shown until the next one says no end.
    if (subtitle->end_display_time == 0 || subtitle->end_display_time == UINT32_MAX) return 0;
    // Counted from the packet's time, so a cue shown from 500 to 2500 ms gives 2500 ms here, not
    // 2000: 225000 in a 1/90000 time base.
    return av_rescale_q(subtitle->end_display_time, AVRational{1, 1000}, timeBase_);
}

}  // namespace halvory::media

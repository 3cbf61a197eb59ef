// Audio a container cannot hold as it is, decoded and encoded again in the
// container's usual codec (AAC for mp4 and mov) through libavcodec, with
// libavfilter matching the encoder's sample layout and frame size. Every
// sample keeps its time.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <memory>
#include <string>

#include "media/FilterChain.h"

#include "media/Media.h"

namespace halvory::media {

// Whether a container holds a codec so that common players play it: the
// muxer's own word, narrowed for mp4 and mov to the codecs players expect
// there (the mp4 muxer also writes Vorbis, under a tag few players know),
// and for MXF to its 16- and 24-bit PCM at 48 kHz.
bool ContainerPlaysAudio(const AVOutputFormat* container, const AVCodecParameters& audio);

// The codec audio is encoded in when the container cannot hold the input's.
AVCodecID UsualAudioCodec(const AVOutputFormat* container);

class AudioEncoder {
public:
    using PacketWriter = std::function<void(AVPacket*)>;

    // Sets up `out` (a new stream of `muxer`) for `codec` from the input stream `in`.
    AudioEncoder(const AVStream* in, AVCodecID codec, const AVFormatContext* muxer, AVStream* out,
                 const std::string& display);
    // A packet of the input stream, in its time base; encoded packets go to `write`.
    void Send(const AVPacket* packet, const PacketWriter& write);
    // Flushes what is still held.
    void Finish(const PacketWriter& write);

private:
    void BuildFilter(const AVFrame* first);
    void Filter(AVFrame* frame, const PacketWriter& write);  // null: the end
    void Encode(AVFrame* frame, const PacketWriter& write);  // null: the end

    std::string display_;
    AVRational inTimeBase_;
    AVStream* out_;
    CodecContextPtr decoder_;
    CodecContextPtr encoder_;
    FilterGraphPtr graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    FramePtr frame_;     // a decoded frame
    FramePtr filtered_;  // a frame out of the filter, in the encoder's format
    PacketPtr packet_;
};

}  // namespace halvory::media

// Text subtitles a container cannot hold as they are, turned into the text
// format it holds (mov_text in mp4 and mov, ASS in Matroska, WebVTT in
// WebM) through libavcodec's own subtitle decoders and encoders. Each cue
// keeps its time and duration.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <string>
#include <vector>

#include "media/Media.h"

namespace halvory::media {

// The text subtitle codec `container` holds, or AV_CODEC_ID_NONE when it
// holds none.
AVCodecID TextSubtitleCodecOf(const AVOutputFormat* container);

// Whether a subtitle codec is text (SRT, ASS, mov_text, WebVTT) rather than pictures.
bool IsTextSubtitle(AVCodecID codec);

class SubtitleConverter {
public:
    using PacketWriter = std::function<void(AVPacket*)>;

    // Sets up `out` (a new stream of the output) for `codec` from the input stream `in`.
    SubtitleConverter(const AVStream* in, AVCodecID codec, AVStream* out, const std::string& display);
    // A packet of the input stream, in its time base; the converted cue goes
    // to `write` in the output's time base.
    void Send(const AVPacket* packet, const PacketWriter& write);

private:
    std::string display_;
    AVStream* out_;
    CodecContextPtr decoder_;
    CodecContextPtr encoder_;
    PacketPtr packet_;
    std::vector<uint8_t> cue_;  // room for one encoded cue
};

// How long each cue of a picture-subtitle stream is shown, where its packets
// do not say: a DVD subpicture carries its length in its own stop command.
class CueLength {
public:
    CueLength(const AVStream* in, const std::string& display);
    // How long the cue in `packet` is shown, in the input stream's time base;
    // 0 when it does not say.
    int64_t Of(const AVPacket* packet);

private:
    AVRational timeBase_;
    CodecContextPtr decoder_;
};

}  // namespace halvory::media

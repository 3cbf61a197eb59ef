// The pictures an output encodes, and the choices that shape them: the
// layout a codec writes the source in, and the encoder settings a command
// line may ask for. Shared by video and image outputs.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/Codecs.h"
#include "media/HdrGraphics.h"
#include "media/Media.h"
#include "media/MediaOutput.h"

namespace halvory::media {

// How an output's pixels relate to colour: its YUV matrix and range, and
// where SDR graphics sit when it is HDR.
struct OutputColour {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    std::optional<HdrGraphics> hdr;
    bool linear = false;  // float RGB of linear light (OpenEXR)
};

// Makes the frames an output encodes: the decoded frame in the output's
// layout with the effect's drawing written back, so untouched pixels keep
// their decoded values; or, for pictures that began as RGB and go into
// another model, the effect's ARGB converted whole as it always was.
class OutputPicture {
public:
    OutputPicture(int width, int height, AVPixelFormat format, const OutputColour& colour, std::string path);

    AVPixelFormat Format() const { return static_cast<AVPixelFormat>(frame_->format); }

    // The picture of `rendered`, the effect's output for `input`, which came
    // from the decoded frame `original` (null when there is none).
    AVFrame* Make(const AVFrame* rendered, const AVFrame* input, const AVFrame* original);

private:
    // The decoded frame into the output's layout, keeping its colours: the
    // same matrix and range on both sides where both are YUV.
    void Convert(const AVFrame* original, AVPixelFormat decoded);

    void FromRendered(const AVFrame* rendered);

    OutputColour colour_;
    std::string path_;
    FramePtr frame_;
    FramePtr view_;
    SwsContextPtr toOutput_;
    AVPixelFormat toOutputFrom_ = AV_PIX_FMT_NONE;
    SwsContextPtr fromArgb_;
};

// What the source's pixels hold; a damaged file that does not say is taken
// as the commonest layout, and fails later when nothing decodes.
InputLayout LayoutOfSource(const SourceInfo& source);

// --encoder-preset is x264's and x265's speed; refused, not ignored, elsewhere.
void CheckPreset(const CodecRow& codec, const OutputOptions& options);

// The layout a codec writes the source in into `container`, and the one
// warning line when that drops or reduces something the input has. A size
// the codec cannot code in that layout is refused, offering the choices
// that code it.
OutputLayout LayoutFor(const CodecRow& codec, Container container, const SourceInfo& source, ChromaRequest chroma,
                       const std::string& path, std::vector<std::string>* warnings);

// The input's sample aspect ratio, square when it does not say.
AVRational DisplayAspect(const SourceInfo& source);

// Hands every packet the encoder has ready to `write`, until it wants more
// frames or has ended; `display` names the output in errors.
void DrainEncoder(AVCodecContext* encoder, AVPacket* packet, const std::string& display,
                  const std::function<void(AVPacket*)>& write);

}  // namespace halvory::media

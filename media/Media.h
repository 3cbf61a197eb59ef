// What the media stages hand each other: 8-bit ARGB frames in AVFrames, the
// description of a source, and the two interfaces the render loop drives.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FrameTime.h"

namespace halvory::media {

struct SwsContextDeleter {
    void operator()(SwsContext* converter) const { sws_freeContext(converter); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// Row y of a frame's plane: where every pixel loop of ours addresses a frame.
inline const uint8_t* Row(const AVFrame* frame, int plane, int y) {
    return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
}
inline uint8_t* Row(AVFrame* frame, int plane, int y) {
    return frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
}

// FFmpeg's text for an error code.
std::string AvErrorText(int code);

// A frame of the effect's world: 8-bit ARGB (byte order A, R, G, B), rows
// aligned for the converters.
FramePtr AllocateArgbFrame(int width, int height);

// A stream's display matrix, as FFmpeg stores it beside the video.
using DisplayMatrix = std::array<int32_t, 9>;

using halvory::FrameRate;
using halvory::kDefaultFrameRate;

enum class SourceKind { Video, ImageSequence, Still, Demo };

// How a source's YUV relates to RGB, so an output can convert back the same way.
struct ColourDescription {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    bool fromRgb = true;  // the source's pixels were RGB to begin with
};

// Whether pictures of this field order are two fields.
inline bool IsInterlaced(AVFieldOrder order) {
    return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

// Whether the bottom field of these pictures comes first. FFmpeg's own
// writers label bottom-first frames "bt" as often as "bb".
inline bool IsBottomFirst(AVFieldOrder order) { return order == AV_FIELD_BB || order == AV_FIELD_BT; }

struct SourceInfo {
    SourceKind kind = SourceKind::Video;
    std::string path;  // empty for the demo
    int width = 0;
    int height = 0;
    FrameRate rate = kDefaultFrameRate;  // nominal: a variable-rate video's frames may lie off its grid
    AVRational timeBase{1, 25};     // of the frames' timestamps (AVFrame::pts of each ARGB frame)
    int64_t expectedFrames = 0;  // 0 when unknown
    bool hasAlpha = false;
    // The layout frames are decoded in (Original()); 8-bit RGB for sources
    // made as ARGB, such as the demo.
    AVPixelFormat pixelFormat = AV_PIX_FMT_RGB24;
    ColourDescription colour;
    // The codec the video was coded in and its profile (FF_PROFILE_*), so
    // an editing codec's source is written back in its own.
    AVCodecID codec = AV_CODEC_ID_NONE;
    int codecProfile = -99;  // FF_PROFILE_UNKNOWN
    // HDR mastering display and content light level of the video, as the
    // container or the first frame says; empty when it says nothing.
    std::vector<uint8_t> masteringDisplay;   // an AVMasteringDisplayMetadata
    std::vector<uint8_t> contentLightLevel;  // an AVContentLightMetadata
    std::vector<const AVStream*> audioStreams;  // carried into video outputs with their own timestamps
    // Subtitle streams, carried the same way; the carried streams are
    // numbered audio first, then these (AudioSink's index).
    std::vector<const AVStream*> subtitleStreams;
    // The input file's own tags (title, creation time, camera, ...), its
    // video stream's, and its chapters; null and empty where there are none.
    const AVDictionary* containerTags = nullptr;
    const AVDictionary* videoTags = nullptr;
    std::vector<const AVChapter*> chapters;
    int firstNumber = 1;  // the number of an image sequence's first file
    int64_t startTime = 0;  // of the earliest stream, in AV_TIME_BASE units; negative where a file starts early
    AVRational sampleAspect{0, 1};              // of the frames as the effect gets them; 0/1 unknown
    std::optional<DisplayMatrix> displayMatrix;  // one left for players to apply (not applied here)
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
    std::string timecode;  // of the first frame, "HH:MM:SS:FF"; empty when the input has none
    std::string note;      // a line for the user about a choice made, such as which stream renders
    int streamIndex = -1;  // of the video rendered, in the file; -1 for sources that are no file
};

// A nominal frame's length in a video's time base, at least one tick.
int64_t NominalFrameTicks(const SourceInfo& info);

// What was wrong with a source that still rendered: damage inside a video
// that players step over too.
struct SourceDamage {
    int64_t skippedFrames = 0;   // packets that would not decode, left out of the render
    int64_t repairedFrames = 0;  // frames the decoder patched up, rendered as it gave them
    int64_t readerProblems = 0;  // faults in the file's structure that its reader stepped over
    // Frames before the first one that can be shown, in a file that starts
    // on a frame that is no key frame (cut inside a group of pictures): not
    // damage, players leave them out too. Not counted in skippedFrames.
    int64_t leadingFrames = 0;
    std::string firstProblem;    // FFmpeg's words for the first of them
};

// Where audio and subtitle packets of a source go: the packet and its
// index among the carried streams (audioStreams, then subtitleStreams).
using AudioSink = std::function<void(AVPacket* packet, size_t audioIndex)>;

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual const SourceInfo& Info() const = 0;
    // Fills `argb` (the source's size) with the next frame in presentation
    // order, its pts the frame's timestamp in Info().timeBase, rising from
    // frame to frame; false after the last frame. Audio met on the way goes
    // to `audio`.
    virtual bool Next(AVFrame* argb, const AudioSink& audio) = 0;
    // The decoded frame, in its own layout, that the last ARGB frame came
    // from; null when there is none. Valid until the next call to Next.
    virtual const AVFrame* Original() const { return nullptr; }
    // The damage met so far.
    virtual SourceDamage Damage() const { return {}; }
    // Goes back or forward to the key frame at or before timestamp `pts` (in
    // Info().timeBase), so that the next frames given out lead up to it. A
    // source that cannot seek fails.
    virtual void SeekBefore(int64_t pts);
};

class FrameSink {
public:
    virtual ~FrameSink() = default;  // an unfinished output removes its temporary files
    // `rendered` is the effect's output for the ARGB frame `input`, which came
    // from the decoded frame `original` (null when there is none). The
    // frame's timestamp is input->pts.
    virtual void Write(const AVFrame* rendered, const AVFrame* input, const AVFrame* original) = 0;
    virtual void WriteAudio(AVPacket* packet, size_t audioIndex) = 0;
    // Lines for the user about what the output could not keep as it was.
    virtual std::vector<std::string> Warnings() const { return {}; }
    // Lines for the user about what opening the output tidied up.
    virtual std::vector<std::string> Notes() const { return {}; }
    // Flushes, closes, and moves the output into place under its final name.
    virtual void Finish() = 0;
};

}  // namespace halvory::media


/*
 * Paints synthetic frames, turns them into short clips and reads a clip's first picture back, so
 * media tests need no stored samples. Pattern frames start as RGBA and go through swscale to the
 * wanted layout, steered by the matrix and range tags on the source frame. The encoder takes these
 * frames one by one and passes its packets to the muxer, and the decoding side runs the reverse
 * path. Frames own themselves through a smart pointer, while the other FFmpeg objects are released
 * by hand at the end of their function.
 */
#include <algorithm>
#include "tests/media/MediaFrames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

namespace halvory::fixtures {
namespace {

// Gray layouts have one or two components and so count as not YUV here, which makes Convert treat
// them as full range, like RGB.
bool IsYuv(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

// The encoders' chatter would bury the test report.
const bool kQuietLibraries = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// Format and size must be set before av_frame_get_buffer, which derives the planes from them. Its
// alignment of 0 lets FFmpeg pad the rows, so callers step by linesize and not by width. The
// samples are left unset.
Frame AllocateFrame(AVPixelFormat format, int width, int height) {
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    return frame;
}

Frame Convert(const AVFrame* frame, AVPixelFormat format) {
    Frame out = AllocateFrame(format, frame->width, frame->height);
    // The tags travel with the picture so that a later Convert of the result decodes it with the
    // same matrix and range.
    out->colorspace = frame->colorspace;
    out->color_range = frame->color_range;
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, format,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT, nullptr,
                                     nullptr, nullptr);
    const bool fromYuv = IsYuv(static_cast<AVPixelFormat>(frame->format));
    const bool toYuv = IsYuv(format);
    // The range tag matters just for a YUV side; RGB and gray pass 1, full range. A limited-range
    // YUV420P frame going to ARGB therefore passes 0 for the source and 1 for the destination. The
    // last three arguments are neutral brightness, contrast and saturation, with 1 << 16 meaning
    // 1.0.
    const int full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(sws, sws_getCoefficients(frame->colorspace), fromYuv ? full : 1,
                             sws_getCoefficients(frame->colorspace), toYuv ? full : 1, 0, 1 << 16, 1 << 16);
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    sws_freeContext(sws);
    return out;
}

Frame PatternFrame(AVPixelFormat format, int width, int height, int index, AVColorSpace matrix, AVColorRange range) {
    if (format == AV_PIX_FMT_PAL8) {
        // No converter maps onto a palette: a grey ramp and indices across it.
        Frame frame = AllocateFrame(format, width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + index);
        }
        auto* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
        // Entries are 32-bit words with opaque alpha on top; the multiplication repeats i in the
        // three colour bytes, so 0x80 becomes 0xFF808080.
        for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i * 0x010101u;
        return frame;
    }
    Frame rgba = AllocateFrame(AV_PIX_FMT_RGBA, width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = rgba->data[0] + y * rgba->linesize[0];
        for (int x = 0; x < width; ++x) {
            // Width and height must be at least 2, since the ramps divide by one less. Red wraps:
            // at width 64 and index 1 it starts at 7 and ends at 262 & 255 = 6.
            row[4 * x + 0] = static_cast<uint8_t>((x * 255 / (width - 1) + 7 * index) & 255);
            row[4 * x + 1] = static_cast<uint8_t>(y * 255 / (height - 1));
            row[4 * x + 2] = static_cast<uint8_t>(((x + y) * 5 + 40 * index) & 255);
            // Alpha falls from 255 in the top row to 55 in the bottom one.
            row[4 * x + 3] = static_cast<uint8_t>(255 - y * 200 / (height - 1));
        }
    }
    // Convert reads these tags from its source, so they have to be set before the call.
    rgba->colorspace = matrix;
    rgba->color_range = range;
    Frame out = Convert(rgba.get(), format);
    out->colorspace = matrix;
    out->color_range = range;
    return out;
}

std::string EncodeClip(const media::CodecRow& codec, media::Container container, AVPixelFormat format,
                       const std::string& path, int frames) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
    if (encoder == nullptr) return std::string("no encoder ") + codec.encoder;
    AVFormatContext* muxer = nullptr;
    const char* muxerName = media::IsImageContainer(container) ? "image2" : media::ContainerName(container);
    if (container == media::Container::Mkv) muxerName = "matroska";
    int status = avformat_alloc_output_context2(&muxer, nullptr, muxerName, path.c_str());
    if (status < 0) return "no muxer: " + ErrorText(status);
    AVCodecContext* context = avcodec_alloc_context3(encoder);
    // A fixed size wins; otherwise the clip is 64x48, raised to the codec's minimum where that is
    // larger.
    const int width = codec.fixedWidth != 0 ? codec.fixedWidth : std::max(64, codec.minWidth);
    const int height = codec.fixedHeight != 0 ? codec.fixedHeight : std::max(48, codec.minHeight);
    context->width = width;
    context->height = height;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->pix_fmt = format;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    // This has to be decided before the encoder opens: it then puts its headers in extradata,
    // which the stream parameters copy for the container.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = media::EncoderOptions(codec, std::nullopt, media::ProfileForLayout(codec, format));
    status = avcodec_open2(context, encoder, &options);
    std::string problem;
    if (status < 0) problem = "encoder refused " + std::string(av_get_pix_fmt_name(format)) + ": " + ErrorText(status);
    // avcodec_open2 leaves in the dictionary the entries it did not recognise, so a misspelt or
    // unsupported option fails the clip instead of being ignored.
    if (problem.empty() && av_dict_count(options) > 0) {
        problem = std::string("unused option ") + av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX)->key;
    }
    av_dict_free(&options);
    AVStream* stream = problem.empty() ? avformat_new_stream(muxer, nullptr) : nullptr;
    if (stream != nullptr) {
        avcodec_parameters_from_context(stream->codecpar, context);
        stream->time_base = context->time_base;
        media::PrepareStream(codec, container, format, stream);
        if (!(muxer->oformat->flags & AVFMT_NOFILE)) avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE);
        status = avformat_write_header(muxer, nullptr);
        if (status < 0) problem = "container refused: " + ErrorText(status);
    }
    AVPacket* packet = av_packet_alloc();
    // One pass more than there are frames: with three, i = 3 sends a null frame, which makes the
    // encoder give up the packets it still holds.
    for (int i = 0; problem.empty() && i <= frames; ++i) {
        Frame frame = i < frames ? PatternFrame(format, width, height, i) : nullptr;
        if (frame) frame->pts = i;
        status = avcodec_send_frame(context, frame.get());
        while (status >= 0 && avcodec_receive_packet(context, packet) >= 0) {
            // Writing the header may have changed the stream's time base, so timestamps are
            // rescaled from the encoder's 1/25.
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = 0;
            status = av_interleaved_write_frame(muxer, packet);
            if (status < 0) problem = "muxer refused a packet: " + ErrorText(status);
        }
        if (problem.empty() && status < 0 && status != AVERROR_EOF) problem = "encoding failed: " + ErrorText(status);
    }
    if (problem.empty()) {
        status = av_write_trailer(muxer);
        if (status < 0) problem = "trailer: " + ErrorText(status);
    }
    av_packet_free(&packet);
    avcodec_free_context(&context);
    // avformat_free_context does not close the output file, so that comes first.
    if (muxer->pb != nullptr) avio_closep(&muxer->pb);
    avformat_free_context(muxer);
    return problem;
}

Frame DecodeFirstFrame(const std::string& path) {
    AVFormatContext* demuxer = nullptr;
    if (avformat_open_input(&demuxer, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    Frame frame;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(demuxer, nullptr) >= 0
                           ? av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder != nullptr && avcodec_parameters_to_context(decoder, demuxer->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        Frame decoded(av_frame_alloc());
        // A decoder may need several packets before its first picture. At the end of the file a
        // null packet starts draining, and the loop stops once draining yields nothing.
        while (!frame) {
            const bool more = av_read_frame(demuxer, packet) >= 0;
            if (more && packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            avcodec_send_packet(decoder, more ? packet : nullptr);
            av_packet_unref(packet);
            if (avcodec_receive_frame(decoder, decoded.get()) >= 0) {
                frame = std::move(decoded);
            } else if (!more) {
                break;
            }
        }
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&demuxer);
    return frame;
}

}  // namespace halvory::fixtures

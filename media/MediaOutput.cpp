// Encoding and muxing with libavcodec and libavformat. Each frame written
// is the decoded frame with the effect's drawing put back into it
// (media/OverlayWriteBack), in the layout media/Codecs chose: untouched pixels
// keep their decoded values, and only where the layout differs does swscale
// convert the decoded frame first. Pictures that began as RGB go from the
// effect's ARGB straight into the output.
#include "media/MediaOutput.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "media/AudioEncode.h"
#include "media/Conversion.h"
#include "media/HdrGraphics.h"
#include "core/HostError.h"
#include "media/ImageSequence.h"
#include "media/OutputFile.h"
#include "media/OverlayWriteBack.h"
#include "media/PixelFormats.h"
#include "media/PngColour.h"
#include "core/Text.h"

namespace halvory::media {
namespace {

// Image sequences are numbered from 1, as ffmpeg numbers them.
constexpr int kFirstOutputNumber = 1;

std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Fails early when the output's folder is missing, or when the output exists
// and may not be replaced.
void CheckTarget(const std::string& display, const std::string& finalPath, const OutputOptions& options,
                 const SourceInfo& source) {
    struct stat info;
    const std::string folder = FolderOf(finalPath);
    if (stat(folder.c_str(), &info) != 0) ThrowFailure("cannot write " + display + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) ThrowFailure("cannot write " + display + ": " + folder + " is not a folder");
    if (stat(finalPath.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) ThrowFailure("cannot write " + display + ": it is a folder");
        if (!source.path.empty() && SameFile(finalPath, source.path)) {
            ThrowFailure("cannot write " + display + ": it is the input");
        }
        if (!options.overwrite) ThrowFailure(display + " already exists (add -y to replace it)");
    }
}

struct MuxerFree {
    void operator()(AVFormatContext* muxer) const {
        // A custom context is the output file's own, closed with it.
        if (muxer->pb != nullptr && !(muxer->oformat->flags & AVFMT_NOFILE) && !(muxer->flags & AVFMT_FLAG_CUSTOM_IO)) {
            avio_closep(&muxer->pb);
        }
        avformat_free_context(muxer);
    }
};

// The input's sample aspect ratio, square when it does not say.
AVRational DisplayAspect(const SourceInfo& source) {
    return source.sampleAspect.num > 0 && source.sampleAspect.den > 0 ? source.sampleAspect : AVRational{1, 1};
}

// How an output's pixels relate to colour: its YUV matrix and range, and
// where SDR graphics sit when it is HDR.
struct OutputColour {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    std::optional<HdrGraphics> hdr;
};

// Makes the frames an output encodes: the decoded frame in the output's
// layout with the effect's drawing written back, so untouched pixels keep
// their decoded values; or, for pictures that began as RGB and go into
// another model, the effect's ARGB converted whole as it always was.
class OutputPicture {
public:
    OutputPicture(int width, int height, AVPixelFormat format, const OutputColour& colour, std::string path)
        : colour_(colour), path_(std::move(path)) {
        frame_.reset(av_frame_alloc());
        view_.reset(av_frame_alloc());
        if (!frame_ || !view_) ThrowFailure("out of memory");
        frame_->format = format;
        frame_->width = width;
        frame_->height = height;
        frame_->colorspace = colour.matrix;
        frame_->color_range = colour.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        if (av_frame_get_buffer(frame_.get(), 64) < 0) ThrowFailure("out of memory");
    }

    AVPixelFormat Format() const { return static_cast<AVPixelFormat>(frame_->format); }

    // The picture of `rendered`, the effect's output for `input`, which came
    // from the decoded frame `original` (null when there is none).
    AVFrame* Make(const AVFrame* rendered, const AVFrame* input, const AVFrame* original) {
        if (av_frame_make_writable(frame_.get()) < 0) ThrowFailure("out of memory");
        const AVPixelFormat out = Format();
        const AVPixelFormat decoded =
            original != nullptr ? PlainFormat(static_cast<AVPixelFormat>(original->format)) : AV_PIX_FMT_NONE;
        WriteBackColour colour{colour_.matrix, colour_.fullRange, colour_.hdr ? &*colour_.hdr : nullptr};
        // 8-bit RGB out of SDR YUV is the effect's own picture, converted
        // once on the way in; out of HDR, the effect saw a tone-mapped view.
        const bool effectsOwn = !IsRgb(decoded) && !colour_.hdr && (out == AV_PIX_FMT_RGB24 || out == AV_PIX_FMT_RGBA);
        if (original == nullptr || !CanWriteBack(out) || (IsRgb(decoded) && !IsRgb(out)) || effectsOwn) {
            FromRendered(rendered);
        } else if (decoded == out && CanWriteBack(decoded)) {
            // A view of the decoded frame under its plain layout's name.
            av_frame_unref(view_.get());
            if (av_frame_ref(view_.get(), original) < 0) ThrowFailure("out of memory");
            view_->format = decoded;
            WriteBackOverlay(view_.get(), input, rendered, colour, frame_.get());
        } else {
            Convert(original, decoded);
            WriteBackOverlay(frame_.get(), input, rendered, colour, frame_.get());
        }
        frame_->pts = input->pts;
        // Each picture is coded as the fields it was decoded as, in their order.
        if (original != nullptr) {
            frame_->interlaced_frame = original->interlaced_frame;
            frame_->top_field_first = original->top_field_first;
        }
        return frame_.get();
    }

private:
    // The decoded frame into the output's layout, keeping its colours: the
    // same matrix and range on both sides where both are YUV.
    void Convert(const AVFrame* original, AVPixelFormat decoded) {
        const AVPixelFormat out = Format();
        if (!toOutput_ || toOutputFrom_ != decoded) {
            toOutput_.reset(sws_getContext(original->width, original->height, decoded, frame_->width, frame_->height,
                                           out, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                           nullptr));
            if (!toOutput_) {
                ThrowFailure("cannot convert the " + std::string(av_get_pix_fmt_name(decoded)) + " pixels for " + path_);
            }
            const int* matrix = SwsCoefficients(colour_.matrix);
            const int sourceRange = IsGray(decoded) || IsRgb(decoded) ? 1 : colour_.fullRange;
            const int outputRange = IsGray(out) || IsRgb(out) ? 1 : colour_.fullRange;
            if (sws_setColorspaceDetails(toOutput_.get(), matrix, sourceRange, matrix, outputRange, 0, 1 << 16,
                                         1 << 16) < 0) {
                ThrowFailure("cannot convert the " + std::string(av_get_pix_fmt_name(decoded)) + " colours for " + path_);
            }
            toOutputFrom_ = decoded;
        }
        if (sws_scale(toOutput_.get(), original->data, original->linesize, 0, original->height, frame_->data,
                      frame_->linesize) != frame_->height) {
            ThrowFailure("cannot convert a decoded frame for " + path_);
        }
    }

    void FromRendered(const AVFrame* rendered) {
        const AVPixelFormat out = Format();
        if (out == AV_PIX_FMT_RGB24 || out == AV_PIX_FMT_RGBA) {
            CopyArgbToRgb(rendered, frame_.get());
            return;
        }
        if (!fromArgb_) {
            const int flags = IsRgb(out) ? SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT : SWS_BICUBIC;
            fromArgb_.reset(sws_getContext(rendered->width, rendered->height, AV_PIX_FMT_ARGB, frame_->width,
                                           frame_->height, out, flags, nullptr, nullptr, nullptr));
            if (!fromArgb_) ThrowFailure("cannot convert frames for " + path_);
            if (!IsRgb(out) && sws_setColorspaceDetails(fromArgb_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                                        SwsCoefficients(colour_.matrix), colour_.fullRange ? 1 : 0, 0,
                                                        1 << 16, 1 << 16) < 0) {
                ThrowFailure("cannot convert frames for " + path_ + " to its colours");
            }
        }
        if (sws_scale(fromArgb_.get(), rendered->data, rendered->linesize, 0, rendered->height, frame_->data,
                      frame_->linesize) != frame_->height) {
            ThrowFailure("cannot convert a rendered frame for " + path_);
        }
    }

    OutputColour colour_;
    std::string path_;
    FramePtr frame_;
    FramePtr view_;
    SwsContextPtr toOutput_;
    AVPixelFormat toOutputFrom_ = AV_PIX_FMT_NONE;
    SwsContextPtr fromArgb_;
};

// --encoder-preset is x264's and x265's speed; refused, not ignored, elsewhere.
void CheckPreset(const CodecRow& codec, const OutputOptions& options) {
    if (!options.encoderPreset.empty() && !codec.speedPreset) {
        ThrowUsage(std::string("--encoder-preset does not apply to ") + codec.name + "; it sets h264's and hevc's speed");
    }
}

// What the source's pixels hold; a damaged file that does not say is taken
// as the commonest layout, and fails later when nothing decodes.
InputLayout LayoutOfSource(const SourceInfo& source) {
    const AVPixelFormat format = source.pixelFormat != AV_PIX_FMT_NONE ? source.pixelFormat : AV_PIX_FMT_YUV420P;
    return InputLayout::Of(format, source.colour.transfer);
}

// The layout a codec writes the source in, and the warning line when that
// drops something the input has.
OutputLayout LayoutFor(const CodecRow& codec, const SourceInfo& source, ChromaRequest chroma, const std::string& path,
                       std::vector<std::string>* warnings) {
    const OutputLayout layout =
        ChooseOutputLayout(codec, LayoutOfSource(source), chroma);
    if (!layout.dropped.empty()) {
        std::string what;
        for (size_t i = 0; i < layout.dropped.size(); ++i) what += (i == 0 ? "" : " and ") + layout.dropped[i];
        warnings->push_back(path + " (" + codec.name + ") cannot hold the input's " + what + ", so " +
                            (layout.dropped.size() == 1 ? "it is" : "they are") +
                            " dropped; ffv1 in .mkv keeps everything");
    }
    return layout;
}

class VideoOutput final : public FrameSink {
public:
    VideoOutput(const std::string& path, const OutputOptions& options, const SourceInfo& source)
        : path_(path), source_(source) {
        const bool toStdout = path == "-";
        if (!toStdout) CheckTarget(path, path, options, source);
        // Standard output takes Matroska's codecs, as nut holds them all too.
        container_ = toStdout ? Container::Mkv : ContainerOfPath(path).value_or(Container::Mkv);
        codec_ = options.codec.empty()
                     ? &DefaultCodec(container_, LayoutOfSource(source))
                     : FindCodec(options.codec);
        CheckCodecSettings(*codec_, container_, options.crf, options.chroma);
        CheckPreset(*codec_, options);
        layout_ = LayoutFor(*codec_, source, options.chroma, path, &warnings_);
        const AVPixFmtDescriptor* chosen = av_pix_fmt_desc_get(layout_.format);
        if ((chosen->log2_chroma_w > 0 && source.width % 2 != 0) || (chosen->log2_chroma_h > 0 && source.height % 2 != 0)) {
            ThrowUsage(std::string(av_get_pix_fmt_name(layout_.format)) + " video needs an even width" +
                       (chosen->log2_chroma_h > 0 ? " and height" : "") + ", and the input is " +
                       std::to_string(source.width) + "x" + std::to_string(source.height) +
                       " (add --chroma 444, or write PNG)");
        }
        AVFormatContext* muxer = nullptr;
        const char* format = !toStdout ? nullptr : options.format == "nut" ? "nut" : "matroska";
        if (avformat_alloc_output_context2(&muxer, nullptr, format, toStdout ? nullptr : path.c_str()) < 0 ||
            muxer == nullptr) {
            ThrowUsage("cannot tell the container format of " + path);
        }
        muxer_.reset(muxer);
        OpenEncoder(options);
        AddAudioStreams();
        CarryTagsAndChapters(options.encoderTag);
        for (const auto& [key, value] : options.tags) {
            if (av_dict_set(&muxer_->metadata, key.c_str(), value.c_str(), 0) < 0) ThrowFailure("out of memory");
        }
        if (toStdout) {
            // Standard output is written as the render goes: a failed render leaves a partial stream there.
            const int opened = avio_open(&muxer_->pb, "pipe:1", AVIO_FLAG_WRITE);
            if (opened < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(opened));
        } else {
            // The muxer writes into the file made here and never opens a path itself.
            const std::string name = std::filesystem::path(path).filename().string();
            const std::string removed =
                RemoveLeftovers(FolderOf(path), [&name](const std::string& output) { return output == name; });
            if (!removed.empty()) notes_.push_back(removed);
            file_.emplace_back(path, path);
            muxer_->pb = file_.front().Io();
            muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        const int header = avformat_write_header(muxer_.get(), nullptr);
        if (header < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(header));
        packet_.reset(av_packet_alloc());
        if (!packet_) ThrowFailure("out of memory");
    }

    void Write(const AVFrame* rendered, const AVFrame* input, const AVFrame* original) override {
        AVFrame* picture = picture_->Make(rendered, input, original);
        const int sent = avcodec_send_frame(encoder_.get(), picture);
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
    }

    void WriteAudio(AVPacket* packet, size_t audioIndex) override {
        const AVStream* in = source_.audioStreams.at(audioIndex);
        AVStream* out = audioOut_.at(audioIndex);
        // Audio and video keep the input's timestamps, so they stay in sync
        // and the clip keeps its start.
        if (const std::unique_ptr<AudioEncoder>& encoder = audioEncoders_.at(audioIndex)) {
            encoder->Send(packet, [this](AVPacket* encoded) { WritePacket(encoded); });
            return;
        }
        av_packet_rescale_ts(packet, in->time_base, out->time_base);
        packet->stream_index = out->index;
        packet->pos = -1;
        const int written = av_interleaved_write_frame(muxer_.get(), packet);
        if (written < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(written));
    }

    std::vector<std::string> Warnings() const override { return warnings_; }
    std::vector<std::string> Notes() const override { return notes_; }

    void Finish() override {
        for (const std::unique_ptr<AudioEncoder>& encoder : audioEncoders_) {
            if (encoder) encoder->Finish([this](AVPacket* encoded) { WritePacket(encoded); });
        }
        const int sent = avcodec_send_frame(encoder_.get(), nullptr);
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
        const int trailer = av_write_trailer(muxer_.get());
        if (trailer < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(trailer));
        if (file_.empty()) {
            const int closed = avio_closep(&muxer_->pb);
            if (closed < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(closed));
        } else {
            CommitOutputs(file_);
        }
    }

private:
    void OpenEncoder(const OutputOptions& options) {
        const AVCodec* codec = avcodec_find_encoder_by_name(codec_->encoder);
        if (codec == nullptr) {
            ThrowFailure("cannot write " + path_ + ": this FFmpeg has no " + codec_->encoder + " encoder");
        }
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) ThrowFailure("out of memory");
        AVCodecContext& encoder = *encoder_;
        encoder.width = source_.width;
        encoder.height = source_.height;
        // Frames keep the input's timestamps; the nominal rate guides the rate control.
        encoder.time_base = source_.timeBase;
        encoder.framerate = AVRational{source_.rate.numerator, source_.rate.denominator};
        encoder.pix_fmt = layout_.format;
        encoder.sample_aspect_ratio = DisplayAspect(source_);
        if (source_.fieldOrder == AV_FIELD_TT || source_.fieldOrder == AV_FIELD_BB ||
            source_.fieldOrder == AV_FIELD_TB || source_.fieldOrder == AV_FIELD_BT) {
            // Interlaced pictures are coded as fields again, in their order.
            encoder.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            encoder.field_order = source_.fieldOrder;
        } else if (source_.fieldOrder == AV_FIELD_PROGRESSIVE) {
            encoder.field_order = AV_FIELD_PROGRESSIVE;
        }
        encoder.thread_count = 0;  // the encoder picks its threads for the machine
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Some encoders cannot build their lookahead of B-frames from a few pictures.
        if (codec_->minFramesForBFrames > 0 &&
            (source_.kind == SourceKind::Still ||
             (source_.expectedFrames > 0 && source_.expectedFrames < codec_->minFramesForBFrames))) {
            encoder.max_b_frames = 0;
        }

        // RGB sources written as YUV are BT.709; everything else keeps its
        // own description, so untouched pixels mean what they meant.
        const ColourDescription& colour = source_.colour;
        OutputColour out;
        out.matrix = colour.matrix;
        out.fullRange = colour.range == AVCOL_RANGE_JPEG;
        if (IsRgb(layout_.format)) {
            encoder.color_primaries = colour.fromRgb ? AVCOL_PRI_BT709 : colour.primaries;
            encoder.color_trc = colour.fromRgb ? AVCOL_TRC_IEC61966_2_1 : colour.transfer;
            out.matrix = AVCOL_SPC_RGB;
            out.fullRange = true;
            encoder.colorspace = AVCOL_SPC_RGB;
            encoder.color_range = AVCOL_RANGE_JPEG;
        } else if (colour.fromRgb) {
            out.matrix = AVCOL_SPC_BT709;
            out.fullRange = false;
            encoder.color_primaries = AVCOL_PRI_BT709;
            encoder.color_trc = AVCOL_TRC_BT709;
            encoder.colorspace = AVCOL_SPC_BT709;
            encoder.color_range = AVCOL_RANGE_MPEG;
        } else {
            encoder.color_primaries = colour.primaries;
            encoder.color_trc = colour.transfer;
            encoder.colorspace = colour.matrix;
            encoder.color_range = out.fullRange ? AVCOL_RANGE_JPEG : colour.range;
            if (IsHdrTransfer(colour.transfer)) out.hdr = HdrGraphics::For(colour.transfer, colour.primaries);
        }

        AVDictionary* settings = EncoderOptions(*codec_, options.crf);
        if (codec_->speedPreset) {
            av_dict_set(&settings, "preset",
                        options.encoderPreset.empty() ? kDefaultSpeedPreset : options.encoderPreset.c_str(), 0);
        }
        if (codec_->hdrInX265Params) SetX265Hdr(&settings);
        const int opened = avcodec_open2(encoder_.get(), codec, &settings);
        av_dict_free(&settings);
        if (opened < 0) {
            ThrowFailure("cannot start the " + std::string(codec_->name) + " encoder for " + path_ + ": " +
                         AvErrorText(opened));
        }

        video_ = avformat_new_stream(muxer_.get(), nullptr);
        if (video_ == nullptr) ThrowFailure("out of memory");
        if (avcodec_parameters_from_context(video_->codecpar, encoder_.get()) < 0) ThrowFailure("out of memory");
        video_->sample_aspect_ratio = encoder.sample_aspect_ratio;
        video_->time_base = encoder.time_base;
        // The timecode becomes the container's own: a tmcd track in mp4 and
        // mov, a tag in mkv.
        if (!source_.timecode.empty() && av_dict_set(&video_->metadata, "timecode", source_.timecode.c_str(), 0) < 0) {
            ThrowFailure("out of memory");
        }
        if (source_.displayMatrix) {
            uint8_t* matrix = av_stream_new_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, sizeof(DisplayMatrix));
            if (matrix == nullptr) ThrowFailure("out of memory");
            std::memcpy(matrix, source_.displayMatrix->data(), sizeof(DisplayMatrix));
        }
        video_->avg_frame_rate = encoder.framerate;
        video_->r_frame_rate = encoder.framerate;

        PrepareStream(*codec_, container_, layout_.format, video_);
        // The mov writer takes 10-bit H.264 of the AVC-Intra sizes for
        // AVC-Intra and puts that codec's tag over ours, which no decoder
        // then reads; a tag we chose stays when the writer is told it is meant.
        if (codec_->mp4Tag != nullptr) muxer_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        CarryHdrMetadata();
        picture_ = std::make_unique<OutputPicture>(source_.width, source_.height, layout_.format, out, path_);
    }

    // HDR10's mastering display and light levels, for players to map the
    // picture onto their screens: on the stream for the container.
    void CarryHdrMetadata() {
        const auto add = [this](AVPacketSideDataType type, const std::vector<uint8_t>& data) {
            if (data.empty()) return;
            uint8_t* copy = av_stream_new_side_data(video_, type, data.size());
            if (copy == nullptr) ThrowFailure("out of memory");
            std::memcpy(copy, data.data(), data.size());
        };
        add(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, source_.masteringDisplay);
        add(AV_PKT_DATA_CONTENT_LIGHT_LEVEL, source_.contentLightLevel);
    }

    // The same metadata in HEVC's own SEI, which x265 writes from its params.
    void SetX265Hdr(AVDictionary** settings) const {
        std::string params = "log-level=error";
        if (const AVDictionaryEntry* fixed = av_dict_get(*settings, "x265-params", nullptr, 0)) params = fixed->value;
        if (source_.masteringDisplay.size() >= sizeof(AVMasteringDisplayMetadata)) {
            AVMasteringDisplayMetadata m;
            std::memcpy(&m, source_.masteringDisplay.data(), sizeof m);
            if (m.has_primaries && m.has_luminance) {
                // x265 counts chromaticity in 0.00002 and light in 0.0001 cd/m2.
                const auto c = [](AVRational v) { return std::to_string(av_rescale(v.num, 50000, v.den)); };
                const auto l = [](AVRational v) { return std::to_string(av_rescale(v.num, 10000, v.den)); };
                params += ":master-display=G(" + c(m.display_primaries[1][0]) + "," + c(m.display_primaries[1][1]) +
                          ")B(" + c(m.display_primaries[2][0]) + "," + c(m.display_primaries[2][1]) + ")R(" +
                          c(m.display_primaries[0][0]) + "," + c(m.display_primaries[0][1]) + ")WP(" +
                          c(m.white_point[0]) + "," + c(m.white_point[1]) + ")L(" + l(m.max_luminance) + "," +
                          l(m.min_luminance) + ")";
            }
        }
        if (source_.contentLightLevel.size() >= sizeof(AVContentLightMetadata)) {
            AVContentLightMetadata light;
            std::memcpy(&light, source_.contentLightLevel.data(), sizeof light);
            params += ":max-cll=" + std::to_string(light.MaxCLL) + "," + std::to_string(light.MaxFALL);
        }
        if (!source_.masteringDisplay.empty() || !source_.contentLightLevel.empty()) params += ":hdr10=1";
        av_dict_set(settings, "x265-params", params.c_str(), 0);
    }

    // The file's tags, the video stream's and the chapters, as the ffmpeg
    // command carries them, with this program named as the video's writer.
    void CarryTagsAndChapters(const std::string& encoderTag) {
        if (av_dict_copy(&muxer_->metadata, source_.containerTags, 0) < 0 ||
            av_dict_copy(&video_->metadata, source_.videoTags, AV_DICT_DONT_OVERWRITE) < 0) {
            ThrowFailure("out of memory");
        }
        // Tags that described the input's own encoding would misdescribe ours.
        for (const char* stale : {"encoder", "ENCODER", "major_brand", "minor_version", "compatible_brands"}) {
            av_dict_set(&muxer_->metadata, stale, nullptr, 0);
            av_dict_set(&video_->metadata, stale, nullptr, 0);
        }
        av_dict_set(&video_->metadata, "handler_name", nullptr, 0);
        av_dict_set(&video_->metadata, "vendor_id", nullptr, 0);
        av_dict_set(&video_->metadata, "DURATION", nullptr, 0);
        // The file's own writer tag is always the FFmpeg library's; the video
        // stream names who made its pictures.
        if (!encoderTag.empty() && av_dict_set(&video_->metadata, "encoder", encoderTag.c_str(), 0) < 0) {
            ThrowFailure("out of memory");
        }
        for (const AVChapter* in : source_.chapters) {
            auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (out == nullptr) ThrowFailure("out of memory");
            out->id = in->id;
            out->time_base = in->time_base;
            out->start = in->start;
            out->end = in->end;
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
    void AddAudioStreams() {
        std::string reencoded;
        for (const AVStream* in : source_.audioStreams) {
            const AVCodecID codec = in->codecpar->codec_id;
            AVStream* out = avformat_new_stream(muxer_.get(), nullptr);
            if (out == nullptr) ThrowFailure("out of memory");
            if (ContainerPlaysAudio(muxer_->oformat, codec)) {
                if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) ThrowFailure("out of memory");
                out->codecpar->codec_tag = 0;  // let the container choose its own tag
                out->time_base = in->time_base;
                audioEncoders_.emplace_back();
            } else {
                const AVCodecID usual = UsualAudioCodec(muxer_->oformat);
                audioEncoders_.push_back(std::make_unique<AudioEncoder>(in, usual, muxer_.get(), out, path_));
                reencoded += std::string(reencoded.empty() ? "" : ", ") + avcodec_get_name(codec) + " to " +
                             avcodec_get_name(usual);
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

    void DrainEncoder() {
        while (true) {
            const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(received));
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
            packet_->stream_index = video_->index;
            WritePacket(packet_.get());
        }
    }

    void WritePacket(AVPacket* packet) {
        const int written = av_interleaved_write_frame(muxer_.get(), packet);
        if (written < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(written));
    }

    std::string path_;
    SourceInfo source_;
    std::vector<OutputFile> file_;  // none for standard output; destroyed after the muxer
    std::unique_ptr<AVFormatContext, MuxerFree> muxer_;
    Container container_ = Container::Mkv;
    const CodecRow* codec_ = nullptr;
    OutputLayout layout_;
    CodecContextPtr encoder_;
    std::unique_ptr<OutputPicture> picture_;
    PacketPtr packet_;
    AVStream* video_ = nullptr;
    std::vector<AVStream*> audioOut_;
    std::vector<std::unique_ptr<AudioEncoder>> audioEncoders_;  // per audio stream; null where it is copied
    std::vector<std::string> warnings_;
    std::vector<std::string> notes_;
};

class ImageOutput final : public FrameSink {
public:
    ImageOutput(const std::string& path, OutputKind kind, const OutputOptions& options, const SourceInfo& source)
        : path_(path), sequence_(kind == OutputKind::ImageSequence), overwrite_(options.overwrite) {
        if (!sequence_ && source.kind != SourceKind::Still && source.expectedFrames != 1) {
            ThrowUsage(path + " is a single image but the input has many frames; write a video or a numbered "
                       "pattern such as out/%04d.png");
        }
        const std::string first = FinalName(0);
        CheckTarget(sequence_ ? first : path, first, options, source);
        const std::string removed = RemoveLeftovers(FolderOf(first), [this](const std::string& name) {
            return sequence_ ? FrameNumberOf(path_, name).has_value()
                             : name == std::filesystem::path(path_).filename().string();
        });
        if (!removed.empty()) notes_.push_back(removed);
        // The first picture's file, made now to find an unwritable folder before rendering anything.
        files_.emplace_back(first, first);

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (codec == nullptr) ThrowFailure("cannot write " + path + ": this FFmpeg has no PNG encoder");
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) ThrowFailure("out of memory");
        encoder_->width = source.width;
        encoder_->height = source.height;
        encoder_->time_base = source.timeBase;
        CheckCodecSettings(*FindCodec("png"), Container::Png, options.crf, options.chroma);
        CheckPreset(*FindCodec("png"), options);
        if (!options.codec.empty() && options.codec != "png") {
            ThrowUsage(path + " is written as PNG, not " + options.codec + "; name a video file for --codec " + options.codec);
        }
        const OutputLayout layout = LayoutFor(*FindCodec("png"), source, std::nullopt, path, &warnings_);
        encoder_->pix_fmt = layout.format;
        // PNG's pHYs chunk: the input's ratio, or none known (0:1) as before when it does not say.
        encoder_->sample_aspect_ratio = source.sampleAspect;
        encoder_->thread_count = 0;
        const int opened = avcodec_open2(encoder_.get(), codec, nullptr);
        if (opened < 0) ThrowFailure("cannot start the PNG encoder for " + path + ": " + AvErrorText(opened));

        packet_.reset(av_packet_alloc());
        if (!packet_) ThrowFailure("out of memory");
        // PNG is R'G'B' whatever the input was; YUV converts with its own matrix and range.
        OutputColour colour;
        colour.matrix = source.colour.matrix;
        colour.fullRange = source.colour.range == AVCOL_RANGE_JPEG;
        // HDR keeps its code values, so the pictures say which they are
        // and the drawing sits in them as it does in HDR video.
        if (!source.colour.fromRgb && IsHdrTransfer(source.colour.transfer)) {
            const AVColorPrimaries primaries =
                source.colour.primaries == AVCOL_PRI_UNSPECIFIED ? AVCOL_PRI_BT2020 : source.colour.primaries;
            colour.hdr = HdrGraphics::For(source.colour.transfer, primaries);
            colourChunk_ = CicpChunk(primaries, source.colour.transfer);
        }
        picture_ = std::make_unique<OutputPicture>(source.width, source.height, layout.format, colour, path);
    }

    void Write(const AVFrame* rendered, const AVFrame* input, const AVFrame* original) override {
        if (!sequence_ && framesIn_ == 1) {
            ThrowFailure(path_ + " is a single image but the input has more than one frame");
        }
        AVFrame* picture = picture_->Make(rendered, input, original);
        picture->pts = framesIn_++;
        const int sent = avcodec_send_frame(encoder_.get(), picture);
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
    }

    std::vector<std::string> Warnings() const override { return warnings_; }
    std::vector<std::string> Notes() const override { return notes_; }

    void WriteAudio(AVPacket*, size_t) override {}

    void Finish() override {
        const int sent = avcodec_send_frame(encoder_.get(), nullptr);
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
        while (files_.size() > written_) files_.pop_back();  // made for a picture that never came
        if (!overwrite_) {
            for (size_t i = 0; i < files_.size(); ++i) {
                struct stat info;
                const std::string finalPath = FinalName(static_cast<int>(i));
                if (stat(finalPath.c_str(), &info) == 0) {
                    ThrowFailure(finalPath + " already exists (add -y to replace it)");
                }
            }
        }
        CommitOutputs(files_);
        if (sequence_) RemoveStaleFrames();
    }

private:
    std::string FinalName(size_t index) const {
        return sequence_ ? FrameFileName(path_, kFirstOutputNumber + static_cast<int>(index)) : path_;
    }

    // A sequence replaces the whole earlier one (only -y lets a render
    // reach here over existing files): its files numbered past this render's
    // last frame would otherwise read back as part of it.
    void RemoveStaleFrames() const {
        const int last = kFirstOutputNumber + static_cast<int>(files_.size()) - 1;
        for (const int number : NumberedFiles(path_)) {
            if (number <= last) continue;
            std::error_code error;
            std::filesystem::remove(FrameFileName(path_, number), error);
            if (error) {
                ThrowFailure("cannot remove " + FrameFileName(path_, number) + " of the earlier render: " +
                             error.message());
            }
        }
    }

    void DrainEncoder() {
        while (true) {
            const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(received));
            if (files_.size() == written_) files_.emplace_back(FinalName(written_), FinalName(written_));
            OutputFile& file = files_[written_];
            if (colourChunk_.empty()) {
                file.Write(packet_->data, static_cast<size_t>(packet_->size));
            } else {
                const std::vector<uint8_t> tagged =
                    WithChunkAfterHeader(packet_->data, static_cast<size_t>(packet_->size), colourChunk_);
                file.Write(tagged.data(), tagged.size());
            }
            file.Complete();
            ++written_;
            av_packet_unref(packet_.get());
        }
    }

    std::string path_;
    bool sequence_;
    bool overwrite_;
    CodecContextPtr encoder_;
    std::unique_ptr<OutputPicture> picture_;
    PacketPtr packet_;
    std::vector<std::string> warnings_;
    std::vector<uint8_t> colourChunk_;  // cICP of HDR pictures; empty for SDR
    std::vector<OutputFile> files_;  // one per picture, in order
    size_t written_ = 0;             // pictures in files_ so far; one more may wait for its picture
    std::vector<std::string> notes_;
    int64_t framesIn_ = 0;
};

}  // namespace

OutputKind ClassifyOutput(const std::string& path, const std::string& format) {
    if (path == "-") {
        if (format != "mkv" && format != "nut") ThrowUsage("-o - writes to standard output: add --format mkv or --format nut");
        return OutputKind::Video;
    }
    if (!format.empty()) ThrowUsage("--format applies to -o - only; a file's name says its format");
    const std::string extension = ExtensionOf(path);
    if (IsFramePattern(path)) {
        if (extension != "png") ThrowUsage("image sequences are written as PNG: name them like out/%04d.png");
        return OutputKind::ImageSequence;
    }
    if (extension == "png") return OutputKind::Still;
    if (ContainerOfPath(path)) return OutputKind::Video;
    ThrowUsage("cannot write " + path + ": name the output .mp4, .mov, .mkv, .webm, .png or a numbered pattern such as "
               "out/%04d.png");
}

std::unique_ptr<FrameSink> OpenMediaOutput(const std::string& path, const OutputOptions& options,
                                           const SourceInfo& source) {
    const OutputKind kind = ClassifyOutput(path, options.format);
    if (kind == OutputKind::Video) return std::make_unique<VideoOutput>(path, options, source);
    return std::make_unique<ImageOutput>(path, kind, options, source);
}

}  // namespace halvory::media

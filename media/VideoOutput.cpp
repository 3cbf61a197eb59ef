#include "media/VideoOutput.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "media/CarriedStreams.h"
#include "media/FilterChain.h"
#include "media/PixelFormats.h"
#include "core/HostError.h"
#include "media/OutputFile.h"
#include "media/OutputPicture.h"

namespace halvory::media {
namespace {

struct MuxerFree {
    void operator()(AVFormatContext* muxer) const {
        // A custom context is the output file's own, closed with it.
        if (muxer->pb != nullptr && !(muxer->oformat->flags & AVFMT_NOFILE) && !(muxer->flags & AVFMT_FLAG_CUSTOM_IO)) {
            avio_closep(&muxer->pb);
        }
        avformat_free_context(muxer);
    }
};

// How often a GIF says it repeats after its first play (0: for ever), from
// its NETSCAPE2.0 block; none when it has none and plays once. Only the
// blocks before the first picture are read, and no more of the file than
// they can fill.
std::optional<int> GifRepeats(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(1 << 16, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    const auto byte = [&bytes](size_t at) { return at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : 0; };
    if (bytes.compare(0, 3, "GIF") != 0) return std::nullopt;
    size_t at = 13;  // after the header and the screen descriptor
    if (byte(10) & 0x80) at += 3u << ((byte(10) & 7) + 1);  // the global colour table
    while (at + 1 < bytes.size() && byte(at) == 0x21) {
        const uint8_t label = byte(at + 1);
        at += 2;
        const bool netscape = label == 0xFF && byte(at) == 11 && bytes.compare(at + 1, 11, "NETSCAPE2.0") == 0;
        if (netscape && byte(at + 12) >= 3 && byte(at + 13) == 1) return byte(at + 14) | byte(at + 15) << 8;
        while (at < bytes.size() && byte(at) != 0) at += byte(at) + 1u;  // the extension's sub-blocks
        ++at;
    }
    return std::nullopt;
}

// The muxer options a loop's container takes: it repeats for ever, or as
// often as the GIF it came from.
AVDictionary* LoopOptions(Container container, const SourceInfo& source) {
    if (container != Container::Gif && container != Container::Apng) return nullptr;
    const bool fromGifFile = source.codec == AV_CODEC_ID_GIF && source.kind == SourceKind::Video && source.path != "-";
    const std::optional<int> repeats = fromGifFile ? GifRepeats(source.path) : std::optional<int>{0};
    AVDictionary* options = nullptr;
    if (container == Container::Gif) {
        av_dict_set_int(&options, "loop", repeats.value_or(-1), 0);
    } else {
        av_dict_set_int(&options, "plays", !repeats ? 1 : *repeats == 0 ? 0 : *repeats + 1, 0);
    }
    return options;
}

class VideoOutput final : public FrameSink {
public:
    VideoOutput(const std::string& path, const OutputOptions& options, const SourceInfo& source)
        : path_(path), source_(source) {
        const bool toStdout = path == "-";
        if (!toStdout) CheckTarget(path, path, options.overwrite, source.path);
        // Standard output takes Matroska's codecs, as nut holds them all too.
        container_ = toStdout ? Container::Mkv : ContainerOfPath(path).value_or(Container::Mkv);
        codec_ = options.codec.empty()
                     ? &DefaultCodec(container_, LayoutOfSource(source))
                     : FindCodec(options.codec);
        CheckCodecSettings(*codec_, container_, options.crf, options.chroma);
        CheckPreset(*codec_, options);
        layout_ = LayoutFor(*codec_, container_, source, options.chroma, path, &warnings_);
        AVFormatContext* muxer = nullptr;
        const char* format = !toStdout ? nullptr : options.format == "nut" ? "nut" : "matroska";
        if (avformat_alloc_output_context2(&muxer, nullptr, format, toStdout ? nullptr : path.c_str()) < 0 ||
            muxer == nullptr) {
            ThrowUsage("cannot tell the container format of " + path);
        }
        muxer_.reset(muxer);
        OpenEncoder(options);
        carried_ = std::make_unique<CarriedStreams>(muxer_.get(), video_, source_, path_, options.encoderTag);
        warnings_.insert(warnings_.end(), carried_->Warnings().begin(), carried_->Warnings().end());
        notes_.insert(notes_.end(), carried_->Notes().begin(), carried_->Notes().end());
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
        AVDictionary* muxerOptions = LoopOptions(container_, source_);
        const int header = avformat_write_header(muxer_.get(), &muxerOptions);
        av_dict_free(&muxerOptions);
        if (header < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(header));
        packet_.reset(av_packet_alloc());
        if (!packet_) ThrowFailure("out of memory");
    }

    void Write(const AVFrame* rendered, const AVFrame* input, const AVFrame* original) override {
        AVFrame* picture = picture_->Make(rendered, input, original);
        picture->pts = av_rescale_q(picture->pts + carried_->Later(source_.timeBase), source_.timeBase, encoder_->time_base);
        // Each picture keeps how long it is shown: the last one's length is
        // the clip's end (a GIF's final hold), which no later picture says.
        const AVFrame* timed = original != nullptr ? original : input;
        if (timed->pkt_duration > 0) {
            shownFor_[picture->pts] = av_rescale_q(timed->pkt_duration, source_.timeBase, encoder_->time_base);
        }
        if (palette_) {
            // The palette is made once every picture is in: the graph holds them until then.
            if (av_buffersrc_add_frame_flags(paletteEnds_.source, picture, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                ThrowFailure("out of memory");
            }
            return;
        }
        Encode(picture);
    }

    void WriteAudio(AVPacket* packet, size_t audioIndex) override { carried_->Write(packet, audioIndex); }

    std::vector<std::string> Warnings() const override { return warnings_; }
    std::vector<std::string> Notes() const override { return notes_; }

    void Finish() override {
        carried_->Finish();
        if (palette_) {
            if (av_buffersrc_add_frame(paletteEnds_.source, nullptr) < 0) ThrowFailure("out of memory");
            FramePtr mapped(av_frame_alloc());
            if (!mapped) ThrowFailure("out of memory");
            int pulled;
            while ((pulled = av_buffersink_get_frame(paletteEnds_.sink, mapped.get())) >= 0) {
                Encode(mapped.get());
                av_frame_unref(mapped.get());
            }
            if (pulled != AVERROR_EOF) ThrowFailure("cannot make the palette of " + path_ + ": " + AvErrorText(pulled));
        }
        Encode(nullptr);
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
    // A picture to the encoder (null: the end), and what it has ready to the file.
    void Encode(const AVFrame* picture) {
        const int sent = avcodec_send_frame(encoder_.get(), picture);
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
    }

    // GIF's colours: one palette made from every picture of the clip (the
    // drawing's colours and the footage's alike), the pictures dithered
    // onto it.
    void OpenPalette(AVPixelFormat picture) {
        palette_.reset(avfilter_graph_alloc());
        if (!palette_) ThrowFailure("out of memory");
        const AVRational aspect = DisplayAspect(source_);
        const std::string args = "video_size=" + std::to_string(source_.width) + "x" + std::to_string(source_.height) +
                                 ":pix_fmt=" + std::to_string(picture) + ":time_base=" +
                                 std::to_string(encoder_->time_base.num) + "/" + std::to_string(encoder_->time_base.den) +
                                 ":pixel_aspect=" + std::to_string(aspect.num) + "/" + std::to_string(aspect.den);
        constexpr AVPixelFormat kMapped[] = {AV_PIX_FMT_PAL8, AV_PIX_FMT_NONE};
        const int built = BuildFilterChain(palette_.get(), MediaKind::kVideo, args,
                                           "split[all][each];[all]palettegen=stats_mode=full[palette];"
                                           "[each][palette]paletteuse=dither=sierra2_4a",
                                           paletteEnds_, kMapped);
        if (built < 0) ThrowFailure("cannot make a palette for " + path_ + ": " + AvErrorText(built));
    }

    // GIF counts time in hundredths of a second: a clip whose frames lie
    // between them is shown at the nearest, and says so.
    void WarnOfRoundedTimes() {
        const auto whole = [](AVRational seconds) { return (int64_t{100} * seconds.num) % seconds.den == 0; };
        const AVRational period{source_.rate.denominator, source_.rate.numerator};
        if (whole(source_.timeBase) || (period.num > 0 && period.den > 0 && whole(period))) return;
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.5g", av_q2d(av_inv_q(period)));
        warnings_.push_back(path_ + " times its frames in hundredths of a second, so the input's frames (" + rate +
                            " a second) are each shown from the nearest hundredth");
    }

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
        // Frames keep the input's timestamps; the nominal rate guides the
        // rate control. MXF counts frames at the nominal rate.
        encoder.framerate = AVRational{source_.rate.numerator, source_.rate.denominator};
        encoder.time_base = container_ == Container::Mxf ? av_inv_q(encoder.framerate) : source_.timeBase;
        encoder.pix_fmt = layout_.format;
        encoder.sample_aspect_ratio = DisplayAspect(source_);
        if (IsInterlaced(source_.fieldOrder)) {
            // Interlaced pictures are coded as fields again, in their order,
            // by codecs that can; the container says the order either way.
            if (codec_->codesFields) {
                encoder.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            } else {
                warnings_.push_back(path_ + ": " + codec_->name + " cannot code interlaced fields, so each picture is "
                                    "coded whole, and players may need to be told to deinterlace it (fields are "
                                    "coded by " + FieldCodecsOf(container_) + ")");
            }
            // The container names the order the pictures are coded in.
            encoder.field_order = IsBottomFirst(source_.fieldOrder) ? AV_FIELD_BB : AV_FIELD_TT;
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

        AVDictionary* settings = EncoderOptions(*codec_, options.crf, layout_.profile);
        if (codec_->speedPreset) {
            av_dict_set(&settings, "preset",
                        options.encoderPreset.empty() ? kDefaultSpeedPreset : options.encoderPreset.c_str(), 0);
        }
        if (codec_->hdrInX265Params) SetX265Hdr(&settings);
        if (codec_->codesFields && IsBottomFirst(source_.fieldOrder)) {
            av_dict_parse_string(&settings, codec_->bottomFirstOptions, "=", ":", 0);
        }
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
        // A palette's pictures are made as RGB first.
        AVPixelFormat pictureFormat = layout_.format;
        if (codec_->clipPalette) {
            pictureFormat = source_.hasAlpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
            OpenPalette(pictureFormat);
            WarnOfRoundedTimes();
        }
        picture_ = std::make_unique<OutputPicture>(source_.width, source_.height, pictureFormat, out, path_);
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

    void DrainEncoder() {
        media::DrainEncoder(encoder_.get(), packet_.get(), path_, [this](AVPacket* packet) {
            if (const auto shown = shownFor_.find(packet->pts); shown != shownFor_.end()) {
                packet->duration = shown->second;
                shownFor_.erase(shown);
            }
            av_packet_rescale_ts(packet, encoder_->time_base, video_->time_base);
            packet->stream_index = video_->index;
            carried_->WritePacket(packet);
        });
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
    FilterGraphPtr palette_;  // GIF's: every picture, mapped onto the clip's palette at the end
    FilterEnds paletteEnds_;
    AVStream* video_ = nullptr;
    std::unique_ptr<CarriedStreams> carried_;  // made after the video stream, which comes first
    std::vector<std::string> warnings_;
    std::map<int64_t, int64_t> shownFor_;  // each picture's length by its time, in the encoder's time base, until coded
    std::vector<std::string> notes_;
};

}  // namespace

std::unique_ptr<FrameSink> OpenVideoOutput(const std::string& path, const OutputOptions& options,
                                           const SourceInfo& source) {
    return std::make_unique<VideoOutput>(path, options, source);
}

}  // namespace halvory::media

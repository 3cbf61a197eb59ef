// Encoding and muxing with libavcodec and libavformat. Video goes through
// libx264 (its own threads encode) after swscale turns ARGB into YUV; images
// go through the PNG encoder after an exact ARGB to RGB(A) copy.
#include "host/MediaOutput.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/AudioEncode.h"
#include "host/Conversion.h"
#include "host/HostError.h"
#include "host/ImageSequence.h"
#include "host/Text.h"

namespace halvory::host {
namespace {

// Image sequences are numbered from 1, as ffmpeg numbers them.
constexpr int kFirstOutputNumber = 1;

// Gives the text after the last dot, without the dot: "out/Clip.PNG" passes "PNG" to Lowercase. A
// name with no extension gives an empty string, and that case is tested first because substr(1) on
// an empty string throws.
std::string Extension(const std::string& path) {
    const std::string dotted = std::filesystem::path(path).extension().string();
    return Lowercase(dotted.empty() ? dotted : dotted.substr(1));
}

// A bare name such as "clip.mp4" has an empty parent path, and stat on an empty string fails, so
// the current folder is named as ".".
std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

// A hidden name beside the final one, unique to this process.
std::string TemporaryName(const std::string& finalPath) {
    const std::filesystem::path path(finalPath);
    // For "out/a.mp4" in process 812 this gives "out/.a.mp4.halvory-812.part". Staying in the same
    // folder keeps the later rename within one filesystem, which rename needs. The name ends in
    // ".part", so a container format has to be worked out from the final name instead.
    const std::string hidden = "." + path.filename().string() + ".halvory-" + std::to_string(getpid()) + ".part";
    return (path.parent_path() / hidden).string();
}

// Compares device and inode instead of text, so links and different spellings of one path still
// match. If either file cannot be read by stat the answer is false.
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
        // Tested before the overwrite option, so -y cannot turn the input into its own output.
        if (!source.path.empty() && SameFile(finalPath, source.path)) {
            ThrowFailure("cannot write " + display + ": it is the input");
        }
        if (!options.overwrite) ThrowFailure(display + " already exists (add -y to replace it)");
    }
}

// Creates or truncates `path` and writes `size` bytes. Size 0 leaves an empty file and never
// touches `data`, which may then be null. Messages name `display`, since `path` is a temporary
// name the user never chose.
void WriteWholeFile(const std::string& path, const std::string& display, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) ThrowFailure("cannot write " + display + ": " + std::strerror(errno));
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Saved here because the fclose below may change errno.
    const int writeErrno = errno;
    // fclose comes first in the condition so that the file is closed whether or not the write
    // succeeded. It also flushes buffered bytes, so a full disk may show up only here.
    if (std::fclose(file) != 0 || !written) {
        std::remove(path.c_str());
        ThrowFailure("cannot write " + display + ": " + std::strerror(written ? errno : writeErrno));
    }
}

// On POSIX, rename replaces an existing file in one step, so a reader finds either the old file or
// the complete new one.
void MoveIntoPlace(const std::string& temporary, const std::string& finalPath) {
    if (std::rename(temporary.c_str(), finalPath.c_str()) != 0) {
        ThrowFailure("cannot write " + finalPath + ": " + std::strerror(errno));
    }
}

// Files written under temporary names, removed unless the output completes.
struct TemporaryFiles {
    // A path is added before its file is opened, so a half-written file is covered too. Removing a
    // name that was never created, or was already renamed, does nothing, and the result is
    // ignored.
    std::vector<std::string> paths;
    bool kept = false;
    // Also runs when the constructor of the owning sink throws, because members that are already
    // built are still destroyed.
    ~TemporaryFiles() {
        if (kept) return;
        for (const std::string& path : paths) std::remove(path.c_str());
    }
};

// avformat_free_context does not close the file, so it is closed here first. After a completed
// Finish `pb` is already null and only the context is freed.
struct MuxerFree {
    void operator()(AVFormatContext* muxer) const {
        if (muxer->pb != nullptr && !(muxer->oformat->flags & AVFMT_NOFILE)) avio_closep(&muxer->pb);
        avformat_free_context(muxer);
    }
};

// The input's sample aspect ratio, square when it does not say.
AVRational DisplayAspect(const SourceInfo& source) {
    // FFmpeg marks an unknown ratio with a zero, so 0:1 becomes 1:1, while 4:3 passes through
    // unchanged.
    return source.sampleAspect.num > 0 && source.sampleAspect.den > 0 ? source.sampleAspect : AVRational{1, 1};
}

// Encodes frames to H.264 and muxes them with the input's audio. The constructor sets up every
// stream and writes the header; Write and WriteAudio may then be called in turn, and Finish must
// come once, at the end. For a named file the bytes go to a temporary name that only Finish
// renames, so a sink destroyed earlier leaves the old file untouched.
class VideoOutput final : public FrameSink {
public:
    VideoOutput(const std::string& path, const OutputOptions& options, const SourceInfo& source)
        : path_(path), source_(source) {
        const bool toStdout = path == "-";
        if (!toStdout) CheckTarget(path, path, options, source);
        // 4:2:0 keeps one chroma sample for each 2x2 block of pixels, so 1920x1081 is refused
        // while 1920x1080 passes. With 4:4:4 every pixel has its own chroma and any size is
        // accepted here.
        if (!options.fullChroma && (source.width % 2 != 0 || source.height % 2 != 0)) {
            ThrowUsage("4:2:0 video needs an even width and height, and the input is " +
                       std::to_string(source.width) + "x" + std::to_string(source.height) +
                       " (add --chroma 444, or write PNG)");
        }
        AVFormatContext* muxer = nullptr;
        // A null format lets FFmpeg pick the container from the file name. Standard output has no
        // name, so the format is given; ClassifyOutput has already limited it to mkv or nut.
        const char* format = !toStdout ? nullptr : options.format == "nut" ? "nut" : "matroska";
        if (avformat_alloc_output_context2(&muxer, nullptr, format, toStdout ? nullptr : path.c_str()) < 0 ||
            muxer == nullptr) {
            ThrowUsage("cannot tell the container format of " + path);
        }
        // From here muxer_ owns the context, so a later throw in this constructor frees it.
        muxer_.reset(muxer);
        // The streams have to exist before the header is written, because the header describes
        // them. Video is added first and so is stream 0; the audio streams follow.
        OpenEncoder(options);
        AddAudioStreams();
        // Standard output is written as the render goes: a failed render leaves a partial stream there.
        if (!toStdout) temporary_.paths.push_back(TemporaryName(path));
        // "pipe:1" is FFmpeg's name for file descriptor 1, standard output.
        const int opened = avio_open(&muxer_->pb, toStdout ? "pipe:1" : temporary_.paths[0].c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(opened));
        // The muxer may replace the time bases of the streams here; Matroska, for one, counts in
        // milliseconds. That is why packets are rescaled to the stream's time base as they are
        // written, not to the one asked for earlier.
        const int header = avformat_write_header(muxer_.get(), nullptr);
        if (header < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(header));
        packet_.reset(av_packet_alloc());
        if (!packet_) ThrowFailure("out of memory");
    }

    void Write(const AVFrame* rendered, const AVFrame* input, const AVFrame* original) override {
        // The encoder may still hold a reference to the previous picture. In that case yuv_ gets a
        // new buffer, so drawing the next frame cannot alter one that is waiting to be encoded.
        if (av_frame_make_writable(yuv_.get()) < 0) ThrowFailure("out of memory");
        // RGB sources always take the swscale path. Other sources go through PatchYuv when
        // CanPatchYuv accepts the original frame for the encoder's pixel format; it is given the
        // original, the input and the rendered frame.
        if (CanPatchYuv(original, encoder_->pix_fmt) && !source_.colour.fromRgb) {
            PatchYuv(original, input, rendered, yuvMatrix_, yuvFullRange_, yuv_.get());
        } else {
            // sws_scale returns the number of rows it produced, so anything but the full height is
            // a failure.
            if (sws_scale(converter_.get(), rendered->data, rendered->linesize, 0, rendered->height, yuv_->data,
                          yuv_->linesize) != yuv_->height) {
                ThrowFailure("cannot convert a rendered frame for " + path_);
            }
        }
        // The encoder's time base is the source's, so the input timestamp can be used as it is.
        yuv_->pts = input->pts;
        const int sent = avcodec_send_frame(encoder_.get(), yuv_.get());
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        // Encoders delay output, so one frame may yield no packet or several. Emptying the encoder
        // after each frame also keeps it ready to accept the next one.
        DrainEncoder();
    }

    void WriteAudio(AVPacket* packet, size_t audioIndex) override {
        // `audioIndex` counts audio streams only, in the order of source_.audioStreams; audioOut_
        // and audioEncoders_ run parallel to that list. An index out of range throws from at().
        const AVStream* in = source_.audioStreams.at(audioIndex);
        AVStream* out = audioOut_.at(audioIndex);
        // Audio and video keep the input's timestamps, so they stay in sync
        // and the clip keeps its start.
        if (const std::unique_ptr<AudioEncoder>& encoder = audioEncoders_.at(audioIndex)) {
            // Encoded packets come back through the callback, and WritePacket hands them to the
            // muxer.
            encoder->Send(packet, [this](AVPacket* encoded) { WritePacket(encoded); });
            return;
        }
        // A packet at 48000 in a 1/48000 time base becomes 1000 when the container counts in
        // 1/1000; both mean one second.
        av_packet_rescale_ts(packet, in->time_base, out->time_base);
        packet->stream_index = out->index;
        // The byte position in the input file means nothing in the output, and -1 stands for
        // unknown.
        packet->pos = -1;
        // The muxer takes over the packet's data and leaves the packet blank, so the caller must
        // not expect its contents afterwards.
        const int written = av_interleaved_write_frame(muxer_.get(), packet);
        if (written < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(written));
    }

    std::vector<std::string> Warnings() const override { return warnings_; }

    // The order matters: the audio encoders and then the video encoder give up their delayed
    // packets, the trailer is written after the last packet, the file is closed, and only then is
    // it renamed. A failure at any step before the rename leaves the final name as it was.
    void Finish() override {
        for (const std::unique_ptr<AudioEncoder>& encoder : audioEncoders_) {
            if (encoder) encoder->Finish([this](AVPacket* encoded) { WritePacket(encoded); });
        }
        // A null frame tells the encoder that the input has ended. It then returns its delayed
        // packets, and no further frame can be sent.
        const int sent = avcodec_send_frame(encoder_.get(), nullptr);
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
        // This also writes out packets the muxer was still holding to interleave the streams.
        const int trailer = av_write_trailer(muxer_.get());
        if (trailer < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(trailer));
        // Closing here, not in MuxerFree, lets a late write error be reported before the file is
        // moved. It also sets `pb` to null, so the file is not closed twice.
        const int closed = avio_closep(&muxer_->pb);
        if (closed < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(closed));
        // The list is empty for standard output, where nothing needs moving.
        if (!temporary_.paths.empty()) MoveIntoPlace(temporary_.paths[0], path_);
        temporary_.kept = true;
    }

private:
    void OpenEncoder(const OutputOptions& options) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr) ThrowFailure("cannot write " + path_ + ": this FFmpeg has no libx264 encoder");
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) ThrowFailure("out of memory");
        AVCodecContext& encoder = *encoder_;
        encoder.width = source_.width;
        encoder.height = source_.height;
        // Frames keep the input's timestamps; the nominal rate guides x264's rate control.
        encoder.time_base = source_.timeBase;
        encoder.framerate = AVRational{source_.rate.numerator, source_.rate.denominator};
        encoder.pix_fmt = options.fullChroma ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
        encoder.sample_aspect_ratio = DisplayAspect(source_);
        if (source_.fieldOrder == AV_FIELD_TT || source_.fieldOrder == AV_FIELD_BB ||
            source_.fieldOrder == AV_FIELD_TB || source_.fieldOrder == AV_FIELD_BT) {
            // Interlaced pictures are coded as fields again, in their order.
            encoder.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            encoder.field_order = source_.fieldOrder;
        } else if (source_.fieldOrder == AV_FIELD_PROGRESSIVE) {
            encoder.field_order = AV_FIELD_PROGRESSIVE;
        }
        encoder.thread_count = 0;  // x264 picks its threads for the machine
        // Containers such as mp4 keep the H.264 parameter sets in their header instead of in the
        // stream. The flag has to be set before avcodec_open2, which prepares that data.
        if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        // RGB sources are written as BT.709; YUV sources keep their own
        // description so they convert back the way they were read.
        const ColourDescription& colour = source_.colour;
        // `matrix` and `fullRange` feed both the tags on the encoder and the converter further
        // down. Change them together, or players will decode the picture with a different equation
        // from the one used to make it.
        AVColorSpace matrix = colour.matrix;
        bool fullRange = colour.range == AVCOL_RANGE_JPEG;
        if (colour.fromRgb) {
            matrix = AVCOL_SPC_BT709;
            fullRange = false;
            encoder.color_primaries = AVCOL_PRI_BT709;
            encoder.color_trc = AVCOL_TRC_BT709;
        } else {
            encoder.color_primaries = colour.primaries;
            encoder.color_trc = colour.transfer;
        }
        encoder.colorspace = matrix;
        // A YUV source that does not state its range keeps that unstated tag, while `fullRange`
        // stays false and the pixels are converted as limited range.
        encoder.color_range = fullRange ? AVCOL_RANGE_JPEG : (colour.fromRgb ? AVCOL_RANGE_MPEG : colour.range);

        AVDictionary* settings = nullptr;
        char crf[32];
        // "%g" drops needless zeros: 18.0 gives "18" and 17.5 gives "17.5".
        std::snprintf(crf, sizeof crf, "%g", options.crf);
        // Preset and crf are private options of libx264, not fields of the codec context, so they
        // are passed by name.
        if (av_dict_set(&settings, "preset", options.encoderPreset.c_str(), 0) < 0 ||
            av_dict_set(&settings, "crf", crf, 0) < 0) {
            av_dict_free(&settings);
            ThrowFailure("out of memory");
        }
        const int opened = avcodec_open2(encoder_.get(), codec, &settings);
        // avcodec_open2 leaves any option it did not use in the dictionary, so it is freed whether
        // or not opening worked.
        av_dict_free(&settings);
        if (opened < 0) ThrowFailure("cannot start the H.264 encoder for " + path_ + ": " + AvErrorText(opened));

        // The muxer owns the stream; video_ only points to it.
        video_ = avformat_new_stream(muxer_.get(), nullptr);
        if (video_ == nullptr) ThrowFailure("out of memory");
        // Done after the encoder is opened, because opening fills in the header data that is
        // copied here.
        if (avcodec_parameters_from_context(video_->codecpar, encoder_.get()) < 0) ThrowFailure("out of memory");
        video_->sample_aspect_ratio = encoder.sample_aspect_ratio;
        video_->time_base = encoder.time_base;
        // The timecode becomes the container's own: a tmcd track in mp4 and
        // mov, a tag in mkv.
        if (!source_.timecode.empty() && av_dict_set(&video_->metadata, "timecode", source_.timecode.c_str(), 0) < 0) {
            ThrowFailure("out of memory");
        }
        if (source_.displayMatrix) {
            // The stream owns this memory, so it is filled but not freed here.
            uint8_t* matrix = av_stream_new_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, sizeof(DisplayMatrix));
            if (matrix == nullptr) ThrowFailure("out of memory");
            std::memcpy(matrix, source_.displayMatrix->data(), sizeof(DisplayMatrix));
        }
        video_->avg_frame_rate = encoder.framerate;
        video_->r_frame_rate = encoder.framerate;

        // Both sizes are the same, so nothing is resized; only the pixel format changes, with
        // chroma averaged down for 4:2:0.
        converter_.reset(sws_getContext(source_.width, source_.height, AV_PIX_FMT_ARGB, source_.width,
                                        source_.height, encoder.pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!converter_) ThrowFailure("cannot convert frames for " + path_);
        // The ARGB side is full range, hence the first 1. Brightness is left at 0, and contrast
        // and saturation at 1 << 16, which is 1.0 in 16.16 fixed point.
        if (sws_setColorspaceDetails(converter_.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1, SwsCoefficients(matrix),
                                     fullRange ? 1 : 0, 0, 1 << 16, 1 << 16) < 0) {
            ThrowFailure("cannot convert frames for " + path_ + " to its colours");
        }
        // Kept so that PatchYuv works with the same matrix and range as the converter set up
        // above.
        yuvMatrix_ = matrix;
        yuvFullRange_ = fullRange;
        yuv_.reset(av_frame_alloc());
        if (!yuv_) ThrowFailure("out of memory");
        yuv_->format = encoder.pix_fmt;
        yuv_->width = source_.width;
        yuv_->height = source_.height;
        yuv_->colorspace = encoder.colorspace;
        yuv_->color_range = encoder.color_range;
        // The format and size must be set before this call, which uses them to work out how much
        // to allocate, with 64-byte alignment.
        if (av_frame_get_buffer(yuv_.get(), 64) < 0) ThrowFailure("out of memory");
    }

    // Audio is copied as it is when the container holds its codec so that
    // players play it, and encoded again in the container's usual codec
    // otherwise, with a warning.
    void AddAudioStreams() {
        std::string reencoded;
        for (const AVStream* in : source_.audioStreams) {
            const AVCodecID codec = in->codecpar->codec_id;
            // Each input stream gets exactly one output stream, in the same order, which keeps the
            // lists used by WriteAudio parallel.
            AVStream* out = avformat_new_stream(muxer_.get(), nullptr);
            if (out == nullptr) ThrowFailure("out of memory");
            if (ContainerPlaysAudio(muxer_->oformat, codec)) {
                if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) ThrowFailure("out of memory");
                out->codecpar->codec_tag = 0;  // let the container choose its own tag
                out->time_base = in->time_base;
                // Adds a null pointer, which WriteAudio and Finish read as "copy this stream".
                // Leaving it out would shift the entries of all later streams.
                audioEncoders_.emplace_back();
            } else {
                const AVCodecID usual = UsualAudioCodec(muxer_->oformat);
                audioEncoders_.push_back(std::make_unique<AudioEncoder>(in, usual, muxer_.get(), out, path_));
                // Builds a list such as "x to y, z to y" from FFmpeg's codec names, for the single
                // warning below.
                reencoded += std::string(reencoded.empty() ? "" : ", ") + avcodec_get_name(codec) + " to " +
                             avcodec_get_name(usual);
            }
            out->disposition = in->disposition;
            if (av_dict_copy(&out->metadata, in->metadata, 0) < 0) ThrowFailure("out of memory");
            audioOut_.push_back(out);
        }
        if (!reencoded.empty()) {
            warnings_.push_back("." + Extension(path_) + " cannot hold the input's audio as it is, so it is encoded "
                                "again (" + reencoded + "); write .mkv to keep it unchanged");
        }
    }

    void DrainEncoder() {
        while (true) {
            const int received = avcodec_receive_packet(encoder_.get(), packet_.get());
            // EAGAIN means that the encoder needs another frame first, and EOF that it is fully
            // flushed. Both are normal ends of this loop.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(received));
            // With a source time base of 1/25 and a container counting in 1/1000, frame time 50
            // becomes 2000.
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
            packet_->stream_index = video_->index;
            WritePacket(packet_.get());
        }
    }

    // Expects the stream index and timestamps to be set for the output stream already. The muxer
    // leaves the packet blank, so packet_ can be filled again straight away.
    void WritePacket(AVPacket* packet) {
        const int written = av_interleaved_write_frame(muxer_.get(), packet);
        if (written < 0) ThrowFailure("cannot write " + path_ + ": " + AvErrorText(written));
    }

    std::string path_;
    // The audio streams in it are plain pointers, so the streams they point to must stay alive as
    // long as this sink is used.
    SourceInfo source_;
    TemporaryFiles temporary_;  // destroyed last, after the muxer has closed the file
    std::unique_ptr<AVFormatContext, MuxerFree> muxer_;
    CodecContextPtr encoder_;
    SwsContextPtr converter_;
    FramePtr yuv_;
    AVColorSpace yuvMatrix_ = AVCOL_SPC_UNSPECIFIED;  // how yuv_ relates to RGB
    bool yuvFullRange_ = false;
    PacketPtr packet_;
    AVStream* video_ = nullptr;
    std::vector<AVStream*> audioOut_;
    // Declared after muxer_ and so destroyed before it, which matters because each encoder is
    // given the muxer and one of its streams.
    std::vector<std::unique_ptr<AudioEncoder>> audioEncoders_;  // per audio stream; null where it is copied
    std::vector<std::string> warnings_;
};

// Encodes each frame to a PNG in memory, writes it under a temporary name and renames the whole
// set in Finish. Until then no final name is touched, so an abandoned render leaves earlier images
// as they were.
class ImageOutput final : public FrameSink {
public:
    ImageOutput(const std::string& path, OutputKind kind, const OutputOptions& options, const SourceInfo& source)
        : path_(path), sequence_(kind == OutputKind::ImageSequence), overwrite_(options.overwrite) {
        // A single image is allowed only for a still input or one expected to have exactly one
        // frame. Write checks again, since the real number of frames is known only as they arrive.
        if (!sequence_ && source.kind != SourceKind::Still && source.expectedFrames != 1) {
            ThrowUsage(path + " is a single image but the input has many frames; write a video or a numbered "
                       "pattern such as out/%04d.png");
        }
        // Only the first name is checked before rendering, as the number of frames is not final
        // yet; Finish checks them all. For "out/%04d.png" the first is "out/0001.png".
        const std::string first = FinalName(0);
        CheckTarget(sequence_ ? first : path, first, options, source);
        // Find an unwritable folder before rendering anything.
        const std::string probe = TemporaryName(first);
        WriteWholeFile(probe, sequence_ ? first : path, nullptr, 0);
        std::remove(probe.c_str());

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (codec == nullptr) ThrowFailure("cannot write " + path + ": this FFmpeg has no PNG encoder");
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) ThrowFailure("out of memory");
        encoder_->width = source.width;
        encoder_->height = source.height;
        encoder_->time_base = source.timeBase;
        encoder_->pix_fmt = source.hasAlpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
        // PNG's pHYs chunk: the input's ratio, or none known (0:1) as before when it does not say.
        encoder_->sample_aspect_ratio = source.sampleAspect;
        // Zero lets FFmpeg choose the number of threads. With several, a packet may come out some
        // frames after its picture went in, though still in order.
        encoder_->thread_count = 0;
        const int opened = avcodec_open2(encoder_.get(), codec, nullptr);
        if (opened < 0) ThrowFailure("cannot start the PNG encoder for " + path + ": " + AvErrorText(opened));

        rgb_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!rgb_ || !packet_) ThrowFailure("out of memory");
        rgb_->format = encoder_->pix_fmt;
        rgb_->width = source.width;
        rgb_->height = source.height;
        if (av_frame_get_buffer(rgb_.get(), 64) < 0) ThrowFailure("out of memory");
    }

    void Write(const AVFrame* argb, const AVFrame*, const AVFrame*) override {
        // framesIn_ is 1 once the first frame has been sent, so the second call stops here, before
        // a second image is encoded.
        if (!sequence_ && framesIn_ == 1) {
            ThrowFailure(path_ + " is a single image but the input has more than one frame");
        }
        if (av_frame_make_writable(rgb_.get()) < 0) ThrowFailure("out of memory");
        CopyArgbToRgb(argb, rgb_.get());
        rgb_->pts = framesIn_++;
        const int sent = avcodec_send_frame(encoder_.get(), rgb_.get());
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
    }

    // Images have no place for sound, so audio packets are ignored and left to the caller.
    void WriteAudio(AVPacket*, size_t) override {}

    void Finish() override {
        const int sent = avcodec_send_frame(encoder_.get(), nullptr);
        if (sent < 0) ThrowFailure("cannot encode " + path_ + ": " + AvErrorText(sent));
        DrainEncoder();
        // Checks every final name before the first rename, so a refusal moves nothing. This
        // catches later frames that the constructor did not look at and files that appeared during
        // the render.
        if (!overwrite_) {
            for (size_t i = 0; i < temporaries_.paths.size(); ++i) {
                struct stat info;
                const std::string finalPath = FinalName(static_cast<int>(i));
                if (stat(finalPath.c_str(), &info) == 0) {
                    ThrowFailure(finalPath + " already exists (add -y to replace it)");
                }
            }
        }
        for (size_t i = 0; i < temporaries_.paths.size(); ++i) {
            MoveIntoPlace(temporaries_.paths[i], FinalName(static_cast<int>(i)));
        }
        temporaries_.kept = true;
        if (sequence_) RemoveStaleFrames();
    }

private:
    // `index` counts from 0, so index 0 is file number 1. A single image has one name whatever the
    // index.
    std::string FinalName(int index) const {
        return sequence_ ? FrameFileName(path_, kFirstOutputNumber + index) : path_;
    }

    // A sequence replaces the whole earlier one (only -y lets a render
    // reach here over existing files): its files numbered past this render's
    // last frame would otherwise read back as part of it.
    void RemoveStaleFrames() const {
        // After three frames `last` is 3, so files numbered 4 and up are removed. A file numbered
        // 0 stays.
        const int last = kFirstOutputNumber + static_cast<int>(temporaries_.paths.size()) - 1;
        for (const int number : NumberedFiles(path_)) {
            if (number <= last) continue;
            std::error_code error;
            // With an error_code this call does not throw, and a file that has already gone does
            // not count as an error.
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
            // The number comes from how many files were written so far, not from framesIn_, which
            // may be ahead while the encoder holds frames back. The third packet has index 2 and
            // becomes file number 3.
            const std::string finalPath = FinalName(static_cast<int>(temporaries_.paths.size()));
            // Recorded before writing, so that a failed write is still cleaned up.
            temporaries_.paths.push_back(TemporaryName(finalPath));
            WriteWholeFile(temporaries_.paths.back(), finalPath, packet_->data, static_cast<size_t>(packet_->size));
            // No muxer takes the packet over here, so its data is released once it is on disk.
            av_packet_unref(packet_.get());
        }
    }

    std::string path_;
    bool sequence_;
    bool overwrite_;
    CodecContextPtr encoder_;
    FramePtr rgb_;
    PacketPtr packet_;
    TemporaryFiles temporaries_;  // one per frame written, in order
    int64_t framesIn_ = 0;
};

}  // namespace

// Decides from the name, and for "-" from the format, what kind of output to write. Unsuitable
// combinations end in a usage error before any file is touched.
OutputKind ClassifyOutput(const std::string& path, const std::string& format) {
    if (path == "-") {
        if (format != "mkv" && format != "nut") ThrowUsage("-o - writes to standard output: add --format mkv or --format nut");
        return OutputKind::Video;
    }
    if (!format.empty()) ThrowUsage("--format applies to -o - only; a file's name says its format");
    const std::string extension = Extension(path);
    // Tested before the plain extension, because "out/%04d.png" also ends in png and would
    // otherwise count as a single image.
    if (IsFramePattern(path)) {
        if (extension != "png") ThrowUsage("image sequences are written as PNG: name them like out/%04d.png");
        return OutputKind::ImageSequence;
    }
    if (extension == "png") return OutputKind::Still;
    if (extension == "mp4" || extension == "mov" || extension == "mkv" || extension == "m4v") {
        return OutputKind::Video;
    }
    // ThrowUsage must not return, since no value is returned after it.
    ThrowUsage("cannot write " + path + ": name the output .mp4, .mov, .mkv, .png or a numbered pattern such as "
               "out/%04d.png");
}

// The constructors check the target and open the encoder, so most problems surface here, before
// the first frame. The caller owns the sink and must call Finish to get the output under its final
// name.
std::unique_ptr<FrameSink> OpenMediaOutput(const std::string& path, const OutputOptions& options,
                                           const SourceInfo& source) {
    const OutputKind kind = ClassifyOutput(path, options.format);
    if (kind == OutputKind::Video) return std::make_unique<VideoOutput>(path, options, source);
    return std::make_unique<ImageOutput>(path, kind, options, source);
}

}  // namespace halvory::host

// Demuxing and decoding with libavformat and libavcodec (their own threads
// decode), and the conversion of decoded frames into ARGB: by hand for 8-bit
// RGB, which is exact, and through swscale for everything else.
#include "host/MediaInput.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/Conversion.h"
#include "host/HostError.h"

namespace halvory::host {
namespace {

// Numbered files are searched for their first number up to here.
constexpr int kLastFirstNumber = 100000;

// True for anything stat can reach, a directory included. On false, errno holds the reason, which
// the constructor puts into its message.
bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The size is compared first, since the subtraction would wrap around for a text shorter than the
// suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One opened input: the constructor opens the file, chooses the stream and fills info_, and each
// Next then pulls one picture. Next asks the decoder first and calls FeedDecoder only when the
// decoder wants more, so packets are read no faster than needed, and audio reaches the sink in
// file order between the pictures.
class MediaInput final : public FrameSource {
public:
    // Throws on any failure, so an object that exists is ready for Next. `sequenceRate` is used
    // only for a numbered pattern; a video brings its own rate.
    MediaInput(const std::string& path, FrameRate sequenceRate) {
        info_.path = path;
        const bool pattern = IsFramePattern(path);
        AVDictionary* options = nullptr;
        const AVInputFormat* format = nullptr;
        if (pattern) {
            // Searched here and passed on as start_number, so a sequence may begin at a number far
            // from 0. It throws when no file matches, before anything has been opened.
            const int first = FindFirstNumber(path);
            format = av_find_input_format("image2");
            av_dict_set(&options, "pattern_type", "sequence", 0);
            av_dict_set_int(&options, "start_number", first, 0);
            av_dict_set(&options, "framerate",
                        (std::to_string(sequenceRate.num) + "/" + std::to_string(sequenceRate.den)).c_str(), 0);
            info_.kind = SourceKind::ImageSequence;
            info_.rate = sequenceRate;
            info_.expectedFrames = CountFiles(path, first);
        } else if (!FileExists(path)) {
            ThrowFailure("cannot read " + path + ": " + std::strerror(errno));
        }
        AVFormatContext* opened = nullptr;
        int err = avformat_open_input(&opened, path.c_str(), format, &options);
        // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
        // on success and failure alike. The context needs no such care: on failure FFmpeg has
        // already freed it, which is why format_ takes it only after the check.
        av_dict_free(&options);
        if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
        format_.reset(opened);
        err = avformat_find_stream_info(format_.get(), nullptr);
        if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));

        videoIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // Cover art in a music file is stored as a video stream marked as an attached picture.
        // Such a file is refused instead of being rendered as a one-frame video.
        if (videoIndex_ < 0 || (format_->streams[videoIndex_]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            ThrowFailure(path + " has no video stream");
        }
        AVStream* stream = format_->streams[videoIndex_];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (codec == nullptr) {
            ThrowFailure("cannot decode " + path + ": no decoder for its " +
                         avcodec_get_name(stream->codecpar->codec_id) + " video");
        }
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) ThrowFailure("out of memory");
        avcodec_parameters_to_context(decoder_.get(), stream->codecpar);
        decoder_->thread_count = 0;  // as many as the machine has
        decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        err = avcodec_open2(decoder_.get(), codec, nullptr);
        if (err < 0) ThrowFailure("cannot decode " + path + ": " + AvErrorText(err));

        // This size is binding for the whole run: ConvertToArgb fails on a frame that differs from
        // it.
        info_.width = decoder_->width;
        info_.height = decoder_->height;
        if (info_.width <= 0 || info_.height <= 0) ThrowFailure(path + " does not say its picture size");
        // The descriptor is null while the pixel format is unknown; both flags then stay false.
        const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(decoder_->pix_fmt);
        info_.hasAlpha = pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA);
        info_.colour.fromRgb = pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_RGB);
        info_.colour.matrix = stream->codecpar->color_space;
        info_.colour.range = stream->codecpar->color_range;
        // The old "J" layouts say full range by their name alone.
        if (decoder_->pix_fmt == AV_PIX_FMT_YUVJ420P || decoder_->pix_fmt == AV_PIX_FMT_YUVJ422P ||
            decoder_->pix_fmt == AV_PIX_FMT_YUVJ444P) {
            info_.colour.range = AVCOL_RANGE_JPEG;
        }
        info_.colour.primaries = stream->codecpar->color_primaries;
        info_.colour.transfer = stream->codecpar->color_trc;

        const std::string formatName = format_->iformat->name;
        // FFmpeg reads single pictures through demuxers with names such as png_pipe, so the ending
        // tells a still image from a video. A pattern also opens through image2, hence the test
        // for it first.
        if (!pattern && (EndsWith(formatName, "_pipe") || formatName == "image2")) {
            info_.kind = SourceKind::Still;
            info_.expectedFrames = 1;
        } else if (!pattern) {
            info_.kind = SourceKind::Video;
            const AVRational rate = av_guess_frame_rate(format_.get(), stream, nullptr);
            if (rate.num <= 0 || rate.den <= 0) ThrowFailure(path + " does not give its frame rate");
            info_.rate = FrameRate{rate.num, rate.den};
            // The container's own count is preferred. Otherwise it is estimated as duration times
            // rate: 4 seconds at 30000/1001 give 119.88, rounded to 120. With neither known, the
            // field keeps its initial value. The cast keeps the product of denominator and time
            // base out of 32-bit range trouble.
            if (stream->nb_frames > 0) {
                info_.expectedFrames = stream->nb_frames;
            } else if (format_->duration > 0) {
                info_.expectedFrames = av_rescale(format_->duration, rate.num, static_cast<int64_t>(rate.den) * AV_TIME_BASE);
            }
            if (stream->start_time != AV_NOPTS_VALUE) {
                // Converted from the stream's units to microseconds: 1800 in a time base of
                // 1/90000 becomes 20000.
                info_.startTime = av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
            }
            for (unsigned i = 0; i < format_->nb_streams; ++i) {
                if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                    // Sized at the first audio stream, and unchanged by later calls. Streams of
                    // video, audio, data, audio give -1, 0, -1, 1. Without audio the table stays
                    // empty, which FeedDecoder allows for.
                    audioIndexOf_.resize(format_->nb_streams, -1);
                    audioIndexOf_[i] = static_cast<int>(info_.audioStreams.size());
                    // These pointers belong to format_, so they are valid only as long as this
                    // object lives.
                    info_.audioStreams.push_back(format_->streams[i]);
                }
            }
        }
        packet_.reset(av_packet_alloc());
        decoded_.reset(av_frame_alloc());
        original_.reset(av_frame_alloc());
        if (!packet_ || !decoded_ || !original_) ThrowFailure("out of memory");
    }

    const SourceInfo& Info() const override { return info_; }

    // Describes the picture that the last successful Next delivered; the next successful call
    // replaces its contents. Before the first one the frame is empty.
    const AVFrame* Original() const override { return original_.get(); }

    // False means the end of the input, with `argb` not written. The loop is needed because one
    // packet often gives no picture at once: a decoder may hold several back for reordering or for
    // its threads.
    bool Next(AVFrame* argb, const AudioSink& audio) override {
        // A still image ends after its first picture, without asking the decoder again.
        if (info_.kind == SourceKind::Still && framesOut_ == 1) return false;
        while (true) {
            const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (received == 0) {
                // Converted before the move, which leaves decoded_ empty. original_ is released
                // first because av_frame_move_ref overwrites its target without freeing what it
                // held.
                ConvertToArgb(decoded_.get(), argb);
                av_frame_unref(original_.get());
                av_frame_move_ref(original_.get(), decoded_.get());
                ++framesOut_;
                return true;
            }
            // A drained decoder that asks for more has nothing left either.
            if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && draining_)) {
                // An input that ends without a single picture is an error, not an empty clip. This
                // is also where a file made up only of damaged packets is reported.
                if (framesOut_ == 0) ThrowFailure("no frame could be decoded from " + info_.path);
                return false;
            }
            if (received != AVERROR(EAGAIN)) {
                ThrowFailure("cannot decode " + info_.path + " after frame " + std::to_string(framesOut_) + ": " +
                             AvErrorText(received));
            }
            FeedDecoder(audio);
        }
    }

private:
    static int FindFirstNumber(const std::string& pattern) {
        // Tries one file after another, so files starting at 0005 are found on the sixth try. The
        // bound itself is not tried: the highest first number is 99999.
        for (int number = 0; number < kLastFirstNumber; ++number) {
            if (FileExists(FrameFileName(pattern, number))) return number;
        }
        ThrowFailure("cannot read " + pattern + ": no file matches the pattern");
    }

    // Stops at the first gap: files 5, 6, 7 and 9 with `first` 5 count as 3. The sum is 64-bit and
    // kept below INT32_MAX, so the cast to int cannot overflow.
    static int64_t CountFiles(const std::string& pattern, int first) {
        int64_t count = 0;
        while (first + count < INT32_MAX && FileExists(FrameFileName(pattern, static_cast<int>(first + count)))) ++count;
        return count;
    }

    // Reads one packet and hands it to the decoder or the audio sink; at the
    // end of the file, starts draining the decoder.
    void FeedDecoder(const AudioSink& audio) {
        if (draining_) return;
        const int err = av_read_frame(format_.get(), packet_.get());
        // A read error with the byte stream at its end counts as the end too, so the pictures
        // already read are still delivered.
        if (err == AVERROR_EOF || (err < 0 && avio_feof(format_->pb))) {
            draining_ = true;
            // A null packet tells the decoder that no more input comes. It then hands out the
            // pictures it still holds, which Next collects until the decoder reports its end.
            avcodec_send_packet(decoder_.get(), nullptr);
            return;
        }
        if (err < 0) {
            ThrowFailure("cannot read " + info_.path + " after frame " + std::to_string(framesOut_) + ": " +
                         AvErrorText(err));
        }
        const int index = packet_->stream_index;
        if (index == videoIndex_) {
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            // A damaged packet is skipped, as players do; a stream with no
            // decodable frame at all fails at the end.
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                av_packet_unref(packet_.get());
                ThrowFailure("cannot decode " + info_.path + " after frame " + std::to_string(framesOut_) + ": " +
                             AvErrorText(sent));
            }
        } else if (index < static_cast<int>(audioIndexOf_.size()) && audioIndexOf_[index] >= 0 && audio) {
            // The packet is only lent: it is released right after the call, so a sink that keeps
            // the data needs its own reference.
            audio(packet_.get(), static_cast<size_t>(audioIndexOf_[index]));
        }
        av_packet_unref(packet_.get());
    }

    void ConvertToArgb(const AVFrame* frame, AVFrame* argb) {
        // `argb` and the swscale context are made for one size, so a change in the middle of the
        // stream ends the run with a message. Because of this test the context check further down
        // need not compare sizes.
        if (frame->width != info_.width || frame->height != info_.height) {
            ThrowFailure(info_.path + " changes its picture size at frame " + std::to_string(framesOut_) + " (from " +
                         std::to_string(info_.width) + "x" + std::to_string(info_.height) + " to " +
                         std::to_string(frame->width) + "x" + std::to_string(frame->height) + ")");
        }
        if (CopyRgbToArgb(frame, argb)) return;
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(format);
        const bool rgb = pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_RGB);
        // RGB layouts convert exactly; YUV takes swscale's fast paths.
        const int flags = rgb ? SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT : SWS_BICUBIC;
        // A frame's own tag wins over the stream's, because the tags may change or appear only
        // once decoding has begun. The range below follows the same rule.
        const AVColorSpace matrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace
                                                                               : info_.colour.matrix;
        const AVColorRange range = frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range
                                                                                 : info_.colour.range;
        const bool fullRange = range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                               format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
        // Building a context is costly, so it is kept until the layout, matrix or range differs.
        // Every value that shapes the context has to be part of this comparison, or frames would
        // be converted with stale settings.
        if (!converter_ || converterFormat_ != format || converterMatrix_ != matrix ||
            converterFullRange_ != fullRange) {
            converter_.reset(sws_getContext(frame->width, frame->height, format, argb->width, argb->height,
                                            AV_PIX_FMT_ARGB, flags, nullptr, nullptr, nullptr));
            if (!converter_) {
                ThrowFailure("cannot convert the " + std::string(av_get_pix_fmt_name(format)) + " pixels of " +
                             info_.path);
            }
            if (!rgb) {
                // RGB sources have no YUV matrix to set. The 1 after the second table asks for
                // full-range output, 0 leaves brightness alone, and 1 << 16 is 1.0 in 16.16 fixed
                // point, for unchanged contrast and saturation.
                sws_setColorspaceDetails(converter_.get(), SwsCoefficients(matrix), fullRange ? 1 : 0,
                                         sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            }
            converterFormat_ = format;
            converterMatrix_ = matrix;
            converterFullRange_ = fullRange;
        }
        sws_scale(converter_.get(), frame->data, frame->linesize, 0, frame->height, argb->data, argb->linesize);
    }

    struct InputCloser {
        // avformat_close_input wants the address of the pointer so that it can null it; here that
        // is the parameter's own copy. It closes the file as well as freeing the context.
        void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
    };
    struct ConverterFree {
        void operator()(SwsContext* converter) const { sws_freeContext(converter); }
    };

    SourceInfo info_;
    std::unique_ptr<AVFormatContext, InputCloser> format_;
    CodecContextPtr decoder_;
    std::unique_ptr<SwsContext, ConverterFree> converter_;
    int converterFormat_ = AV_PIX_FMT_NONE;  // what converter_ was set up for
    AVColorSpace converterMatrix_ = AVCOL_SPC_UNSPECIFIED;
    bool converterFullRange_ = false;
    PacketPtr packet_;
    FramePtr decoded_;
    FramePtr original_;  // the decoded frame behind the last ARGB frame
    int videoIndex_ = -1;
    std::vector<int> audioIndexOf_;  // input stream index to audio index, -1 for others
    // Set once at the end of the file and never cleared. From then on FeedDecoder reads nothing
    // more.
    bool draining_ = false;
    // Pictures delivered so far. It ends a still image, tells an empty input from a finished one,
    // and gives the position in error messages.
    int64_t framesOut_ = 0;
};

}  // namespace

// Formats a trial name with the number 1 and looks only at whether that works; FFmpeg fails when
// the name has no %d-style field. A name too long for the buffer is therefore not a pattern
// either.
bool IsFramePattern(const std::string& path) {
    char name[4096];
    return av_get_frame_filename2(name, sizeof name, path.c_str(), 1, 0) == 0;
}

// "in/%04d.png" with 7 gives "in/0007.png". A name that cannot be formatted comes back unchanged.
std::string FrameFileName(const std::string& pattern, int number) {
    char name[4096];
    if (av_get_frame_filename2(name, sizeof name, pattern.c_str(), number, 0) < 0) return pattern;
    return name;
}

// The file is opened inside the constructor, so a missing or unreadable input throws here and not
// at the first Next.
std::unique_ptr<FrameSource> OpenMediaInput(const std::string& path, FrameRate sequenceRate) {
    return std::make_unique<MediaInput>(path, sequenceRate);
}

}  // namespace halvory::host

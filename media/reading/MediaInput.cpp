// Demuxing and decoding with libavformat and libavcodec (their own threads
// decode), and the conversion of decoded frames into ARGB: by hand for 8-bit
// RGB, which is exact, and through swscale for everything else.
//
// Damaged input: a packet of a video that will not decode is left out and a
// frame the decoder patched up is rendered as it comes, as players do, and
// both are counted for a warning. A file cut short, a file of an image
// sequence that is missing, empty or damaged, and a change of picture size
// fail the render.
#include "media/reading/MediaInput.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "core/HostError.h"
#include "media/ImageSequence.h"
#include "media/picture/Conversion.h"
#include "media/picture/HdrGraphics.h"
#include "media/picture/PixelFormats.h"
#include "media/picture/SdrView.h"
#include "media/reading/LogTap.h"
#include "media/reading/Orientation.h"

namespace halvory::media {
namespace {

bool IsEmptyFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// Where and how the reader opens a source, and what the source's kind
// settles before anything is read. Each kind has its own opener.
struct ReaderPlan {
    SourceKind kind = SourceKind::Video;
    std::string url;                        // what the reader opens
    const AVInputFormat* format = nullptr;  // none: the reader finds out
    std::vector<std::pair<std::string, std::string>> options;
    // A file on disk rather than a pipe: its start can be read twice, it can
    // seek, and a file an image reader opens is a still.
    bool onDisk = true;
    int firstNumber = 0;                  // of an image sequence's files
    FrameRate rate = kDefaultFrameRate;   // an image sequence's; a video's is read from it
    int64_t expectedFrames = 0;           // 0 when the reader tells
};

// A numbered image sequence. FFmpeg's sequence reader stops at the first
// missing number, which would drop every frame after it without a word, so
// the numbers are checked to run on first.
ReaderPlan PlanSequence(const std::string& path, FrameRate rate) {
    const std::vector<int64_t> numbers = NumberedFiles(path);
    if (numbers.empty()) ThrowFailure("cannot read " + path + ": no file matches the pattern");
    // FFmpeg's sequence reader counts in 32 bits.
    if (numbers.back() > INT_MAX) {
        ThrowFailure("cannot read " + path + ": " + FrameFileName(path, numbers.back()) +
                     " is numbered above 2147483647, the highest number a sequence may have");
    }
    size_t run = 1;
    while (run < numbers.size() && numbers[run] == numbers[0] + static_cast<int64_t>(run)) ++run;
    if (run < numbers.size()) {
        ThrowFailure("cannot read " + path + ": " + FrameFileName(path, numbers[0] + static_cast<int64_t>(run)) +
                     " is missing, and the sequence goes on with " + FrameFileName(path, numbers[run]));
    }
    ReaderPlan plan;
    plan.kind = SourceKind::ImageSequence;
    plan.url = path;
    plan.format = av_find_input_format("image2");
    plan.options = {{"pattern_type", "sequence"},
                    {"start_number", std::to_string(numbers[0])},
                    {"framerate", std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator)}};
    plan.firstNumber = static_cast<int>(numbers[0]);
    plan.rate = rate;
    plan.expectedFrames = static_cast<int64_t>(run);
    return plan;
}

// A file: a video, or a still image once its reader turns out to be one.
ReaderPlan PlanFile(const std::string& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) ThrowFailure("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(file.st_mode)) ThrowFailure("cannot read " + path + ": it is a folder");
    if (IsEmptyFile(path)) ThrowFailure("cannot read " + path + ": the file is empty");
    ReaderPlan plan;
    plan.url = path;
    return plan;
}

// Standard input: whatever it holds, read once from front to back.
ReaderPlan PlanStandardInput() {
    ReaderPlan plan;
    plan.url = "pipe:0";
    plan.onDisk = false;
    return plan;
}

ReaderPlan PlanReader(const std::string& path, FrameRate sequenceRate) {
    if (path == "-") return PlanStandardInput();
    if (IsFramePattern(path)) return PlanSequence(path, sequenceRate);
    return PlanFile(path);
}

// Whether the reader that opened a file reads still images.
bool IsImageReader(const AVInputFormat& reader) {
    const std::string name = reader.name;
    return name.ends_with("_pipe") || name == "image2";
}

// How each kind of source gives out its frames and answers for damage.
struct KindRules {
    bool ownTimes = false;   // frames keep the file's timestamps; else they count frames from 0
    bool canSeek = false;    // from a file on disk: a pipe cannot go back
    // A file that will not decode fails the render, naming it: leaving a
    // numbered file out would shift every frame after it.
    bool numberedFiles = false;
    int64_t frameLimit = 0;  // 0: as many as the file holds
};

KindRules RulesOf(SourceKind kind) {
    switch (kind) {
    case SourceKind::Video: return {.ownTimes = true, .canSeek = true};
    case SourceKind::ImageSequence: return {.numberedFiles = true};
    case SourceKind::Still: return {.frameLimit = 1};
    case SourceKind::Demo: break;
    }
    return {};
}

class MediaInput final : public FrameSource {
public:
    MediaInput(const std::string& path, const InputOptions& inputOptions)
        : plan_(PlanReader(path, inputOptions.sequenceRate)) {
        info_.path = path;
        info_.kind = plan_.kind;
        info_.firstNumber = plan_.firstNumber;
        info_.rate = plan_.rate;
        info_.timeBase = AVRational{plan_.rate.denominator, plan_.rate.numerator};
        info_.expectedFrames = plan_.expectedFrames;
        rules_ = RulesOf(info_.kind);
        OpenReader();
        videoIndex_ = ChooseVideoStream(inputOptions.stream);
        info_.streamIndex = videoIndex_;
        AVStream& stream = *format_->streams[videoIndex_];
        OpenDecoder(stream);
        DescribePicture(stream, inputOptions.autorotate);
        if (info_.kind == SourceKind::Video && plan_.onDisk && IsImageReader(*format_->iformat)) {
            info_.kind = SourceKind::Still;
            info_.expectedFrames = 1;
            rules_ = RulesOf(info_.kind);
        }
        if (info_.kind == SourceKind::Video) DescribeVideo(stream, inputOptions.audioStreams);
        packet_.reset(av_packet_alloc());
        decoded_.reset(av_frame_alloc());
        original_.reset(av_frame_alloc());
        if (!packet_ || !decoded_ || !original_) ThrowFailure("out of memory");
    }

    const SourceInfo& Info() const override { return info_; }

    const AVFrame* Original() const override { return original_.get(); }

    void ReadHdrMetadata(const AVStream& stream) {
        const auto copy = [](const uint8_t* data, size_t size) { return std::vector<uint8_t>(data, data + size); };
        size_t size = 0;
        if (const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size)) {
            info_.masteringDisplay = copy(data, size);
        }
        if (const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size)) {
            info_.contentLightLevel = copy(data, size);
        }
    }

    // HEVC says its mastering display and light levels in the pictures
    // themselves, and a file may say its pictures are fields only in them,
    // which this reader meets only when decoding: one more read of the
    // file's start finds them before the output is opened.
    void ReadFirstFrame(const AVStream& stream, bool hdrUnsaid, bool fieldsUnsaid) {
        AVFormatContext* opened = nullptr;
        if (avformat_open_input(&opened, info_.path.c_str(), nullptr, nullptr) < 0) return;
        std::unique_ptr<AVFormatContext, InputCloser> format(opened);
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        CodecContextPtr decoder(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!decoder || !packet || !frame || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0 ||
            avcodec_open2(decoder.get(), codec, nullptr) < 0) {
            return;
        }
        // A few dozen packets reach the first picture of any stream the reader interleaves.
        for (int read = 0; read < 64 && av_read_frame(format.get(), packet.get()) >= 0; ++read) {
            const bool video = packet->stream_index == stream.index;
            const int sent = video ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            if (sent < 0) return;
            if (!video || avcodec_receive_frame(decoder.get(), frame.get()) < 0) continue;
            const auto copy = [&](AVFrameSideDataType type, std::vector<uint8_t>* to) {
                if (const AVFrameSideData* data = av_frame_get_side_data(frame.get(), type)) {
                    to->assign(data->data, data->data + data->size);
                }
            };
            if (hdrUnsaid) {
                copy(AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, &info_.masteringDisplay);
                copy(AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, &info_.contentLightLevel);
            }
            if (fieldsUnsaid && frame->interlaced_frame) {
                info_.fieldOrder = frame->top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
            }
            if (info_.timecode.empty()) info_.timecode = TimecodeOfPicture(*frame);
            if (const AVFrameSideData* turn = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_DISPLAYMATRIX);
                turn != nullptr && turn->size >= static_cast<int>(sizeof(DisplayMatrix))) {
                turn_.assign(turn->data, turn->data + sizeof(DisplayMatrix));
            }
            return;
        }
    }

    // The timecode a picture carries: MPEG-2's GOP timecode, or the first
    // of H.264's SMPTE 12M timecodes; empty when it carries none.
    std::string TimecodeOfPicture(const AVFrame& frame) const {
        char text[AV_TIMECODE_STR_SIZE] = "";
        if (const AVFrameSideData* gop = av_frame_get_side_data(&frame, AV_FRAME_DATA_GOP_TIMECODE);
            gop != nullptr && gop->size >= static_cast<int>(sizeof(int64_t))) {
            int64_t code = 0;
            std::memcpy(&code, gop->data, sizeof code);
            av_timecode_make_mpeg_tc_string(text, static_cast<uint32_t>(code));
        } else if (const AVFrameSideData* smpte = av_frame_get_side_data(&frame, AV_FRAME_DATA_S12M_TIMECODE);
                   smpte != nullptr && smpte->size >= static_cast<int>(2 * sizeof(uint32_t))) {
            uint32_t codes[2];
            std::memcpy(codes, smpte->data, sizeof codes);
            if (codes[0] >= 1) {
                av_timecode_make_smpte_tc_string2(text, AVRational{info_.rate.numerator, info_.rate.denominator},
                                                  codes[1], 0, 0);
            }
        }
        return text;
    }

    // When the first picture or sound is due, in AV_TIME_BASE units. Audio
    // that starts early only by its codec's priming samples (Opus's pre-skip,
    // AAC's delay), rounded to its time base, starts on time: players drop
    // those samples.
    int64_t EarliestStart(const AVStream& video) const {
        int64_t earliest = 0;
        const auto consider = [&earliest](const AVStream& s, int64_t allowance) {
            if (s.start_time == AV_NOPTS_VALUE) return;
            earliest = std::min(earliest, av_rescale_q(s.start_time, s.time_base, AV_TIME_BASE_Q) + allowance);
        };
        consider(video, 0);
        for (const AVStream* audio : info_.audioStreams) {
            const AVCodecParameters& p = *audio->codecpar;
            const int64_t priming = p.sample_rate > 0 ? av_rescale(p.initial_padding, AV_TIME_BASE, p.sample_rate) : 0;
            consider(*audio, priming + av_rescale_q(1, audio->time_base, AV_TIME_BASE_Q));
        }
        return earliest;
    }

    // The file's audio streams, for a message: "its audio streams are 1, 2", or "it has no audio".
    std::string AudioStreamList() const {
        std::string list;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (format_->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            list += (list.empty() ? "" : ", ") + std::to_string(i);
        }
        return list.empty() ? "it has no audio" : "its audio streams are " + list;
    }

    SourceDamage Damage() const override {
        SourceDamage damage = damage_;
        const ReaderReports reports = ReadReports();
        damage.readerProblems = reports.count;
        damage.leadingFrames = std::min(leadingFrames_, damage.skippedFrames);
        damage.skippedFrames -= damage.leadingFrames;
        if (damage.firstProblem.empty()) damage.firstProblem = reports.first;
        return damage;
    }

    bool Next(AVFrame* argb, const AudioSink& audio) override {
        if (rules_.frameLimit > 0 && framesOut_ == rules_.frameLimit) return false;
        while (true) {
            if (!untimed_.empty() && !timesUnknown_) {
                const FramePtr frame = std::move(untimed_.front());
                untimed_.pop_front();
                GiveOut(frame.get(), argb);
                return true;
            }
            const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (received == 0) {
                if (HoldUntimed()) continue;
                GiveOut(decoded_.get(), argb);
                return true;
            }
            // Frames without times to the end: a nominal frame apart from the last.
            if (!untimed_.empty() && (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && draining_))) {
                timesUnknown_ = false;
                continue;
            }
            // A drained decoder that asks for more has nothing left either.
            if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && draining_)) {
                CountUnanswered();
                if (framesOut_ == 0) {
                    const std::string problem = Damage().firstProblem;
                    ThrowFailure("no frame could be decoded from " + info_.path + " (it is damaged" +
                                 (problem.empty() ? "" : ": " + problem) + ")");
                }
                return false;
            }
            if (received == AVERROR(EAGAIN)) {
                FeedDecoder(audio);
            } else {
                SkipUndecodable(received);
            }
        }
    }

    // A Matroska reader gives no times to the pictures a file shows before 0,
    // so the first frames of a clip (or after a seek) can come without one:
    // they are held until a frame with a time comes and put a nominal frame
    // apart up to it, the times they have in the file, so that a render from
    // the start and one from a seek agree. True when `decoded_` was held.
    bool HoldUntimed() {
        if (!timesUnknown_ || !rules_.ownTimes) return false;
        const int64_t time = decoded_->best_effort_timestamp;
        const auto hold = [this] {
            FramePtr held(av_frame_alloc());
            if (!held) ThrowFailure("out of memory");
            av_frame_move_ref(held.get(), decoded_.get());
            untimed_.push_back(std::move(held));
            return true;
        };
        if (time == AV_NOPTS_VALUE && untimed_.size() < kMostUntimed) return hold();
        timesUnknown_ = false;
        if (untimed_.empty() || time == AV_NOPTS_VALUE) return false;
        const int64_t count = static_cast<int64_t>(untimed_.size());
        for (int64_t i = 0; i < count; ++i) untimed_[i]->best_effort_timestamp = time - (count - i) * frameTicks_;
        return hold();  // handed out after them
    }

    // Hands out a decoded frame as the next ARGB frame.
    void GiveOut(AVFrame* decoded, AVFrame* argb) {
        if (decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT)) ++damage_.repairedFrames;
        // Sequence frames carry their place in the sequence as their time.
        if (rules_.numberedFiles && decoded->pts != AV_NOPTS_VALUE && decoded->pts > framesOut_) {
            ThrowFailure("cannot decode " + FileOfFrame(framesOut_) + ": the file is damaged");
        }
        CheckSize(decoded);
        if (upright_) upright_->Apply(decoded);
        ConvertToArgb(decoded, argb);
        argb->pts = NextTimestamp(decoded->best_effort_timestamp);
        if (framesOut_ == 0) CountLeadingFrames(decoded->best_effort_timestamp);
        av_frame_unref(original_.get());
        av_frame_move_ref(original_.get(), decoded);
        ++framesOut_;
    }

    // Lands on a key frame at or before `pts`. Some readers (MPEG-TS) seek by
    // any packet's time, not a key frame's, and the decoder then starts at
    // the next key frame, past `pts`: such a seek is made again from further
    // back, a second, then two, four..., at last from the stream's start.
    void SeekBefore(int64_t pts) override {
        if (!rules_.canSeek || !plan_.onDisk) FrameSource::SeekBefore(pts);
        const AVStream& video = *format_->streams[videoIndex_];
        const int64_t second = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, video.time_base));
        const int64_t start = video.start_time == AV_NOPTS_VALUE ? 0 : video.start_time;
        for (int64_t back = 0;; back = back == 0 ? second : back * 2) {
            // First at the time itself, then further back while the key frame found lies after it.
            int64_t target = pts;
            const bool fromStart = back > 0 && (__builtin_sub_overflow(pts, back, &target) || target <= start ||
                                                back > INT64_MAX / 2);
            if (fromStart) target = start;
            const int sought = avformat_seek_file(format_.get(), videoIndex_, INT64_MIN, target, target, 0);
            if (sought < 0) ThrowFailure("cannot seek in " + info_.path + ": " + AvErrorText(sought));
            avcodec_flush_buffers(decoder_.get());
            av_packet_unref(packet_.get());
            packetWaiting_ = false;
            draining_ = false;
            // Counts from here on no longer cover the whole file.
            started_part_way_ = true;
            untimed_.clear();
            timesUnknown_ = true;
            const std::optional<int64_t> key = ReadToKeyFrame();
            if (fromStart || (key && *key <= pts)) return;
        }
    }

private:
    void OpenReader() {
        AVDictionary* options = nullptr;
        for (const auto& [key, value] : plan_.options) {
            if (av_dict_set(&options, key.c_str(), value.c_str(), 0) < 0) {
                av_dict_free(&options);
                ThrowFailure("out of memory");
            }
        }
        AVFormatContext* opened = nullptr;
        int err = avformat_open_input(&opened, plan_.url.c_str(), plan_.format, &options);
        av_dict_free(&options);
        if (err < 0) ThrowFailure("cannot read " + info_.path + ": " + AvErrorText(err));
        format_.reset(opened);
        watch_.Start(format_.get());
        err = avformat_find_stream_info(format_.get(), nullptr);
        if (err < 0) ThrowFailure("cannot read " + info_.path + ": " + AvErrorText(err));
    }

    void OpenDecoder(const AVStream& stream) {
        const std::string& path = info_.path;
        if (stream.codecpar->codec_id == AV_CODEC_ID_NONE) {
            ThrowFailure("cannot read " + path + ": it does not say how its video is coded (a damaged or cut-short "
                         "file)");
        }
        // FFmpeg's own VP9 decoder drops the alpha that WebM carries beside
        // the picture; libvpx's decodes it.
        const AVDictionaryEntry* alphaMode = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
        const bool vp9Alpha = stream.codecpar->codec_id == AV_CODEC_ID_VP9 && alphaMode != nullptr &&
                              std::string(alphaMode->value) == "1";
        const AVCodec* codec = vp9Alpha ? avcodec_find_decoder_by_name("libvpx-vp9") : nullptr;
        if (codec == nullptr) codec = avcodec_find_decoder(stream.codecpar->codec_id);
        if (codec == nullptr) {
            ThrowFailure("cannot decode " + path + ": no decoder for its " +
                         avcodec_get_name(stream.codecpar->codec_id) + " video");
        }
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_) ThrowFailure("out of memory");
        int err = avcodec_parameters_to_context(decoder_.get(), stream.codecpar);
        if (err < 0) ThrowFailure("cannot decode " + path + ": " + AvErrorText(err));
        decoder_->thread_count = 0;  // as many as the machine has
        decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        err = avcodec_open2(decoder_.get(), codec, nullptr);
        if (err < 0) ThrowFailure("cannot decode " + path + ": " + AvErrorText(err));
        storedWidth_ = info_.width = decoder_->width;
        storedHeight_ = info_.height = decoder_->height;
        if (info_.width <= 0 || info_.height <= 0) {
            // The reader found no picture size: nothing in the file decoded.
            const std::string problem = ReadReports().first;
            ThrowFailure("cannot decode " + FileOfFrame(0) + ": no picture could be read from it (a damaged or "
                         "cut-short file" + (problem.empty() ? "" : ": " + problem) + ")");
        }
        info_.pixelFormat = decoder_->pix_fmt;
        if (vp9Alpha && codec->name == std::string("libvpx-vp9")) info_.pixelFormat = AV_PIX_FMT_YUVA420P;
    }

    // What every kind says of its pictures: coding, layout, colour, HDR,
    // shape, fields, turn and timecode.
    void DescribePicture(AVStream& stream, bool autorotate) {
        info_.codec = stream.codecpar->codec_id;
        info_.codecProfile = stream.codecpar->profile;
        const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(info_.pixelFormat);
        info_.hasAlpha = pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA);
        info_.colour.fromRgb = pixels != nullptr && (pixels->flags & AV_PIX_FMT_FLAG_RGB);
        info_.colour.matrix = stream.codecpar->color_space;
        if (!info_.colour.fromRgb && info_.colour.matrix == AVCOL_SPC_UNSPECIFIED) {
            // JPEG pictures are BT.601 whatever their size.
            const bool jpeg = decoder_->codec_id == AV_CODEC_ID_MJPEG || IsFullRangeLayout(decoder_->pix_fmt);
            info_.colour.matrix = jpeg ? AVCOL_SPC_SMPTE170M : UntaggedMatrix(info_.width, info_.height);
        }
        info_.colour.range = stream.codecpar->color_range;
        // The old "J" layouts say full range by their name alone.
        if (IsFullRangeLayout(decoder_->pix_fmt)) {
            info_.colour.range = AVCOL_RANGE_JPEG;
        }
        info_.colour.primaries = stream.codecpar->color_primaries;
        info_.colour.transfer = stream.codecpar->color_trc;
        ReadHdrMetadata(stream);
        info_.sampleAspect = av_guess_sample_aspect_ratio(format_.get(), &stream, nullptr);
        info_.fieldOrder = stream.codecpar->field_order;
        ReadOrientation(stream, autorotate);
        // A JPEG says its turn (a phone photo's EXIF orientation) in the
        // picture only, and is turned as a video's matrix turns it.
        if (stream.codecpar->codec_id == AV_CODEC_ID_MJPEG && plan_.onDisk &&
            av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr) == nullptr) {
            ReadFirstFrame(stream, false, false);
            if (!turn_.empty()) ApplyOrientation(turn_.data(), stream, autorotate);
        }
        info_.timecode = FindTimecode(stream);
    }

    // What only a video has: its own rate and times, the streams a render
    // carries beside it, its tags and chapters, and what its first picture
    // alone says.
    void DescribeVideo(AVStream& stream, const std::optional<std::vector<int>>& wanted) {
        const std::string& path = info_.path;
        const AVRational rate = av_guess_frame_rate(format_.get(), &stream, nullptr);
        if (rate.num <= 0 || rate.den <= 0) ThrowFailure(path + " does not give its frame rate");
        info_.rate = FrameRate{rate.num, rate.den};
        info_.timeBase = stream.time_base;
        frameTicks_ = NominalFrameTicks(info_);
        if (stream.nb_frames > 0) {
            info_.expectedFrames = stream.nb_frames;
        } else if (format_->duration > 0) {
            info_.expectedFrames = av_rescale(format_->duration, rate.num, static_cast<int64_t>(rate.den) * AV_TIME_BASE);
        }
        if (wanted) {
            for (const int index : *wanted) {
                if (index < 0 || static_cast<unsigned>(index) >= format_->nb_streams ||
                    format_->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
                    ThrowUsage("--audio-stream " + std::to_string(index) + ": " + path + " has no audio stream " +
                               std::to_string(index) + " (" + AudioStreamList() + ")");
                }
            }
        }
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const bool chosen =
                !wanted || std::find(wanted->begin(), wanted->end(), static_cast<int>(i)) != wanted->end();
            if (chosen && format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                if (format_->streams[i]->codecpar->codec_id == AV_CODEC_ID_NONE) {
                    ThrowFailure("cannot read " + path + ": it does not say how its audio stream " +
                                 std::to_string(i) + " is coded (a damaged or cut-short file; --audio none "
                                 "leaves the sound out)");
                }
                audioIndexOf_.resize(format_->nb_streams, -1);
                audioIndexOf_[i] = static_cast<int>(info_.audioStreams.size());
                info_.audioStreams.push_back(format_->streams[i]);
            }
        }
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
                audioIndexOf_.resize(format_->nb_streams, -1);
                audioIndexOf_[i] = static_cast<int>(info_.audioStreams.size() + info_.subtitleStreams.size());
                info_.subtitleStreams.push_back(format_->streams[i]);
            }
        }
        info_.startTime = EarliestStart(stream);
        info_.containerTags = format_->metadata;
        info_.videoTags = stream.metadata;
        for (unsigned i = 0; i < format_->nb_chapters; ++i) info_.chapters.push_back(format_->chapters[i]);
        // What only the pictures say: HDR metadata in the stream's own
        // messages, and fields where the container names no order.
        const bool hdrUnsaid = IsHdrTransfer(info_.colour.transfer) && info_.masteringDisplay.empty() &&
                               info_.contentLightLevel.empty();
        // MPEG-2's GOP header and H.264's timing messages may carry the
        // timecode that no container field repeats.
        const bool timecodeInPictures =
            info_.timecode.empty() &&
            (stream.codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO || stream.codecpar->codec_id == AV_CODEC_ID_H264);
        // A container's "tb" and "bt" are written for either order by
        // different tools; the pictures' own flag settles it.
        const bool fieldsUnsaid = info_.fieldOrder == AV_FIELD_UNKNOWN || info_.fieldOrder == AV_FIELD_TB ||
                                  info_.fieldOrder == AV_FIELD_BT;
        if ((hdrUnsaid || fieldsUnsaid || timecodeInPictures) && plan_.onDisk) {
            ReadFirstFrame(stream, hdrUnsaid, fieldsUnsaid);
        }
    }

    // The video stream asked for, else the one marked default, else the
    // first; a note names the choice when there was one to make.
    int ChooseVideoStream(int wanted) {
        std::vector<int> videos;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* stream = format_->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                videos.push_back(static_cast<int>(i));
            }
        }
        // A stream that says neither its coding nor its size is none to choose
        // (a damaged file can seem to hold one); it is still taken when asked for.
        std::vector<int> pictures;
        for (const int index : videos) {
            const AVCodecParameters* video = format_->streams[index]->codecpar;
            if (video->codec_id != AV_CODEC_ID_NONE && video->width > 0 && video->height > 0) pictures.push_back(index);
        }
        if (videos.empty()) ThrowFailure(info_.path + " has no video stream");
        std::string list;
        for (const int index : videos) list += (list.empty() ? "" : ", ") + std::to_string(index);
        if (wanted >= 0) {
            if (std::find(videos.begin(), videos.end(), wanted) == videos.end()) {
                ThrowUsage("--stream " + std::to_string(wanted) + ": " + info_.path + " has no video stream " +
                           std::to_string(wanted) + " (its video streams: " + list + ")");
            }
            return wanted;
        }
        if (!pictures.empty()) videos = pictures;
        int chosen = videos[0];
        for (const int index : videos) {
            if (format_->streams[index]->disposition & AV_DISPOSITION_DEFAULT) {
                chosen = index;
                break;
            }
        }
        if (videos.size() > 1) {
            info_.note = info_.path + " has " + std::to_string(videos.size()) + " video streams (" + list +
                         "); rendering stream " + std::to_string(chosen) +
                         ((format_->streams[chosen]->disposition & AV_DISPOSITION_DEFAULT) ? ", the default" : ", the first") +
                         " (choose with --stream N)";
        }
        return chosen;
    }

    // A display matrix is applied here, so the effect sees the picture as
    // players show it, or kept for the output to carry.
    void ReadOrientation(const AVStream& stream, bool autorotate) {
        ApplyOrientation(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr), stream, autorotate);
    }

    // `data`: a display matrix, or null for none.
    void ApplyOrientation(const uint8_t* data, const AVStream& stream, bool autorotate) {
        if (data == nullptr) return;
        DisplayMatrix matrix;
        std::memcpy(matrix.data(), data, sizeof matrix);
        if (!autorotate) {
            info_.displayMatrix = matrix;
            return;
        }
        const std::string filters = UprightFilters(matrix);
        if (filters.empty()) return;
        upright_.emplace(filters, stream.time_base);
        if (SwapsSides(filters)) {
            std::swap(info_.width, info_.height);
            if (info_.sampleAspect.num > 0) info_.sampleAspect = av_inv_q(info_.sampleAspect);
        }
    }

    // The timecode of the first frame: the video stream's own tag, a
    // timecode track's (QuickTime's tmcd) or the file's.
    std::string FindTimecode(const AVStream& video) const {
        if (const AVDictionaryEntry* tag = av_dict_get(video.metadata, "timecode", nullptr, 0)) return tag->value;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (const AVDictionaryEntry* tag = av_dict_get(format_->streams[i]->metadata, "timecode", nullptr, 0)) {
                return tag->value;
            }
        }
        if (const AVDictionaryEntry* tag = av_dict_get(format_->metadata, "timecode", nullptr, 0)) return tag->value;
        return "";
    }

    // The frame's own timestamp for a video; a sequence or still counts its
    // frames. A frame without one, or with one that does not rise, is put a
    // nominal frame after the one before, as players show it.
    int64_t NextTimestamp(int64_t timestamp) {
        if (!rules_.ownTimes) return framesOut_;
        if (timestamp == AV_NOPTS_VALUE || (framesOut_ > 0 && !started_part_way_ && timestamp <= lastTimestamp_)) {
            timestamp = framesOut_ == 0 ? 0 : lastTimestamp_ + frameTicks_;
        }
        lastTimestamp_ = timestamp;
        return timestamp;
    }

    // The file frame `index` (from 0) came from: an image sequence's
    // numbered file, or the one file of the others.
    std::string FileOfFrame(int64_t index) const {
        return rules_.numberedFiles ? FrameFileName(info_.path, info_.firstNumber + index) : info_.path;
    }

    // A packet the decoder could not turn into a frame. The decoder answers
    // for its packets in order, each with a frame or an error, so the
    // damaged one is the one after the frames given out so far.
    void SkipUndecodable(int error) {
        if (error == AVERROR(ENOMEM)) ThrowFailure("out of memory");
        if (rules_.numberedFiles) {
            ThrowFailure("cannot decode " + FileOfFrame(framesOut_) + ": the file is damaged (" + AvErrorText(error) +
                         ")");
        }
        // No more failures than packets: a decoder that kept failing would otherwise never end.
        if (damage_.skippedFrames >= packetsSent_) {
            ThrowFailure("cannot decode " + info_.path + " after frame " + std::to_string(framesOut_) + ": " +
                         AvErrorText(error));
        }
        ++damage_.skippedFrames;
        if (damage_.firstProblem.empty()) damage_.firstProblem = AvErrorText(error);
    }

    // A file that starts inside a group of pictures: the frames shown
    // before its first decodable one cannot be, for want of the pictures
    // before the cut.
    void CountLeadingFrames(int64_t firstShown) {
        if (startsOnKey_ || firstShown == AV_NOPTS_VALUE) return;
        leadingFrames_ = std::count_if(leadingPts_.begin(), leadingPts_.end(),
                                       [firstShown](int64_t pts) { return pts < firstShown; });
        leadingPts_.clear();
        leadingPts_.shrink_to_fit();
    }

    // Every packet of a video holds one picture, but a frame-threaded decoder
    // can drop the errors of the packets still in flight when it drains: the
    // packets that never got an answer were left out too.
    void CountUnanswered() {
        if (started_part_way_) return;
        const int64_t unanswered = packetsSent_ - discardsSent_ - framesOut_ - damage_.skippedFrames;
        if (unanswered <= 0) return;
        if (rules_.numberedFiles) {
            ThrowFailure("cannot decode " + FileOfFrame(framesOut_) + ": the file is damaged");
        }
        damage_.skippedFrames += unanswered;
    }

    // Reads one packet and hands it to the decoder or the audio sink; at the
    // end of the file, starts draining the decoder.
    void FeedDecoder(const AudioSink& audio) {
        if (draining_) return;
        if (!packetWaiting_) {
            const int err = av_read_frame(format_.get(), packet_.get());
            if (err < 0) {
                const bool atEnd = err == AVERROR_EOF || (format_->pb != nullptr && avio_feof(format_->pb));
                if (!atEnd) {
                    // A pipe cannot go back to the pictures a QuickTime or MP4
                    // file's index points at when the index comes after them.
                    const bool quickTime = std::string(format_->iformat->name).find("mp4") != std::string::npos;
                    if (!plan_.onDisk && quickTime && framesOut_ == 0) {
                        ThrowFailure("cannot read - (standard input): this QuickTime or MP4 file keeps its index "
                                     "at its end, which a pipe cannot reach back from; "
                                     "give its path instead of -, or move the index first with "
                                     "ffmpeg -i IN -c copy -movflags +faststart OUT");
                    }
                    ThrowFailure("cannot read " + info_.path + " after frame " + std::to_string(framesOut_) + ": " +
                                 AvErrorText(err));
                }
                CheckComplete(err);
                draining_ = true;
                // A threaded decoder may answer for a packet still in flight here.
                const int drained = avcodec_send_packet(decoder_.get(), nullptr);
                if (drained < 0 && drained != AVERROR_EOF) SkipUndecodable(drained);
                return;
            }
            const int index = packet_->stream_index;
            // A packet the reader could not fill because the file ended.
            if ((packet_->flags & AV_PKT_FLAG_CORRUPT) && format_->pb != nullptr && avio_feof(format_->pb)) {
                endsInPacket_ = index == videoIndex_ ? "frame" : "sound";
            }
            if (index != videoIndex_) {
                if (index < static_cast<int>(audioIndexOf_.size()) && audioIndexOf_[index] >= 0 && audio) {
                    audio(packet_.get(), static_cast<size_t>(audioIndexOf_[index]));
                }
                av_packet_unref(packet_.get());
                return;
            }
            ++videoPacketsRead_;
            // An empty packet would tell the decoder the stream has ended.
            if (packet_->size == 0 && packet_->side_data_elems == 0) {
                av_packet_unref(packet_.get());
                return;
            }
            packetWaiting_ = true;
        }
        // A packet the reader marks for decoding only (before a cut's first frame) gives no frame.
        const bool discard = (packet_->flags & AV_PKT_FLAG_DISCARD) != 0;
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        // The decoder has frames to hand out first; the packet waits for the next call.
        if (sent == AVERROR(EAGAIN)) return;
        packetWaiting_ = false;
        if (packetsSent_ == 0) startsOnKey_ = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        if (!startsOnKey_ && framesOut_ == 0 && !discard && packet_->pts != AV_NOPTS_VALUE) {
            leadingPts_.push_back(packet_->pts);
        }
        ++packetsSent_;
        discardsSent_ += discard ? 1 : 0;
        av_packet_unref(packet_.get());
        if (sent < 0) SkipUndecodable(sent);
    }

    // After a seek: reads up to the first video key frame and leaves it for
    // the decoder; what comes before it cannot be shown. Its time, or none
    // when the file ends first or the frame has no time.
    std::optional<int64_t> ReadToKeyFrame() {
        while (av_read_frame(format_.get(), packet_.get()) >= 0) {
            const bool key = packet_->stream_index == videoIndex_ && (packet_->flags & AV_PKT_FLAG_KEY) &&
                             (packet_->size > 0 || packet_->side_data_elems > 0);
            if (key) {
                ++videoPacketsRead_;
                packetWaiting_ = true;
                const int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
                if (time == AV_NOPTS_VALUE) return std::nullopt;
                return time;
            }
            av_packet_unref(packet_.get());
        }
        return std::nullopt;
    }

    // At the end of the file: fails when the file ended before all it holds
    // was read. `error` is what the read returned.
    void CheckComplete(int error) {
        const bool fileEnded = format_->pb != nullptr && avio_feof(format_->pb);
        if (rules_.numberedFiles) {
            if (videoPacketsRead_ < info_.expectedFrames) {
                const std::string file = FileOfFrame(videoPacketsRead_);
                ThrowFailure("cannot read " + file + ": " +
                             (IsEmptyFile(file) ? std::string("the file is empty")
                                                : error == AVERROR_EOF ? std::string("it is not an image")
                                                                       : AvErrorText(error)));
            }
            return;
        }
        if (!fileEnded) return;
        const ReaderReports reports = ReadReports();
        // The MP4 and QuickTime reader counts the frames its index lists
        // (others count differently: AVI lists dropped frames too).
        const bool listsFrames = std::strstr(format_->iformat->name, "mp4") != nullptr;
        const int64_t indexed = format_->streams[videoIndex_]->nb_frames;
        if (listsFrames && !started_part_way_ && indexed > videoPacketsRead_) {
            ThrowFailure(info_.path + " is cut short: it holds " + std::to_string(videoPacketsRead_) + " of the " +
                         std::to_string(indexed) + " frames its index lists");
        }
        if (!endsInPacket_.empty()) {
            ThrowFailure(info_.path + " is cut short: it ends part-way through its last " + endsInPacket_);
        }
        // The reader found the end of the file in the middle of something.
        if (error != AVERROR_EOF || reports.atEnd > 0) {
            ThrowFailure(info_.path + " is cut short: its reader stopped after " + std::to_string(videoPacketsRead_) +
                         (videoPacketsRead_ == 1 ? " frame (" : " frames (") +
                         (reports.atEnd > 0 ? reports.lastAtEnd : AvErrorText(error)) + ")");
        }
    }

    void CheckSize(const AVFrame* frame) const {
        if (frame->width != storedWidth_ || frame->height != storedHeight_) {
            ThrowFailure(info_.path + " changes its picture size at frame " + std::to_string(framesOut_) + " (from " +
                         std::to_string(storedWidth_) + "x" + std::to_string(storedHeight_) + " to " +
                         std::to_string(frame->width) + "x" + std::to_string(frame->height) + ")");
        }
    }

    void ConvertToArgb(const AVFrame* frame, AVFrame* argb) {
        if (CopyRgbToArgb(frame, argb)) return;
        if (IsHdrTransfer(info_.colour.transfer)) {
            // The effect sees HDR as an SDR grade of the shot, so colours
            // picked on an SDR preview are found.
            if (!sdrView_) {
                HdrSource hdr;
                hdr.width = frame->width;
                hdr.height = frame->height;
                hdr.format = static_cast<AVPixelFormat>(frame->format);
                hdr.transfer = info_.colour.transfer;
                hdr.primaries = info_.colour.primaries;
                hdr.matrix = info_.colour.matrix;
                hdr.range = info_.colour.range;
                hdr.peak = SignalPeak(frame);
                sdrView_ = std::make_unique<SdrView>(hdr);
            }
            sdrView_->Render(frame, argb);
            return;
        }
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const AVColorSpace matrix = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace
                                                                               : info_.colour.matrix;
        const AVColorRange range = frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range
                                                                                 : info_.colour.range;
        const bool fullRange = range == AVCOL_RANGE_JPEG || IsFullRangeLayout(format);
        if (!converter_.Convert(frame, matrix, fullRange, argb)) {
            ThrowFailure("cannot convert the " + std::string(av_get_pix_fmt_name(format)) + " pixels of frame " +
                         std::to_string(framesOut_) + " of " + info_.path);
        }
    }

    struct InputCloser {
        void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
    };

    ReaderPlan plan_;
    KindRules rules_;
    SourceInfo info_;
    ReaderWatch watch_;  // ends after the reader has closed
    std::unique_ptr<AVFormatContext, InputCloser> format_;
    CodecContextPtr decoder_;
    ArgbConverter converter_;
    std::unique_ptr<SdrView> sdrView_;  // of HDR sources
    std::optional<FrameFilter> upright_;  // turns decoded frames upright; none when they are
    std::vector<uint8_t> turn_;           // the first picture's own display matrix, if it has one
    int storedWidth_ = 0;                 // of the decoded frames, before turning
    int storedHeight_ = 0;
    PacketPtr packet_;
    FramePtr decoded_;
    FramePtr original_;  // the decoded frame behind the last ARGB frame
    int videoIndex_ = -1;
    std::vector<int> audioIndexOf_;  // input stream index to carried-stream index, -1 for others
    bool packetWaiting_ = false;     // packet_ holds a video packet the decoder has not taken yet
    bool draining_ = false;
    std::string endsInPacket_;  // "frame" or "sound" when the file ended inside a packet
    int64_t videoPacketsRead_ = 0;
    int64_t packetsSent_ = 0;   // video packets the decoder took
    bool startsOnKey_ = true;         // the first video packet is a key frame
    std::vector<int64_t> leadingPts_;  // of the packets sent before the first frame, when it is not
    int64_t leadingFrames_ = 0;       // frames before the first that could be shown
    int64_t discardsSent_ = 0;  // of them, those marked to give no frame
    int64_t framesOut_ = 0;
    int64_t lastTimestamp_ = 0;  // of the last frame given out
    int64_t frameTicks_ = 1;     // a nominal frame's length in the stream's time base
    bool started_part_way_ = false;  // sought: frames before the key frame were never read
    // Frames decoded since the start or a seek before any with a time: two
    // seconds or so of pictures shown before 0 at most; more take the
    // nominal rule of NextTimestamp.
    static constexpr size_t kMostUntimed = 64;
    std::deque<FramePtr> untimed_;
    bool timesUnknown_ = true;  // no frame with a time decoded since the start or the last seek
    SourceDamage damage_;
};

}  // namespace

std::unique_ptr<FrameSource> OpenMediaInput(const std::string& path, const InputOptions& options) {
    return std::make_unique<MediaInput>(path, options);
}

}  // namespace halvory::media

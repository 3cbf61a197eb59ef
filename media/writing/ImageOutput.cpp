#include "media/writing/ImageOutput.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include "core/HostError.h"
#include "media/ImageSequence.h"
#include "media/writing/OutputFile.h"
#include "media/writing/OutputPicture.h"
#include "media/writing/PngColour.h"

namespace halvory::media {
namespace {

class ImageOutput final : public FrameSink {
public:
    ImageOutput(const std::string& path, OutputKind kind, const OutputOptions& options, const SourceInfo& source)
        : path_(path),
          sequence_(kind == OutputKind::ImageSequence),
          overwrite_(options.overwrite),
          // A numbered sequence in keeps its numbers; otherwise frames count
          // from 1, as ffmpeg numbers them.
          firstNumber_(options.startNumber.value_or(source.kind == SourceKind::ImageSequence ? source.firstNumber : 1)) {
        if (!sequence_ && source.kind != SourceKind::Still && source.expectedFrames != 1) {
            ThrowUsage(path + " is a single image but the input has many frames; write a video or a numbered "
                       "pattern such as out/%04d.png");
        }
        const std::string first = FinalName(0);
        CheckTarget(sequence_ ? first : path, first, options.overwrite, source.path);
        // Every file the input is read from, by inode: a numbered output
        // writes many names, and none may be one of them.
        inputPath_ = source.path;
        std::vector<std::string> inputs{source.path};
        if (source.kind == SourceKind::ImageSequence) {
            for (const int64_t number : NumberedFiles(source.path)) inputs.push_back(FrameFileName(source.path, number));
        }
        for (const std::string& input : inputs) {
            struct stat info;
            if (stat(input.c_str(), &info) == 0) inputFiles_.insert({info.st_dev, info.st_ino});
        }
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
        const OutputLayout layout = LayoutFor(*FindCodec("png"), Container::Png, source, std::nullopt, path, &warnings_);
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
        for (size_t i = 0; i < files_.size(); ++i) {
            struct stat info;
            const std::string finalPath = FinalName(i);
            if (stat(finalPath.c_str(), &info) != 0) continue;
            if (inputFiles_.count({info.st_dev, info.st_ino}) != 0) {
                ThrowFailure("cannot write " + finalPath + ": it is a file of the input " + inputPath_);
            }
            if (!overwrite_) ThrowFailure(finalPath + " already exists (add -y to replace it)");
        }
        CommitOutputs(files_);
        if (sequence_) RemoveStaleFrames();
    }

private:
    std::string FinalName(size_t index) const {
        if (!sequence_) return path_;
        const int64_t number = firstNumber_ + static_cast<int64_t>(index);
        if (number > kMaxFrameNumber) {
            ThrowFailure(path_ + ": frame numbers would pass " + std::to_string(kMaxFrameNumber) +
                         "; give a lower --start-number");
        }
        return FrameFileName(path_, number);
    }

    // A sequence replaces the whole earlier one (only -y lets a render
    // reach here over existing files): its files numbered outside this
    // render's would otherwise read back as part of it.
    void RemoveStaleFrames() const {
        const int64_t last = firstNumber_ + static_cast<int64_t>(files_.size()) - 1;
        for (const int64_t number : NumberedFiles(path_)) {
            if (number >= firstNumber_ && number <= last) continue;
            std::error_code error;
            std::filesystem::remove(FrameFileName(path_, number), error);
            if (error) {
                ThrowFailure("cannot remove " + FrameFileName(path_, number) + " of the earlier render: " +
                             error.message());
            }
        }
    }

    // Each packet is one picture's whole file.
    void DrainEncoder() {
        media::DrainEncoder(encoder_.get(), packet_.get(), path_, [this](AVPacket* packet) {
            if (files_.size() == written_) files_.emplace_back(FinalName(written_), FinalName(written_));
            OutputFile& file = files_[written_];
            if (colourChunk_.empty()) {
                file.Write(packet->data, static_cast<size_t>(packet->size));
            } else {
                const std::vector<uint8_t> tagged =
                    WithChunkAfterHeader(packet->data, static_cast<size_t>(packet->size), colourChunk_);
                file.Write(tagged.data(), tagged.size());
            }
            file.Complete();
            ++written_;
        });
    }

    std::string path_;
    bool sequence_;
    bool overwrite_;
    int64_t firstNumber_;
    std::string inputPath_;
    std::set<std::pair<dev_t, ino_t>> inputFiles_;  // of the input, so no picture replaces one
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

std::unique_ptr<FrameSink> OpenImageOutput(const std::string& path, OutputKind kind, const OutputOptions& options,
                                           const SourceInfo& source) {
    return std::make_unique<ImageOutput>(path, kind, options, source);
}

}  // namespace halvory::media

#include "media/ImageOutput.h"

#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "media/ImageSequence.h"
#include "media/PngColour.h"
#include "core/HostError.h"
#include "media/OutputFile.h"
#include "media/OutputPicture.h"

namespace halvory::media {
namespace {

// How an OpenEXR input stores its pixels, as the exr encoder names it: its
// channels' type ("half" or "float") and compression. Read from the header
// of its first picture, the attributes walked within what was read.
struct ExrStorage {
    std::string type = "half";
    std::string compression = "zip1";
};

ExrStorage ExrStorageOf(const std::string& path) {
    ExrStorage storage;
    std::ifstream file(path, std::ios::binary);
    std::string bytes(1 << 16, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (bytes.compare(0, 4, "\x76\x2f\x31\x01") != 0) return storage;
    const auto word = [&bytes](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
        return value;
    };
    const auto text = [&bytes](size_t& at) {
        const size_t end = std::min(bytes.find('\0', at), bytes.size());
        std::string value = bytes.substr(std::min(at, bytes.size()), end - std::min(at, bytes.size()));
        at = end + 1;
        return value;
    };
    size_t at = 8;  // after the magic number and the version
    while (at < bytes.size()) {
        const std::string name = text(at);
        if (name.empty()) break;
        text(at);  // the attribute's type
        const uint32_t size = word(at);
        at += 4;
        if (size > bytes.size() - std::min(at, bytes.size())) break;
        if (name == "channels") {
            // name, pixel type (0 uint, 1 half, 2 float), linear flag, 3 reserved, x and y sampling
            for (size_t channel = at; channel < at + size && bytes[channel] != '\0';) {
                text(channel);
                if (word(channel) == 2) storage.type = "float";
                channel += 16;
            }
        } else if (name == "compression" && size >= 1) {
            // None, RLE and ZIP by scanline or by 16 kept; the rest written as ZIP by 16, losing nothing.
            constexpr const char* kKept[] = {"none", "rle", "zip1", "zip16"};
            const uint8_t kind = static_cast<uint8_t>(bytes[at]);
            storage.compression = kind < 4 ? kKept[kind] : "zip16";
        }
        at += size;
    }
    return storage;
}

// An EXR output stores its floats as the input EXR did (half floats for
// other inputs, which hold no more than they carry).
void SetExrStorage(const SourceInfo& source, AVDictionary** settings) {
    const std::string first =
        source.kind == SourceKind::ImageSequence ? FrameFileName(source.path, source.firstNumber) : source.path;
    const ExrStorage storage = source.codec == AV_CODEC_ID_EXR ? ExrStorageOf(first) : ExrStorage{};
    av_dict_set(settings, "format", storage.type.c_str(), 0);
    av_dict_set(settings, "compression", storage.compression.c_str(), 0);
}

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

        // The file name says the format: PNG, OpenEXR, DPX or TIFF.
        const Container container = ContainerOfPath(path).value_or(Container::Png);
        const InputLayout input = LayoutOfSource(source);
        const CodecRow& row = DefaultCodec(container, input);
        const AVCodec* codec = avcodec_find_encoder_by_name(row.encoder);
        if (codec == nullptr) ThrowFailure("cannot write " + path + ": this FFmpeg has no " + row.encoder + " encoder");
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) ThrowFailure("out of memory");
        encoder_->width = source.width;
        encoder_->height = source.height;
        encoder_->time_base = source.timeBase;
        CheckCodecSettings(row, container, options.crf, options.chroma);
        CheckPreset(row, options);
        if (!options.codec.empty() && options.codec != row.name) {
            ThrowUsage(path + " is written as " + row.name + ", not " + options.codec + "; name a video file for --codec " +
                       options.codec);
        }
        const OutputLayout layout = LayoutFor(row, container, source, std::nullopt, path, &warnings_);
        encoder_->pix_fmt = layout.format;
        // PNG's pHYs chunk: the input's ratio, or none known (0:1) as before when it does not say.
        encoder_->sample_aspect_ratio = source.sampleAspect;
        encoder_->thread_count = 0;
        AVDictionary* settings = EncoderOptions(row, std::nullopt, layout.profile);
        if (container == Container::Exr) SetExrStorage(source, &settings);
        const int opened = avcodec_open2(encoder_.get(), codec, &settings);
        av_dict_free(&settings);
        if (opened < 0) {
            ThrowFailure("cannot start the " + std::string(row.name) + " encoder for " + path + ": " + AvErrorText(opened));
        }

        packet_.reset(av_packet_alloc());
        if (!packet_) ThrowFailure("out of memory");
        // PNG is R'G'B' whatever the input was; YUV converts with its own matrix and range.
        OutputColour colour;
        colour.matrix = source.colour.matrix;
        colour.fullRange = source.colour.range == AVCOL_RANGE_JPEG;
        // An EXR plate is linear light, and the drawing goes in as light too.
        colour.linear = input.floating;
        // HDR keeps its code values, so the pictures say which they are
        // and the drawing sits in them as it does in HDR video.
        if (container == Container::Png && !source.colour.fromRgb && IsHdrTransfer(source.colour.transfer)) {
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

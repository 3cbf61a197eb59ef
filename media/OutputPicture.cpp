/*
 * Settles which pixel layout an output is encoded in, then turns each rendered frame into a
 * picture of that layout. LayoutFor chooses the layout, adds at most one warning line and refuses
 * sizes the codec cannot code. An OutputPicture owns a single output frame that each Make call
 * fills again, either by drawing the effect's changes over the decoded values or by converting its
 * ARGB whole. Conversion contexts are built on first use and kept between frames. DrainEncoder
 * passes on the packets the encoder has ready.
 */
#include "media/OutputPicture.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <utility>

#include "core/HostError.h"
#include "media/Conversion.h"
#include "media/OverlayWriteBack.h"
#include "media/PixelFormats.h"

namespace halvory::media {
// What the source's pixels hold; a damaged file that does not say is taken
// as the commonest layout, and fails later when nothing decodes.
InputLayout LayoutOfSource(const SourceInfo& source) {
    const AVPixelFormat format = source.pixelFormat != AV_PIX_FMT_NONE ? source.pixelFormat : AV_PIX_FMT_YUV420P;
    InputLayout layout = InputLayout::Of(format, source.colour.transfer);
    layout.codec = source.codec;
    layout.profile = source.codecProfile;
    layout.width = source.width;
    layout.height = source.height;
    layout.rate = AVRational{source.rate.numerator, source.rate.denominator};
    layout.interlaced = IsInterlaced(source.fieldOrder);
    return layout;
}

OutputPicture::OutputPicture(int width, int height, AVPixelFormat format, const OutputColour& colour, std::string path)
    : colour_(colour), path_(std::move(path)) {
    frame_.reset(av_frame_alloc());
    view_.reset(av_frame_alloc());
    if (!frame_ || !view_) ThrowFailure("out of memory");
    // Format and size must be set before av_frame_get_buffer, which sizes the planes from them.
    // Format() later reads the layout back from this frame.
    frame_->format = format;
    frame_->width = width;
    frame_->height = height;
    frame_->colorspace = colour.matrix;
    frame_->color_range = colour.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(frame_.get(), 64) < 0) ThrowFailure("out of memory");
}

// Returns the frame this object owns, so the next call overwrites it and the caller must not free
// it. `input` is read for its pts even where `original` is null.
AVFrame* OutputPicture::Make(const AVFrame* rendered, const AVFrame* input, const AVFrame* original) {
    // An encoder may still hold a reference to the last picture's buffer; the frame then gets a
    // buffer of its own, so refilling it leaves the queued picture unchanged.
    if (av_frame_make_writable(frame_.get()) < 0) ThrowFailure("out of memory");
    const AVPixelFormat out = Format();
    const AVPixelFormat decoded =
        original != nullptr ? PlainFormat(static_cast<AVPixelFormat>(original->format)) : AV_PIX_FMT_NONE;
    WriteBackColour colour{colour_.matrix, colour_.fullRange, colour_.hdr ? &*colour_.hdr : nullptr, colour_.linear};
    // 8-bit RGB out of SDR YUV is the effect's own picture, converted
    // once on the way in; out of HDR, the effect saw a tone-mapped view.
    const bool effectsOwn = !IsRgb(decoded) && !colour_.hdr && (out == AV_PIX_FMT_RGB24 || out == AV_PIX_FMT_RGBA);
    // In SDR, yuv420p into rgb24 is taken from the rendered ARGB, and so is rgb24 into yuv420p.
    // Matching yuv420p goes to the second branch; yuv420p into yuv444p is converted first and then
    // drawn into.
    if (original == nullptr || !CanWriteBack(out) || (IsRgb(decoded) && !IsRgb(out)) || effectsOwn) {
        FromRendered(rendered);
    } else if (decoded == out && CanWriteBack(decoded)) {
        // A view of the decoded frame under its plain layout's name.
        av_frame_unref(view_.get());
        // Takes a reference, not a copy of the pixels, so the plain format name goes on the view
        // and `original` keeps its own. The view is emptied first because av_frame_ref does not
        // release what its target holds.
        if (av_frame_ref(view_.get(), original) < 0) ThrowFailure("out of memory");
        view_->format = decoded;
        WriteBackOverlay(view_.get(), input, rendered, colour, frame_.get());
    } else {
        Convert(original, decoded);
        // With one frame as both source and target, WriteBackOverlay skips its row copy and
        // changes only what differs between `input` and `rendered`.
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

void OutputPicture::Convert(const AVFrame* original, AVPixelFormat decoded) {
    const AVPixelFormat out = Format();
    // A context fits one source layout, so it is rebuilt when the decoded format changes midway.
    if (!toOutput_ || toOutputFrom_ != decoded) {
        toOutput_.reset(sws_getContext(original->width, original->height, decoded, frame_->width, frame_->height,
                                       out, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                       nullptr));
        if (!toOutput_) {
            ThrowFailure("cannot convert the " + std::string(av_get_pix_fmt_name(decoded)) + " pixels for " + path_);
        }
        const int* matrix = SwsCoefficients(colour_.matrix);
        // Range is 1 for full, 0 for limited. Gray and RGB count as full, so limited yuv420p into
        // RGB goes from 0 to 1 and luma 16 to 235 spreads over 0 to 255. Between two YUV layouts
        // both sides match.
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

void OutputPicture::FromRendered(const AVFrame* rendered) {
    const AVPixelFormat out = Format();
    if (out == AV_PIX_FMT_RGB24 || out == AV_PIX_FMT_RGBA) {
        CopyArgbToRgb(rendered, frame_.get());
        return;
    }
    // Unlike in Convert, no format is compared: the source is ARGB each time and the frame keeps
    // the layout the constructor gave it.
    if (!fromArgb_) {
        const int flags = IsRgb(out) ? SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT : SWS_BICUBIC;
        fromArgb_.reset(sws_getContext(rendered->width, rendered->height, AV_PIX_FMT_ARGB, frame_->width,
                                       frame_->height, out, flags, nullptr, nullptr, nullptr));
        if (!fromArgb_) ThrowFailure("cannot convert frames for " + path_);
        // ARGB is full range, hence the source's 1. RGB outputs skip this, having no YUV matrix to
        // set.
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

// --encoder-preset is x264's and x265's speed; refused, not ignored, elsewhere.
void CheckPreset(const CodecRow& codec, const OutputOptions& options) {
    if (!options.encoderPreset.empty() && !codec.speedPreset) {
        ThrowUsage(std::string("--encoder-preset does not apply to ") + codec.name + "; it sets h264's and hevc's speed");
    }
}

// The layout a codec writes the source in, and the warning line when that
// drops something the input has.
OutputLayout LayoutFor(const CodecRow& codec, Container container, const SourceInfo& source, ChromaRequest chroma,
                       const std::string& path, std::vector<std::string>* warnings) {
    const InputLayout input = LayoutOfSource(source);
    const OutputLayout layout = ChooseOutputLayout(codec, input, chroma, container);
    const auto joined = [](const std::vector<std::string>& items) {
        std::string text;
        for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : " and ") + items[i];
        return text;
    };
    // One line for all that changes, each with what would keep it.
    std::string line;
    if (!layout.reduced.empty()) {
        // `reduced` holds what the input has, then what is written instead. RGB or 4:4:4 input (no
        // horizontal shift) is offered --chroma 444, 4:2:2 (horizontal shift only) --chroma 422,
        // and 4:2:0 just the other container.
        line = path + " is for delivery, so the input's " + layout.reduced[0] + " is written as " + layout.reduced[1] +
               ", which players open (" +
               (input.rgb || input.chromaShiftX == 0 ? "--chroma 444, or " : input.chromaShiftY == 0 ? "--chroma 422, or " : "") +
               "a .mov or .mkv, keeps it)";
    }
    if (!layout.dropped.empty()) {
        // ffv1 in .mkv is named only where it keeps all of it.
        const CodecRow& ffv1 = *FindCodec("ffv1");
        // Repeats the layout choice as if for ffv1 in Matroska. Rows are compared by address, so
        // `codec` must be the row FindCodec returns for ffv1 not to be recommended over itself.
        const bool ffv1Keeps = &codec != &ffv1 && ChooseOutputLayout(ffv1, input, {}, Container::Mkv).dropped.empty();
        // Alpha is left out; a depth is written at the layout's own.
        const int depth = av_pix_fmt_desc_get(layout.format)->comp[0].depth;
        std::vector<std::string> done;
        for (const std::string& lost : layout.dropped) {
            done.push_back(lost == "alpha" ? "drops the input's alpha"
                                           : "writes the input's " + lost + " as " + std::to_string(depth) +
                                                 (input.floating ? "-bit integers" : "-bit"));
        }
        // Floats are kept by an OpenEXR sequence alone.
        const char* keeper = ffv1Keeps ? " (ffv1 in .mkv keeps everything)"
                             : input.floating && container != Container::Exr ? " (an .exr sequence keeps them)"
                                                                              : "";
        line += (line.empty() ? path + " (" + codec.name + ")" : std::string("; ") + codec.name) + " " +
                joined(done) + keeper;
    }
    if (!line.empty()) warnings->push_back(line);
    const PictureSize size{source.width, source.height, input.interlaced, input.rate};
    // Follows the layout choice because the size is tested against the chosen pixel format. A
    // warning pushed above stays in `warnings` when this throws.
    if (const std::string refusal = SizeRefusal(codec, layout.format, size); !refusal.empty()) {
        const std::vector<std::string> choices = ChoicesForSize(codec, input, container, size);
        std::string offered;
        for (size_t i = 0; i < choices.size(); ++i) {
            offered += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
        }
        ThrowFailure(path + ": " + codec.name + " " + refusal + ", and " + source.path + " is " +
                     std::to_string(source.width) + "x" + std::to_string(source.height) +
                     (size.interlaced ? " interlaced" : "") +
                     (codec.fixedWidth != 0 ? " at " + FrameRateText(input.rate) + " frames a second" : "") + "; " +
                     (offered.empty() ? std::string("PNG or a .mkv with --codec ffv1 keeps its size")
                                      : "to keep its size, use " + offered));
    }
    return layout;
}

// The input's sample aspect ratio, square when it does not say.
AVRational DisplayAspect(const SourceInfo& source) {
    // FFmpeg gives an unknown ratio as 0/1, which becomes 1/1 here.
    return source.sampleAspect.num > 0 && source.sampleAspect.den > 0 ? source.sampleAspect : AVRational{1, 1};
}

void DrainEncoder(AVCodecContext* encoder, AVPacket* packet, const std::string& display,
                  const std::function<void(AVPacket*)>& write) {
    while (true) {
        const int received = avcodec_receive_packet(encoder, packet);
        // Both are normal ends: EAGAIN asks for another frame, and AVERROR_EOF comes once a
        // flushed encoder is empty.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) ThrowFailure("cannot encode " + display + ": " + AvErrorText(received));
        write(packet);
        // The same packet is filled again on the next turn, so `write` must take its own reference
        // to data it keeps beyond the call.
        av_packet_unref(packet);
    }
}

}  // namespace halvory::media

// Choosing the output a path asks for: video, a numbered PNG sequence or
// one PNG (media/VideoOutput, media/ImageOutput).
#include "media/MediaOutput.h"

#include "core/HostError.h"
#include "media/ImageOutput.h"
#include "media/ImageSequence.h"
#include "media/VideoOutput.h"

namespace halvory::media {

// Works from the two strings alone, before any opener is called. Standard output has no name to
// read a container from, so "-" is tested first and needs `format`; for a named path, a format
// that is given is itself an error.
OutputKind ClassifyOutput(const std::string& path, const std::string& format) {
    if (path == "-") {
        if (format != "mkv" && format != "nut") ThrowUsage("-o - writes to standard output: add --format mkv or --format nut");
        return OutputKind::Video;
    }
    if (!format.empty()) ThrowUsage("--format applies to -o - only; a file's name says its format");
    const std::optional<Container> container = ContainerOfPath(path);
    const bool image = container && IsImageContainer(*container);
    // Tested before the still image, because out/%04d.png and out.png both count as PNG by their
    // ending and only the pattern tells a sequence from a single picture.
    if (IsFramePattern(path)) {
        if (!image) {
            ThrowUsage("image sequences are written as PNG, OpenEXR, DPX or TIFF: name them like out/%04d.png, "
                       "out/%04d.exr, out/%04d.dpx or out/%04d.tif");
        }
        // Wider numbers than any frame needs would be cut where they are read back.
        const std::optional<size_t> width = PatternWidth(path);
        // A pattern whose width cannot be told is refused together with one that is too wide.
        if (!width || *width > kMaxPatternWidth) {
            ThrowUsage("cannot write " + path + ": a numbered output pads its numbers to at most " +
                       std::to_string(kMaxPatternWidth) + " digits, such as out/%04d.png");
        }
        return OutputKind::ImageSequence;
    }
    if (image) return OutputKind::Still;
    if (container) return OutputKind::Video;
    ThrowUsage("cannot write " + path + ": name the output .mp4, .mov, .mkv, .mxf, .webm, .gif, .apng, .png, .exr, "
               ".dpx, .tif or a numbered pattern such as out/%04d.png");
}

std::unique_ptr<FrameSink> OpenMediaOutput(const std::string& path, const OutputOptions& options,
                                           const SourceInfo& source) {
    const OutputKind kind = ClassifyOutput(path, options.format);
    // A start number is refused for video and stills here, before either opener runs, so neither
    // has to deal with one.
    if (options.startNumber && kind != OutputKind::ImageSequence) {
        ThrowUsage("--start-number applies to numbered outputs such as out/%04d.png");
    }
    if (kind == OutputKind::Video) return OpenVideoOutput(path, options, source);
    return OpenImageOutput(path, kind, options, source);
}

}  // namespace halvory::media

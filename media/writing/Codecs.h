// The encoders the command writes with, one row each: which containers hold
// it, which pixel layouts it takes, how --crf and --chroma reach it; the
// codec a container gets by default; and the choice of the output's pixel
// layout from the input's, with what that choice drops.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvory::media {

enum class Container { Mp4, Mov, Mkv, Webm, Png, Mxf, Gif, Apng, Exr, Dpx, Tiff };
constexpr Container kLastContainer = Container::Tiff;

// Whether a container is one picture a file (PNG, and the post houses'
// OpenEXR, DPX and TIFF), alone or in a numbered sequence.
bool IsImageContainer(Container container);

// mp4 and webm are for delivery: players open them, so what goes in is what
// they play. mov, mkv and mxf are for editing and keeping: the source's own
// codec family and layout go in where they can. gif and apng are loops for
// the web, pictures only.
bool IsDeliveryContainer(Container container);

// Bit of a container in CodecRow::containers.
constexpr unsigned ContainerBit(Container container) { return 1u << static_cast<unsigned>(container); }

// An encoder profile that follows the layout written (DNxHR's HQ for 8-bit
// 4:2:2, HQX for 10-bit, 444 for 4:4:4); the row's list ends with
// AV_PIX_FMT_NONE.
struct LayoutProfile {
    AVPixelFormat format;
    const char* profile;  // the encoder's "profile" option
};

struct CodecRow {
    const char* name;      // what --codec takes
    const char* encoder;   // the libavcodec encoder
    AVCodecID codec;       // what it writes
    const char* summary;   // one line for the help and the README
    unsigned containers;   // ContainerBit of each container that holds it
    // The layouts it is given, every one an encoder of Debian's FFmpeg
    // accepts and the containers carry; ended by AV_PIX_FMT_NONE.
    const AVPixelFormat* formats;
    // --crf: the encoder's option and its scale; null where quality is set
    // otherwise, so --crf is refused there, saying how (`crfRefusal`).
    const char* crfOption;
    int crfMax;
    double crfDefault;
    bool crfWhole;           // the encoder takes whole numbers only
    const char* crfRefusal;  // why --crf does not apply, where it does not
    bool chromaChoice;       // whether --chroma applies
    const char* fixedOptions;  // encoder options always set, "key=value:key=value"
    const char* mp4Tag;        // the sample entry players look for in mp4/mov, or null
    // Encoder specifics: its speed as an x264-style preset (--encoder-preset),
    // HDR mastering metadata as x265's own params, and the fewest pictures it
    // builds a lookahead of B-frames from (fewer: no B-frames).
    bool speedPreset = false;
    bool hdrInX265Params = false;
    int64_t minFramesForBFrames = 0;
    // Whether it codes subsampled chroma at odd widths and heights (every
    // codec holds odd sizes in 4:4:4 and RGB).
    bool oddSizes = false;
    // Whether it codes interlaced pictures as fields, in their order (x265
    // writes its field messages only under HRD rate control).
    bool codesFields = false;
    // Its fields need an even height (x264 codes each field of the frame).
    bool evenFieldHeight = false;
    // Encoder options that make the coded pictures bottom field first, where
    // the encoder does not take the order from each frame (x264 writes its
    // timing messages in the order it was opened with); "key=value:...".
    const char* bottomFirstOptions = "";
    int minWidth = 1, minHeight = 1;  // the smallest picture it codes
    const LayoutProfile* layoutProfiles = nullptr;
    // GIF's 256 colours: the pictures are made as RGB and mapped onto one
    // palette made from the whole clip, dithered.
    bool clipPalette = false;
    // A format of fixed pictures (XDCAM HD422): the one size it codes and
    // its frame rates, ended by {0, 0}; 0 and null for any.
    int fixedWidth = 0, fixedHeight = 0;
    const AVRational* fixedRates = nullptr;
};

// The speed preset of codecs that take one, when --encoder-preset is not given.
constexpr const char* kDefaultSpeedPreset = "medium";

// Every codec, in the order the help lists them.
const std::vector<CodecRow>& CodecTable();

// The row --codec NAME names, or null.
const CodecRow* FindCodec(const std::string& name);

// A file name's extension without its dot, in lower case ("MOV" gives "mov");
// empty when it has none.
std::string ExtensionOf(const std::string& path);

// The container an output file name asks for, or nullopt.
std::optional<Container> ContainerOfPath(const std::string& path);
const char* ContainerName(Container container);

// What the input's pixels hold, as far as choosing an output goes.
struct InputLayout {
    int depth = 8;          // bits per component
    int chromaShiftX = 1;   // log2 of the horizontal chroma subsampling
    int chromaShiftY = 1;   // log2 of the vertical one
    bool alpha = false;
    bool rgb = false;
    bool gray = false;
    bool floating = false;  // floating-point samples (OpenEXR's half and float)
    bool hdr = false;       // PQ or HLG transfer
    // The pictures: their size, nominal rate and whether they are fields,
    // for the formats of fixed pictures.
    int width = 0, height = 0;
    AVRational rate{0, 1};
    bool interlaced = false;
    // The codec it was coded in and its profile, so an editing codec's
    // source gets its own codec and profile back.
    AVCodecID codec = AV_CODEC_ID_NONE;
    int profile = -99;  // FF_PROFILE_UNKNOWN

    static InputLayout Of(AVPixelFormat format, AVColorTransferCharacteristic transfer);
};

// A frame rate as people write it: "25", "29.97".
std::string FrameRateText(AVRational rate);

// The codecs `container` holds that code interlaced pictures as fields,
// each with the pictures it is fixed to: "xdcamhd422 at 1920x1080 at 25 or
// 29.97 frames a second only".
std::string FieldCodecsOf(Container container);

// The codec a container is written with when --codec is not given.
const CodecRow& DefaultCodec(Container container, const InputLayout& input);

// A --chroma request: 420, 422 or 444; nullopt keeps the input's.
using ChromaRequest = std::optional<int>;

struct OutputLayout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    // What the input had and the codec cannot hold: "alpha", "10-bit",
    // "floating-point samples" (written as integers at the layout's depth).
    std::vector<std::string> dropped;
    // What a delivery container's layout writes in place of the input's,
    // although the codec could hold it: {"4:4:4 12-bit", "4:2:0 10-bit"};
    // empty when nothing is reduced.
    std::vector<std::string> reduced;
    // The encoder profile to write with, where the row's fixed options do
    // not say it all (ProRes kept at its source's profile, DNxHR by layout);
    // empty for the row's own.
    std::string profile;
};

// The layout `codec` writes frames of `input` in: the input's own whenever
// the codec takes it, else the one that keeps the most (alpha, then depth,
// then chroma resolution). A usage error when the chroma requested is not
// one the codec has.
// A delivery container keeps to 4:2:0 at 8 or 10 bits unless --chroma
// asks otherwise, and names what that reduces.
OutputLayout ChooseOutputLayout(const CodecRow& codec, const InputLayout& input, ChromaRequest chroma,
                                Container container);

// The encoder profile a row's layout takes (DNxHR's), or empty for its own.
std::string ProfileForLayout(const CodecRow& codec, AVPixelFormat format);

// "4:2:0", "4:2:2", "4:4:4" for YUV layouts; "RGB" and "gray" otherwise.
std::string ChromaNameOf(AVPixelFormat format);

// A picture's size, whether it is coded as fields, and the nominal rate.
struct PictureSize {
    int width = 0, height = 0;
    bool interlaced = false;
    AVRational rate{0, 1};
};

// Why `codec` cannot code a picture of `size` in `format` ("codes 4:2:0 only
// at an even width", "codes pictures of at least 256x120", "codes 1920x1080
// at 25 or 29.97 frames a second only"); empty when it can.
std::string SizeRefusal(const CodecRow& codec, AVPixelFormat format, PictureSize size);

// The choices that write a picture of `size` of `input` into `container`
// when `codec` cannot: "--codec vp9", "--chroma 444", ...
std::vector<std::string> ChoicesForSize(const CodecRow& codec, const InputLayout& input, Container container,
                                        PictureSize size);

// Usage errors for settings that mean nothing for the codec or the
// container: --crf where quality is not a rate factor or out of the
// codec's scale, --chroma where the codec has no such choice, a codec the
// container cannot hold.
void CheckCodecSettings(const CodecRow& codec, Container container, std::optional<double> crf, ChromaRequest chroma);

// The encoder options for a render: the codec's fixed options and its
// quality (the --crf given, else its default). The caller frees them.
AVDictionary* EncoderOptions(const CodecRow& codec, std::optional<double> crf, const std::string& profile = {});

// Marks a new output stream the way players look for this codec: its
// sample entry in mp4/mov.
void PrepareStream(const CodecRow& codec, Container container, AVPixelFormat format, AVStream* stream);

}  // namespace halvory::media

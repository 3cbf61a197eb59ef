// The codec table. Each row's layouts are ones its encoder in Debian's
// FFmpeg opens with and its containers carry (the media tests encode every
// one); the choice of layout keeps what the input has before anything else,
// because an editor puts the render next to its source.
#include "media/writing/Codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "core/HostError.h"
#include "core/Text.h"

namespace halvory::media {
namespace {

// Decides how a render is written: which codec a container gets, which pixel layout of that codec
// keeps most of the input, and which settings or picture sizes are refused. Constant tables drive
// all of it, and the functions share no changing state. DefaultCodec picks a row of kCodecs when
// none is named, CheckCodecSettings refuses what a row cannot take, and ChooseOutputLayout scores
// the row's layouts against an InputLayout. SizeRefusal then judges the picture size for the
// chosen layout, and ChoicesForSize tries the other ways to write it. EncoderOptions and
// PrepareStream turn the row and the chosen profile into libavcodec and stream settings.
constexpr unsigned kMp4 = ContainerBit(Container::Mp4);
constexpr unsigned kMov = ContainerBit(Container::Mov);
constexpr unsigned kMkv = ContainerBit(Container::Mkv);
constexpr unsigned kWebm = ContainerBit(Container::Webm);
constexpr unsigned kPng = ContainerBit(Container::Png);
constexpr unsigned kMxf = ContainerBit(Container::Mxf);
constexpr unsigned kGif = ContainerBit(Container::Gif);
constexpr unsigned kApng = ContainerBit(Container::Apng);
constexpr unsigned kExr = ContainerBit(Container::Exr);
constexpr unsigned kDpx = ContainerBit(Container::Dpx);
constexpr unsigned kTiff = ContainerBit(Container::Tiff);
// Containers that hold still images. GIF and APNG are left out, so IsImageContainer answers false
// for them.
constexpr unsigned kImages = kPng | kExr | kDpx | kTiff;

// Preferred first among equals: the first of two layouts that keep as much
// is the one written.
constexpr AVPixelFormat kH264Formats[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_NONE};
// Like every layout list here, this one must end with AV_PIX_FMT_NONE: ChooseOutputLayout and
// FormatCount walk to that mark and know no other length.
constexpr AVPixelFormat kHevcFormats[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV420P10LE,
    AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV422P12LE,
    AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kProRes422Formats[] = {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NONE};
// An input with alpha scores 2 on the YUVA layout and 0 on the plain one. Without alpha the plain
// layout scores 2 and YUVA 1, so an alpha plane is not added for nothing.
constexpr AVPixelFormat kProRes4444Formats[] = {AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_NONE};
// libvpx takes alpha only with 8-bit 4:2:0.
constexpr AVPixelFormat kVp9Formats[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P12LE,
    AV_PIX_FMT_YUV422P12LE, AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kAv1Formats[] = {
    AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV420P10LE,
    AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV422P12LE,
    AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_NONE};
// 8-bit RGB is packed here and deeper RGB is planar. An 8-bit RGB input therefore lands on BGR0,
// or on BGRA when it has alpha, since both match its model and depth with no bits to spare.
constexpr AVPixelFormat kFfv1Formats[] = {
    AV_PIX_FMT_YUV420P,      AV_PIX_FMT_YUV422P,      AV_PIX_FMT_YUV444P,      AV_PIX_FMT_YUVA420P,
    AV_PIX_FMT_YUVA422P,     AV_PIX_FMT_YUVA444P,     AV_PIX_FMT_YUV420P10LE,  AV_PIX_FMT_YUV422P10LE,
    AV_PIX_FMT_YUV444P10LE,  AV_PIX_FMT_YUVA420P10LE, AV_PIX_FMT_YUVA422P10LE, AV_PIX_FMT_YUVA444P10LE,
    AV_PIX_FMT_YUV420P12LE,  AV_PIX_FMT_YUV422P12LE,  AV_PIX_FMT_YUV444P12LE,  AV_PIX_FMT_YUV420P16LE,
    AV_PIX_FMT_YUV422P16LE,  AV_PIX_FMT_YUV444P16LE,  AV_PIX_FMT_YUVA420P16LE, AV_PIX_FMT_YUVA422P16LE,
    AV_PIX_FMT_YUVA444P16LE, AV_PIX_FMT_GRAY8,        AV_PIX_FMT_GRAY10LE,     AV_PIX_FMT_GRAY12LE,
    AV_PIX_FMT_GRAY16LE,     AV_PIX_FMT_YA8,          AV_PIX_FMT_GBRP10LE,     AV_PIX_FMT_GBRP12LE,
    AV_PIX_FMT_GBRP16LE,     AV_PIX_FMT_BGR0,         AV_PIX_FMT_BGRA,         AV_PIX_FMT_GBRAP10LE,
    AV_PIX_FMT_GBRAP12LE,    AV_PIX_FMT_GBRAP16LE,    AV_PIX_FMT_NONE};
// DNxHR's profiles are its layouts: 8-bit 4:2:2 (HQ), 10-bit 4:2:2 (HQX),
// 10-bit 4:4:4 (444).
constexpr AVPixelFormat kDnxhrFormats[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE,
                                           AV_PIX_FMT_NONE};
// Pairs each layout of kDnxhrFormats with the profile that codes it, for ProfileForLayout. A
// layout added there without a row here would get an empty profile, and EncoderOptions would then
// set no profile at all.
constexpr LayoutProfile kDnxhrProfiles[] = {{AV_PIX_FMT_YUV422P, "dnxhr_hq"},
                                            {AV_PIX_FMT_YUV422P10LE, "dnxhr_hqx"},
                                            {AV_PIX_FMT_YUV444P10LE, "dnxhr_444"},
                                            {AV_PIX_FMT_NONE, nullptr}};
// PNG stores 16-bit samples big-endian, hence the BE layouts. A 10-bit RGB input takes RGB48BE,
// because keeping 10 bits outscores the 8 that RGB24 keeps.
constexpr AVPixelFormat kPngFormats[] = {AV_PIX_FMT_RGB24,  AV_PIX_FMT_RGBA,    AV_PIX_FMT_RGB48BE,
                                         AV_PIX_FMT_RGBA64BE, AV_PIX_FMT_GRAY8,   AV_PIX_FMT_YA8,
                                         AV_PIX_FMT_GRAY16BE, AV_PIX_FMT_YA16BE, AV_PIX_FMT_NONE};
// There is no gray layout here, so a gray input is written as RGB, which loses none of its values.
constexpr AVPixelFormat kApngFormats[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_RGBA, AV_PIX_FMT_RGB48BE, AV_PIX_FMT_RGBA64BE,
                                          AV_PIX_FMT_NONE};
constexpr AVPixelFormat kGifFormats[] = {AV_PIX_FMT_PAL8, AV_PIX_FMT_NONE};
// The post houses' plates, each in the layouts its decoder gives, so their
// values go back as they came: EXR's half or whole floats (decoded as
// 32-bit), DPX's 10 and 12 bits, 16-bit TIFF.
constexpr AVPixelFormat kExrFormats[] = {AV_PIX_FMT_GBRPF32LE, AV_PIX_FMT_GBRAPF32LE, AV_PIX_FMT_NONE};
// The exact depths matter: 12-bit RGB picks GBRP12LE, with no bits to spare, over RGB48LE with 4
// spare. With alpha it goes to RGBA64LE instead, because alpha is weighed before depth.
constexpr AVPixelFormat kDpxFormats[] = {AV_PIX_FMT_RGB24,    AV_PIX_FMT_RGBA,     AV_PIX_FMT_GBRP10LE,
                                         AV_PIX_FMT_GBRP12LE, AV_PIX_FMT_RGB48LE,  AV_PIX_FMT_RGBA64LE,
                                         AV_PIX_FMT_GRAY8,    AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kTiffFormats[] = {AV_PIX_FMT_RGB24,  AV_PIX_FMT_RGBA,     AV_PIX_FMT_RGB48LE,
                                          AV_PIX_FMT_RGBA64LE, AV_PIX_FMT_GRAY8,  AV_PIX_FMT_YA8,
                                          AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_YA16LE, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kXdcamFormats[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
// Ends at a zero numerator, which is where the loops over fixedRates stop. Rates are compared as
// exact fractions, so 60000/2002 equals 30000/1001 but 2997/100 does not.
constexpr AVRational kXdcamRates[] = {{25, 1}, {30000, 1001}, {0, 0}};

// Rate factors: x264's default of 20 is the command's since its first
// release; the others sit at about the same look on their own scales.
const std::vector<CodecRow> kCodecs = {
    {.name = "h264", .encoder = "libx264", .codec = AV_CODEC_ID_H264, .summary = "H.264 (libx264): plays everywhere; 8 or 10 bits, no alpha",
     .containers = kMp4 | kMov | kMkv, .formats = kH264Formats,
     .crfOption = "crf", .crfMax = 51, .crfDefault = 20, .crfWhole = false, .crfRefusal = nullptr,
     .chromaChoice = true, .fixedOptions = "", .mp4Tag = "avc1", .speedPreset = true,
     .codesFields = true, .evenFieldHeight = true, .bottomFirstOptions = "x264-params=bff=1"},
    {.name = "hevc", .encoder = "libx265", .codec = AV_CODEC_ID_HEVC, .summary = "HEVC (libx265): 8 to 12 bits and HDR at half H.264's size; no alpha",
     .containers = kMp4 | kMov | kMkv, .formats = kHevcFormats,
     .crfOption = "crf", .crfMax = 51, .crfDefault = 24, .crfWhole = false, .crfRefusal = nullptr,
     .chromaChoice = true, .fixedOptions = "x265-params=log-level=error", .mp4Tag = "hvc1", .speedPreset = true,
     .hdrInX265Params = true, .minFramesForBFrames = 3},
    {.name = "prores", .encoder = "prores_ks", .codec = AV_CODEC_ID_PRORES, .summary = "ProRes 422 HQ: the editing codec; 10-bit 4:2:2, no alpha",
     .containers = kMov | kMkv, .formats = kProRes422Formats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ": its profile sets the quality",
     .chromaChoice = false, .fixedOptions = "profile=3:vendor=apl0", .mp4Tag = nullptr, .codesFields = true},
    {.name = "prores4444", .encoder = "prores_ks", .codec = AV_CODEC_ID_PRORES, .summary = "ProRes 4444: 10-bit 4:4:4 with alpha",
     .containers = kMov | kMkv, .formats = kProRes4444Formats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ": its profile sets the quality",
     .chromaChoice = false, .fixedOptions = "profile=4:vendor=apl0", .mp4Tag = nullptr, .codesFields = true},
    {.name = "vp9", .encoder = "libvpx-vp9", .codec = AV_CODEC_ID_VP9, .summary = "VP9 (libvpx): for the web; alpha at 8-bit 4:2:0",
     .containers = kMkv | kWebm, .formats = kVp9Formats,
     .crfOption = "crf", .crfMax = 63, .crfDefault = 31, .crfWhole = true, .crfRefusal = nullptr,
     .chromaChoice = true, .fixedOptions = "b=0:deadline=good:cpu-used=4:row-mt=1", .mp4Tag = nullptr,
     .oddSizes = true},
    {.name = "av1", .encoder = "libaom-av1", .codec = AV_CODEC_ID_AV1, .summary = "AV1 (libaom): smallest files, slow to write; no alpha",
     .containers = kMp4 | kMkv | kWebm, .formats = kAv1Formats,
     .crfOption = "crf", .crfMax = 63, .crfDefault = 30, .crfWhole = true, .crfRefusal = nullptr,
     .chromaChoice = true, .fixedOptions = "b=0:cpu-used=6:row-mt=1", .mp4Tag = nullptr, .oddSizes = true},
    {.name = "dnxhr", .encoder = "dnxhd", .codec = AV_CODEC_ID_DNXHD, .summary = "DNxHR: the other editing codec; 8-bit or 10-bit 4:2:2, 10-bit 4:4:4",
     .containers = kMov | kMkv | kMxf, .formats = kDnxhrFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ": its profile sets the quality",
     .chromaChoice = true, .fixedOptions = "", .mp4Tag = nullptr, .minWidth = 256, .minHeight = 120,
     .layoutProfiles = kDnxhrProfiles},
    // Sony's XDCAM HD422 as broadcasters take it: 4:2:2 profile at high
    // level, a constant 50 Mb/s with its buffer, closed groups of 12 with two
    // B-pictures, fields in the pictures' own order with the alternate scan.
    {.name = "xdcamhd422", .encoder = "mpeg2video", .codec = AV_CODEC_ID_MPEG2VIDEO,
     .summary = "XDCAM HD422: MPEG-2 4:2:2 at 50 Mb/s, 1920x1080 at 25 or 29.97, fields; broadcast delivery in .mxf",
     .containers = kMxf, .formats = kXdcamFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ", which codes at 50 Mb/s",
     .chromaChoice = false,
     .fixedOptions = "b=50000000:minrate=50000000:maxrate=50000000:bufsize=17825792:rc_init_occupancy=17825792:"
                     "g=12:bf=2:flags=+cgop:sc_threshold=1000000000:profile=0:level=2:intra_vlc=1:"
                     "non_linear_quant=1:alternate_scan=1:dc=10:qmin=1:qmax=12",
     .mp4Tag = nullptr, .codesFields = true, .fixedWidth = 1920, .fixedHeight = 1080, .fixedRates = kXdcamRates},
    {.name = "ffv1", .encoder = "ffv1", .codec = AV_CODEC_ID_FFV1, .summary = "FFV1: lossless archive, every depth, alpha",
     .containers = kMkv, .formats = kFfv1Formats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ", which is lossless",
     .chromaChoice = true, .fixedOptions = "level=3:slicecrc=1:g=1", .mp4Tag = nullptr, .oddSizes = true,
     .codesFields = true},
    {.name = "png", .encoder = "png", .codec = AV_CODEC_ID_PNG, .summary = "PNG images: lossless, 8 or 16 bits, alpha",
     .containers = kPng, .formats = kPngFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ", which is lossless",
     .chromaChoice = false, .fixedOptions = "", .mp4Tag = nullptr},
    {.name = "exr", .encoder = "exr", .codec = AV_CODEC_ID_EXR, .summary = "OpenEXR images: half or whole floats, linear, alpha",
     .containers = kExr, .formats = kExrFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ", which is lossless",
     .chromaChoice = false, .fixedOptions = "", .mp4Tag = nullptr, .oddSizes = true},
    {.name = "dpx", .encoder = "dpx", .codec = AV_CODEC_ID_DPX, .summary = "DPX images: 8, 10, 12 or 16 bits, alpha",
     .containers = kDpx, .formats = kDpxFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ", which is lossless",
     .chromaChoice = false, .fixedOptions = "", .mp4Tag = nullptr, .oddSizes = true},
    {.name = "tiff", .encoder = "tiff", .codec = AV_CODEC_ID_TIFF, .summary = "TIFF images: 8 or 16 bits, alpha",
     .containers = kTiff, .formats = kTiffFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ", which is lossless",
     .chromaChoice = false, .fixedOptions = "compression_algo=deflate", .mp4Tag = nullptr, .oddSizes = true},
    {.name = "gif", .encoder = "gif", .codec = AV_CODEC_ID_GIF, .summary = "GIF: a loop for the web; 256 colours made from the clip, dithered",
     .containers = kGif, .formats = kGifFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ": its palette sets the quality",
     .chromaChoice = false, .fixedOptions = "", .mp4Tag = nullptr, .oddSizes = true, .clipPalette = true},
    {.name = "apng", .encoder = "apng", .codec = AV_CODEC_ID_APNG, .summary = "Animated PNG: a lossless loop for the web, 8 or 16 bits, alpha",
     .containers = kApng, .formats = kApngFormats,
     .crfOption = nullptr, .crfMax = 0, .crfDefault = 0, .crfWhole = false, .crfRefusal = ", which is lossless",
     .chromaChoice = false, .fixedOptions = "", .mp4Tag = nullptr, .oddSizes = true},
};

struct ContainerRow {
    Container container;
    const char* name;
    // Lowercase and without the dot, to match what ExtensionOf returns. The second entry is null
    // where a container has one extension.
    const char* extensions[2];
};

// Read both ways: ContainerOfPath goes from extension to container, ContainerName from container
// to name. A container missing here could not be chosen by path and would be named "?".
constexpr ContainerRow kContainers[] = {
    {Container::Mp4, "mp4", {"mp4", "m4v"}},
    {Container::Mov, "mov", {"mov", nullptr}},
    {Container::Mkv, "mkv", {"mkv", nullptr}},
    {Container::Webm, "webm", {"webm", nullptr}},
    {Container::Png, "png", {"png", nullptr}},
    {Container::Mxf, "mxf", {"mxf", nullptr}},
    {Container::Gif, "gif", {"gif", nullptr}},
    {Container::Apng, "apng", {"apng", nullptr}},
    {Container::Exr, "exr", {"exr", nullptr}},
    {Container::Dpx, "dpx", {"dpx", nullptr}},
    {Container::Tiff, "tiff", {"tif", "tiff"}},
};

// Editing codecs a source comes back in, at its own profile: ProRes at the
// same ProRes, DNxHR at the same DNxHR (DNxHD, fixed to HD sizes and
// rates, comes back as the DNxHR of its layout). The profile is applied
// where the layout written is the one it codes.
struct KeptProfile {
    AVCodecID source;
    int sourceProfile;  // FF_PROFILE_*; FF_PROFILE_UNKNOWN matches any
    // Must be a name in kCodecs, because Row looks it up without checking the result.
    const char* codec;  // the row written
    const char* profile;  // the encoder's profile option, or null for the row's own
    AVPixelFormat format;  // the layout the profile codes, or AV_PIX_FMT_NONE for any
};

// The first match wins, so the FF_PROFILE_UNKNOWN row has to stay last for its codec or it would
// hide the rows after it. ProRes LT stops at its own row with "1"; DNxHR HQX matches neither named
// DNxHR row, falls to the last one, and keeps the profile of its layout.
constexpr KeptProfile kKeptProfiles[] = {
    {AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_PROXY, "prores", "0", AV_PIX_FMT_NONE},
    {AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_LT, "prores", "1", AV_PIX_FMT_NONE},
    {AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_STANDARD, "prores", "2", AV_PIX_FMT_NONE},
    {AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_HQ, "prores", "3", AV_PIX_FMT_NONE},
    {AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_4444, "prores4444", "4", AV_PIX_FMT_NONE},
    {AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_XQ, "prores4444", "5", AV_PIX_FMT_NONE},
    {AV_CODEC_ID_PRORES, FF_PROFILE_UNKNOWN, "prores", nullptr, AV_PIX_FMT_NONE},
    {AV_CODEC_ID_DNXHD, FF_PROFILE_DNXHR_LB, "dnxhr", "dnxhr_lb", AV_PIX_FMT_YUV422P},
    {AV_CODEC_ID_DNXHD, FF_PROFILE_DNXHR_SQ, "dnxhr", "dnxhr_sq", AV_PIX_FMT_YUV422P},
    {AV_CODEC_ID_DNXHD, FF_PROFILE_UNKNOWN, "dnxhr", nullptr, AV_PIX_FMT_NONE},
};

// Null means the source is not one of these editing codecs, and both callers then go on with their
// usual choice. The pointer is into the constant table, so nobody frees it.
const KeptProfile* KeptProfileOf(const InputLayout& input) {
    for (const KeptProfile& kept : kKeptProfiles) {
        if (kept.source == input.codec && (kept.sourceProfile == FF_PROFILE_UNKNOWN || kept.sourceProfile == input.profile)) {
            return &kept;
        }
    }
    return nullptr;
}

// The shifts are powers of two by which chroma is smaller than luma: (0, 0) is 4:4:4, (1, 0) is
// 4:2:2 and (1, 1) is 4:2:0.
std::string ChromaName(int shiftX, int shiftY) {
    return shiftX == 0 ? "4:4:4" : shiftY == 0 ? "4:2:2" : shiftX == 1 ? "4:2:0" : "4:1:1";
}

// Everything about a layout that the choice weighs.
struct Traits {
    // Bits of the first component, taken to stand for the whole layout.
    int depth;
    // Base-two logarithms: 1 halves the chroma in that direction and 0 leaves it whole, so a
    // smaller shift means more chroma detail.
    int chromaShiftX, chromaShiftY;
    // A palette counts as rgb, and gray with an alpha channel still counts as gray.
    bool alpha, rgb, gray, floating;
};

// The format must be a real one: av_pix_fmt_desc_get returns null for AV_PIX_FMT_NONE, and the
// result is used unchecked.
Traits TraitsOf(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    // Gray has one component, or two with alpha. PAL8 has a single component too but holds colour
    // indices, so the palette flag keeps it out.
    const bool gray = d->nb_components <= 2 && !(d->flags & AV_PIX_FMT_FLAG_PAL);
    // Palette entries are RGB colours, which is why the palette flag sets rgb. This is what makes
    // GIF's PAL8 count as the same model as an RGB input.
    return {d->comp[0].depth, d->log2_chroma_w, d->log2_chroma_h, (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0,
            (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0, gray, (d->flags & AV_PIX_FMT_FLAG_FLOAT) != 0};
}

// For names known to be in the table. An unknown name would dereference null, so text from outside
// goes through FindCodec and a null check instead.
const CodecRow& Row(const char* name) { return *FindCodec(name); }

// The count leaves out the end mark, so formats plus this count is the end pointer the standard
// algorithms need.
size_t FormatCount(const CodecRow& row) {
    size_t n = 0;
    while (row.formats[n] != AV_PIX_FMT_NONE) ++n;
    return n;
}

}  // namespace

const std::vector<CodecRow>& CodecTable() { return kCodecs; }

// The match is exact and case-sensitive, and null means no such codec. The pointer is into
// kCodecs, which does not change, so it can be kept.
const CodecRow* FindCodec(const std::string& name) {
    for (const CodecRow& row : kCodecs) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

std::string ExtensionOf(const std::string& path) {
    const std::string dotted = std::filesystem::path(path).extension().string();
    // The empty case is split off because substr(1) on an empty string throws. "Clip.MP4" gives
    // "mp4"; a bare "clip", "clip." and a hidden file named ".mp4" all give an empty string.
    return Lowercase(dotted.empty() ? dotted : dotted.substr(1));
}

// Goes by the name alone and does not open the file. No extension, or an unknown one, gives
// nullopt.
std::optional<Container> ContainerOfPath(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    for (const ContainerRow& row : kContainers) {
        for (const char* name : row.extensions) {
            // The null test must come first, since comparing a std::string with a null pointer is
            // undefined.
            if (name != nullptr && extension == name) return row.container;
        }
    }
    return std::nullopt;
}

const char* ContainerName(Container container) {
    for (const ContainerRow& row : kContainers) {
        if (row.container == container) return row.name;
    }
    return "?";
}

// Fills in just what the pixel format and transfer tell. DefaultCodec and ChooseOutputLayout also
// read codec, profile, size, rate and interlacing, which the caller has to set on the result.
InputLayout InputLayout::Of(AVPixelFormat format, AVColorTransferCharacteristic transfer) {
    const Traits traits = TraitsOf(format);
    InputLayout layout;
    layout.depth = traits.depth;
    layout.chromaShiftX = traits.chromaShiftX;
    layout.chromaShiftY = traits.chromaShiftY;
    layout.alpha = traits.alpha;
    layout.rgb = traits.rgb;
    layout.gray = traits.gray;
    layout.floating = traits.floating;
    // The two HDR transfer curves, PQ and HLG. Depth alone does not make a picture HDR, so 10-bit
    // BT.709 leaves this false.
    layout.hdr = transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
    return layout;
}

bool IsImageContainer(Container container) { return (ContainerBit(container) & kImages) != 0; }

// This changes two choices: DefaultCodec does not bring an editing codec back, and
// ChooseOutputLayout holds the picture to 4:2:0 and at most 10 bits unless a chroma was asked for.
bool IsDeliveryContainer(Container container) { return container == Container::Mp4 || container == Container::Webm; }

// Used where no codec is named. An editing source keeps its codec if the container holds it;
// otherwise the container decides, with alpha and depth as tie-breakers.
const CodecRow& DefaultCodec(Container container, const InputLayout& input) {
    if (!IsDeliveryContainer(container)) {
        const KeptProfile* kept = KeptProfileOf(input);
        // The container test lets a source fall through where its codec does not fit: ProRes going
        // to .mxf is not held there, so it is handled by the Mxf case below.
        if (kept != nullptr && (Row(kept->codec).containers & ContainerBit(container))) return Row(kept->codec);
    }
    // More than 8 bits or HDR goes to HEVC: 10-bit H.264 is what players
    // and editors most often refuse.
    const bool deep = input.depth > 8 || input.hdr;
    switch (container) {
        case Container::Mp4: return Row(deep ? "hevc" : "h264");
        // Alpha is asked before depth because neither the hevc nor the h264 row has a layout with
        // alpha. A 10-bit source with alpha gets ProRes 4444 here and FFV1 in Matroska.
        case Container::Mov: return Row(input.alpha ? "prores4444" : deep ? "hevc" : "h264");
        case Container::Mkv: return Row(input.alpha ? "ffv1" : deep ? "hevc" : "h264");
        case Container::Webm: return Row("vp9");
        case Container::Png: return Row("png");
        case Container::Mxf: {
            // Interlaced pictures stay fields where the broadcasters' format fits them.
            const CodecRow& xdcam = Row("xdcamhd422");
            const PictureSize size{input.width, input.height, true, input.rate};
            // An empty refusal means the picture fits. Interlaced 1920x1080 at 25 goes to XDCAM;
            // the same picture progressive, or interlaced 1280x720, goes to DNxHR.
            return input.interlaced && SizeRefusal(xdcam, AV_PIX_FMT_YUV422P, size).empty() ? xdcam : Row("dnxhr");
        }
        case Container::Gif: return Row("gif");
        case Container::Apng: return Row("apng");
        case Container::Exr: return Row("exr");
        case Container::Dpx: return Row("dpx");
        case Container::Tiff: return Row("tiff");
    }
    return Row("h264");
}

// Drops the layouts that break a hard rule, scores the rest and takes the best, then records what
// the input loses by it. For 10-bit 4:2:2 without alpha into H.264 in Matroska, the three 10-bit
// layouts tie on alpha, depth and model; 4:2:0 loses chroma, 4:4:4 keeps it but is not exact, so
// YUV422P10LE wins.
OutputLayout ChooseOutputLayout(const CodecRow& codec, const InputLayout& input, ChromaRequest chroma,
                                Container container) {
    // Delivery: 4:2:0 at 8 or 10 bits, what every player opens.
    const bool delivery = IsDeliveryContainer(container) && !chroma && !(codec.containers & kImages);
    // From here delivery acts like a request for 4:2:0, so the filter below removes every other
    // layout. A row held by mp4 or WebM therefore needs a 4:2:0 layout, or each default render to
    // it would be refused.
    if (delivery) chroma = 420;
    // Chroma resolution asked for: the input's own for YUV; 4:2:0 when the
    // pixels change model (RGB or gray into YUV), as the command always did.
    int wantX = input.chromaShiftX;
    int wantY = input.chromaShiftY;
    if (chroma) {
        // Counts on CheckCodecSettings having let through 420, 422 or 444 alone. Another number
        // would be treated as 4:2:2.
        wantX = *chroma == 444 ? 0 : 1;
        wantY = *chroma == 420 ? 1 : 0;
    }
    AVPixelFormat best = AV_PIX_FMT_NONE;
    // Tuples compare from left to right, so an earlier term outweighs all later ones together:
    // keeping alpha beats any gain in depth, and depth beats any gain in chroma.
    std::tuple<int, int, int, int, int, int> bestScore{};
    for (const AVPixelFormat* format = codec.formats; *format != AV_PIX_FMT_NONE; ++format) {
        const Traits c = TraitsOf(*format);
        if (c.gray && !input.gray) continue;  // never lose colour
        // A request for chroma is a request for YUV, so RGB and gray layouts drop out along with
        // the other subsamplings.
        if (chroma && (c.rgb || c.gray || c.chromaShiftX != wantX || c.chromaShiftY != wantY)) continue;
        if (delivery && c.depth > 10) continue;
        const bool sameModel = c.rgb == input.rgb && c.gray == input.gray;
        int targetX = wantX, targetY = wantY;
        // RGB and gray inputs have shifts of 0, which would otherwise make 4:4:4 the exact match.
        // With the target moved to 1 and 1, 8-bit RGB into H.264 in Matroska gets YUV420P.
        if (!sameModel && !chroma && !c.rgb) targetX = targetY = 1;
        // 2 when both have alpha or both lack it, 1 for an alpha channel the input does not need,
        // 0 when the input's alpha would be lost.
        const int alpha = c.alpha == input.alpha ? 2 : (input.alpha ? 0 : 1);
        // Capped at the input's depth, so spare bits earn nothing: an 8-bit input scores 8 on 8-,
        // 10- and 12-bit layouts alike. The last term of the score then prefers the layout with
        // the fewest spare bits.
        const int depthKept = std::min(c.depth, input.depth);
        // Kept means at least as much chroma as the target in both directions; exact, on the next
        // line, means no more either. Both are needed, since 4:2:0 into a codec without 4:2:0 has
        // no exact match but can still avoid a loss.
        const int chromaKept = c.rgb || c.gray || (c.chromaShiftX <= targetX && c.chromaShiftY <= targetY);
        const int chromaExact = c.rgb || c.gray || (c.chromaShiftX == targetX && c.chromaShiftY == targetY);
        const std::tuple<int, int, int, int, int, int> score{
            alpha, depthKept, sameModel, chromaKept, chromaExact, -(c.depth - depthKept)};
        // Strictly greater, so a tie leaves the earlier layout in place. 10-bit 4:2:0 into DNxHR
        // scores the same on 10-bit 4:2:2 and 10-bit 4:4:4, and the 4:2:2 listed first is written.
        if (best == AV_PIX_FMT_NONE || score > bestScore) {
            best = *format;
            bestScore = score;
        }
    }
    // Reached when the chroma asked for rules out every layout, such as 420 for DNxHR. ThrowUsage
    // must not return here, because TraitsOf cannot take AV_PIX_FMT_NONE.
    if (best == AV_PIX_FMT_NONE) {
        ThrowUsage("--chroma " + std::to_string(chroma.value_or(0)) + " is not a layout " + codec.name +
                   " can write");
    }
    OutputLayout layout;
    layout.format = best;
    const Traits chosen = TraitsOf(best);
    if (input.alpha && !chosen.alpha) layout.dropped.push_back("alpha");
    // A codec's own family keeps what it coded: ProRes 4444 decodes as
    // 12-bit and is written back at ProRes's 10.
    const bool sameFamily = input.codec != AV_CODEC_ID_NONE && input.codec == codec.codec;
    // Delivery names what it writes instead of the input's layout; what the
    // codec cannot hold at all is dropped.
    std::string from, to;
    // RGB goes into YUV as 4:2:0 in every container, so only a delivery's
    // depth cut is named for it.
    const bool chromaReduced = delivery && !input.gray && !input.rgb &&
                               (input.chromaShiftX != chosen.chromaShiftX || input.chromaShiftY != chosen.chromaShiftY);
    if (chromaReduced) {
        from = ChromaName(input.chromaShiftX, input.chromaShiftY);
        to = ChromaName(chosen.chromaShiftX, chosen.chromaShiftY);
    }
    // Floating-point samples (EXR's half floats decode as 32-bit ones) are
    // named as such: no count of bits says what they held.
    if ((chosen.depth < input.depth || (input.floating && !chosen.floating)) && !sameFamily) {
        const std::string depths = input.floating ? "floating-point samples" : std::to_string(input.depth) + "-bit";
        // Tells two losses apart. If the codec has a deeper layout, the delivery limit made the
        // cut and it is reported as a reduction; if it has none, the codec itself cannot hold the
        // depth and it is listed as dropped.
        const bool codecHoldsDeeper = delivery && !input.floating && std::any_of(codec.formats, codec.formats + FormatCount(codec),
                                                                [&](AVPixelFormat f) { return TraitsOf(f).depth > chosen.depth; });
        if (codecHoldsDeeper) {
            if (input.rgb) {
                from = "RGB";
                to = ChromaName(chosen.chromaShiftX, chosen.chromaShiftY);
            }
            // Adds to the chroma names when there are any. 12-bit 4:2:2 into HEVC in mp4 reads
            // "4:2:2 12-bit" to "4:2:0 10-bit", and 12-bit RGB reads "RGB 12-bit" to "4:2:0
            // 10-bit".
            from += (from.empty() ? "" : " ") + depths;
            to += (to.empty() ? "" : " ") + std::to_string(chosen.depth) + "-bit";
        } else {
            layout.dropped.push_back(depths);
        }
    }
    if (!from.empty()) layout.reduced = {from, to};
    layout.profile = ProfileForLayout(codec, best);
    // Runs after the layout's own profile so that the source's can replace it. The name test is
    // needed because both ProRes rows share one codec id: a 4444 source written with the 422 row
    // must not get a 4444 profile. The format test likewise keeps dnxhr_lb off a 4:4:4 render.
    if (const KeptProfile* kept = KeptProfileOf(input);
        kept != nullptr && sameFamily && std::string(kept->codec) == codec.name && kept->profile != nullptr &&
        (kept->format == AV_PIX_FMT_NONE || kept->format == best)) {
        layout.profile = kept->profile;
    }
    return layout;
}

// Empty when the codec has no profile table or the layout is not in it; EncoderOptions then leaves
// the row's fixed options as they are.
std::string ProfileForLayout(const CodecRow& codec, AVPixelFormat format) {
    for (const LayoutProfile* p = codec.layoutProfiles; p != nullptr && p->format != AV_PIX_FMT_NONE; ++p) {
        if (p->format == format) return p->profile;
    }
    return {};
}

std::string ChromaNameOf(AVPixelFormat format) {
    const Traits t = TraitsOf(format);
    return t.rgb ? "RGB" : t.gray ? "gray" : ChromaName(t.chromaShiftX, t.chromaShiftY);
}

std::string FrameRateText(AVRational rate) {
    char text[16];
    // Four significant digits: 30000/1001 reads 29.97, 24000/1001 reads 23.98 and 25/1 reads 25. A
    // zero denominator, an unknown rate, reads 0 instead of dividing by it.
    std::snprintf(text, sizeof text, "%.4g", rate.den != 0 ? av_q2d(rate) : 0.0);
    return text;
}

// "1920x1080 at 25 or 29.97 frames a second".
std::string FixedPicturesOf(const CodecRow& codec) {
    std::string rates;
    for (const AVRational* rate = codec.fixedRates; rate != nullptr && rate->num != 0; ++rate) {
        // Looks one entry ahead to put " or " before the last rate. That read is in bounds because
        // the zero entry follows the last real one.
        rates += (rates.empty() ? "" : (rate + 1)->num == 0 ? " or " : ", ") + FrameRateText(*rate);
    }
    return std::to_string(codec.fixedWidth) + "x" + std::to_string(codec.fixedHeight) + " at " + rates +
           " frames a second";
}

// Lists the codecs in this container that can write interlaced pictures, with the limits of a
// fixed-size one: "xdcamhd422 at 1920x1080 at 25 or 29.97 frames a second only". Empty when there
// are none.
std::string FieldCodecsOf(Container container) {
    std::string names;
    for (const CodecRow& row : kCodecs) {
        if (!row.codesFields || !(row.containers & ContainerBit(container))) continue;
        names += (names.empty() ? "" : ", ") + std::string(row.name) +
                 (row.fixedWidth != 0 ? " at " + FixedPicturesOf(row) + " only" : "");
    }
    return names;
}

// An empty string means the size fits. Otherwise it is a phrase that starts with "codes", meant to
// follow the codec's name, and it gives the first rule broken, not all of them.
std::string SizeRefusal(const CodecRow& codec, AVPixelFormat format, PictureSize size) {
    if (codec.fixedWidth != 0) {
        bool rateFits = false;
        for (const AVRational* rate = codec.fixedRates; rate->num != 0; ++rate) {
            // An unknown rate, with a zero denominator, matches no fixed rate, so a fixed-size
            // codec refuses it.
            rateFits |= size.rate.den != 0 && av_cmp_q(*rate, size.rate) == 0;
        }
        if (size.width != codec.fixedWidth || size.height != codec.fixedHeight || !rateFits) {
            return "codes " + FixedPicturesOf(codec) + " only";
        }
    }
    if (size.width < codec.minWidth || size.height < codec.minHeight) {
        return "codes pictures of at least " + std::to_string(codec.minWidth) + "x" + std::to_string(codec.minHeight);
    }
    const Traits t = TraitsOf(format);
    // Halved chroma needs an even number of luma samples in that direction. A width of 1921 is odd
    // for 4:2:0 and 4:2:2 but fine for 4:4:4; a height of 1081 is a problem for 4:2:0 alone.
    const bool oddWidth = t.chromaShiftX > 0 && size.width % 2 != 0;
    const bool oddHeight = t.chromaShiftY > 0 && size.height % 2 != 0;
    if ((oddWidth || oddHeight) && !codec.oddSizes) {
        return "codes " + ChromaName(t.chromaShiftX, t.chromaShiftY) + " only at an even " +
               (oddWidth && oddHeight ? "width and height" : oddWidth ? "width" : "height");
    }
    // Catches what the chroma test lets by: 4:4:4 and 4:2:2 allow an odd height, but two fields of
    // equal size cannot share one.
    if (size.interlaced && codec.codesFields && codec.evenFieldHeight && size.height % 2 != 0) {
        return "codes interlaced pictures only at an even height";
    }
    return {};
}

// Finds the options that would make this size work in the same container, at most one per codec.
// For H.264 in mp4 at 1921x1080 this gives "--chroma 444", "--codec hevc --chroma 444" and
// "--codec av1". Empty when nothing fits.
std::vector<std::string> ChoicesForSize(const CodecRow& codec, const InputLayout& input, Container container,
                                        PictureSize size) {
    std::vector<std::string> choices;
    for (const CodecRow& row : kCodecs) {
        if (!(row.containers & ContainerBit(container))) continue;
        // Compares addresses, so codec has to be a row of kCodecs itself; a copy would be offered
        // as if it were another codec.
        const std::string named = &row == &codec ? "" : std::string("--codec ") + row.name;
        // As the codec would write it, then at 4:4:4 where it has a choice.
        for (const ChromaRequest chroma : {ChromaRequest{}, ChromaRequest{444}}) {
            if (chroma && !row.chromaChoice) continue;
            // ChooseOutputLayout throws when no layout has the chroma asked for. Testing for 4:4:4
            // first keeps a row without it from ending the whole search in an error.
            if (chroma && std::none_of(row.formats, row.formats + FormatCount(row), [](AVPixelFormat f) {
                    const Traits t = TraitsOf(f);
                    return !t.rgb && !t.gray && t.chromaShiftX == 0 && t.chromaShiftY == 0;
                })) {
                continue;
            }
            // The codec itself with no chroma would add an empty suggestion, as there is no option
            // to name.
            if (!chroma && &row == &codec) continue;
            const OutputLayout layout = ChooseOutputLayout(row, input, chroma, container);
            if (!SizeRefusal(row, layout.format, size).empty()) continue;
            choices.push_back(named + (named.empty() || !chroma ? "" : " ") + (chroma ? "--chroma 444" : ""));
            // A codec that fits as it stands is not offered again at 4:4:4.
            break;
        }
    }
    return choices;
}

// Throws on the first setting that does not fit and returns quietly otherwise. The container is
// checked first, then the rate factor, then chroma; a setting left out is not checked.
void CheckCodecSettings(const CodecRow& codec, Container container, std::optional<double> crf, ChromaRequest chroma) {
    if (!(codec.containers & ContainerBit(container))) {
        std::string holders;
        for (const CodecRow& row : kCodecs) {
            if (row.containers & ContainerBit(container)) holders += std::string(holders.empty() ? "" : ", ") + row.name;
        }
        ThrowUsage(std::string("a .") + ContainerName(container) + " file cannot hold " + codec.name + "; it takes " +
                   holders);
    }
    if (crf) {
        if (codec.crfOption == nullptr) {
            // A row without a crfOption must have a crfRefusal, since appending a null pointer to
            // a string is undefined.
            ThrowUsage(std::string("--crf does not apply to ") + codec.name + codec.crfRefusal);
        }
        // Both ends are allowed. 20.5 passes for H.264, while AV1 and VP9 refuse 30.5 because
        // their rows take whole numbers.
        if (*crf < 0 || *crf > codec.crfMax || (codec.crfWhole && *crf != std::floor(*crf))) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", *crf);
            ThrowUsage("--crf for " + std::string(codec.name) + " takes " + (codec.crfWhole ? "a whole number" : "a number") +
                       " from 0 to " + std::to_string(codec.crfMax) + ", not " + value);
        }
    }
    if (chroma) {
        if (!codec.chromaChoice) {
            ThrowUsage(std::string("--chroma does not apply to ") + codec.name + ", which keeps a fixed layout");
        }
        if (*chroma != 420 && *chroma != 422 && *chroma != 444) {
            ThrowUsage("--chroma takes 420, 422 or 444, not " + std::to_string(*chroma));
        }
    }
}

// The caller owns the dictionary returned and frees it with av_dict_free, also after
// avcodec_open2, which leaves in it the options it did not use.
AVDictionary* EncoderOptions(const CodecRow& codec, std::optional<double> crf, const std::string& profile) {
    AVDictionary* options = nullptr;
    // A key ends at its first equals sign and a value at the next colon, so
    // "x265-params=log-level=error" sets x265-params to "log-level=error". An empty string adds
    // nothing.
    av_dict_parse_string(&options, codec.fixedOptions, "=", ":", 0);
    // Must follow the fixed options, because setting a key again replaces it: a ProRes LT source's
    // "1" takes the place of the row's "profile=3".
    if (!profile.empty()) av_dict_set(&options, "profile", profile.c_str(), 0);
    if (codec.crfOption != nullptr) {
        char value[32];
        // %g writes 20 as "20" and not "20.000000", so encoders that take a whole number can read
        // it, and 20.5 keeps its fraction.
        std::snprintf(value, sizeof value, "%g", crf.value_or(codec.crfDefault));
        av_dict_set(&options, codec.crfOption, value, 0);
    }
    return options;
}

// Call this after the encoder's parameters are copied to the stream, since
// avcodec_parameters_from_context overwrites codec_tag, and before the header is written, which is
// when the muxer reads it.
void PrepareStream(const CodecRow& codec, Container container, AVPixelFormat format, AVStream* stream) {
    // These tags belong to mp4 and mov, so a row's tag is left off when it goes into Matroska.
    // Without it the mp4 muxer labels HEVC hev1, which some players refuse.
    if (codec.mp4Tag != nullptr && (container == Container::Mp4 || container == Container::Mov)) {
        const char* tag = codec.mp4Tag;
        // Reads exactly four characters, so a tag in the table must not be shorter.
        stream->codecpar->codec_tag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
    }
    // VP9's alpha needs nothing here: the Matroska muxer announces it on the
    // track from the layout alone, and a tag of our own would stop it.
    (void)format;
}

}  // namespace halvory::media

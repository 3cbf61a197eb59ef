// Every row of the codec table, encoded for real: each layout it lists opens
// its encoder with the row's options, every container it names takes it, and
// ffprobe reads the depth and alpha back.
#include "media/writing/Codecs.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include "core/HostError.h"
#include "tests/media/MediaFrames.h"
#include "tests/support/CommandFixtures.h"

namespace halvory::media {
namespace {

using fixtures::Ffprobe;
using fixtures::TempDir;
using fixtures::EncodeClip;

// Image containers are written as numbered sequences, so their extension carries a printf pattern:
// Png gives "%02d.png", which a caller turns into a path such as "rgb24.%02d.png". The others give
// the bare name, such as "mp4".
std::string Extension(Container container) {
    return IsImageContainer(container) ? std::string("%02d.") + ContainerName(container) : ContainerName(container);
}

// What ffprobe says of a file's first video stream. pixelFormat stays empty when no pix_fmt line
// was printed, and ExpectReadBack then reports that as an unknown layout.
struct Probed {
    std::string pixelFormat;
    bool alphaTrack = false;  // VP9's alpha, which ffprobe's decoder does not show
};

Probed Probe(const std::string& path) {
    // nw=1 drops the section wrappers, so the output is plain key=value lines. Both values are
    // found by substring, which makes the order of the lines, and the prefix ffprobe puts before a
    // tag's name, irrelevant.
    const std::string out = Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=pix_fmt:stream_tags=alpha_mode",
                                     "-of", "default=nw=1", path});
    Probed probed;
    const size_t at = out.find("pix_fmt=");
    // 8 is the length of "pix_fmt=". For "pix_fmt=yuv420p\n" the key is at 0 and the newline at
    // 15, so 15 - 0 - 8 = 7 characters are taken: "yuv420p". Without a newline the count wraps to
    // a huge value and substr stops at the end of the text.
    if (at != std::string::npos) probed.pixelFormat = out.substr(at + 8, out.find('\n', at) - at - 8);
    probed.alphaTrack = out.find("alpha_mode=1") != std::string::npos;
    return probed;
}

// What a reader should see of a layout written by `codec`.
void ExpectReadBack(const CodecRow& codec, AVPixelFormat format, const std::string& path) {
    const Probed probed = Probe(path);
    const AVPixFmtDescriptor* want = av_pix_fmt_desc_get(format);
    // This case has to come before the general comparison. The decoder reports the colour picture
    // alone, three components and no alpha flag, so the flag and component checks below would fail
    // on a file that does carry its alpha. The stream tag is the evidence used instead.
    if (std::string(codec.encoder) == "libvpx-vp9" && (want->flags & AV_PIX_FMT_FLAG_ALPHA)) {
        EXPECT_EQ(probed.pixelFormat, "yuv420p") << path;
        EXPECT_TRUE(probed.alphaTrack) << path << ": the alpha is not announced";
        return;
    }
    // A palette's pictures decode as the colours it holds.
    if (codec.clipPalette) {
        // The requested layout is not consulted here: whatever layout of such a row was written,
        // the decoded one must be bgra, and the descriptor checks below are skipped.
        EXPECT_EQ(probed.pixelFormat, "bgra") << path;
        return;
    }
    // ProRes decodes to 12 bits whatever was written: depth may grow.
    const AVPixelFormat read = av_get_pix_fmt(probed.pixelFormat.c_str());
    // An empty or unknown name maps to AV_PIX_FMT_NONE, which has no descriptor, so this must stop
    // before got is dereferenced. ASSERT leaves this function only; the calling test goes on to
    // its next layout or container.
    ASSERT_NE(read, AV_PIX_FMT_NONE) << path << ": " << probed.pixelFormat;
    const AVPixFmtDescriptor* got = av_pix_fmt_desc_get(read);
    // Depth is a lower bound: 10 bits written and 12 read passes, 10 written and 8 read fails. The
    // first component stands for the whole layout.
    EXPECT_GE(got->comp[0].depth, want->comp[0].depth) << path << ": " << probed.pixelFormat;
    // The mask keeps just the two properties that matter to a viewer. Other flags, such as byte
    // order or planar storage, may differ between the layout sent and the one the decoder picks
    // without anything being lost.
    EXPECT_EQ(got->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_RGB), want->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_RGB))
        << path << ": " << probed.pixelFormat;
    // The component count tells gray (1) from colour (3) and colour with alpha (4), so a gray
    // source silently written as YUV is caught here.
    EXPECT_EQ(got->nb_components, want->nb_components) << path << ": " << probed.pixelFormat;
    // The chroma shifts are 1 and 1 for 4:2:0, 1 and 0 for 4:2:2, 0 and 0 for 4:4:4. Both must
    // match exactly, since a resampled chroma would pass the depth and flag checks.
    EXPECT_EQ(got->log2_chroma_w, want->log2_chroma_w) << path << ": " << probed.pixelFormat;
    EXPECT_EQ(got->log2_chroma_h, want->log2_chroma_h) << path << ": " << probed.pixelFormat;
}

// The parameter is a codec's name rather than its row. Each test looks the row up again with
// FindCodec and dereferences the result at once, which holds because the names are taken from
// CodecTable itself.
class CodecRowTest : public ::testing::TestWithParam<std::string> {};

// Covers the layouts in depth but in a single container, the lowest-numbered one the row names.
// EveryContainerTakesIt covers the other direction: the row's video containers, with one layout.
TEST_P(CodecRowTest, EveryLayoutEncodesAndReadsBack) {
    const CodecRow& codec = *FindCodec(GetParam());
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(codec.codec, encoder->id) << "the row names another codec than its encoder writes";
    TempDir dir;
    Container first = Container::Png;
    // Container values are used as bit positions, so this relies on them running from 0 to
    // kLastContainer without gaps. With bits 2 and 3 set, the search stops at 2. An enumerator
    // placed after kLastContainer would be skipped by both tests.
    for (unsigned c = 0; c <= static_cast<unsigned>(kLastContainer); ++c) {
        if (codec.containers & (1u << c)) {
            first = static_cast<Container>(c);
            break;
        }
    }
    // A row's layouts form an array ended by AV_PIX_FMT_NONE, not by a count. A list without that
    // end mark would be read past its last entry.
    for (const AVPixelFormat* format = codec.formats; *format != AV_PIX_FMT_NONE; ++format) {
        // The layout's name is part of the path, so the clips of one row do not overwrite each
        // other in the shared directory.
        const std::string path = dir / (std::string(av_get_pix_fmt_name(*format)) + "." + Extension(first));
        const std::string problem = EncodeClip(codec, first, *format, path);
        // EncodeClip answers with an empty string on success and a description otherwise. A
        // failure ends the test here, so the row's later layouts are not tried.
        ASSERT_EQ(problem, "") << codec.name << " " << av_get_pix_fmt_name(*format);
        char firstFile[256];
        // ffprobe needs a real file, not the pattern: "rgb24.%02d.png" becomes "rgb24.01.png", the
        // first picture of the sequence. The path itself is the format string, so Extension's must
        // be the one conversion in it. For video containers the result is not used.
        std::snprintf(firstFile, sizeof firstFile, path.c_str(), 1);
        ExpectReadBack(codec, *format, IsImageContainer(first) ? firstFile : path);
    }
}

TEST_P(CodecRowTest, EveryContainerTakesIt) {
    const CodecRow& codec = *FindCodec(GetParam());
    // The layout that asks most of a container: alpha if the codec has it,
    // else the deepest.
    AVPixelFormat hardest = codec.formats[0];
    for (const AVPixelFormat* format = codec.formats; *format != AV_PIX_FMT_NONE; ++format) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*format);
        // Looked up again on each round because hardest may have changed on the previous one.
        const AVPixFmtDescriptor* h = av_pix_fmt_desc_get(hardest);
        // The masked flags are either 0 or the alpha bit, so "greater" means that this layout has
        // alpha and the current choice has not. Depth counts only on a tie: from yuv420p, yuva420p
        // and yuv420p10le the choice is yuva420p, although the last is deeper. Full ties keep the
        // earlier entry.
        if ((d->flags & AV_PIX_FMT_FLAG_ALPHA) > (h->flags & AV_PIX_FMT_FLAG_ALPHA) ||
            ((d->flags & AV_PIX_FMT_FLAG_ALPHA) == (h->flags & AV_PIX_FMT_FLAG_ALPHA) && d->comp[0].depth > h->comp[0].depth)) {
            hardest = *format;
        }
    }
    TempDir dir;
    for (unsigned c = 0; c <= static_cast<unsigned>(kLastContainer); ++c) {
        const auto container = static_cast<Container>(c);
        // Image containers are left out because the path built below would be a numbering pattern,
        // and this test hands it to ffprobe unexpanded.
        if (IsImageContainer(container) || !(codec.containers & ContainerBit(container))) continue;
        const std::string path = dir / (std::string("clip.") + Extension(container));
        ASSERT_EQ(EncodeClip(codec, container, hardest, path), "") << codec.name << " in " << ContainerName(container);
        ExpectReadBack(codec, hardest, path);
        // The tag is looked for in .mp4 and .mov alone, and a null mp4Tag means the row asks for
        // none in particular. It is searched for as a substring because ffprobe's output also
        // holds line ends and may list several streams.
        if (codec.mp4Tag != nullptr && (container == Container::Mp4 || container == Container::Mov)) {
            EXPECT_NE(Ffprobe({"-show_entries", "stream=codec_tag_string", "-of", "csv=p=0", path}).find(codec.mp4Tag),
                      std::string::npos);
        }
    }
}

// Reads the names from the table, so a row added there gets both tests without a change here.
std::vector<std::string> CodecNames() {
    std::vector<std::string> names;
    for (const CodecRow& row : CodecTable()) names.push_back(row.name);
    return names;
}

// The codec's name becomes the test's suffix, as in EveryLayoutEncodesAndReadsBack/h264.
// GoogleTest accepts only letters, digits and underscores there and wants each suffix unique,
// which binds the names in the codec table.
INSTANTIATE_TEST_SUITE_P(Codecs, CodecRowTest, ::testing::ValuesIn(CodecNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// One choice of output layout and all it should report. The trailing defaults keep plain rows
// short: a Matroska file, nothing reduced, a source of unknown codec and no profile chosen for the
// encoder.
struct LayoutCase {
    const char* codec;
    AVPixelFormat input;
    ChromaRequest chroma;
    AVPixelFormat expected;
    // Losses the codec forces, one entry each. Those a delivery container brings go into reduced
    // instead, as a pair: what the input had, then what is written.
    std::vector<std::string> dropped;
    Container container = Container::Mkv;
    std::vector<std::string> reduced = {};
    AVCodecID source = AV_CODEC_ID_NONE;  // the codec the input was coded in
    int profile = FF_PROFILE_UNKNOWN;     // and its profile
    std::string encoderProfile = {};
};

TEST(ChooseOutputLayout, KeepsWhatTheCodecCanHoldAndNamesWhatItDrops) {
    // Two rows show the difference between the lists. h264 in .mkv from yuv444p12le keeps 4:4:4 at
    // 10 bits and has "12-bit" in dropped. hevc in .mp4 from the same layout goes to 4:2:0 at 10
    // bits, with dropped empty and reduced holding "4:4:4 12-bit" and "4:2:0 10-bit".
    const LayoutCase cases[] = {
        // The input's own layout wherever the codec has it.
        {"h264", AV_PIX_FMT_YUV420P, {}, AV_PIX_FMT_YUV420P, {}},
        {"h264", AV_PIX_FMT_YUVJ420P, {}, AV_PIX_FMT_YUV420P, {}},
        {"h264", AV_PIX_FMT_YUV422P, {}, AV_PIX_FMT_YUV422P, {}},
        {"h264", AV_PIX_FMT_YUV444P, {}, AV_PIX_FMT_YUV444P, {}},
        {"h264", AV_PIX_FMT_YUV420P10LE, {}, AV_PIX_FMT_YUV420P10LE, {}},
        {"hevc", AV_PIX_FMT_YUV444P12LE, {}, AV_PIX_FMT_YUV444P12LE, {}},
        {"ffv1", AV_PIX_FMT_YUVA444P10LE, {}, AV_PIX_FMT_YUVA444P10LE, {}},
        {"ffv1", AV_PIX_FMT_GRAY10LE, {}, AV_PIX_FMT_GRAY10LE, {}},
        {"ffv1", AV_PIX_FMT_GBRP10LE, {}, AV_PIX_FMT_GBRP10LE, {}},
        {"png", AV_PIX_FMT_RGBA64BE, {}, AV_PIX_FMT_RGBA64BE, {}},
        {"png", AV_PIX_FMT_GRAY8, {}, AV_PIX_FMT_GRAY8, {}},
        // The nearest layout that loses nothing.
        {"prores4444", AV_PIX_FMT_YUVA420P, {}, AV_PIX_FMT_YUVA444P10LE, {}},
        {"prores", AV_PIX_FMT_YUV420P, {}, AV_PIX_FMT_YUV422P10LE, {}},
        {"png", AV_PIX_FMT_YUV420P10LE, {}, AV_PIX_FMT_RGB48BE, {}},
        {"png", AV_PIX_FMT_YUVA444P10LE, {}, AV_PIX_FMT_RGBA64BE, {}},
        {"png", AV_PIX_FMT_YUV420P, {}, AV_PIX_FMT_RGB24, {}},
        {"ffv1", AV_PIX_FMT_RGB24, {}, AV_PIX_FMT_BGR0, {}},
        // RGB and gray into YUV codecs: 4:2:0, as the command always wrote.
        {"h264", AV_PIX_FMT_RGB24, {}, AV_PIX_FMT_YUV420P, {}},
        {"h264", AV_PIX_FMT_GRAY8, {}, AV_PIX_FMT_YUV420P, {}},
        {"vp9", AV_PIX_FMT_GRAY10LE, {}, AV_PIX_FMT_YUV420P10LE, {}},
        // What is dropped, and only that.
        {"h264", AV_PIX_FMT_YUVA420P, {}, AV_PIX_FMT_YUV420P, {"alpha"}},
        {"h264", AV_PIX_FMT_YUV444P12LE, {}, AV_PIX_FMT_YUV444P10LE, {"12-bit"}},
        {"prores4444", AV_PIX_FMT_YUVA444P12LE, {}, AV_PIX_FMT_YUVA444P10LE, {"12-bit"}},
        {"vp9", AV_PIX_FMT_YUVA444P10LE, {}, AV_PIX_FMT_YUVA420P, {"10-bit"}},
        {"hevc", AV_PIX_FMT_YUVA444P10LE, {}, AV_PIX_FMT_YUV444P10LE, {"alpha"}},
        {"h264", AV_PIX_FMT_RGBA64BE, {}, AV_PIX_FMT_YUV420P10LE, {"alpha", "16-bit"}},
        {"ffv1", AV_PIX_FMT_GBRAPF32LE, {}, AV_PIX_FMT_GBRAP16LE, {"floating-point samples"}},  // EXR's halves
        {"png", AV_PIX_FMT_YUV420P12LE, {}, AV_PIX_FMT_RGB48BE, {}},
        // --chroma picks the chroma, depth is still kept.
        {"h264", AV_PIX_FMT_YUV444P, 420, AV_PIX_FMT_YUV420P, {}},
        {"h264", AV_PIX_FMT_YUV420P, 444, AV_PIX_FMT_YUV444P, {}},
        {"hevc", AV_PIX_FMT_YUV420P10LE, 422, AV_PIX_FMT_YUV422P10LE, {}},
        {"h264", AV_PIX_FMT_RGB24, 444, AV_PIX_FMT_YUV444P, {}},
        {"ffv1", AV_PIX_FMT_YUV420P, 444, AV_PIX_FMT_YUV444P, {}},
        // Delivery containers: 4:2:0 at 8 or 10 bits, each reduction named;
        // --chroma still decides.
        {"h264", AV_PIX_FMT_YUVJ422P, {}, AV_PIX_FMT_YUV420P, {}, Container::Mp4, {"4:2:2", "4:2:0"}},
        {"h264", AV_PIX_FMT_YUV420P, {}, AV_PIX_FMT_YUV420P, {}, Container::Mp4},
        {"hevc", AV_PIX_FMT_YUV444P12LE, {}, AV_PIX_FMT_YUV420P10LE, {}, Container::Mp4, {"4:4:4 12-bit", "4:2:0 10-bit"}},
        {"hevc", AV_PIX_FMT_RGBA64BE, {}, AV_PIX_FMT_YUV420P10LE, {"alpha"}, Container::Mp4, {"RGB 16-bit", "4:2:0 10-bit"}},
        {"h264", AV_PIX_FMT_YUV444P10LE, {}, AV_PIX_FMT_YUV420P10LE, {}, Container::Mp4, {"4:4:4", "4:2:0"}},
        {"vp9", AV_PIX_FMT_YUV444P, {}, AV_PIX_FMT_YUV420P, {}, Container::Webm, {"4:4:4", "4:2:0"}},
        {"vp9", AV_PIX_FMT_YUVA420P, {}, AV_PIX_FMT_YUVA420P, {}, Container::Webm},
        {"h264", AV_PIX_FMT_YUV444P, 444, AV_PIX_FMT_YUV444P, {}, Container::Mp4},
        {"hevc", AV_PIX_FMT_YUV422P10LE, {}, AV_PIX_FMT_YUV422P10LE, {}, Container::Mov},
        // A codec's own family keeps what it coded, at its profile; DNxHR's
        // profile follows the layout otherwise.
        {"prores4444", AV_PIX_FMT_YUVA444P12LE, {}, AV_PIX_FMT_YUVA444P10LE, {}, Container::Mov, {},
         AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_4444, "4"},
        {"prores", AV_PIX_FMT_YUV422P10LE, {}, AV_PIX_FMT_YUV422P10LE, {}, Container::Mov, {},
         AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_LT, "1"},
        {"prores", AV_PIX_FMT_YUV422P10LE, {}, AV_PIX_FMT_YUV422P10LE, {}, Container::Mov},
        {"dnxhr", AV_PIX_FMT_YUV422P, {}, AV_PIX_FMT_YUV422P, {}, Container::Mxf, {}, AV_CODEC_ID_DNXHD,
         FF_PROFILE_DNXHR_SQ, "dnxhr_sq"},
        {"dnxhr", AV_PIX_FMT_YUV420P, {}, AV_PIX_FMT_YUV422P, {}, Container::Mxf, {}, AV_CODEC_ID_H264,
         FF_PROFILE_UNKNOWN, "dnxhr_hq"},
        {"dnxhr", AV_PIX_FMT_YUV422P10LE, {}, AV_PIX_FMT_YUV422P10LE, {}, Container::Mov, {}, AV_CODEC_ID_PRORES,
         FF_PROFILE_PRORES_HQ, "dnxhr_hqx"},
        {"dnxhr", AV_PIX_FMT_YUV444P12LE, {}, AV_PIX_FMT_YUV444P10LE, {"12-bit"}, Container::Mkv, {},
         AV_CODEC_ID_NONE, FF_PROFILE_UNKNOWN, "dnxhr_444"},
    };
    for (const LayoutCase& c : cases) {
        // The transfer is BT.709 throughout, so these rows say nothing of HDR input. Of knows just
        // the layout and transfer; the source's codec and profile are filled in afterwards.
        InputLayout input = InputLayout::Of(c.input, AVCOL_TRC_BT709);
        input.codec = c.source;
        input.profile = c.profile;
        const OutputLayout out = ChooseOutputLayout(*FindCodec(c.codec), input, c.chroma, c.container);
        const std::string name = std::string(c.codec) + " in ." + ContainerName(c.container) + " from " +
                                 av_get_pix_fmt_name(c.input);
        // Layouts are compared by name so that a failure prints "yuv420p" rather than an enum's
        // number.
        EXPECT_STREQ(av_get_pix_fmt_name(out.format), av_get_pix_fmt_name(c.expected)) << name;
        EXPECT_EQ(out.dropped, c.dropped) << name;
        EXPECT_EQ(out.reduced, c.reduced) << name;
        // Checked on rows that give no profile too: there the choice must leave it empty. ProRes
        // from an H.264-like source is such a row, and its encoder options already carry a
        // profile, as the EncoderOptions test shows.
        EXPECT_EQ(out.profile, c.encoderProfile) << name;
    }
}

TEST(DefaultCodec, FollowsTheContainerAndWhatTheInputHolds) {
    struct Case {
        const char* path;
        AVPixelFormat input;
        AVColorTransferCharacteristic transfer;
        const char* expected;
        AVCodecID source = AV_CODEC_ID_NONE;
        int profile = FF_PROFILE_UNKNOWN;
    };
    // Container, layout, transfer and source codec all weigh in. A ProRes source in yuv422p10le
    // stays prores in .mov, becomes dnxhr in .mxf and hevc in .mp4. The upper-case extensions show
    // that case is ignored.
    const Case cases[] = {
        {"a.mp4", AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, "h264"},
        {"a.M4V", AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, "h264"},
        {"a.mp4", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_BT709, "hevc"},
        {"a.mp4", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_ARIB_STD_B67, "hevc"},
        {"a.mp4", AV_PIX_FMT_YUVA420P, AVCOL_TRC_BT709, "h264"},
        {"a.mov", AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, "h264"},
        {"a.mov", AV_PIX_FMT_YUVA444P12LE, AVCOL_TRC_BT709, "prores4444"},
        {"a.mov", AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, "hevc"},
        {"a.mkv", AV_PIX_FMT_YUV422P, AVCOL_TRC_BT709, "h264"},
        {"a.mkv", AV_PIX_FMT_RGBA, AVCOL_TRC_UNSPECIFIED, "ffv1"},
        {"dir.x/a.webm", AV_PIX_FMT_YUVA420P, AVCOL_TRC_BT709, "vp9"},
        {"a.png", AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, "png"},
        // Editing and archive containers give an editing codec's source its own.
        {"a.mov", AV_PIX_FMT_YUV422P10LE, AVCOL_TRC_BT709, "prores", AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_LT},
        {"a.mkv", AV_PIX_FMT_YUVA444P12LE, AVCOL_TRC_BT709, "prores4444", AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_4444},
        {"a.mov", AV_PIX_FMT_YUV422P, AVCOL_TRC_BT709, "dnxhr", AV_CODEC_ID_DNXHD, FF_PROFILE_DNXHR_SQ},
        {"a.mxf", AV_PIX_FMT_YUV420P, AVCOL_TRC_BT709, "dnxhr"},
        {"a.MXF", AV_PIX_FMT_YUV422P10LE, AVCOL_TRC_BT709, "dnxhr", AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_HQ},
        {"a.mp4", AV_PIX_FMT_YUV422P10LE, AVCOL_TRC_BT709, "hevc", AV_CODEC_ID_PRORES, FF_PROFILE_PRORES_HQ},
        {"a.webm", AV_PIX_FMT_YUV422P, AVCOL_TRC_BT709, "vp9", AV_CODEC_ID_DNXHD, FF_PROFILE_DNXHR_SQ},
    };
    for (const Case& c : cases) {
        const std::optional<Container> container = ContainerOfPath(c.path);
        // Must be an ASSERT, since the optional is dereferenced below.
        ASSERT_TRUE(container) << c.path;
        InputLayout input = InputLayout::Of(c.input, c.transfer);
        input.codec = c.source;
        input.profile = c.profile;
        EXPECT_STREQ(DefaultCodec(*container, input).name, c.expected) << c.path;
    }
    EXPECT_FALSE(ContainerOfPath("a.avi"));
    // The extension is sought in the last path component: a dot in a directory's name does not
    // count, and "a" has none.
    EXPECT_FALSE(ContainerOfPath("dir.mp4/a"));
}

TEST(CheckCodecSettings, RefusesWhatMeansNothingForTheCodec) {
    struct Case {
        const char* codec;
        Container container;
        // Empty means the option was not given, which differs from 0: h264 accepts 0, while ffv1
        // refuses even that because it has no rate factor at all.
        std::optional<double> crf;
        ChromaRequest chroma;
        const char* error;  // null: accepted
    };
    // The limits are inclusive, as 63 for vp9 shows, and fractions depend on the codec: h264 takes
    // 18.5, vp9 refuses 30.5. The messages are compared whole, so the order in which a container's
    // codecs are listed is part of what is tested.
    const Case cases[] = {
        {"h264", Container::Mp4, 0, 444, nullptr},
        {"h264", Container::Mp4, 18.5, {}, nullptr},
        {"vp9", Container::Webm, 63, 420, nullptr},
        {"av1", Container::Webm, {}, 444, nullptr},
        {"h264", Container::Mp4, 52, {}, "--crf for h264 takes a number from 0 to 51, not 52"},
        {"vp9", Container::Webm, 30.5, {}, "--crf for vp9 takes a whole number from 0 to 63, not 30.5"},
        {"prores", Container::Mov, 20, {}, "--crf does not apply to prores: its profile sets the quality"},
        {"prores4444", Container::Mov, {}, 444, "--chroma does not apply to prores4444, which keeps a fixed layout"},
        {"ffv1", Container::Mkv, 0, {}, "--crf does not apply to ffv1, which is lossless"},
        {"png", Container::Png, 10, {}, "--crf does not apply to png, which is lossless"},
        {"png", Container::Png, {}, 420, "--chroma does not apply to png, which keeps a fixed layout"},
        {"h264", Container::Mp4, {}, 411, "--chroma takes 420, 422 or 444, not 411"},
        {"prores", Container::Mp4, {}, {}, "a .mp4 file cannot hold prores; it takes h264, hevc, av1"},
        {"vp9", Container::Mov, {}, {}, "a .mov file cannot hold vp9; it takes h264, hevc, prores, prores4444, dnxhr"},
        {"h264", Container::Mxf, {}, {}, "a .mxf file cannot hold h264; it takes dnxhr, xdcamhd422"},
        {"h264", Container::Webm, {}, {}, "a .webm file cannot hold h264; it takes vp9, av1"},
    };
    for (const Case& c : cases) {
        // Stays empty when nothing is thrown, which is how acceptance is recognised. An exception
        // of another type is not caught and fails the test.
        std::string error;
        try {
            CheckCodecSettings(*FindCodec(c.codec), c.container, c.crf, c.chroma);
        } catch (const HostError& e) {
            EXPECT_EQ(e.exitStatus, kExitUsage);
            error = e.what();
        }
        // The null of an accepted case is turned into "" first, because a std::string must not be
        // compared with a null pointer.
        EXPECT_EQ(error, c.error ? c.error : "") << c.codec;
    }
}

TEST(EncoderOptions, CarryTheRateFactorOnTheEncodersOwnOption) {
    // The caller owns the returned dictionary. av_dict_free also resets the pointer to null, so
    // the variable can be used again for the next codec. Values are stored as text, hence "40" and
    // not a number.
    AVDictionary* options = EncoderOptions(*FindCodec("vp9"), 40);
    EXPECT_STREQ(av_dict_get(options, "crf", nullptr, 0)->value, "40");
    EXPECT_STREQ(av_dict_get(options, "b", nullptr, 0)->value, "0");  // constant quality, no bitrate cap
    av_dict_free(&options);
    options = EncoderOptions(*FindCodec("h264"), std::nullopt);
    // With no rate factor given, the row's own default is used.
    EXPECT_STREQ(av_dict_get(options, "crf", nullptr, 0)->value, "20");
    av_dict_free(&options);
    options = EncoderOptions(*FindCodec("prores"), std::nullopt);
    // av_dict_get returns null for a missing key. prores must get no crf at all, in line with
    // CheckCodecSettings, which refuses --crf for it.
    EXPECT_EQ(av_dict_get(options, "crf", nullptr, 0), nullptr);
    EXPECT_STREQ(av_dict_get(options, "profile", nullptr, 0)->value, "3");
    av_dict_free(&options);
}

}  // namespace
}  // namespace halvory::media

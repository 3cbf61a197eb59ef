// HDR: where SDR graphics land in PQ and HLG, held against zimg's own
// conversion (the zscale filter of the ffmpeg command); and the SDR view the
// detection gets of HDR clips made with the ffmpeg command.
extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/picture/HdrGraphics.h"
#include "media/picture/SdrView.h"
#include "tests/media/MediaFrames.h"
#include "tests/support/CommandFixtures.h"

namespace halvory::media {
namespace {

using fixtures::Ffmpeg;
using fixtures::TempDir;
using fixtures::AllocateFrame;
using fixtures::DecodeFirstFrame;
using fixtures::Frame;

struct Rgb {
    uint8_t r, g, b;
};

// Black, greys, white, the primaries and secondaries, and colours an
// overlay draws.
const Rgb kColours[] = {{0, 0, 0},     {32, 32, 32},  {128, 128, 128}, {200, 200, 200}, {255, 255, 255},
                        {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},   {0, 255, 255},
                        {255, 0, 255}, {220, 90, 60}, {20, 160, 230},  {90, 30, 140}};
constexpr int kColourCount = static_cast<int>(std::size(kColours));

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HdrGraphicsTest : public ::testing::TestWithParam<AVColorTransferCharacteristic> {};

TEST_P(HdrGraphicsTest, PlacesColoursAsZimgDoesAtReferenceWhite) {
    const AVColorTransferCharacteristic transfer = GetParam();
    const std::optional<HdrGraphics> graphics = HdrGraphics::For(transfer, AVCOL_PRI_BT2020);
    ASSERT_TRUE(graphics);
    TempDir dir;
    std::string ppm = "P6\n" + std::to_string(kColourCount) + " 1\n255\n";
    for (const Rgb& c : kColours) ppm += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    std::ofstream(dir / "colours.ppm", std::ios::binary) << ppm;
    Ffmpeg({"-i", dir / "colours.ppm", "-vf",
            std::string("format=gbrp,zscale=tin=bt709:pin=bt709:rin=full:npl=203:p=bt2020:t=") +
                av_color_transfer_name(transfer) + ",format=gbrp16le",
            "-f", "rawvideo", dir / "placed.raw"});
    const std::vector<uint8_t> raw = ReadFile(dir / "placed.raw");
    ASSERT_EQ(raw.size(), static_cast<size_t>(kColourCount) * 3 * 2);
    // gbrp16le: planes G, B, R.
    const auto sample = [&](int plane, int i) {
        const size_t at = (static_cast<size_t>(plane) * kColourCount + i) * 2;
        return (raw[at] | (raw[at + 1] << 8)) / 65535.0;
    };
    for (int i = 0; i < kColourCount; ++i) {
        const Rgb& c = kColours[i];
        const HdrSignal s = graphics->Place(c.r, c.g, c.b);
        // Within a tenth of a 10-bit code.
        EXPECT_NEAR(s.r, sample(2, i), 1e-4) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(s.g, sample(0, i), 1e-4) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(s.b, sample(1, i), 1e-4) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
    // Graphics white is the reference white: 203 cd/m2 in PQ, 75 % in HLG.
    const HdrSignal white = graphics->Place(255, 255, 255);
    EXPECT_NEAR(white.g, transfer == AVCOL_TRC_SMPTE2084 ? 0.5806 : 0.75, 5e-4);
}

INSTANTIATE_TEST_SUITE_P(Transfers, HdrGraphicsTest, ::testing::Values(AVCOL_TRC_SMPTE2084, AVCOL_TRC_ARIB_STD_B67),
                         [](const ::testing::TestParamInfo<AVColorTransferCharacteristic>& info) {
                             return info.param == AVCOL_TRC_SMPTE2084 ? "PQ" : "HLG";
                         });

TEST(HdrGraphics, OnlyForHdrTransfers) {
    EXPECT_FALSE(HdrGraphics::For(AVCOL_TRC_BT709, AVCOL_PRI_BT709));
    EXPECT_FALSE(HdrGraphics::For(AVCOL_TRC_UNSPECIFIED, AVCOL_PRI_BT2020));
    // Untagged primaries of an HDR clip are BT.2020's.
    const HdrSignal untagged = HdrGraphics::For(AVCOL_TRC_SMPTE2084, AVCOL_PRI_UNSPECIFIED)->Place(255, 0, 0);
    const HdrSignal bt2020 = HdrGraphics::For(AVCOL_TRC_SMPTE2084, AVCOL_PRI_BT2020)->Place(255, 0, 0);
    EXPECT_EQ(untagged.r, bt2020.r);
    EXPECT_EQ(untagged.g, bt2020.g);
}

double MeanDifference(const AVFrame* a, const AVFrame* b) {
    double total = 0;
    for (int y = 0; y < a->height; ++y) {
        for (int x = 0; x < a->width; ++x) {
            for (int c = 1; c < 4; ++c) {
                total += std::abs(a->data[0][y * a->linesize[0] + 4 * x + c] - b->data[0][y * b->linesize[0] + 4 * x + c]);
            }
        }
    }
    return total / (a->width * a->height * 3.0);
}

class SdrViewTest : public ::testing::TestWithParam<AVColorTransferCharacteristic> {};

// An SDR picture placed in HDR as graphics are, then viewed: the view is
// the SDR picture again, near enough for the detection to find its colours,
// where reading the HDR code values as SDR is far off.
TEST_P(SdrViewTest, ShowsAnHdrClipAsItsSdrGrade) {
    const AVColorTransferCharacteristic transfer = GetParam();
    const std::string name = av_color_transfer_name(transfer);
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:d=0.08,format=rgb24", "-frames:v", "1", dir / "sdr.png"});
    Ffmpeg({"-i", dir / "sdr.png", "-vf",
            "format=gbrp,zscale=tin=bt709:pin=bt709:rin=full:npl=203:p=bt2020:m=bt2020nc:r=tv:t=" + name +
                ",format=yuv444p10le",
            "-c:v", "libx265", "-x265-params",
            "lossless=1:log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
            "WP(15635,16450)L(10000000,1):max-cll=1000,400",
            "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", name, dir / "hdr.mp4"});
    const Frame sdr = fixtures::Convert(DecodeFirstFrame(dir / "sdr.png").get(), AV_PIX_FMT_ARGB);
    const Frame hdr = DecodeFirstFrame(dir / "hdr.mp4");
    ASSERT_TRUE(hdr);
    ASSERT_EQ(hdr->color_trc, transfer);

    HdrSource source;
    source.width = hdr->width;
    source.height = hdr->height;
    source.format = static_cast<AVPixelFormat>(hdr->format);
    source.transfer = hdr->color_trc;
    source.primaries = hdr->color_primaries;
    source.matrix = hdr->colorspace;
    source.range = hdr->color_range;
    source.peak = SignalPeak(hdr.get());
    EXPECT_EQ(source.peak, 1000);  // the content light level
    SdrView view(source);
    const Frame argb = AllocateFrame(AV_PIX_FMT_ARGB, hdr->width, hdr->height);
    view.Render(hdr.get(), argb.get());

    const Frame naive = fixtures::Convert(hdr.get(), AV_PIX_FMT_ARGB);
    const double viewed = MeanDifference(argb.get(), sdr.get());
    const double read = MeanDifference(naive.get(), sdr.get());
    EXPECT_LT(viewed, 4.0) << name;
    EXPECT_GT(read, 5 * viewed) << name;
    // The same view for every frame of the clip: the graph keeps no state.
    const Frame again = AllocateFrame(AV_PIX_FMT_ARGB, hdr->width, hdr->height);
    view.Render(hdr.get(), again.get());
    EXPECT_EQ(MeanDifference(argb.get(), again.get()), 0.0);
}

// The samples of a 10-bit 4:2:0 frame as an HDR camera hands them to OBS:
// P010 (in the high bits, chroma interleaved) in memory the frame does not
// own.
struct P010Frame {
    std::vector<uint16_t> luma, chroma;
    Frame frame{av_frame_alloc()};
};
void FillP010(const AVFrame* planar, P010Frame& p010) {
    const int width = planar->width, height = planar->height;
    p010.luma.resize(static_cast<size_t>(width) * height);
    p010.chroma.resize(static_cast<size_t>(width) * (height / 2));
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(planar->data[0] + y * planar->linesize[0]);
        for (int x = 0; x < width; ++x) p010.luma[y * width + x] = static_cast<uint16_t>(in[x] << 6);
    }
    for (int y = 0; y < height / 2; ++y) {
        const auto* u = reinterpret_cast<const uint16_t*>(planar->data[1] + y * planar->linesize[1]);
        const auto* v = reinterpret_cast<const uint16_t*>(planar->data[2] + y * planar->linesize[2]);
        for (int x = 0; x < width / 2; ++x) {
            p010.chroma[y * width + 2 * x] = static_cast<uint16_t>(u[x] << 6);
            p010.chroma[y * width + 2 * x + 1] = static_cast<uint16_t>(v[x] << 6);
        }
    }
    AVFrame* frame = p010.frame.get();
    av_frame_copy_props(frame, planar);
    frame->format = AV_PIX_FMT_P010LE;
    frame->width = width;
    frame->height = height;
    frame->data[0] = reinterpret_cast<uint8_t*>(p010.luma.data());
    frame->data[1] = reinterpret_cast<uint8_t*>(p010.chroma.data());
    frame->linesize[0] = frame->linesize[1] = width * 2;
}

// The view is the picture the ffmpeg command makes of the frame with
// zscale's conversions taken one at a time (to linear light, then to BT.709
// primaries), the tonemap filter and swscale into ARGB: byte for byte, on
// grainy frames whose highlights reach past the roll-off, in 4:2:0 and
// 4:2:2, at a width that is no multiple of 16. The same samples in P010, as
// OBS hands them over, give the same view.
TEST(SdrView, EqualsZscaleStepByStepAndSwscale) {
    struct Case {
        AVColorTransferCharacteristic transfer;
        const char* layout;
    };
    const Case cases[] = {{AVCOL_TRC_SMPTE2084, "yuv420p10le"},
                          {AVCOL_TRC_SMPTE2084, "yuv422p10le"},
                          {AVCOL_TRC_ARIB_STD_B67, "yuv420p10le"}};
    constexpr double kPeak = 1000;
    for (const Case& c : cases) {
        const std::string transfer = av_color_transfer_name(c.transfer);
        SCOPED_TRACE(transfer + " " + c.layout);
        TempDir dir;
        Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=100x54:d=0.04", "-vf",
                std::string("noise=alls=30:allf=t,format=") + c.layout, "-c:v", "ffv1", "-color_primaries",
                "bt2020", "-colorspace", "bt2020nc", "-color_trc", transfer, "-color_range", "tv",
                dir / "hdr.mkv"});
        char tonemap[96];
        std::snprintf(tonemap, sizeof tonemap, "tonemap=tonemap=mobius:param=0.8:desat=0:peak=%g",
                      kPeak / kGraphicsWhite);
        Ffmpeg({"-i", dir / "hdr.mkv", "-vf",
                "zscale=tin=" + transfer + ":pin=bt2020:min=bt2020nc:rin=tv:t=linear:npl=203,format=gbrpf32le," +
                    "zscale=p=bt709," + tonemap + ",zscale=t=bt709:m=bt709:r=full,format=gbrp,format=argb",
                "-frames:v", "1", "-f", "rawvideo", dir / "reference.raw"});
        const std::vector<uint8_t> reference = ReadFile(dir / "reference.raw");

        const Frame hdr = DecodeFirstFrame(dir / "hdr.mkv");
        ASSERT_TRUE(hdr);
        ASSERT_EQ(reference.size(), static_cast<size_t>(hdr->width) * hdr->height * 4);
        P010Frame p010;
        std::vector<const AVFrame*> inputs{hdr.get()};
        if (hdr->format == AV_PIX_FMT_YUV420P10LE) {
            FillP010(hdr.get(), p010);
            inputs.push_back(p010.frame.get());
        }
        for (const AVFrame* input : inputs) {
            SCOPED_TRACE(av_get_pix_fmt_name(static_cast<AVPixelFormat>(input->format)));
            HdrSource source;
            source.width = input->width;
            source.height = input->height;
            source.format = static_cast<AVPixelFormat>(input->format);
            source.transfer = c.transfer;
            source.peak = kPeak;
            SdrView view(source);
            const Frame argb = AllocateFrame(AV_PIX_FMT_ARGB, input->width, input->height);
            for (int repeat = 0; repeat < 2; ++repeat) {  // the second with the staged frame reused
                view.Render(input, argb.get());
                int differing = 0;
                for (int y = 0; y < input->height; ++y) {
                    const uint8_t* row = argb->data[0] + static_cast<ptrdiff_t>(y) * argb->linesize[0];
                    differing += std::memcmp(row, reference.data() + static_cast<size_t>(y) * input->width * 4,
                                             static_cast<size_t>(input->width) * 4) != 0;
                }
                EXPECT_EQ(differing, 0) << "rows differ";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transfers, SdrViewTest, ::testing::Values(AVCOL_TRC_SMPTE2084, AVCOL_TRC_ARIB_STD_B67),
                         [](const ::testing::TestParamInfo<AVColorTransferCharacteristic>& info) {
                             return info.param == AVCOL_TRC_SMPTE2084 ? "PQ" : "HLG";
                         });

}  // namespace
}  // namespace halvory::media

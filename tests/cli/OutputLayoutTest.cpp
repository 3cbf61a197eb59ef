// `halvory render` into every output each kind of input can go to: the
// layout, depth and alpha promised, untouched pixels bit for bit as decoded,
// colour tags and HDR metadata carried, one warning line exactly when
// something is dropped, and the codec settings that mean nothing refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <sstream>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

constexpr int kUsage = 2;

// Tiny generated clips, each made by the ffmpeg command.
struct Input {
    const char* name;
    std::vector<std::string> encode;  // ffmpeg arguments after the test pattern
    const char* decoder;              // forced decoder for the reference decode, or ""
};

// The ffmpeg arguments of a 64x48 clip of three frames made with `encode`.
std::vector<std::string> MakeClip(const std::string& path, const std::vector<std::string>& encode) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "3"};
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(path);
    return args;
}

const std::string kHdr10Params =
    "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
    "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400:hdr10=1";

const Input kInputs[] = {
    {"in420.mp4", {"-pix_fmt", "yuv420p", "-c:v", "libx264"}, ""},
    {"in422p10.mkv", {"-pix_fmt", "yuv422p10le", "-c:v", "libx264"}, ""},
    {"in444.mkv", {"-pix_fmt", "yuv444p", "-c:v", "libx264"}, ""},
    {"gray.mkv", {"-pix_fmt", "gray", "-c:v", "ffv1"}, ""},
    {"mjpeg.mov", {"-pix_fmt", "yuvj422p", "-c:v", "mjpeg"}, ""},
    {"alpha.webm", {"-vf", "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X*4'", "-c:v",
                    "libvpx-vp9"}, "libvpx-vp9"},
    {"prores4444.mov", {"-pix_fmt", "yuva444p10le", "-c:v", "prores_ks", "-profile:v", "4"}, ""},
    {"pq.mp4", {"-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params", kHdr10Params, "-color_primaries",
                "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}, ""},
    {"deep.png", {"-frames:v", "1", "-pix_fmt", "rgba64be"}, ""},
    {"half.exr", {"-frames:v", "1", "-pix_fmt", "gbrapf32le", "-c:v", "exr", "-format", "1"}, ""},  // half floats
    {"hlg.mov", {"-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params", "log-level=error", "-color_primaries",
                 "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"}, ""},
};

const Input& InputNamed(const std::string& name) {
    for (const Input& input : kInputs) {
        if (name == input.name) return input;
    }
    throw std::runtime_error("no input " + name);
}

// Every input made once for the whole file: x265 and libvpx are the slow part.
class OutputLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        for (const Input& input : kInputs) Ffmpeg(MakeClip(*dir_ / input.name, input.encode));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string In(const std::string& name) { return *dir_ / name; }
    static TempDir* dir_;
};

TempDir* OutputLayoutTest::dir_ = nullptr;

std::map<std::string, std::string> Probe(const std::string& path) {
    std::map<std::string, std::string> facts;
    std::istringstream lines(Ffprobe({"-select_streams", "v:0", "-show_entries",
                                      "stream=codec_name,pix_fmt,color_range,color_space,color_transfer,color_primaries:"
                                      "stream_tags=alpha_mode:stream_side_data=side_data_type",
                                      "-of", "default=nw=1", path}));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        if (key == "TAG:alpha_mode") key = "alpha_mode";
        if (key == "side_data_type") {
            facts["side_data"] += line.substr(equals + 1) + ";";
        } else {
            facts[key] = line.substr(equals + 1);
        }
    }
    return facts;
}

// The frames of a file, or of a numbered PNG sequence named by its
// pattern, as raw samples in `pixelFormat`, converted by ffmpeg.
// `matrix`, when given, is the YUV matrix ffmpeg is told to convert with.
std::string RawFrames(const std::string& path, const std::string& pixelFormat, const std::string& decoder = "",
                      const std::string& matrix = "") {
    std::vector<std::string> args;
    if (!decoder.empty()) args = {"-c:v", decoder};
    if (path.find("%02d") != std::string::npos) args = {"-f", "image2", "-start_number", "1"};
    args.insert(args.end(), {"-i", path});
    if (!matrix.empty()) args.insert(args.end(), {"-vf", "scale=in_color_matrix=" + matrix});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", pixelFormat, "-"});
    return Ffmpeg(args);
}

const std::vector<std::string> kNothingDrawn = {"--set", "Node Shape=None", "--set", "Show Lines=off"};

struct Render {
    const char* input;
    const char* output;
    std::vector<std::string> options;
    const char* codec;
    const char* pixelFormat;  // as ffprobe names the written stream
    const char* dropped;      // the warning's words, or "" for no warning
    bool lossless;            // untouched pixels must equal the decoded input's
};

TEST_F(OutputLayoutTest, EachInputKeepsItsLayoutWhereTheOutputCanHoldIt) {
    const Render renders[] = {
        {"in420.mp4", "a.mkv", {"--codec", "ffv1"}, "ffv1", "yuv420p", "", true},
        {"in420.mp4", "a.mp4", {}, "h264", "yuv420p", "", false},
        {"in420.mp4", "a.webm", {}, "vp9", "yuv420p", "", false},
        {"in422p10.mkv", "b.mkv", {"--codec", "ffv1"}, "ffv1", "yuv422p10le", "", true},
        {"in422p10.mkv", "b.mp4", {}, "hevc", "yuv420p10le", "4:2:2 is written as 4:2:0", false},
        {"in422p10.mkv", "b.422.mp4", {"--chroma", "422"}, "hevc", "yuv422p10le", "", false},
        {"in422p10.mkv", "b.mov", {"--codec", "prores"}, "prores", "yuv422p10le", "", false},
        {"in422p10.mkv", "b.h264.mkv", {"--codec", "h264"}, "h264", "yuv422p10le", "", false},
        {"in422p10.mkv", "b%02d.png", {}, "png", "rgb48be", "", false},
        {"in444.mkv", "c.mkv", {"--crf", "0"}, "h264", "yuv444p", "", true},
        {"in444.mkv", "c.mp4", {"--chroma", "420"}, "h264", "yuv420p", "", false},
        {"gray.mkv", "d.mkv", {"--codec", "ffv1"}, "ffv1", "gray", "", true},
        {"gray.mkv", "d%02d.png", {}, "png", "gray", "", true},
        {"gray.mkv", "d.mp4", {}, "h264", "yuvj420p", "", false},  // gray is full range
        // ffprobe names full-range H.264 by the old "J" layouts.
        {"mjpeg.mov", "e.mov", {"--crf", "0"}, "h264", "yuvj422p", "", true},
        {"mjpeg.mov", "e.mp4", {}, "h264", "yuvj420p", "4:2:2 is written as 4:2:0", false},
        {"alpha.webm", "f.webm", {}, "vp9", "yuv420p", "", false},
        {"alpha.webm", "f.mkv", {}, "ffv1", "yuva420p", "", true},
        {"alpha.webm", "f%02d.png", {}, "png", "rgba", "", false},
        {"alpha.webm", "f.mp4", {}, "h264", "yuv420p", "alpha", false},
        {"prores4444.mov", "g.mov", {}, "prores", "yuva444p12le", "", false},  // ProRes 4444 again
        {"prores4444.mov", "g.mkv", {}, "prores", "yuva444p12le", "", false},  // the editing codec kept
        {"prores4444.mov", "g.ffv1.mkv", {"--codec", "ffv1"}, "ffv1", "yuva444p16le", "", true},
        {"prores4444.mov", "g.mp4", {}, "hevc", "yuv420p10le", "4:4:4 12-bit is written as 4:2:0 10-bit", false},
        {"pq.mp4", "h.mp4", {}, "hevc", "yuv420p10le", "", false},
        {"pq.mp4", "h.mkv", {"--codec", "ffv1"}, "ffv1", "yuv420p10le", "", true},
        {"pq.mp4", "h.mov", {"--codec", "h264"}, "h264", "yuv420p10le", "", false},
        {"deep.png", "j.png", {}, "png", "rgba64be", "", true},
        {"deep.png", "j.mov", {}, "prores", "yuva444p12le", "16-bit", false},
        {"deep.png", "j.mp4", {}, "hevc", "yuv420p10le", "RGB 16-bit is written as 4:2:0 10-bit", false},
        // Only OpenEXR keeps floating point, and the warning names it.
        {"half.exr", "k.mkv", {"--codec", "ffv1"}, "ffv1", "gbrap16le", "floating-point samples as 16-bit integers", false},
        {"half.exr", "k.mp4", {}, "hevc", "yuv420p10le", "floating-point samples as 10-bit integers", false},
        {"hlg.mov", "i.mov", {}, "hevc", "yuv420p10le", "", false},
        {"hlg.mov", "i.mkv", {"--codec", "ffv1"}, "ffv1", "yuv420p10le", "", true},
    };
    TempDir out;
    for (const Render& r : renders) {
        const std::string trace = std::string(r.input) + " -> " + r.output;
        SCOPED_TRACE(trace);
        std::vector<std::string> args{"render", In(r.input), "-o", out / r.output};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.insert(args.end(), kNothingDrawn.begin(), kNothingDrawn.end());
        const CommandResult result = RunHalvory(args);
        ASSERT_EQ(result.status, 0) << result.err;
        if (*r.dropped == '\0') {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_EQ(result.err.rfind("halvory: warning: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(std::string("input's ") + r.dropped), std::string::npos) << result.err;
            // ffv1 is offered only where it would keep what is lost.
            if (std::string(r.input) == "half.exr") {
                EXPECT_EQ(result.err.find("ffv1 in"), std::string::npos) << result.err;
                EXPECT_NE(result.err.find("(an .exr sequence keeps them)"), std::string::npos) << result.err;
            }
        }
        std::string written = out / r.output;
        if (written.find("%02d") != std::string::npos) written.replace(written.find("%02d"), 4, "01");
        const std::map<std::string, std::string> facts = Probe(written);
        EXPECT_EQ(facts.at("codec_name"), r.codec);
        EXPECT_EQ(facts.at("pix_fmt"), r.pixelFormat);
        if (std::string(r.input) == "alpha.webm" && std::string(r.codec) == "vp9") {
            EXPECT_EQ(facts.count("alpha_mode") ? facts.at("alpha_mode") : "", "1");
        }
        const std::map<std::string, std::string> source = Probe(In(r.input));
        // RGB pictures written as YUV are BT.709, limited range; YUV keeps its own tags.
        if (std::string(r.codec) != "png" && std::string(r.input) != "deep.png") {
            for (const char* tag : {"color_transfer", "color_primaries", "color_space", "color_range"}) {
                // mp4 says the range only with the other tags; limited is what it means unsaid.
                const bool unsaid = std::string(tag) == "color_range" && source.at(tag) == "tv" &&
                                    std::string(r.output).find(".mp4") != std::string::npos;
                if (source.count(tag) && source.at(tag) != "unknown" && !unsaid) {
                    EXPECT_EQ(facts.count(tag) ? facts.at(tag) : "", source.at(tag)) << tag;
                }
            }
        }
        if (std::string(r.input) == "pq.mp4" && std::string(r.codec) != "h264") {
            const std::string sideData = facts.count("side_data") ? facts.at("side_data") : "";
            EXPECT_NE(sideData.find("Mastering display metadata"), std::string::npos) << sideData;
            EXPECT_NE(sideData.find("Content light level metadata"), std::string::npos) << sideData;
        }
        if (r.lossless) {
            const std::string decoded = RawFrames(In(r.input), r.pixelFormat, InputNamed(r.input).decoder);
            const std::string rendered = RawFrames(out / r.output, r.pixelFormat);
            EXPECT_FALSE(decoded.empty());
            EXPECT_TRUE(rendered == decoded) << "the untouched pixels changed";
        }
    }
}

// Full-range MJPEG's samples are compared as stored: ffmpeg's own conversion
// to a limited-range name would change them.
TEST_F(OutputLayoutTest, FullRangeKeepsItsSamplesAndItsTag) {
    TempDir out;
    const CommandResult result =
        RunHalvory({"render", In("mjpeg.mov"), "-o", out / "e.mkv", "--codec", "ffv1", "--set", "Node Shape=None",
                    "--set", "Show Lines=off"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Probe(out / "e.mkv").at("color_range"), "pc");
    EXPECT_TRUE(Ffmpeg({"-i", In("mjpeg.mov"), "-f", "rawvideo", "-"}) ==
                Ffmpeg({"-i", out / "e.mkv", "-f", "rawvideo", "-"}));
}

// How ffmpeg lays out one raw frame of a layout: each plane's bytes per
// position (a packed layout is one plane of whole pixels) and its chroma
// subsampling.
struct PlaneShape {
    int bytes;
    int log2Width, log2Height;
};

struct RawLayout {
    const char* name;
    std::vector<PlaneShape> planes;
};

const RawLayout kRawLayouts[] = {
    {"yuv420p", {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}}},
    {"yuvj422p", {{1, 0, 0}, {1, 1, 0}, {1, 1, 0}}},
    {"yuv444p", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
    {"yuv422p10le", {{2, 0, 0}, {2, 1, 0}, {2, 1, 0}}},
    {"yuv420p10le", {{2, 0, 0}, {2, 1, 1}, {2, 1, 1}}},
    {"yuva420p", {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 0, 0}}},
    {"yuva444p16le", {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}},
    {"gbrap16le", {{2, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 0, 0}}},
    {"gray", {{1, 0, 0}}},
    {"rgb24", {{3, 0, 0}}},
    {"rgba", {{4, 0, 0}}},
    {"rgb48be", {{6, 0, 0}}},
    {"rgba64be", {{8, 0, 0}}},
};

// One plane of one frame: its samples in raw bytes, `bytes` per position.
struct Plane {
    PlaneShape shape;
    int width, height;
    const char* data;

    bool Same(const Plane& other, int x, int y) const {
        const size_t at = (static_cast<size_t>(y) * width + x) * shape.bytes;
        return std::equal(data + at, data + at + shape.bytes, other.data + at);
    }
};

// Raw frames of `layout` cut into their planes, frame by frame.
std::vector<std::vector<Plane>> SplitFrames(const std::string& raw, const std::string& layout, int width, int height) {
    const auto known = std::find_if(std::begin(kRawLayouts), std::end(kRawLayouts),
                                    [&](const RawLayout& row) { return layout == row.name; });
    if (known == std::end(kRawLayouts)) throw std::runtime_error("no raw layout " + layout);
    size_t frameSize = 0;
    for (const PlaneShape& shape : known->planes) {
        frameSize += static_cast<size_t>((width + (1 << shape.log2Width) - 1) >> shape.log2Width) *
                     ((height + (1 << shape.log2Height) - 1) >> shape.log2Height) * shape.bytes;
    }
    std::vector<std::vector<Plane>> frames;
    if (raw.empty() || raw.size() % frameSize != 0) {
        ADD_FAILURE() << raw.size() << " bytes are no whole number of " << width << "x" << height << " " << layout
                      << " frames";
        return frames;
    }
    for (size_t at = 0; at < raw.size();) {
        std::vector<Plane>& planes = frames.emplace_back();
        for (const PlaneShape& shape : known->planes) {
            const Plane plane{shape, (width + (1 << shape.log2Width) - 1) >> shape.log2Width,
                              (height + (1 << shape.log2Height) - 1) >> shape.log2Height, raw.data() + at};
            at += static_cast<size_t>(plane.width) * plane.height * shape.bytes;
            planes.push_back(plane);
        }
    }
    return frames;
}

// Per frame, the pixels where two renders of full-resolution planes differ.
std::vector<std::vector<bool>> DifferingPixels(const std::vector<std::vector<Plane>>& a,
                                               const std::vector<std::vector<Plane>>& b, int width, int height) {
    std::vector<std::vector<bool>> masks;
    EXPECT_EQ(a.size(), b.size());
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
        std::vector<bool>& mask = masks.emplace_back(static_cast<size_t>(width) * height, false);
        for (size_t p = 0; p < a[f].size(); ++p) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    if (!a[f][p].Same(b[f][p], x, y)) mask[static_cast<size_t>(y) * width + x] = true;
                }
            }
        }
    }
    return masks;
}

// An 8-bit 4:2:0 YUV frame reaches the effect as the RGBA picture the ffmpeg
// command makes of it (the one ffmpeg hands its filters): a render that
// draws nothing into 8-bit PNG, the effect's own picture, equals ffmpeg's
// conversion of the input byte for byte, in each range, from JPEG's layouts,
// with alpha, tagged BT.709, and at a width no vector path divides. (4:4:4
// takes the same steps sample by sample: see the next test.)
TEST_F(OutputLayoutTest, TheEffectSeesEightBitYuvAsFfmpegConvertsIt) {
    TempDir clips;
    const auto clip = [&](const std::string& name, const std::vector<std::string>& encode) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=70x36:rate=25", "-frames:v", "3"};
        args.insert(args.end(), encode.begin(), encode.end());
        args.push_back(clips / name);
        Ffmpeg(args);
        return clips / name;
    };
    const std::string tagged = clip("tagged.mp4", {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
                                                   "bt709", "-color_trc", "bt709", "-c:v", "libx264"});
    const std::string fullRange = clip("full.mov", {"-pix_fmt", "yuvj420p", "-c:v", "mjpeg"});
    // Untagged footage is seen as players see it: BT.709 from 1280 wide.
    const std::string untaggedHd = clip("hd.mp4", {"-vf", "scale=1280:36", "-pix_fmt", "yuv420p", "-c:v", "libx264"});
    struct Case {
        std::string input;
        const char* layout;  // of the effect's picture in an 8-bit PNG
        const char* decoder;
        const char* matrix;  // the matrix ffmpeg must be told of, where it guesses another
    };
    const Case cases[] = {
        {In("in420.mp4"), "rgb24", "", ""},  {In("mjpeg.mov"), "rgb24", "", ""},
        {tagged, "rgb24", "", ""},
        {fullRange, "rgb24", "", ""},        {In("alpha.webm"), "rgba", "libvpx-vp9", ""},
        {untaggedHd, "rgb24", "", "bt709"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TempDir out;
        std::vector<std::string> args{"render", c.input, "-o", out / "p%02d.png"};
        args.insert(args.end(), kNothingDrawn.begin(), kNothingDrawn.end());
        const CommandResult result = RunHalvory(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string seen = RawFrames(out / "p%02d.png", c.layout);
        const std::string ffmpegs = RawFrames(c.input, c.layout, c.decoder, c.matrix);
        ASSERT_EQ(seen.size(), ffmpegs.size());
        EXPECT_TRUE(seen == ffmpegs) << std::mismatch(seen.begin(), seen.end(), ffmpegs.begin()).first - seen.begin()
                                     << " bytes alike, then a difference";
    }
    // What it writes of untagged footage says which matrix it was seen in.
    TempDir out;
    const CommandResult result = RunHalvory({"render", untaggedHd, "-o", out / "hd.mp4", "-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=color_space", "-of", "csv=p=0",
                       out / "hd.mp4"}),
              "bt709\n");
}

// 8-bit 4:4:4 reaches the effect through the fixed-point steps of 4:2:0,
// each pixel with its own chroma, where ffmpeg's general scaler rounds its
// own way: a lossless 4:4:4 clip whose chroma repeats across each pair of
// pixels is seen exactly as the 4:2:2 clip it was made from, which is seen
// as ffmpeg sees it.
TEST_F(OutputLayoutTest, TheEffectSeesFourFourFourAsFourTwoTwoOfTheSameSamples) {
    TempDir dir;
    constexpr int kWidth = 70, kHeight = 36, kFrames = 3;
    const std::string fourTwoTwo = Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=70x36:rate=25", "-frames:v", "3",
                                           "-pix_fmt", "yuv422p", "-f", "rawvideo", "-"});
    ASSERT_EQ(fourTwoTwo.size(), static_cast<size_t>(kFrames) * kWidth * kHeight * 2);
    std::string fourFourFour;
    for (int f = 0; f < kFrames; ++f) {
        const char* frame = fourTwoTwo.data() + static_cast<size_t>(f) * kWidth * kHeight * 2;
        fourFourFour.append(frame, static_cast<size_t>(kWidth) * kHeight);
        for (int plane = 0; plane < 2; ++plane) {
            const char* chroma = frame + static_cast<size_t>(kWidth) * kHeight * (2 + plane) / 2;
            for (int i = 0; i < kWidth * kHeight; ++i) fourFourFour.push_back(chroma[i / 2]);
        }
    }
    const auto clip = [&](const std::string& name, const char* pixelFormat, const std::string& raw) {
        WriteTextFile(dir / (name + ".yuv"), raw);
        Ffmpeg({"-f", "rawvideo", "-pix_fmt", pixelFormat, "-s", "70x36", "-r", "25", "-i", dir / (name + ".yuv"),
                "-c:v", "ffv1", dir / (name + ".mkv")});
        return dir / (name + ".mkv");
    };
    const std::string planar = clip("422", "yuv422p", fourTwoTwo), full = clip("444", "yuv444p", fourFourFour);
    const auto seen = [&](const std::string& input, const std::string& name) {
        std::vector<std::string> args{"render", input, "-o", dir / (name + "%02d.png")};
        args.insert(args.end(), kNothingDrawn.begin(), kNothingDrawn.end());
        const CommandResult result = RunHalvory(args);
        EXPECT_EQ(result.status, 0) << result.err;
        return RawFrames(dir / (name + "%02d.png"), "rgb24");
    };
    const std::string expected = seen(planar, "p");
    EXPECT_EQ(expected, RawFrames(planar, "rgb24")) << "the 4:2:2 clip as ffmpeg sees it";
    EXPECT_TRUE(seen(full, "f") == expected);
}

// Markers, one-pixel lines and labels on every frame of the tiny clips:
// everything matches, so the objects are many and small, and all carry labels.
const std::vector<std::string> kDrawn = {"--set", "Color Tolerance=255", "--set", "Max Objects=8", "--set",
                                         "Target Size=12", "--set", "Label Density %=100", "--set",
                                         "Tri-Tone Colors=on"};

// With the overlay drawn, every sample outside the drawn pixels (and, in a
// subsampled plane, outside the chroma blocks holding one) is still the
// decoded input's. Which pixels the effect drew comes from a second render,
// with and without the overlay, into an output where each pixel is written
// alone: 8-bit PNG of YUV is the effect's own picture, deeper PNG and RGB
// ffv1 take each drawn pixel on its own.
TEST_F(OutputLayoutTest, DrawnFramesKeepEverySampleOutsideTheDrawing) {
    struct Case {
        const char* input;
        const char* output;  // lossless, in the decoded layout
        std::vector<std::string> options;
        const char* layout;  // of the input and the output, as ffmpeg reads them raw
        const char* maskOutput;
        std::vector<std::string> maskOptions;
        const char* maskLayout;
    };
    const Case cases[] = {
        {"in420.mp4", "a.mkv", {"--codec", "ffv1"}, "yuv420p", "a%02d.png", {}, "rgb24"},
        {"in422p10.mkv", "b.mkv", {"--codec", "ffv1"}, "yuv422p10le", "b%02d.png", {}, "rgb48be"},
        {"in444.mkv", "c.mkv", {"--crf", "0"}, "yuv444p", "c%02d.png", {}, "rgb24"},
        {"gray.mkv", "d.mkv", {"--codec", "ffv1"}, "gray", "d%02d.png", {}, "gray"},
        {"mjpeg.mov", "e.mov", {"--crf", "0"}, "yuvj422p", "e%02d.png", {}, "rgb24"},
        {"alpha.webm", "f.mkv", {}, "yuva420p", "f%02d.png", {}, "rgba"},
        {"prores4444.mov", "g.mkv", {"--codec", "ffv1"}, "yuva444p16le", "g%02d.png", {}, "rgba64be"},
        {"pq.mp4", "h.mkv", {"--codec", "ffv1"}, "yuv420p10le", "h%02d.png", {}, "rgb48be"},
        {"hlg.mov", "i.mkv", {"--codec", "ffv1"}, "yuv420p10le", "i%02d.png", {}, "rgb48be"},
        {"deep.png", "j.png", {}, "rgba64be", "j.mkv", {"--codec", "ffv1"}, "gbrap16le"},
    };
    constexpr int kWidth = 64, kHeight = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        TempDir out;
        const auto render = [&](const std::string& name, std::vector<std::string> options, bool drawn) {
            std::vector<std::string> args{"render", In(c.input), "-o", out / name};
            args.insert(args.end(), options.begin(), options.end());
            const std::vector<std::string>& look = drawn ? kDrawn : kNothingDrawn;
            args.insert(args.end(), look.begin(), look.end());
            const CommandResult result = RunHalvory(args);
            EXPECT_EQ(result.status, 0) << result.err;
            return result.status == 0;
        };
        if (!render(c.output, c.options, true) || !render(std::string("drawn-") + c.maskOutput, c.maskOptions, true) ||
            !render(std::string("plain-") + c.maskOutput, c.maskOptions, false)) {
            continue;
        }
        const std::string drawnMask = RawFrames(out / (std::string("drawn-") + c.maskOutput), c.maskLayout);
        const std::string plainMask = RawFrames(out / (std::string("plain-") + c.maskOutput), c.maskLayout);
        const std::vector<std::vector<bool>> masks =
            DifferingPixels(SplitFrames(drawnMask, c.maskLayout, kWidth, kHeight),
                            SplitFrames(plainMask, c.maskLayout, kWidth, kHeight), kWidth, kHeight);
        const std::string decodedRaw = RawFrames(In(c.input), c.layout, InputNamed(c.input).decoder);
        const std::string renderedRaw = RawFrames(out / c.output, c.layout);
        const auto decoded = SplitFrames(decodedRaw, c.layout, kWidth, kHeight);
        const auto rendered = SplitFrames(renderedRaw, c.layout, kWidth, kHeight);
        ASSERT_EQ(decoded.size(), rendered.size());
        ASSERT_EQ(decoded.size(), masks.size());

        int drawnPixels = 0, changedPixels = 0, kept = 0, changedOutside = 0;
        std::string firstOutside;
        for (size_t f = 0; f < decoded.size(); ++f) {
            const std::vector<bool>& mask = masks[f];
            drawnPixels += static_cast<int>(std::count(mask.begin(), mask.end(), true));
            for (size_t p = 0; p < decoded[f].size(); ++p) {
                const Plane& before = decoded[f][p];
                const Plane& after = rendered[f][p];
                for (int y = 0; y < before.height; ++y) {
                    for (int x = 0; x < before.width; ++x) {
                        // The pixels this sample covers; any drawn one may change it.
                        bool drawn = false;
                        for (int py = y << before.shape.log2Height;
                             py < std::min(kHeight, (y + 1) << before.shape.log2Height); ++py) {
                            for (int px = x << before.shape.log2Width;
                                 px < std::min(kWidth, (x + 1) << before.shape.log2Width); ++px) {
                                drawn = drawn || mask[static_cast<size_t>(py) * kWidth + px];
                            }
                        }
                        const bool same = before.Same(after, x, y);
                        if (drawn) {
                            changedPixels += p == 0 && !same;
                            continue;
                        }
                        ++kept;
                        if (!same && changedOutside++ == 0) {
                            firstOutside = "frame " + std::to_string(f) + " plane " + std::to_string(p) + " at " +
                                           std::to_string(x) + "," + std::to_string(y);
                        }
                    }
                }
            }
        }
        std::printf("[ drawn    ] %s -> %s: %d drawn pixels, %d of them changed; %d samples outside kept\n", c.input,
                    c.output, drawnPixels, changedPixels, kept);
        // A few hundred pixels a frame at the least: markers, lines and labels.
        EXPECT_GT(drawnPixels, 200 * static_cast<int>(decoded.size()));
        EXPECT_GT(changedPixels, drawnPixels * 9 / 10);
        EXPECT_GT(kept, 0);
        EXPECT_EQ(changedOutside, 0) << "first at " << firstOutside;
    }
}

// A white marker drawn into HDR reads as the reference white of HDR
// production, not as the brightest light the signal can carry: in video and
// in PNG pictures, which keep HDR's code values, also from 8-bit sources.
TEST_F(OutputLayoutTest, DrawnWhiteLandsOnTheReferenceWhite) {
    struct Case {
        const char* transfer;
        const char* layout;  // of the source
        const char* output;
        std::vector<std::string> options;
        int expectedLuma;  // 10-bit limited range
    };
    // PQ: 203 cd/m2 is 58 % of the signal; HLG: 75 %.
    const Case cases[] = {
        {"smpte2084", "yuv444p10le", "%s.mkv", {"--codec", "ffv1"}, 573},
        {"arib-std-b67", "yuv444p10le", "%s.mkv", {"--codec", "ffv1"}, 721},
        {"smpte2084", "yuv444p10le", "%s%%02d.png", {}, 573},
        {"arib-std-b67", "yuv444p10le", "%s%%02d.png", {}, 721},
        {"smpte2084", "yuv420p", "%s%%02d.png", {}, 573},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transfer) + " " + c.layout + " -> " + c.output);
        TempDir dir;
        WritePng(dir / "scene.png", SceneWithObjects(96, 64), false);
        const std::string zscale = std::string("zscale=tin=bt709:pin=bt709:min=bt709:rin=full:t=") + c.transfer +
                                   ":p=bt2020:m=bt2020nc:r=limited:npl=203,format=" + c.layout;
        Ffmpeg({"-loop", "1", "-i", dir / "scene.png", "-frames:v", "2", "-vf", zscale, "-c:v", "ffv1",
                "-color_primaries", "bt2020", "-color_trc", c.transfer, "-colorspace", "bt2020nc", "-color_range",
                "tv", dir / "in.mkv"});
        // The same output with nothing drawn tells the drawn pixels apart.
        std::string outputs[2];
        for (int drawn = 0; drawn < 2; ++drawn) {
            char name[64];
            std::snprintf(name, sizeof name, c.output, drawn ? "drawn" : "plain");
            outputs[drawn] = dir / name;
            std::vector<std::string> args{"render", dir / "in.mkv", "-o", outputs[drawn]};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const std::vector<std::string> look =
                drawn ? std::vector<std::string>{"--set", "Node Color=255,255,255", "--set", "Text Color=255,255,255"}
                      : kNothingDrawn;
            args.insert(args.end(), look.begin(), look.end());
            const CommandResult result = RunHalvory(args);
            ASSERT_EQ(result.status, 0) << result.err;
        }
        if (outputs[1].find(".mkv") != std::string::npos) {
            EXPECT_EQ(Probe(outputs[1]).at("color_transfer"), c.transfer);
        }
        const std::string before = RawFrames(outputs[0], "yuv444p10le");
        const std::string after = RawFrames(outputs[1], "yuv444p10le");
        ASSERT_EQ(before.size(), after.size());
        const size_t lumaSamples = 96 * 64;
        int changed = 0, brightest = 0;
        for (size_t i = 0; i < lumaSamples; ++i) {  // first frame's luma plane
            const int was = uint8_t(before[2 * i]) | uint8_t(before[2 * i + 1]) << 8;
            const int is = uint8_t(after[2 * i]) | uint8_t(after[2 * i + 1]) << 8;
            if (was == is) continue;
            ++changed;
            brightest = std::max(brightest, is);
        }
        EXPECT_GT(changed, 20);
        EXPECT_NEAR(brightest, c.expectedLuma, 3);
    }
}

// The chunks of a PNG file, each with whether its CRC is right (worked out
// here bit by bit, apart from the library the command uses).
struct PngChunk {
    std::string type;
    std::string data;
    bool crcRight = false;
};

uint32_t PngCrc(const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= static_cast<uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<PngChunk> ReadPngChunks(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<PngChunk> chunks;
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) {
        ADD_FAILURE() << path << " has no PNG signature";
        return chunks;
    }
    const auto bigEndian = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(png[at + i]);
        return value;
    };
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = bigEndian(at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << path << ": a chunk runs past the end";
            break;
        }
        PngChunk chunk{png.substr(at + 4, 4), png.substr(at + 8, length)};
        chunk.crcRight = bigEndian(at + 8 + length) == PngCrc(png.substr(at + 4, 4 + length));
        chunks.push_back(chunk);
        at += 12 + length;
    }
    return chunks;
}

// HDR pictures keep PQ or HLG code values in their R'G'B', so they say so in
// a cICP chunk (primaries, transfer, identity matrix, full range) right after
// the header, before any image data. SDR pictures stay as they were:
// untagged, which every viewer takes for sRGB.
TEST_F(OutputLayoutTest, HdrPicturesSayTheirTransfer) {
    struct Case {
        const char* input;
        const char* output;
        std::string cicp;  // the chunk's data, or "" for none
    };
    const Case cases[] = {
        {"pq.mp4", "h%02d.png", std::string("\x09\x10\x00\x01", 4)},
        {"hlg.mov", "i%02d.png", std::string("\x09\x12\x00\x01", 4)},
        {"in422p10.mkv", "b%02d.png", ""},
        {"in420.mp4", "a%02d.png", ""},
        {"deep.png", "j.png", ""},
    };
    TempDir out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const CommandResult result = RunHalvory({"render", In(c.input), "-o", out / c.output});
        ASSERT_EQ(result.status, 0) << result.err;
        std::string first = out / c.output;
        if (first.find("%02d") != std::string::npos) first.replace(first.find("%02d"), 4, "03");
        const std::vector<PngChunk> chunks = ReadPngChunks(first);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        std::string order;
        for (const PngChunk& chunk : chunks) {
            EXPECT_TRUE(chunk.crcRight) << chunk.type;
            if (order.empty() || order.compare(order.size() - 4, 4, chunk.type) != 0) order += chunk.type;
        }
        const size_t found = order.find("cICP");
        if (c.cicp.empty()) {
            EXPECT_EQ(found, std::string::npos) << order;
            continue;
        }
        EXPECT_EQ(order.rfind("IHDRcICP", 0), 0u) << order;
        EXPECT_EQ(order.find("cICP", found + 4), std::string::npos) << order;
        for (const PngChunk& chunk : chunks) {
            if (chunk.type == "cICP") {
                EXPECT_EQ(chunk.data, c.cicp);
            }
        }
        // Still a picture ffmpeg reads, of the input's size.
        EXPECT_EQ(Ffprobe({"-show_entries", "stream=width,height", "-of", "csv=p=0", first}), "64,48\n");
    }
}

TEST_F(OutputLayoutTest, SettingsThatMeanNothingAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"-o", "@/a.mov", "--codec", "prores", "--crf", "20"}, "--crf does not apply to prores"},
        {{"-o", "@/a.mkv", "--codec", "ffv1", "--crf", "0"}, "--crf does not apply to ffv1"},
        {{"-o", "@/a%02d.png", "--crf", "10"}, "--crf does not apply to png"},
        {{"-o", "@/a.mov", "--codec", "prores", "--chroma", "420"}, "--chroma does not apply to prores"},
        {{"-o", "@/a.mov", "--codec", "prores4444", "--chroma", "444"}, "--chroma does not apply to prores4444"},
        {{"-o", "@/a.mp4", "--codec", "prores"}, "a .mp4 file cannot hold prores"},
        {{"-o", "@/a.webm", "--codec", "h264"}, "a .webm file cannot hold h264"},
        {{"-o", "@/a.webm", "--crf", "31.5"}, "--crf for vp9 takes a whole number from 0 to 63"},
        {{"-o", "@/a.mp4", "--crf", "52"}, "--crf for h264 takes a number from 0 to 51"},
        {{"-o", "@/a.mp4", "--codec", "mpeg2"}, "--codec takes h264, hevc, prores, prores4444, vp9, av1, dnxhr, xdcamhd422, ffv1, png, exr, dpx, tiff, gif, apng, not"},
        {{"-o", "@/a.mp4", "--chroma", "411"}, "--chroma takes 420, 422 or 444"},
        {{"-o", "@/a.mov", "--codec", "prores", "--encoder-preset", "fast"}, "--encoder-preset does not apply to prores"},
    };
    for (const Case& c : cases) {
        TempDir out;
        std::vector<std::string> args{"render", In("in420.mp4")};
        for (std::string arg : c.args) {
            if (arg.rfind("@/", 0) == 0) arg = out / arg.substr(2);
            args.push_back(arg);
        }
        SCOPED_TRACE(c.message);
        const CommandResult result = RunHalvory(args);
        EXPECT_EQ(result.status, kUsage);
        EXPECT_EQ(result.err.rfind("halvory: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(out.List().empty());
    }
}

TEST_F(OutputLayoutTest, HelpListsEveryCodec) {
    const CommandResult result = RunHalvory({"render", "--help"});
    ASSERT_EQ(result.status, 0);
    for (const char* codec : {"h264", "hevc", "prores4444", "vp9", "av1", "ffv1", "png"}) {
        EXPECT_NE(result.out.find(std::string("  ") + codec + " "), std::string::npos) << codec;
    }
}

}  // namespace
}  // namespace halvory::fixtures

// `halvory render` into every output each kind of input can go to: the
// layout, depth and alpha promised, untouched pixels bit for bit as decoded,
// colour tags and HDR metadata carried, one warning line exactly when
// something is dropped, and the codec settings that mean nothing refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "HostTestSupport.h"

namespace halvory::host_testing {
namespace {

// Renders tiny generated clips with the command and checks the written files through ffprobe and
// raw decodes. The suite setup encodes kInputs once into a shared directory, which tests reach
// through In(), while renders write into temporary directories of their own. The main test walks a
// table of input, output and options: Probe() supplies the stream facts to compare, and lossless
// rows also compare RawFrames() of both files byte by byte. The other tests cover full-range
// samples, the level of drawn white in HDR, refused settings and the help text.
constexpr int kUsage = 2;

// Tiny generated clips, each made by the ffmpeg command.
struct Input {
    // Both the file name inside the suite's directory and the key that InputNamed looks up; the
    // extension also picks the container ffmpeg writes.
    const char* name;
    std::vector<std::string> encode;  // ffmpeg arguments after the test pattern
    const char* decoder;              // forced decoder for the reference decode, or ""
};

// The ffmpeg arguments of a 64x48 clip of three frames made with `encode`.
std::vector<std::string> MakeClip(const std::string& path, const std::vector<std::string>& encode) {
    // testsrc2 has no end of its own, so the frame count bounds the clip. The three frames are
    // relied on later, where numbered pictures are read back as 01 to 03.
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "3"};
    // These go after the input and before the path because ffmpeg applies options to the next file
    // named. Coming last, they also override: deep.png's own "-frames:v 1" wins over the 3 above.
    args.insert(args.end(), encode.begin(), encode.end());
    args.push_back(path);
    return args;
}

// x265 counts luminance here in steps of 0.0001 cd/m2, so L(10000000,1) is a peak of 1000 and a
// floor of 0.0001. The string puts both mastering display and content light metadata into pq.mp4,
// and the render test looks for both in the output.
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
    {"hlg.mov", {"-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params", "log-level=error", "-color_primaries",
                 "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"}, ""},
};

// A name missing from the table throws, which fails the test at once instead of decoding the
// reference with the wrong decoder.
const Input& InputNamed(const std::string& name) {
    for (const Input& input : kInputs) {
        if (name == input.name) return input;
    }
    throw std::runtime_error("no input " + name);
}

// Every input made once for the whole file: x265 and libvpx are the slow part.
class OutputLayoutTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The inputs are shared from then on, so a test that
    // wrote to one would change what later tests see.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        for (const Input& input : kInputs) Ffmpeg(MakeClip(*dir_ / input.name, input.encode));
    }
    static void TearDownTestSuite() {
        // Ends the directory's life with the suite instead of at process exit; the pointer is then
        // cleared so that no stale address remains.
        delete dir_;
        dir_ = nullptr;
    }
    // Usable only between the suite's setup and teardown, since dir_ is null outside them.
    static std::string In(const std::string& name) { return *dir_ / name; }
    static TempDir* dir_;
};

// A pointer, so that no directory is made during static initialisation, before gtest has decided
// which tests run.
TempDir* OutputLayoutTest::dir_ = nullptr;

// Facts about the first video stream, keyed by ffprobe's names. A fact ffprobe does not print has
// no key, so callers use at() for what must be there, which throws if it is missing, and count()
// for what may be absent.
std::map<std::string, std::string> Probe(const std::string& path) {
    std::map<std::string, std::string> facts;
    std::istringstream lines(Ffprobe({"-select_streams", "v:0", "-show_entries",
                                      "stream=codec_name,pix_fmt,color_range,color_space,color_transfer,color_primaries:"
                                      "stream_tags=alpha_mode:stream_side_data=side_data_type",
                                      "-of", "default=nw=1", path}));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        // The split is at the first equals sign, so a value may contain another one. Lines without
        // any carry no fact.
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        // ffprobe prefixes container tags with "TAG:"; the plain name keeps the callers' lookups
        // uniform.
        if (key == "TAG:alpha_mode") key = "alpha_mode";
        if (key == "side_data_type") {
            // The same key comes once for each piece of side data, so the values are joined with
            // semicolons; plain assignment would leave only the last one.
            facts["side_data"] += line.substr(equals + 1) + ";";
        } else {
            facts[key] = line.substr(equals + 1);
        }
    }
    return facts;
}

// The frames of a file as raw samples in `pixelFormat`, converted by ffmpeg.
std::string RawFrames(const std::string& path, const std::string& pixelFormat, const std::string& decoder = "") {
    std::vector<std::string> args;
    // Starting the list with the decoder puts it before "-i". After the input, the same "-c:v"
    // would choose an encoder for the output instead.
    if (!decoder.empty()) args = {"-c:v", decoder};
    for (const std::string& arg : {std::string("-i"), path, std::string("-f"), std::string("rawvideo"),
                                   std::string("-pix_fmt"), pixelFormat, std::string("-")}) {
        args.push_back(arg);
    }
    // The output name "-" sends the samples to standard output. A std::string holds them whole,
    // zero bytes included, so size() and == work on raw video.
    return Ffmpeg(args);
}

// With no shapes and no lines the effect leaves the pixels alone, so any difference from the input
// comes from the conversion, the write-back or the codec.
const std::vector<std::string> kNothingDrawn = {"--set", "Node Shape=None", "--set", "Show Lines=off"};

struct Render {
    // A name from kInputs, also used to find the forced decoder.
    const char* input;
    // The extension chooses the container and, without --codec, takes part in choosing the codec.
    // A "%02d" gives numbered pictures.
    const char* output;
    std::vector<std::string> options;
    // The codec name ffprobe must report, which for a row without --codec pins the default choice.
    const char* codec;
    const char* pixelFormat;  // as ffprobe names the written stream
    const char* dropped;      // the warning's words, or "" for no warning
    bool lossless;            // untouched pixels must equal the decoded input's
};

TEST_F(OutputLayoutTest, EachInputKeepsItsLayoutWhereTheOutputCanHoldIt) {
    // Defaults depend on the input as well as the extension: in420.mp4 into .mp4 gives h264, while
    // in422p10.mkv into .mp4 gives hevc. A loss the options ask for, such as --chroma 420 on
    // in444.mkv, brings no warning; losing the alpha of alpha.webm in .mp4 does. YUV inputs
    // written to png as RGB are not marked lossless, because that conversion rounds.
    const Render renders[] = {
        {"in420.mp4", "a.mkv", {"--codec", "ffv1"}, "ffv1", "yuv420p", "", true},
        {"in420.mp4", "a.mp4", {}, "h264", "yuv420p", "", false},
        {"in420.mp4", "a.webm", {}, "vp9", "yuv420p", "", false},
        {"in422p10.mkv", "b.mkv", {"--codec", "ffv1"}, "ffv1", "yuv422p10le", "", true},
        {"in422p10.mkv", "b.mp4", {}, "hevc", "yuv422p10le", "", false},
        {"in422p10.mkv", "b.mov", {"--codec", "prores"}, "prores", "yuv422p10le", "", false},
        {"in422p10.mkv", "b.h264.mkv", {"--codec", "h264"}, "h264", "yuv422p10le", "", false},
        {"in422p10.mkv", "b%02d.png", {}, "png", "rgb48be", "", false},
        {"in444.mkv", "c.mkv", {"--crf", "0"}, "h264", "yuv444p", "", true},
        {"in444.mkv", "c.mp4", {"--chroma", "420"}, "h264", "yuv420p", "", false},
        {"gray.mkv", "d.mkv", {"--codec", "ffv1"}, "ffv1", "gray", "", true},
        {"gray.mkv", "d%02d.png", {}, "png", "gray", "", true},
        {"gray.mkv", "d.mp4", {}, "h264", "yuvj420p", "", false},  // gray is full range
        // ffprobe names full-range H.264 by the old "J" layouts.
        {"mjpeg.mov", "e.mp4", {"--crf", "0"}, "h264", "yuvj422p", "", true},
        {"alpha.webm", "f.webm", {}, "vp9", "yuv420p", "", false},
        {"alpha.webm", "f.mkv", {}, "ffv1", "yuva420p", "", true},
        {"alpha.webm", "f%02d.png", {}, "png", "rgba", "", false},
        {"alpha.webm", "f.mp4", {}, "h264", "yuv420p", "alpha", false},
        {"prores4444.mov", "g.mov", {}, "prores", "yuva444p12le", "12-bit", false},
        {"prores4444.mov", "g.mkv", {}, "ffv1", "yuva444p16le", "", true},
        {"prores4444.mov", "g.mp4", {}, "hevc", "yuv444p12le", "alpha", false},
        {"pq.mp4", "h.mp4", {}, "hevc", "yuv420p10le", "", false},
        {"pq.mp4", "h.mkv", {"--codec", "ffv1"}, "ffv1", "yuv420p10le", "", true},
        {"pq.mp4", "h.mov", {"--codec", "h264"}, "h264", "yuv420p10le", "", false},
        {"deep.png", "j.png", {}, "png", "rgba64be", "", true},
        {"deep.png", "j.mov", {}, "prores", "yuva444p12le", "16-bit", false},
        {"deep.png", "j.mp4", {}, "hevc", "yuv420p12le", "alpha and 16-bit", false},
        {"hlg.mov", "i.mov", {}, "hevc", "yuv420p10le", "", false},
        {"hlg.mov", "i.mkv", {"--codec", "ffv1"}, "ffv1", "yuv420p10le", "", true},
    };
    // The rows share this directory and pass no -y, so each row needs an output name of its own.
    TempDir out;
    for (const Render& r : renders) {
        const std::string trace = std::string(r.input) + " -> " + r.output;
        SCOPED_TRACE(trace);
        std::vector<std::string> args{"render", In(r.input), "-o", out / r.output};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.insert(args.end(), kNothingDrawn.begin(), kNothingDrawn.end());
        const CommandResult result = RunHalvory(args);
        // Fatal because everything below reads the written file; the later checks mostly use
        // EXPECT so that one row can report several differences.
        ASSERT_EQ(result.status, 0) << result.err;
        // An empty string means that standard error must be completely silent, not merely free of
        // warnings.
        if (*r.dropped == '\0') {
            EXPECT_EQ(result.err, "");
        } else {
            // One newline means one warning line, even when two things are dropped: deep.png into
            // j.mp4 must say "alpha and 16-bit" in a single sentence.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
            EXPECT_EQ(result.err.rfind("halvory: warning: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(std::string("input's ") + r.dropped), std::string::npos) << result.err;
        }
        std::string written = out / r.output;
        // ffprobe needs a real file, so the four characters of the pattern become the first
        // number: b%02d.png is probed as b01.png.
        if (written.find("%02d") != std::string::npos) written.replace(written.find("%02d"), 4, "01");
        const std::map<std::string, std::string> facts = Probe(written);
        EXPECT_EQ(facts.at("codec_name"), r.codec);
        EXPECT_EQ(facts.at("pix_fmt"), r.pixelFormat);
        // VP9 in WebM stores alpha beside the main picture, so ffprobe still says yuv420p. The
        // alpha_mode tag is the only sign in these facts that the alpha was kept.
        if (std::string(r.input) == "alpha.webm" && std::string(r.codec) == "vp9") {
            EXPECT_EQ(facts.count("alpha_mode") ? facts.at("alpha_mode") : "", "1");
        }
        // The expected tags are read from the input itself, so the table does not have to repeat
        // them.
        const std::map<std::string, std::string> source = Probe(In(r.input));
        // RGB pictures written as YUV are BT.709, limited range; YUV keeps its own tags.
        if (std::string(r.codec) != "png" && std::string(r.input) != "deep.png") {
            for (const char* tag : {"color_transfer", "color_primaries", "color_space", "color_range"}) {
                // mp4 says the range only with the other tags; limited is what it means unsaid.
                const bool unsaid = std::string(tag) == "color_range" && source.at(tag) == "tv" &&
                                    std::string(r.output).find(".mp4") != std::string::npos;
                // Only what the source states can be carried over; a tag that is absent or
                // "unknown" there sets no expectation.
                if (source.count(tag) && source.at(tag) != "unknown" && !unsaid) {
                    // A tag missing from the output becomes an empty string and shows as a
                    // mismatch under its name, where at() alone would throw and end the test.
                    EXPECT_EQ(facts.count(tag) ? facts.at(tag) : "", source.at(tag)) << tag;
                }
            }
        }
        // Both blocks set by kHdr10Params must come through. The h264 row for pq.mp4 is left out
        // of this check.
        if (std::string(r.input) == "pq.mp4" && std::string(r.codec) != "h264") {
            const std::string sideData = facts.count("side_data") ? facts.at("side_data") : "";
            EXPECT_NE(sideData.find("Mastering display metadata"), std::string::npos) << sideData;
            EXPECT_NE(sideData.find("Content light level metadata"), std::string::npos) << sideData;
        }
        if (r.lossless) {
            // The reference is decoded into the output's layout so that the two byte strings line
            // up: prores4444.mov, for example, is expanded to yuva444p16le before it is compared
            // with g.mkv.
            const std::string decoded = RawFrames(In(r.input), r.pixelFormat, InputNamed(r.input).decoder);
            std::string rendered;
            if (std::string(r.output).find("%02d") != std::string::npos) {
                // The input decodes to one run of three frames, so the pictures are read one by
                // one and joined in order. A lossless numbered row therefore needs an input with
                // exactly three frames.
                for (int k = 1; k <= 3; ++k) {
                    std::string frame = out / r.output;
                    frame.replace(frame.find("%02d"), 4, "0" + std::to_string(k));
                    rendered += RawFrames(frame, r.pixelFormat);
                }
            } else {
                rendered = RawFrames(out / r.output, r.pixelFormat);
            }
            // Two empty strings would compare equal, so a decode that yields nothing has to fail
            // here.
            EXPECT_FALSE(decoded.empty());
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both raw videos on
            // failure.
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
    // ffprobe calls full range "pc" and limited range "tv".
    EXPECT_EQ(Probe(out / "e.mkv").at("color_range"), "pc");
    // No pixel format is given, so each file comes out in the layout it decodes to and no range
    // conversion takes place.
    EXPECT_TRUE(Ffmpeg({"-i", In("mjpeg.mov"), "-f", "rawvideo", "-"}) ==
                Ffmpeg({"-i", out / "e.mkv", "-f", "rawvideo", "-"}));
}

// A white marker drawn into HDR reads as the reference white of HDR
// production, not as the brightest light the signal can carry.
TEST_F(OutputLayoutTest, DrawnWhiteLandsOnTheReferenceWhite) {
    struct Case {
        const char* transfer;
        // Limited luma runs from 64 to 940, which is 876 steps. PQ: 0.581 * 876 + 64 is about 573;
        // HLG: 0.75 * 876 + 64 = 721.
        int expectedLuma;  // 10-bit limited range
    };
    // PQ: 203 cd/m2 is 58 % of the signal; HLG: 75 %.
    for (const Case& c : {Case{"smpte2084", 573}, Case{"arib-std-b67", 721}}) {
        SCOPED_TRACE(c.transfer);
        TempDir dir;
        // The scene's size must agree with lumaSamples below.
        WritePng(dir / "scene.png", SceneWithObjects(96, 64), false);
        // npl=203 places the scene's own white at 203 cd/m2, the level expected of the drawn
        // white. 4:4:4 keeps chroma at full resolution.
        const std::string zscale = std::string("zscale=tin=bt709:pin=bt709:min=bt709:rin=full:t=") +
                                   (std::string(c.transfer) == "smpte2084" ? "smpte2084" : "arib-std-b67") +
                                   ":p=bt2020:m=bt2020nc:r=limited:npl=203,format=yuv444p10le";
        // The still picture is looped and cut to two frames. ffv1 is lossless on both sides, so a
        // luma sample that differs later was changed by the render and not by compression. The
        // tags tell a reader which transfer the samples use.
        Ffmpeg({"-loop", "1", "-i", dir / "scene.png", "-frames:v", "2", "-vf", zscale, "-c:v", "ffv1",
                "-color_primaries", "bt2020", "-color_trc", c.transfer, "-colorspace", "bt2020nc", "-color_range",
                "tv", dir / "in.mkv"});
        // Nodes and text are both made white, so the brightest changed sample is white whichever
        // of them it belongs to.
        const CommandResult result = RunHalvory({"render", dir / "in.mkv", "-o", dir / "out.mkv", "--codec", "ffv1",
                                                 "--set", "Node Color=255,255,255", "--set", "Text Color=255,255,255"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Probe(dir / "out.mkv").at("color_transfer"), c.transfer);
        const std::string before = RawFrames(dir / "in.mkv", "yuv444p10le");
        const std::string after = RawFrames(dir / "out.mkv", "yuv444p10le");
        ASSERT_EQ(before.size(), after.size());
        const size_t lumaSamples = 96 * 64;
        int changed = 0, brightest = 0;
        for (size_t i = 0; i < lumaSamples; ++i) {  // first frame's luma plane
            // Samples are two bytes, low byte first: 0x3D, 0x02 reads as 573. The casts stop bytes
            // above 127 from turning negative where char is signed.
            const int was = uint8_t(before[2 * i]) | uint8_t(before[2 * i + 1]) << 8;
            const int is = uint8_t(after[2 * i]) | uint8_t(after[2 * i + 1]) << 8;
            // Bright parts of the scene itself must not count as drawn white.
            if (was == is) continue;
            ++changed;
            brightest = std::max(brightest, is);
        }
        // Shows that something was really drawn; with no change at all, brightest would stay 0.
        EXPECT_GT(changed, 20);
        // The maximum is used because drawn samples darker than full white would pull an average
        // down. Three code values are left for rounding.
        EXPECT_NEAR(brightest, c.expectedLuma, 3);
    }
}

TEST_F(OutputLayoutTest, SettingsThatMeanNothingAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // "@/" stands for the row's temporary directory, which does not exist yet when the table is
    // built. Each row must fail for the one reason its message names, so the rest of its arguments
    // have to be valid.
    const Case cases[] = {
        {{"-o", "@/a.mov", "--codec", "prores", "--crf", "20"}, "--crf does not apply to prores"},
        {{"-o", "@/a.mkv", "--codec", "ffv1", "--crf", "0"}, "--crf does not apply to ffv1"},
        {{"-o", "@/a%02d.png", "--crf", "10"}, "--crf does not apply to png"},
        {{"-o", "@/a.mkv", "--codec", "ffv1", "--chroma", "420"}, "--chroma does not apply to ffv1"},
        {{"-o", "@/a.mov", "--codec", "prores4444", "--chroma", "444"}, "--chroma does not apply to prores4444"},
        {{"-o", "@/a.mp4", "--codec", "prores"}, "a .mp4 file cannot hold prores"},
        {{"-o", "@/a.webm", "--codec", "h264"}, "a .webm file cannot hold h264"},
        {{"-o", "@/a.webm", "--crf", "31.5"}, "--crf for vp9 takes a whole number from 0 to 63"},
        {{"-o", "@/a.mp4", "--crf", "52"}, "--crf for h264 takes a number from 0 to 51"},
        {{"-o", "@/a.mp4", "--codec", "mpeg2"}, "--codec takes h264, hevc, prores, prores4444, vp9, av1, ffv1, png"},
        {{"-o", "@/a.mp4", "--chroma", "411"}, "--chroma takes 420, 422 or 444"},
        {{"-o", "@/a.mov", "--codec", "prores", "--encoder-preset", "fast"}, "--encoder-preset does not apply to prores"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each row makes the emptiness check at the end meaningful.
        TempDir out;
        std::vector<std::string> args{"render", In("in420.mp4")};
        // Taken by value because the path is rewritten while the table is const.
        for (std::string arg : c.args) {
            // A match at position 0 means the argument starts with "@/", so "@/a.mov" becomes
            // a.mov inside the directory and other arguments pass unchanged.
            if (arg.rfind("@/", 0) == 0) arg = out / arg.substr(2);
            args.push_back(arg);
        }
        SCOPED_TRACE(c.message);
        const CommandResult result = RunHalvory(args);
        EXPECT_EQ(result.status, kUsage);
        EXPECT_EQ(result.err.rfind("halvory: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The refusal has to come before any output is created, so not even an empty file may be
        // left behind.
        EXPECT_TRUE(out.List().empty());
    }
}

TEST_F(OutputLayoutTest, HelpListsEveryCodec) {
    const CommandResult result = RunHalvory({"render", "--help"});
    ASSERT_EQ(result.status, 0);
    for (const char* codec : {"h264", "hevc", "prores4444", "vp9", "av1", "ffv1", "png"}) {
        // The two spaces before and the one after make the name a whole cell of the list, not part
        // of a longer word.
        EXPECT_NE(result.out.find(std::string("  ") + codec + " "), std::string::npos) << codec;
    }
}

}  // namespace
}  // namespace halvory::host_testing

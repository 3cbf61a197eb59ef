// `halvory render` end to end: pixels against the effect rendered directly,
// frame order and times, video with audio, and the demo clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/CommandFixtures.h"
#include "effect/ControlTable.h"

namespace halvory::fixtures {
namespace {

// Runs the render command on small inputs made in a temporary directory and checks the files it
// writes. Pixels are compared with DirectEffect, which renders the same frames inside the test, so
// its settings, times and time scales have to mirror the command's arguments. Frame times and
// order are read from the log that the module at FAKE_EFFECT_MODULE writes, and codecs, rates,
// packet counts and audio payloads from FFmpeg's tools. Each test works in its own TempDir, so
// they share no files and can run in any order.
void ExpectSuccess(const CommandResult& result) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");  // stderr is no terminal here: no progress line
}

// A file that cannot be opened gives an empty list, so a log that was never written shows up as a
// mismatch in the caller.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// Renders the scene's stills with time labels, so a wrong time shows too.
void UseTimecodeLabels(DirectEffect& effect) {
    // These two values match the `--set` arguments "Label Content=Timecode" and "Label Density
    // %=100" of the tests that call this. Change one side and the other has to follow.
    effect.Value(kLabelContent).u.pd.value = kTimecode;
    effect.Value(kLabelDensity).u.fs_d.value = 100;
}

TEST(RenderCommandTest, StillGivesTheEffectsOwnPixelsWithAndWithoutAlpha) {
    for (const bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "RGBA" : "RGB");
        TempDir dir;
        ArgbImage scene = SceneWithObjects(160, 120);
        // In a 160x120 picture x + y reaches 159 + 119 = 278, and the cast keeps it modulo 256:
        // alpha climbs from 0 to 255 and starts again at 0 near the lower right corner. Only
        // pixels with a red of 20 are touched.
        if (withAlpha) {
            // A see-through backdrop with a gradient of alpha under opaque objects.
            for (int y = 0; y < scene.height; ++y)
                for (int x = 0; x < scene.width; ++x)
                    if (scene.At(x, y).red == 20) scene.At(x, y).alpha = static_cast<uint8_t>(x + y);
        }
        WritePng(dir / "in.png", scene, withAlpha);
        ExpectSuccess(RunHalvory({"render", dir / "in.png", "-o", dir / "out.png", "--time", "1.5", "--set",
                                  "Label Content=Timecode", "--set", "Label Density %=100"}));

        std::string format;
        const ArgbImage rendered = ReadImage(dir / "out.png", &format);
        // The output has to keep the input's channel layout: an alpha channel is neither dropped
        // nor added.
        EXPECT_EQ(format, withAlpha ? "rgba" : "rgb24");
        DirectEffect effect(HALVORY_MODULE_PATH);
        UseTimecodeLabels(effect);
        // `--time 1.5` on a still is 1500 ticks at a scale of 1000.
        const ArgbImage expected = effect.Render(scene, 1500, 1000);
        EXPECT_GT(expected.CountDifferences(scene), 100);  // the overlay is there to compare
        EXPECT_EQ(rendered.CountDifferences(expected), 0);
    }
}

TEST(RenderCommandTest, SetWinsOverPreset) {
    TempDir dir;
    const ArgbImage scene = SceneWithObjects(160, 120);
    WritePng(dir / "in.png", scene, false);
    WriteTextFile(dir / "look.json",
                  R"({"Node Shape": "Filled Box", "Max Objects": 3, "Show Lines": false, "Fill Opacity %": 80})");
    // The preset gives the shape by name and `--set` gives it by number, where 2 has to mean
    // kCircleOutline. The preset's other three values must still apply, as `--set` replaces only
    // the control it names.
    ExpectSuccess(RunHalvory({"render", dir / "in.png", "-o", dir / "out.png", "--preset", dir / "look.json",
                              "--set", "Node Shape=2"}));

    DirectEffect effect(HALVORY_MODULE_PATH);
    effect.Value(kNodeShape).u.pd.value = kCircleOutline;
    effect.Value(kMaxObjects).u.sd.value = 3;
    effect.Value(kShowLines).u.bd.value = 0;
    effect.Value(kFillOpacity).u.fs_d.value = 80;
    // Without `--time` a still is rendered at time 0.
    EXPECT_EQ(ReadImage(dir / "out.png").CountDifferences(effect.Render(scene, 0, 1000)), 0);
}

TEST(RenderCommandTest, SequenceTracksFromFrameToFrameInOneProcess) {
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    std::vector<ArgbImage> frames;
    for (int k = 0; k < 4; ++k) {
        frames.push_back(SceneWithObjects(160, 120, 6 * k));
        char name[32];
        std::snprintf(name, sizeof name, "in/%04d.png", k + 1);
        WritePng(dir / name, frames.back(), false);
    }
    ExpectSuccess(RunHalvory({"render", dir / "in/%04d.png", "-o", dir / "out/%03d.png", "--fps", "30000/1001",
                              "--set", "Tracking Speed %=20", "--set", "Label Content=Timecode", "--set",
                              "Label Density %=100"}));

    // One effect object renders all four frames in order, because what it tracked in one frame
    // shapes the next. A new object per frame, or another order, would give other pixels.
    DirectEffect effect(HALVORY_MODULE_PATH);
    UseTimecodeLabels(effect);
    effect.Value(kTrackingSpeed).u.fs_d.value = 20;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        char name[32];
        std::snprintf(name, sizeof name, "out/%03d.png", k + 1);
        // At 30000/1001 frames per second each frame lasts 1001 ticks of 1/30000 s, so the last
        // one, k = 3, is at 3003.
        const ArgbImage expected = effect.Render(frames[k], 1001 * k, 30000);
        EXPECT_EQ(ReadImage(dir / name).CountDifferences(expected), 0);
    }
    // The last frame alone, with nothing to track from, looks different.
    effect.ForgetTracking();
    // Picture, time and settings are those of the loop's last pass, so only the forgotten tracking
    // can make a difference. If there were none, the loop would also pass for a command that
    // rendered each frame on its own.
    EXPECT_GT(effect.Render(frames[3], 3003, 30000).CountDifferences(ReadImage(dir / "out/004.png")), 0);
}

// What the stand-in module saw: one "current_time time_scale" per render.
std::vector<std::string> TimesSeen(const std::string& log) {
    std::vector<std::string> times;
    for (const std::string& line : ReadLines(log)) {
        std::istringstream fields(line);
        std::string time, scale;
        fields >> time >> scale;
        // The pair stays unreduced text, so tick and scale must both match: 2/50 would not pass
        // for 1/25, though it is the same moment.
        times.push_back(time + "/" + scale);
    }
    return times;
}

TEST(RenderCommandTest, FrameTimesFollowTheInputKind) {
    TempDir dir;
    WritePng(dir / "still.png", SceneWithObjects(32, 24), false);
    std::filesystem::create_directory(dir / "seq");
    // Numbering starts at 0 here and at 1 in the tracking test, so both starts are covered.
    for (int k = 0; k < 3; ++k) WritePng(dir / ("seq/f" + std::to_string(k) + ".png"), SceneWithObjects(32, 24), false);
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=24000/1001", "-frames:v", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            dir / "clip.mp4"});

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> times;
    };
    // A still's time is rounded to milliseconds: 1.0006 s is 1000.6 and becomes 1001, 0.0424 s is
    // 42.4 and becomes 42. A sequence runs at 25 frames per second unless `--fps` says otherwise,
    // and 50/2 is reduced to 25/1. A video keeps its own rate. With no input, 0.2 s at 20 frames
    // per second makes 4 frames.
    const Case cases[] = {
        {{dir / "still.png", "-o", dir / "out.png"}, {"0/1000"}},
        {{dir / "still.png", "-o", dir / "out.png", "--time", "1.0006"}, {"1001/1000"}},
        {{dir / "still.png", "-o", dir / "out.png", "--time", "0.0424"}, {"42/1000"}},
        {{dir / "seq/f%d.png", "-o", dir / "out.mp4"}, {"0/25", "1/25", "2/25"}},
        {{dir / "seq/f%d.png", "-o", dir / "out.mp4", "--fps", "30000/1001"}, {"0/30000", "1001/30000", "2002/30000"}},
        {{dir / "seq/f%d.png", "-o", dir / "out.mp4", "--fps", "50/2"}, {"0/25", "1/25", "2/25"}},
        {{dir / "clip.mp4", "-o", dir / "out.mp4"}, {"0/24000", "1001/24000", "2002/24000", "3003/24000"}},
        {{"-o", dir / "out.mp4", "--size", "64x48", "--duration", "0.2", "--fps", "20"}, {"0/20", "1/20", "2/20", "3/20"}},
    };
    for (const Case& c : cases) {
        // `-y` is needed because the cases write to the same output names, one after the other.
        std::vector<std::string> args{"render", "-y", "--plugin", FAKE_EFFECT_MODULE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Index 4 is the first of the case's own arguments, after the four fixed ones: the input's
        // path, or "-o" where there is no input.
        SCOPED_TRACE(args[4]);
        const std::string log = dir / "times.log";
        // The cases share one log path, and each expects only the lines of its own run.
        std::remove(log.c_str());
        ExpectSuccess(RunHalvory(args, {{"HALVORY_FAKE_LOG", log}}));
        EXPECT_EQ(TimesSeen(log), c.times);
    }
}

TEST(RenderCommandTest, VideoFramesArriveInPresentationOrder) {
    TempDir dir;
    // Frames of rising grey, encoded with B-frames so decode order differs.
    Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=10", "-vf", "geq=lum=30+20*N:cb=128:cr=128",
            "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3", "-crf", "10", dir / "ramp.mp4"});
    const std::string log = dir / "seen.log";
    ExpectSuccess(RunHalvory({"render", dir / "ramp.mp4", "-o", dir / "out.mp4", "--plugin", FAKE_EFFECT_MODULE},
                             {{"HALVORY_FAKE_LOG", log}}));
    const std::vector<std::string> lines = ReadLines(log);
    // The loop below would pass on an empty or short log, so the count is settled first.
    ASSERT_EQ(lines.size(), 10u);
    // With -1 the first frame goes through the same check as the others: its red has to be above
    // 4, and luma 30 decodes to about 16.
    int previous = -1;
    for (const std::string& line : lines) {
        int time, scale, width, height, red;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d %d", &time, &scale, &width, &height, &red), 5);
        // Luma rises by 20 a frame, so a margin of 5 leaves room for coding loss and still fails
        // on a repeated or swapped frame.
        EXPECT_GT(red, previous + 5) << line;
        previous = red;
    }
}

// What ffprobe does not list for a stream, such as the pixel format of audio, keeps its empty or
// zero default.
struct StreamFacts {
    std::string codec, pixelFormat, rate;
    int packets = 0;
};

std::vector<StreamFacts> ProbeStreams(const std::string& path) {
    std::vector<StreamFacts> streams;
    // `-count_packets` makes ffprobe read the file through and count, where a header might only
    // claim a number. `compact=p=0` prints one line per stream without a section name, as
    // key=value fields parted by '|'. The lines follow the file's stream order, which callers rely
    // on when they index the result.
    std::istringstream lines(Ffprobe({"-count_packets", "-show_entries",
                                      "stream=codec_name,pix_fmt,r_frame_rate,nb_read_packets", "-of", "compact=p=0",
                                      path}));
    for (std::string line; std::getline(lines, line);) {
        StreamFacts facts;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const std::string key = field.substr(0, field.find('='));
            const std::string value = field.substr(field.find('=') + 1);
            if (key == "codec_name") facts.codec = value;
            if (key == "pix_fmt") facts.pixelFormat = value;
            if (key == "r_frame_rate") facts.rate = value;
            if (key == "nb_read_packets") facts.packets = std::atoi(value.c_str());
        }
        streams.push_back(facts);
    }
    return streams;
}

// The payload checksums of a file's audio packets, in order.
std::vector<std::string> AudioPacketHashes(const std::string& path) {
    std::vector<std::string> hashes;
    // With `-c copy` the checksums cover the encoded bytes, so audio that was decoded and encoded
    // again would not match.
    std::istringstream lines(Ffmpeg({"-i", path, "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"}));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, payload hash[, side data]
        std::istringstream fields(line);
        std::string field;
        // Six reads leave the sixth field, the hash, in `field`. Times and sizes are passed over,
        // since containers may count time in different units.
        for (int i = 0; i < 6; ++i) std::getline(fields, field, ',');
        hashes.push_back(field);
    }
    return hashes;
}

TEST(RenderCommandTest, VideoKeepsAudioFrameCountAndRate) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", dir / "in.mp4"});
    const std::vector<StreamFacts> input = ProbeStreams(dir / "in.mp4");
    ASSERT_EQ(input.size(), 2u);

    struct Case {
        const char* output;
        const char* chroma;
        const char* pixelFormat;
    };
    for (const Case& c : {Case{"out.mp4", "420", "yuv420p"}, Case{"out.mkv", "444", "yuv444p"},
                          Case{"out.mov", "420", "yuv420p"}}) {
        SCOPED_TRACE(c.output);
        ExpectSuccess(RunHalvory({"render", dir / "in.mp4", "-o", dir / c.output, "--chroma", c.chroma}));
        const std::vector<StreamFacts> output = ProbeStreams(dir / c.output);
        ASSERT_EQ(output.size(), 2u);
        EXPECT_EQ(output[0].codec, "h264");
        EXPECT_EQ(output[0].pixelFormat, c.pixelFormat);
        EXPECT_EQ(output[0].rate, "30000/1001");
        // The input's own count is the measure, not a fixed 30: one second at this rate is 29.97
        // frames, and `-shortest` may trim the clip.
        EXPECT_EQ(output[0].packets, input[0].packets);
        EXPECT_EQ(output[1].codec, "aac");
        EXPECT_EQ(AudioPacketHashes(dir / c.output), AudioPacketHashes(dir / "in.mp4"));
    }
}

TEST(RenderCommandTest, PixelsTheEffectLeavesAloneKeepTheirDecodedValues) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=128x96:rate=25", "-frames:v", "6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "30",
            dir / "in.mp4"});
    // Lossless output, nothing drawn: the decoded picture must come out unchanged.
    ExpectSuccess(RunHalvory({"render", dir / "in.mp4", "-o", dir / "out.mkv", "--crf", "0", "--set",
                              "Node Shape=None", "--set", "Show Lines=off"}));
    const auto decoded = [&](const std::string& name) {
        return Ffmpeg({"-i", dir / name, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    };
    const std::string original = decoded("in.mp4");
    // In 4:2:0 a pixel takes one byte of luma and half a byte of chroma: 128 * 96 * 3 / 2 = 18432
    // bytes a frame, 110592 for six. This also rules out two empty strings comparing equal below.
    EXPECT_EQ(original.size(), 6u * 128 * 96 * 3 / 2);
    // Compared inside EXPECT_TRUE, so a failure does not print the raw video.
    EXPECT_TRUE(decoded("out.mkv") == original);
}

TEST(RenderCommandTest, OverlayReachesTheVideoInTheInputsColours) {
    // Lossless 4:4:4 both ways, so each pixel can be compared with the effect
    // rendering the decoded input directly.
    struct Case {
        const char* matrix;
        std::vector<std::string> encodeArgs;
    };
    const Case cases[] = {
        {"untagged (BT.601)", {}},
        {"BT.709", {"-vf", "scale=out_color_matrix=bt709", "-colorspace", "bt709"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.matrix);
        TempDir dir;
        std::filesystem::create_directory(dir / "in");
        for (int k = 0; k < 3; ++k) {
            WritePng(dir / ("in/" + std::to_string(k) + ".png"), SceneWithObjects(160, 120, 5 * k), false);
        }
        std::vector<std::string> encode{"-framerate", "10", "-i", dir / "in/%d.png"};
        // FFmpeg applies options to the file that follows them, so the case's arguments have to
        // stand between the input and the output name, which is added last.
        encode.insert(encode.end(), c.encodeArgs.begin(), c.encodeArgs.end());
        for (const char* arg : {"-pix_fmt", "yuv444p", "-c:v", "libx264", "-crf", "0"}) encode.push_back(arg);
        encode.push_back(dir / "in.mkv");
        Ffmpeg(encode);
        // Coloured lines and markers: white and grey would come out the same in any matrix.
        ExpectSuccess(RunHalvory({"render", dir / "in.mkv", "-o", dir / "out.mkv", "--chroma", "444", "--crf", "0",
                                  "--set", "Line Color=32,192,64", "--set", "Node Color=250,60,160"}));

        std::filesystem::create_directory(dir / "decoded");
        Ffmpeg({"-i", dir / "in.mkv", dir / "decoded/in%d.png"});
        Ffmpeg({"-i", dir / "out.mkv", dir / "decoded/out%d.png"});
        DirectEffect effect(HALVORY_MODULE_PATH);
        // PF_Pixel holds alpha first, so this is an opaque 32,192,64 as given to `--set`.
        effect.Value(kLineColor).u.cd.value = PF_Pixel{255, 32, 192, 64};
        effect.Value(kNodeColor).u.cd.value = PF_Pixel{255, 250, 60, 160};
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            const ArgbImage input = ReadImage(dir / ("decoded/in" + std::to_string(k) + ".png"));
            // FFmpeg numbers the decoded pictures from 1 while time starts at 0: picture 3 is at
            // 2/10 s. The loop must go upwards, as the effect carries its tracking along.
            const ArgbImage expected = effect.Render(input, k - 1, 10);
            const ArgbImage rendered = ReadImage(dir / ("decoded/out" + std::to_string(k) + ".png"));
            // The loop below indexes both pictures by one counter, so a difference in size has to
            // stop the test here.
            ASSERT_EQ(rendered.pixels.size(), expected.pixels.size());
            int worst = 0;
            for (size_t i = 0; i < expected.pixels.size(); ++i) {
                worst = std::max(worst, std::abs(int{rendered.pixels[i]} - int{expected.pixels[i]}));
            }
            EXPECT_GT(expected.CountDifferences(input), 100);
            EXPECT_LE(worst, 3);  // YUV rounding of the overlay's own pixels
        }
    }
}

TEST(RenderCommandTest, DemoNeedsNoInput) {
    TempDir dir;
    ExpectSuccess(RunHalvory({"render", "-o", dir / "demo.mp4", "--size", "320x180", "--duration", "1"}));
    const std::vector<StreamFacts> streams = ProbeStreams(dir / "demo.mp4");
    // One stream means the demo has no sound.
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].rate, "25/1");
    // One second at the default 25 frames per second.
    EXPECT_EQ(streams[0].packets, 25);

    // The demo's objects are what the effect looks for: its overlay shows up.
    ExpectSuccess(RunHalvory({"render", "-o", dir / "plain.png", "--size", "320x180", "--duration", "0.04", "--set",
                              "Node Shape=None", "--set", "Show Lines=off"}));
    // 0.04 s at 25 frames per second is a single frame, which fits one PNG. Both commands draw the
    // same demo picture, so what differs between the two files is the overlay.
    ExpectSuccess(RunHalvory({"render", "-o", dir / "drawn.png", "--size", "320x180", "--duration", "0.04"}));
    EXPECT_GT(ReadImage(dir / "drawn.png").CountDifferences(ReadImage(dir / "plain.png")), 200);
}

}  // namespace
}  // namespace halvory::fixtures

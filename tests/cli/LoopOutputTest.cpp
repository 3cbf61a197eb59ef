// Loops for the web: a render into .gif or .apng holds every frame at its
// time, APNG every pixel, GIF a palette made from the clip, and both the
// source's loop count. Read back by the ffmpeg command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every frame of a file as 8-bit RGB, one after another.
std::string RgbFrames(const std::string& path) {
    const std::string raw = path + ".rgb";
    Ffmpeg({"-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    return ReadBytes(raw);
}

// How often a loop repeats after its first play, as GIF's NETSCAPE2.0 block
// and APNG's acTL chunk (plays, 0 for ever) say; -1 when it plays once.
int Repeats(const std::string& path) {
    const std::string bytes = ReadBytes(path);
    const auto byte = [&bytes](size_t at) { return static_cast<int>(static_cast<uint8_t>(bytes.at(at))); };
    if (const size_t at = bytes.find("NETSCAPE2.0"); at != std::string::npos) return byte(at + 13) | byte(at + 14) << 8;
    if (const size_t at = bytes.find("acTL"); at != std::string::npos) {
        const int plays = byte(at + 8) << 24 | byte(at + 9) << 16 | byte(at + 10) << 8 | byte(at + 11);
        return plays == 0 ? 0 : plays == 1 ? -1 : plays - 1;
    }
    return -1;
}

// Ten frames of coral squares moving over a dark blue backdrop, colours no
// fixed palette holds, drawn on by the effect with its default controls.
TEST(LoopOutputTest, EveryFrameAtItsTimeApngExactGifFromTheClipsPalette) {
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/%02d.png", i + 1);
        WritePng(dir / name, SceneWithObjects(96, 72, 2 * i), false);
    }
    for (const char* output : {"out.gif", "out.apng", "exact/%02d.png"}) {
        std::filesystem::create_directories(dir / "exact");
        const CommandResult result = RunHalvory({"render", dir / "in/%02d.png", "-o", dir / output, "-q"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "") << output;  // 25 frames a second lie on whole hundredths
    }
    for (const char* output : {"out.gif", "out.apng"}) {
        SCOPED_TRACE(output);
        std::istringstream rows(
            Ffprobe({"-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "csv=p=0", dir / output}));
        int frame = 0;
        for (std::string row; std::getline(rows, row); ++frame) {
            EXPECT_NEAR(std::atof(row.c_str()), frame * 0.04, 1e-6) << "frame " << frame;
        }
        EXPECT_EQ(frame, 10);
    }
    const std::string exact = RgbFrames(dir / "exact/%02d.png");
    const std::string input = RgbFrames(dir / "in/%02d.png");
    ASSERT_EQ(exact.size(), 10u * 96 * 72 * 3);
    EXPECT_EQ(RgbFrames(dir / "out.apng"), exact);

    // GIF: the footage's colours and the drawing's both come through close,
    // which a fixed palette of 256 colours cannot do for these.
    const std::string gif = RgbFrames(dir / "out.gif");
    ASSERT_EQ(gif.size(), exact.size());
    size_t drawn = 0, drawnOff = 0, footageOff = 0;
    for (size_t p = 0; p < exact.size(); p += 3) {
        int error = 0;
        for (size_t c = 0; c < 3; ++c) {
            error = std::max(error, std::abs(static_cast<uint8_t>(gif[p + c]) - static_cast<uint8_t>(exact[p + c])));
        }
        const bool isDrawn = exact.compare(p, 3, input, p, 3) != 0;
        drawn += isDrawn;
        (isDrawn ? drawnOff : footageOff) += error > 6;
    }
    ASSERT_GT(drawn, 100u) << "the effect drew nothing to compare";
    EXPECT_LT(drawnOff * 20, drawn) << drawnOff << " of " << drawn << " drawn pixels are off";
    EXPECT_LT(footageOff * 100, exact.size() / 3 - drawn) << footageOff << " footage pixels are off";
}

// A GIF's loop count comes through into both loops; anything else loops for ever.
TEST(LoopOutputTest, LoopsRepeatAsTheirSourceGifSays) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=0.3", "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "clip.mp4"});
    const struct {
        const char* name;
        const char* loop;  // the ffmpeg command's GIF loop option making it; null for no GIF
        int repeats;
    } cases[] = {{"forever.gif", "0", 0}, {"once.gif", "-1", -1}, {"thrice.gif", "3", 3}, {"clip.mp4", nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loop != nullptr) Ffmpeg({"-i", dir / "clip.mp4", "-loop", c.loop, dir / c.name});
        for (const char* output : {"out.gif", "out.apng"}) {
            const CommandResult result = RunHalvory({"render", dir / c.name, "-o", dir / output, "-y", "-q"});
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(Repeats(dir / output), c.repeats) << output;
        }
    }
}

}  // namespace
}  // namespace halvory::fixtures

// The plates post houses exchange, OpenEXR (half floats, linear), DPX (10
// bits) and TIFF (16 bits), rendered into their own format: the numbers and
// their padding, the depth and storage, and every pixel the effect does not
// draw on bit for bit; and into .mov. Made and read by the ffmpeg command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every picture of a sequence as raw samples in `pixels`, one after another.
std::string RawFrames(const std::string& pattern, const std::string& start, const std::string& pixels) {
    const std::string raw = pattern.substr(0, pattern.rfind('/')) + "/frames." + pixels;
    Ffmpeg({"-start_number", start, "-i", pattern, "-f", "rawvideo", "-pix_fmt", pixels, raw});
    return ReadBytes(raw);
}

// Which pixels differ between two pictures' samples laid out in `planes`
// planes of `bytes` bytes a pixel (1 plane for packed layouts).
std::vector<bool> Differing(const std::string& a, const std::string& b, int planes, size_t bytes, size_t pixels) {
    std::vector<bool> differ(pixels);
    for (int plane = 0; plane < planes; ++plane) {
        for (size_t p = 0; p < pixels; ++p) {
            const size_t at = (plane * pixels + p) * bytes;
            if (a.compare(at, bytes, b, at, bytes) != 0) differ[p] = true;
        }
    }
    return differ;
}

TEST(PlateSequenceTest, PlatesKeepNumbersDepthAndEveryUntouchedSample) {
    TempDir dir;
    // Coral squares the effect finds, scaled up smoothly at full depth, so
    // most samples lie off the 8-bit grid.
    std::filesystem::create_directory(dir / "scene");
    for (int i = 0; i < 3; ++i) {
        WritePng(dir / ("scene/" + std::to_string(i + 1) + ".png"), SceneWithObjects(64, 48, 3 * i), false);
    }
    struct Case {
        const char* name;
        const char* pattern;  // in the case's folders in/ and out/
        const char* start;
        std::vector<std::string> make;  // the ffmpeg command's options writing it
        const char* pixels;             // its decoded layout
        int planes;
        size_t bytes;                   // a pixel's bytes in each plane
        std::vector<const char*> files;
        const char* header;             // the header attribute whose bytes must be kept, or null
    };
    const Case cases[] = {
        {"exr", "plate.%04d.exr", "1001",
         {"-vf", "format=gbrapf32le,scale=96:72:flags=bicubic", "-c:v", "exr", "-format", "half", "-compression", "zip1"},
         "gbrapf32le", 4, 4, {"plate.1001.exr", "plate.1002.exr", "plate.1003.exr"}, "channels"},
        {"dpx", "%07d.dpx", "86400",
         {"-vf", "format=gbrp10le,scale=96:72:flags=bicubic", "-c:v", "dpx"},
         "gbrp10le", 3, 2, {"0086400.dpx", "0086401.dpx", "0086402.dpx"}, nullptr},
        {"tiff", "%d.tif", "7",
         {"-vf", "format=rgb48le,scale=96:72:flags=bicubic", "-c:v", "tiff"},
         "rgb48le", 1, 6, {"7.tif", "8.tif", "9.tif"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / c.name;
        std::filesystem::create_directories(folder + "/in");
        std::filesystem::create_directories(folder + "/out");
        const std::string in = folder + "/in/" + c.pattern, out = folder + "/out/" + c.pattern;
        std::vector<std::string> make{"-i", dir / "scene/%d.png"};
        make.insert(make.end(), c.make.begin(), c.make.end());
        make.insert(make.end(), {"-start_number", c.start, in});
        Ffmpeg(make);

        const CommandResult result = RunHalvory({"render", in, "-o", out, "-q"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const char* file : c.files) EXPECT_TRUE(std::filesystem::exists(folder + "/out/" + file)) << file;
        EXPECT_EQ(Ffprobe({"-show_entries", "stream=pix_fmt", "-of", "csv=p=0", folder + "/out/" + c.files[0]}),
                  std::string(c.pixels) + "\n");
        if (c.header != nullptr) {
            // The same channels, of the same type (half floats), and the same compression.
            const std::string before = ReadBytes(folder + "/in/" + c.files[0]), after = ReadBytes(folder + "/out/" + c.files[0]);
            const auto attribute = [](const std::string& bytes, const std::string& name) {
                const size_t at = bytes.find(name + '\0');
                return at == std::string::npos ? std::string() : bytes.substr(at, 80);
            };
            EXPECT_EQ(attribute(after, c.header), attribute(before, c.header));
            EXPECT_EQ(attribute(after, "compression").substr(0, 30), attribute(before, "compression").substr(0, 30));
        }

        // The pixels that change are exactly those the effect drew on: where
        // its picture differs from the one a module that copies gives.
        std::filesystem::create_directories(folder + "/drawn");
        std::filesystem::create_directories(folder + "/copied");
        ASSERT_EQ(RunHalvory({"render", in, "-o", folder + "/drawn/%d.png", "-q"}).status, 0);
        ASSERT_EQ(RunHalvory({"render", in, "-o", folder + "/copied/%d.png", "-q", "--plugin", FAKE_EFFECT_MODULE}).status,
                  0);
        const size_t pixels = 96 * 72;
        const std::string rawIn = RawFrames(in, c.start, c.pixels), rawOut = RawFrames(out, c.start, c.pixels);
        const std::string drawn = RawFrames(folder + "/drawn/%d.png", c.start, "rgb24");
        const std::string copied = RawFrames(folder + "/copied/%d.png", c.start, "rgb24");
        const size_t frameBytes = pixels * c.planes * c.bytes;
        ASSERT_EQ(rawIn.size(), 3 * frameBytes);
        ASSERT_EQ(rawOut.size(), rawIn.size());
        size_t changed = 0;
        for (size_t f = 0; f < 3; ++f) {
            const std::vector<bool> samples = Differing(rawIn.substr(f * frameBytes, frameBytes),
                                                        rawOut.substr(f * frameBytes, frameBytes), c.planes, c.bytes, pixels);
            const std::vector<bool> effect = Differing(drawn.substr(f * pixels * 3, pixels * 3),
                                                       copied.substr(f * pixels * 3, pixels * 3), 1, 3, pixels);
            EXPECT_EQ(samples, effect) << "frame " << f;
            changed += std::count(samples.begin(), samples.end(), true);
        }
        EXPECT_GT(changed, 100u) << "the effect drew nothing";

        // Into an editing container, with what the codec cannot hold named.
        const CommandResult mov = RunHalvory({"render", in, "-o", folder + "/plate.mov", "-q"});
        ASSERT_EQ(mov.status, 0) << mov.err;
        EXPECT_EQ(Ffprobe({"-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", folder + "/plate.mov"}),
                  "3\n");
    }
}

}  // namespace
}  // namespace halvory::fixtures

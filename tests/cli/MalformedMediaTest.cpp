// Damaged and malformed input: files cut short, bits flipped, empty files, a
// folder, numbered images missing or broken, a picture size that changes.
// Each either fails with one line on stderr and exit status 1, or, for
// damage inside a video that players step over, renders with one warning
// line; never a crash or a hang, and never a file left in the output folder
// by a failed render.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

constexpr int kFailure = 1;
// Each of these inputs is a few frames of 64x48: a render of one takes well
// under a second, even under the sanitizers.
constexpr double kTimeBound = 30;

std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The first `fraction` of a file.
void WriteCut(const std::string& from, const std::string& to, double fraction) {
    const std::string bytes = ReadBytes(from);
    WriteBytes(to, bytes.substr(0, static_cast<size_t>(bytes.size() * fraction)));
}

// A copy with `count` bits flipped at places drawn from `seed`, all at or
// after byte `from`.
void WriteFlipped(const std::string& from, const std::string& to, uint32_t seed, int count, size_t first = 0) {
    std::string bytes = ReadBytes(from);
    uint32_t state = seed;
    for (int i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const size_t at = first + (state >> 8) % (bytes.size() - first);
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (state >> 28) % 8));
    }
    WriteBytes(to, bytes);
}

int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

int CountVideoFrames(const std::string& path) {
    return std::stoi(Ffprobe({"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames",
                              "-of", "csv=p=0", path}));
}

class MalformedMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const TempDir& dir = *dir_;
        // Ten frames with B-frames, and sound; the index at the front, so a
        // cut keeps the index and loses frames.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i", "sine=duration=1",
                "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", dir / "clip.mp4"});
        Ffmpeg({"-i", dir / "clip.mp4", "-c", "copy", dir / "clip.mkv"});
        // Every frame a key frame: damage to one stays in that one.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i", "sine=duration=1",
                "-frames:v", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "1", "-c:a", "aac", dir / "intra.mp4"});
        // Noise compresses badly, so most of the file is pixel data.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48,noise=alls=100:allf=t:all_seed=5", "-frames:v", "1",
                dir / "noise.png"});
        std::filesystem::create_directory(dir / "seq");
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "6", dir / "seq/%d.png"});
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v", "1", dir / "small.png"});
        // Two MPEG-TS pieces of different sizes, one after the other: the
        // decoder meets the new size at the fifth frame.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "big.ts"});
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10", "-frames:v", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                dir / "small.ts"});
        WriteBytes(dir / "sizes.ts", ReadBytes(dir / "big.ts") + ReadBytes(dir / "small.ts"));

        WriteBytes(dir / "empty.mp4", "");
        std::filesystem::create_directory(dir / "folder.mp4");
        WriteCut(dir / "clip.mp4", dir / "index-cut.mp4", 0.1);
        WriteCut(dir / "clip.mp4", dir / "frames-cut.mp4", 0.6);
        const std::string clip = ReadBytes(dir / "clip.mp4");
        WriteBytes(dir / "last-cut.mp4", clip.substr(0, clip.size() - 10));
        WriteCut(dir / "clip.mkv", dir / "half.mkv", 0.5);
        WriteCut(dir / "clip.mkv", dir / "most.mkv", 0.8);
        WriteCut(dir / "noise.png", dir / "half.png", 0.5);
        // Bits flipped in the compressed pixels, between the header and the end chunk.
        const std::string noise = ReadBytes(dir / "noise.png");
        WriteFlipped(dir / "noise.png", dir / "flipped.png", 7, 5, noise.size() / 3);
        std::string badHeader = noise;
        badHeader[20] = static_cast<char>(badHeader[20] ^ 0x40);  // the top byte of the height
        WriteBytes(dir / "bad-header.png", badHeader);

        MakeSequence("gap", [](const TempDir& d) { std::filesystem::remove(d / "gap/3.png"); });
        MakeSequence("empty", [](const TempDir& d) { WriteBytes(d / "empty/3.png", ""); });
        MakeSequence("cut", [](const TempDir& d) { WriteCut(d / "seq/3.png", d / "cut/3.png", 0.5); });
        MakeSequence("flipped", [](const TempDir& d) {
            std::filesystem::copy_file(d / "flipped.png", d / "flipped/6.png",
                                       std::filesystem::copy_options::overwrite_existing);
        });
        MakeSequence("sizes", [](const TempDir& d) {
            std::filesystem::copy_file(d / "small.png", d / "sizes/4.png",
                                       std::filesystem::copy_options::overwrite_existing);
        });
        std::filesystem::create_directory(dir / "out");
    }
    static void TearDownTestSuite() { delete dir_; }

    // A copy of seq/ under `name`, then changed.
    template <typename Change>
    static void MakeSequence(const std::string& name, Change change) {
        std::filesystem::copy(*dir_ / "seq", *dir_ / name);
        change(*dir_);
    }

    static std::string At(const std::string& name) { return *dir_ / name; }

    // Runs a render and checks what every run must do: end in time, by
    // itself, with at most one line on stderr, leaving the folders as
    // they were apart from the output of a render that worked.
    static CommandResult Render(const std::string& input, const std::string& output) {
        const std::vector<std::string> before = dir_->List();
        CommandResult result = RunHalvory({"render", At(input), "-o", At("out/" + output)}, {}, kTimeBound);
        // A note on a choice made (a flipped bit can make a second video
        // stream) is no complaint; the checks are on the rest.
        std::string complaints;
        std::istringstream lines(result.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("halvory: note: ", 0) != 0) complaints += line + "\n";
        }
        result.err = complaints;
        EXPECT_FALSE(result.timedOut) << input << " did not finish in " << kTimeBound << " s";
        EXPECT_TRUE(result.status == 0 || result.status == kFailure) << input << ": status " << result.status
                                                                     << "\n" << result.err;
        EXPECT_LE(CountLines(result.err), 1) << result.err;
        EXPECT_EQ(result.err.rfind("halvory: ", 0), result.err.empty() ? std::string::npos : 0u) << result.err;
        EXPECT_EQ(result.out, "");
        std::vector<std::string> after = dir_->List();
        if (result.status == 0) {
            // Only the finished output is new; no temporary file stays.
            std::vector<std::string> expected = before;
            for (const std::string& name : after) {
                if (name.rfind("out/", 0) == 0 && std::find(before.begin(), before.end(), name) == before.end()) {
                    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
                    expected.push_back(name);
                }
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(after, expected);
        } else {
            EXPECT_EQ(after, before) << input << " left files behind";
        }
        return result;
    }

    static void EmptyOutputFolder() {
        for (const auto& entry : std::filesystem::directory_iterator(*dir_ / "out")) {
            std::filesystem::remove_all(entry.path());
        }
    }

    static TempDir* dir_;
};

TempDir* MalformedMediaTest::dir_ = nullptr;

struct FailingInput {
    const char* what;
    const char* input;
    const char* output;
    std::string message;  // a part of the one line on stderr
};

TEST_F(MalformedMediaTest, DamagedFilesFailWithOneLine) {
    const FailingInput cases[] = {
        {"empty file", "empty.mp4", "a.mp4", At("empty.mp4") + ": the file is empty"},
        {"folder as input", "folder.mp4", "a.mp4", At("folder.mp4") + ": it is a folder"},
        {"mp4 cut inside its index", "index-cut.mp4", "a.mp4", "cannot read " + At("index-cut.mp4")},
        {"mp4 cut among its frames", "frames-cut.mp4", "a.mp4", "frames-cut.mp4 is cut short: it holds "},
        {"mp4 short of its last bytes", "last-cut.mp4", "a.mp4", "last-cut.mp4 is cut short"},
        {"mkv cut in half", "half.mkv", "a.mp4", "half.mkv is cut short: its reader stopped after"},
        {"mkv cut near its end", "most.mkv", "a.mp4", "most.mkv is cut short: its reader stopped after"},
        {"png cut in half", "half.png", "a.png", At("half.png") + ": no picture could be read from it"},
        {"png with flipped pixel bits", "flipped.png", "a.png", "no frame could be decoded from " +
                                                                   At("flipped.png") + " (it is damaged"},
        {"png with a damaged header", "bad-header.png", "a.png", "no picture could be read from it"},
        {"sequence missing a number", "gap/%d.png", "%03d.png",
         At("gap/3.png") + " is missing, and the sequence goes on with " + At("gap/4.png")},
        {"sequence with an empty file", "empty/%d.png", "%03d.png", "cannot read " + At("empty/3.png") +
                                                                        ": the file is empty"},
        {"sequence with a file cut short", "cut/%d.png", "%03d.png",
         "cannot decode " + At("cut/3.png") + ": the file is damaged"},
        {"sequence with a damaged last file", "flipped/%d.png", "%03d.png",
         "cannot decode " + At("flipped/6.png") + ": the file is damaged"},
        {"sequence into a video", "flipped/%d.png", "a.mp4",
         "cannot decode " + At("flipped/6.png") + ": the file is damaged"},
        {"video whose size changes", "sizes.ts", "a.mp4",
         "sizes.ts changes its picture size at frame 4 (from 64x48 to 32x24)"},
        {"sequence whose size changes", "sizes/%d.png", "%03d.png",
         "changes its picture size at frame 3 (from 64x48 to 32x24)"},
    };
    for (const FailingInput& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult result = Render(c.input, c.output);
        EXPECT_EQ(result.status, kFailure) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
        EmptyOutputFolder();
    }
}

// One frame of a video that will not decode is left out, as players do, and
// the render says so; the rest of the video and its sound come through.
TEST_F(MalformedMediaTest, DamagedFrameInsideAVideoIsLeftOutWithAWarning) {
    // The fifth frame's first NAL unit claims more bytes than its packet holds.
    const std::string positions = Ffprobe({"-select_streams", "v:0", "-show_entries", "packet=pos", "-of",
                                           "csv=p=0", At("intra.mp4")});
    std::istringstream lines(positions);
    int64_t position = -1;
    for (int k = 0; k <= 4; ++k) lines >> position;
    ASSERT_GT(position, 0) << positions;
    std::string bytes = ReadBytes(At("intra.mp4"));
    bytes.replace(static_cast<size_t>(position), 4, "\x7f\xff\xff\xff");
    WriteBytes(At("damaged.mp4"), bytes);

    const CommandResult result = Render("damaged.mp4", "a.mp4");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "halvory: warning: " + At("damaged.mp4") +
                              " is damaged: 1 frame would not decode and was left out (first: Invalid data found "
                              "when processing input)\n");
    EXPECT_EQ(CountVideoFrames(At("out/a.mp4")), 9);
    EXPECT_EQ(Ffprobe({"-show_entries", "stream=codec_type", "-of", "csv=p=0", At("out/a.mp4")}), "video\naudio\n");
    EmptyOutputFolder();

    // An intact file renders without a word.
    const CommandResult intact = Render("intra.mp4", "a.mp4");
    EXPECT_EQ(intact.status, 0);
    EXPECT_EQ(intact.err, "");
    EXPECT_EQ(CountVideoFrames(At("out/a.mp4")), 10);
    EmptyOutputFolder();
}

// Wherever bits flip, the command fails cleanly or renders (then with at most
// a warning); which one depends on where they land.
TEST_F(MalformedMediaTest, FlippedBitsNeverCrashOrHang) {
    const struct {
        const char* input;
        const char* output;
    } files[] = {{"clip.mp4", "a.mp4"}, {"clip.mkv", "a.mp4"}, {"noise.png", "a.png"}, {"seq/2.png", "a.png"}};
    for (const auto& file : files) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(file.input) + ", seed " + std::to_string(seed));
            const std::string flipped = "flip-" + std::to_string(seed) + "-" +
                                        std::filesystem::path(file.input).filename().string();
            WriteFlipped(At(file.input), At(flipped), seed, 12);
            const CommandResult result = Render(flipped, file.output);
            if (result.status == 0 && !result.err.empty()) {
                EXPECT_EQ(result.err.rfind("halvory: warning: ", 0), 0u) << result.err;
            }
            if (result.status == kFailure) {
                EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
            }
            EmptyOutputFolder();
            std::filesystem::remove(At(flipped));
        }
    }
}

// An mp4 cut anywhere fails: its index lists every frame, so a missing one
// is always noticed.
TEST_F(MalformedMediaTest, CutVideoAlwaysFails) {
    for (int tenths = 1; tenths <= 9; ++tenths) {
        SCOPED_TRACE(std::to_string(tenths * 10) + "%");
        WriteCut(At("clip.mp4"), At("cut.mp4"), tenths / 10.0);
        const CommandResult result = Render("cut.mp4", "a.mp4");
        EXPECT_EQ(result.status, kFailure) << result.err;
        const bool explained = result.err.find("is cut short") != std::string::npos ||
                               result.err.find("cannot read") != std::string::npos;
        EXPECT_TRUE(explained) << result.err;
        EmptyOutputFolder();
        std::filesystem::remove(At("cut.mp4"));
    }
}

}  // namespace
}  // namespace halvory::fixtures

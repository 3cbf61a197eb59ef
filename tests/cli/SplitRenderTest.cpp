// Split renders end to end: a clip tracked once, rendered as chunks from the
// saved states and joined gives the frames and timestamps of one render;
// state files and parts that do not fit fail with one line that names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

// Slow tracking: markers glide behind their objects across chunk seams.
const std::vector<std::string> kControls = {"--set", "Tracking Speed %=3"};

// Four seconds of 160x120 at a variable rate (every seventh frame of 25 left
// out): one object crossing left to right, one rising, one there only from
// 1.2 s to 3 s; H.264 with a key frame every 12 frames and B-frames, AAC
// sound, a title and a chapter.
void MakeClip(const std::string& path, const std::string& objectColour) {
    const std::string chapters = path + ".chapters";
    WriteTextFile(chapters, ";FFMETADATA1\ntitle=Clip\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n");
    Ffmpeg({"-f", "lavfi", "-i", "color=c=0x141824:s=160x120:r=25:d=4", "-f", "lavfi", "-i",
            "color=c=" + objectColour + ":s=14x14:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:d=4", "-i", chapters,
            "-filter_complex",
            "[1]split=3[a][b][c];[0][a]overlay=x='-20+t*45':y=30[v1];[v1][b]overlay=x=100:y='130-t*35'[v2];"
            "[v2][c]overlay=x=40:y=85:enable='between(t,1.2,3)',select='not(eq(mod(n,7),3))'[v]",
            "-map", "[v]", "-map", "2", "-map_metadata", "3", "-map_chapters", "3", "-fps_mode", "vfr", "-c:v",
            "libx264", "-g", "12", "-bf", "2", "-c:a", "aac", path});
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every packet's timestamps and every decoded frame's checksum, stream by stream.
std::string FrameList(const std::string& path) { return Ffmpeg({"-i", path, "-map", "0", "-f", "framemd5", "-"}); }

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class SplitRenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        MakeClip(Clip(), "0xFF6464");
        const CommandResult tracked =
            RunHalvory(With({"track", Clip(), "-o", Track(), "--every", "5", "--at", "41"}, kControls));
        ASSERT_EQ(tracked.status, 0) << tracked.err;
        const CommandResult whole =
            RunHalvory(With({"render", Clip(), "-o", (*dir_) / "one.mkv", "--codec", "ffv1"}, kControls));
        ASSERT_EQ(whole.status, 0) << whole.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Clip() { return (*dir_) / "clip.mkv"; }
    static std::string Track() { return (*dir_) / "clip.track"; }

    // Renders frames first-last of the clip into `part`.
    static CommandResult RenderPart(const std::string& part, const std::string& frames,
                                    const std::vector<std::string>& more = {}) {
        return RunHalvory(With(With({"render", Clip(), "--frames", frames, "--track", Track(), "-o", part}, kControls),
                               more));
    }

    static TempDir* dir_;
};

TempDir* SplitRenderTest::dir_ = nullptr;

TEST_F(SplitRenderTest, ChunksJoinedEqualOneRenderFrameForFrame) {
    const std::string expected = FrameList((*dir_) / "one.mkv");
    ASSERT_NE(expected.find("\n1,"), std::string::npos);  // the sound is there to compare
    // Chunk starts 17, 34, 41, 51 and 68 lie between key frames (every 12th).
    const std::vector<std::vector<std::string>> splits = {
        {"0-85"}, {"0-40", "41-85"}, {"0-16", "17-33", "34-50", "51-67", "68-85"}};
    for (const std::vector<std::string>& ranges : splits) {
        SCOPED_TRACE(std::to_string(ranges.size()) + " chunks");
        TempDir work;
        std::vector<std::string> join = {"join", Clip()};
        for (const std::string& range : ranges) {
            const std::string part = work / ("part-" + range + ".mkv");
            const CommandResult rendered = RenderPart(part, range);
            ASSERT_EQ(rendered.status, 0) << rendered.err;
            join.push_back(part);
        }
        // The parts in any order.
        std::reverse(join.begin() + 2, join.end());
        const std::string joined = work / "joined.mkv";
        const CommandResult result = RunHalvory(With(join, {"-o", joined}));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(FrameList(joined), expected);
        const std::string facts = Ffprobe({"-show_entries", "format_tags=title:chapter=start_time", "-of", "compact", joined});
        EXPECT_NE(facts.find("title=Clip"), std::string::npos) << facts;
        EXPECT_NE(facts.find("start_time=0.000000"), std::string::npos) << facts;
    }
    // The seams fall where objects are tracked: a chunk that started cold would differ.
    const std::string track = ReadFile(Track());
    for (const std::string frame : {"15", "35", "41", "50", "65"}) {
        EXPECT_NE(track.find("\"frame\":" + frame + ",\"objects\":[["), std::string::npos) << frame;
    }
}

// Parts in a codec with reordered frames (H.264 with B-frames) are copied
// into an MP4 whose frames all decode, at the times of one render's.
TEST_F(SplitRenderTest, PartsWithReorderedFramesJoinIntoMp4) {
    TempDir work;
    const std::vector<std::string> h264 = {"--codec", "h264"};
    const CommandResult whole = RunHalvory(With(With({"render", Clip(), "-o", work / "one.mp4"}, kControls), h264));
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> join = {"join", Clip()};
    for (const std::string range : {"0-28", "29-85"}) {
        const std::string part = work / ("part-" + range + ".mkv");
        ASSERT_EQ(RenderPart(part, range, h264).status, 0);
        join.push_back(part);
    }
    const CommandResult joined = RunHalvory(With(join, {"-o", work / "joined.mp4"}));
    ASSERT_EQ(joined.status, 0) << joined.err;
    // Each frame's time; the parts' key frames carry the encoder's notes, which a single encoding has once.
    const auto times = [](const std::string& path) {
        std::istringstream lines(Ffprobe({"-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "csv", path}));
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("frame,", 0) == 0) kept += line.substr(0, line.find(",side_data")) + "\n";
        }
        return kept;
    };
    const std::string expected = times(work / "one.mp4");
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 86);
    EXPECT_EQ(times(work / "joined.mp4"), expected);
}

// The farm's lossless parts encoded once by the join: the same file's frames,
// sound and times as one render in that codec; without --codec, a container
// that cannot hold the parts' codec is named.
TEST_F(SplitRenderTest, LosslessPartsEncodedOnceEqualOneRenderInThatCodec) {
    TempDir work;
    const CommandResult whole =
        RunHalvory(With({"render", Clip(), "-o", work / "one.mp4", "--codec", "h264", "--crf", "18"}, kControls));
    ASSERT_EQ(whole.status, 0) << whole.err;
    std::vector<std::string> join = {"join", Clip()};
    for (const std::string range : {"0-16", "17-50", "51-85"}) {
        const std::string part = work / ("part-" + range + ".mkv");
        ASSERT_EQ(RenderPart(part, range).status, 0);
        join.push_back(part);
    }
    const CommandResult copied = RunHalvory(With(join, {"-o", work / "copied.mp4"}));
    EXPECT_EQ(copied.status, 2);
    EXPECT_NE(copied.err.find("cannot hold the parts' ffv1 video: add --codec NAME"), std::string::npos) << copied.err;
    const CommandResult encoded = RunHalvory(With(join, {"-o", work / "joined.mp4", "--codec", "h264", "--crf", "18"}));
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(FrameList(work / "joined.mp4"), FrameList(work / "one.mp4"));
}

TEST_F(SplitRenderTest, StateFilesThatDoNotFitFailWithOneLineSayingWhy) {
    TempDir work;
    const std::string good = ReadFile(Track());
    const std::string other = work / "other.mkv";
    MakeClip(other, "0xF06E60");
    const std::string otherTrack = work / "other.track";
    ASSERT_EQ(RunHalvory(With({"track", other, "-o", otherTrack}, kControls)).status, 0);

    std::string damaged = good;
    damaged[damaged.find("\"max_objects\":5") + 14] = '6';
    std::string older = good;
    older.replace(older.find("\"version\":1"), 11, "\"version\":0");
    struct Case {
        const char* name;
        std::string file;  // contents; empty: the other clip's track file
        std::vector<std::string> more;
        const char* says;
    } cases[] = {
        {"another input", "", {}, "was made from another input of the same size and length"},
        {"other controls", good, {"--set", "Max Objects=7"}, "with Max Objects 5, and this render has 7"},
        {"other speed", good, {"--set", "Tracking Speed %=4"}, "with Tracking Speed % 3, and this render has 4"},
        {"damaged", damaged, {}, "is damaged: its checksum does not match"},
        {"cut short", good.substr(0, good.size() / 2), {}, "is damaged or cut short"},
        {"older version", older, {}, "is of version 0, older than the version 1"},
        {"not a track file", "{\"name\": 1}", {}, "is not a Halvory track file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string track = otherTrack;
        if (!c.file.empty()) {
            track = work / "case.track";
            WriteTextFile(track, c.file);
        }
        const std::string part = work / "part.mkv";
        const CommandResult result = RunHalvory(
            With({"render", Clip(), "--frames", "10-20", "--track", track, "-o", part, "--set", "Tracking Speed %=3"},
                 c.more));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(part));
    }
    // Parts are video files: numbered pictures of parts in one folder would replace each other's.
    const CommandResult pictures = RenderPart(work / "%04d.png", "10-20");
    EXPECT_EQ(pictures.status, 2);
    EXPECT_NE(pictures.err.find("a part of a split render is a video file"), std::string::npos) << pictures.err;
}

TEST_F(SplitRenderTest, JoinNamesTheMissingShortOrForeignPart) {
    TempDir work;
    const std::string a = work / "a.mkv", b = work / "b.mkv", c = work / "c.mkv";
    ASSERT_EQ(RenderPart(a, "0-29").status, 0);
    ASSERT_EQ(RenderPart(b, "30-59").status, 0);
    ASSERT_EQ(RenderPart(c, "60-85").status, 0);
    const std::string shortPart = work / "short.mkv";
    Ffmpeg({"-copyts", "-i", b, "-frames:v", "10", "-c", "copy", shortPart});
    const std::string wrongStart = work / "wrong.mkv";
    ASSERT_EQ(RenderPart(wrongStart, "31-59").status, 0);
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::string says;
    } cases[] = {
        {"a missing part", {a, c}, "frames 30-59 are missing: no part holds them (the next part is " + c + ")"},
        {"a missing end", {a, b}, "frames 60-85 are missing: no part holds them (the last part is " + b + ")"},
        {"a short part", {a, shortPart, c}, shortPart + " is short: it holds 10 of its 30 frames (frames 30-59)"},
        {"a gap", {a, wrongStart, c}, "frame 30 is missing"},
        {"overlapping parts", {a, b, wrongStart, c}, wrongStart + " (frames 31-59) overlaps the part before it"},
        {"a clip that is no part", {a, Clip(), c}, Clip() + " is not a part of a split render"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args = {"join", Clip()};
        args.insert(args.end(), k.parts.begin(), k.parts.end());
        const std::string out = work / "out.mkv";
        const CommandResult result = RunHalvory(With(args, {"-o", out}));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(k.says), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        // Nothing half-written is left beside the parts.
        EXPECT_EQ(work.List(), (std::vector<std::string>{"a.mkv", "b.mkv", "c.mkv", "short.mkv", "wrong.mkv"}));
    }
}

}  // namespace
}  // namespace halvory::fixtures

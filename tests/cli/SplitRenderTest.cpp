// Split renders end to end: a clip tracked once, rendered as chunks from the
// saved states and joined gives the frames and timestamps of one render;
// state files and parts that do not fit fail with one line that names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "core/Text.h"
#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

namespace fs = std::filesystem;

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

// The sound's packets as they are stored, decoder priming included: times, sizes and bytes.
std::string SoundPackets(const std::string& path) {
    return Ffmpeg({"-i", path, "-map", "0:a", "-c", "copy", "-f", "framemd5", "-"});
}

// A track file with `from` replaced by `to` in its body and the checksum
// made to match, as a forger would: the values are refused all the same.
std::string Forged(const std::string& track, const std::regex& from, const std::string& to) {
    const size_t bodyStart = track.find("{\"body\":") + 8;
    const size_t bodyEnd = track.find(",\"checksum\":\"");
    std::string body = std::regex_replace(track.substr(bodyStart, bodyEnd - bodyStart), from, to,
                                          std::regex_constants::format_first_only);
    std::string forged = track;
    forged.replace(bodyStart, bodyEnd - bodyStart, body);
    const size_t checksum = forged.find(",\"checksum\":\"") + 13;
    forged.replace(checksum, 16, Fnv1aHex(body));
    return forged;
}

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
        EXPECT_EQ(SoundPackets(joined), SoundPackets((*dir_) / "one.mkv"));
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

// Every stream of a file as ffprobe lists it: the streams, each packet's
// times, flags and bytes, the chapters and the tags.
std::string EveryStream(const std::string& path) {
    return Ffprobe({"-show_data_hash", "md5", "-show_entries",
                    "stream=index,codec_name,time_base,start_pts,initial_padding:stream_tags:format_tags:"
                    "packet=stream_index,pts,dts,duration,size,flags,data_hash:chapter=id,time_base,start,end:"
                    "chapter_tags",
                    "-of", "compact", path});
}

// Clips that start late, start early by their codec's delay or an edit list,
// or show their first pictures before 0 (a cut behind an edit list, an
// MPEG-TS clock that wraps), with AAC and Opus sound, subtitles and
// chapters: split in two chunks and joined, every
// stream equals one render's packet for packet; the parts in ffv1 are copied
// into Matroska or encoded once into MP4 as the render encodes it.
TEST(SplitJoinStreamsTest, JoinedFileEqualsOneRenderInEveryStream) {
    TempDir dir;
    WriteTextFile(dir / "cues.srt", "1\n00:00:00,200 --> 00:00:00,900\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nThere\n");
    WriteTextFile(dir / "chapters.txt", ";FFMETADATA1\ntitle=Clip\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\n"
                                        "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=1600\ntitle=Two\n");
    const std::vector<std::string> sources = {"-f", "lavfi", "-i", "testsrc=s=96x64:r=25:d=1.6", "-f", "lavfi",
                                              "-i", "sine=f=440:d=1.6", "-i", dir / "cues.srt", "-i",
                                              dir / "chapters.txt", "-map_metadata", "3", "-map_chapters", "3",
                                              "-c:v", "libx264", "-g", "12", "-bf", "2"};
    const std::vector<std::string> ffv1 = {"--codec", "ffv1"};
    const std::vector<std::string> h264 = {"--codec", "h264", "--crf", "18"};
    struct Case {
        const char* name;
        std::string clip;
        std::vector<std::string> make;  // ffmpeg's arguments after the sources
        std::string output;
        std::vector<std::string> codec;  // of the render and the join
        std::string cutFrom = "";  // a clip before this one, cut at 0.3 s by copying instead of made
    } cases[] = {
        {"video starting late, AAC, SubRip", "late.mkv",
         {"-map", "0", "-map", "1", "-map", "2", "-output_ts_offset", "0.4", "-c:a", "aac", "-c:s", "srt"}, "out.mkv",
         ffv1},
        {"Opus with its codec delay, ASS", "opus.mkv", {"-map", "0", "-map", "1", "-map", "2", "-c:a", "libopus", "-c:s", "ass"},
         "out.mkv", ffv1},
        {"Opus encoded into AAC, ASS converted, into MP4", "opus.mkv", {}, "out.mp4", h264},
        {"AAC behind an edit list, mov_text", "edit.mp4",
         {"-map", "0", "-map", "1", "-map", "2", "-c:a", "aac", "-c:s", "mov_text"}, "out.mkv", ffv1},
        // Matroska's reader gives the pictures before 0 no times.
        {"Matroska whose picture starts before 0, AAC, SubRip", "early.mkv",
         {"-map", "0", "-map", "1", "-map", "2", "-c:a", "aac", "-c:s", "srt", "-output_ts_offset", "-0.3",
          "-avoid_negative_ts", "disabled"},
         "out.mkv", ffv1},
        // The cut's key frame and the pictures up to 0.3 s stay, shown before 0 by the edit list.
        {"picture before 0 behind an edit list", "cut.mp4", {}, "out.mkv", ffv1, "edit.mp4"},
        // The 90 kHz clock wraps at 2^33 ticks (95443.72 s) and the muxer adds
        // 1.4 s: the clock wraps 0.8 s in, and the reader puts what comes
        // before it below 0. Its reader seeks by any packet, not a key frame.
        {"MPEG-TS whose clock wraps, AAC", "wrapped.ts",
         {"-map", "0", "-map", "1", "-c:a", "aac", "-output_ts_offset", "95441.5"}, "out.mkv", ffv1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = dir / c.clip;
        if (!c.cutFrom.empty()) {
            Ffmpeg({"-ss", "0.3", "-i", dir / c.cutFrom, "-map", "0", "-c", "copy", "-y", clip});
        } else if (!c.make.empty()) {
            Ffmpeg(With(With(sources, c.make), {"-y", clip}));
        }
        TempDir work;
        const std::string track = work / "clip.track";
        ASSERT_EQ(RunHalvory(With({"track", clip, "-o", track, "--every", "5"}, kControls)).status, 0);
        const std::string one = work / ("one-" + c.output);
        const CommandResult whole = RunHalvory(With(With({"render", clip, "-o", one}, kControls), c.codec));
        ASSERT_EQ(whole.status, 0) << whole.err;
        std::vector<std::string> join = {"join", clip};
        for (const std::string chunk : {"1/2", "2/2"}) {
            const std::string part = work / ("part-" + std::string(1, chunk[0]) + ".mkv");
            const CommandResult rendered =
                RunHalvory(With({"render", clip, "--chunk", chunk, "--track", track, "-o", part}, kControls));
            ASSERT_EQ(rendered.status, 0) << rendered.err;
            join.push_back(part);
        }
        const std::string joined = work / c.output;
        const CommandResult result = RunHalvory(With(With(join, {"-o", joined}), c.codec == ffv1 ? std::vector<std::string>{} : c.codec));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string expected = EveryStream(one);
        ASSERT_NE(expected.find("packet|stream_index=1"), std::string::npos) << expected;  // the sound is there
        EXPECT_EQ(EveryStream(joined), expected);
    }
}

TEST_F(SplitRenderTest, StateFilesThatDoNotFitFailWithOneLineSayingWhy) {
    TempDir work;
    const std::string good = ReadFile(Track());
    const std::string other = work / "other.mkv";
    MakeClip(other, "0xF06E60");
    const std::string otherTrack = work / "other.track";
    ASSERT_EQ(RunHalvory(With({"track", other, "-o", otherTrack}, kControls)).status, 0);

    std::string damaged = good;
    damaged[damaged.find("\"Max Objects\":5") + 14] = '6';
    std::string older = good;
    older.replace(older.find("\"version\":2"), 11, "\"version\":1");
    // Only frame 0's state: a track file that may say the clip is shorter than it is.
    const std::string single = work / "single.track";
    ASSERT_EQ(RunHalvory(With({"track", Clip(), "-o", single, "--every", "1000"}, kControls)).status, 0);
    const std::regex firstObject(R"(\[\["[0-9a-f]{8}","[0-9a-f]{8}",[0-9]+\])");
    fs::create_directory(work / "folder.track");
    fs::create_symlink("/dev/zero", work / "zero.track");
    struct Case {
        const char* name;
        std::string file;  // contents; empty: the other clip's track file, or `path`
        std::vector<std::string> more;
        std::string says;
        std::string path = "";  // read instead of a file of `file`
        std::vector<std::string> part = {"--frames", "10-20"};
    } cases[] = {
        {"another input", "", {}, "was made from another input of the same size and length"},
        {"other controls", good, {"--set", "Max Objects=7"}, "with Max Objects 5, and this render has 7"},
        {"other speed", good, {"--set", "Tracking Speed %=4"}, "with Tracking Speed % 3, and this render has 4"},
        {"other colour", good, {"--set", "Target Color=#64FF64"}, "with Target Color #FF6464, and this render has #64FF64"},
        // Controls are stored by name: a drawing control there, or one missing, is no file halvory track wrote.
        {"a control that only draws", Forged(good, std::regex(R"("Max Objects":5)"), R"("Max Objects":5,"Show Lines":1)"),
         {}, "its controls is a list of 5, and halvory track writes the 4 controls that shape tracking"},
        {"a control missing", Forged(good, std::regex(R"("Max Objects":5,)"), ""), {},
         "its controls Max Objects is missing"},
        {"damaged", damaged, {}, "is damaged: its checksum does not match"},
        {"cut short", good.substr(0, good.size() / 2), {}, "is damaged or cut short"},
        {"older version", older, {}, "is of version 1, older than the version 2"},
        {"not a track file", "{\"name\": 1}", {}, "is not a Halvory track file"},
        // Values halvory track never writes, under a checksum made to match.
        {"position not a number", Forged(good, firstObject, R"([["7fc00000","00000000",1])"), {},
         "objects[0] x is nan, and halvory track writes the bits of a number from 0 to 160"},
        {"position past the frame", Forged(good, firstObject, R"([["7f7fffff","00000000",1])"), {},
         "objects[0] x is 3.40282e+38"},
        {"id out of range", Forged(good, firstObject, R"([["00000000","00000000",70000])"), {},
         "objects[0] id is 70000, and halvory track writes a whole number from 0 to 65535"},
        {"too many objects", Forged(good, std::regex(R"("Max Objects":5)"), R"("Max Objects":1)"), {},
         "objects is a list of 2, and halvory track writes a list of at most 1"},
        {"a clip counted short", Forged(ReadFile(single), std::regex(R"("frames":86)"), R"("frames":80)"), {},
         "has more than the 80 frames its track file counts", "", {"--chunk", "2/2"}},
        {"nested deep", "{\"body\":" + std::string(100000, '[') + std::string(100000, ']') + "}", {},
         "is nested deeper than any valid one"},
        {"too large", good + std::string(8 << 20, ' '), {}, "is larger than any valid one can be"},
        {"a folder", "", {}, "folder.track: it is a folder", work / "folder.track"},
        {"a device", "", {}, "zero.track: it is not a regular file", work / "zero.track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string track = c.path.empty() ? otherTrack : c.path;
        if (!c.file.empty()) {
            track = work / "case.track";
            WriteTextFile(track, c.file);
        }
        const std::map<std::string, std::string> before = work.Contents();
        const std::string part = work / "part.mkv";
        const CommandResult result = RunHalvory(With(
            With(With({"render", Clip()}, c.part), {"--track", track, "-o", part, "--set", "Tracking Speed %=3"}),
            c.more));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_TRUE(work.Contents() == before);
    }
    // Parts are video files: numbered pictures of parts in one folder would replace each other's.
    const CommandResult pictures = RenderPart(work / "%04d.png", "10-20");
    EXPECT_EQ(pictures.status, 2);
    EXPECT_NE(pictures.err.find("a part of a split render is a video file"), std::string::npos) << pictures.err;
}

// Detects chunk I of N of `clip` into `path`.
CommandResult Detect(const std::string& clip, const std::string& path, int chunk, int chunks,
                     const std::vector<std::string>& more = {}) {
    return RunHalvory(With(With({"detect", clip, "--chunk", std::to_string(chunk) + "/" + std::to_string(chunks), "-o",
                                 path, "-q"},
                                kControls),
                           more));
}

// The tracking pass split in two: chunks detected apart (their seams between
// key frames, where objects are moving), then the association from the
// files alone, with the video gone, given in any order or in a list: the
// very track file one pass over the video writes.
TEST_F(SplitRenderTest, DetectionInChunksThenTheAssociationWritesTheTrackFileOfOnePass) {
    const std::string expected = ReadFile(Track());
    for (const int chunks : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(chunks) + " chunks");
        TempDir work;
        const std::string clip = work / "clip.mkv";
        fs::copy_file(Clip(), clip);
        std::vector<std::string> files;
        std::string list;
        for (int chunk = chunks; chunk >= 1; --chunk) {
            const std::string file = work / ("chunk-" + std::to_string(chunk) + ".det");
            const CommandResult detected = Detect(clip, file, chunk, chunks);
            ASSERT_EQ(detected.status, 0) << detected.err;
            // Half on the command line, half in a list, all out of order.
            if (chunk % 2 == 0) {
                files.push_back(file);
            } else {
                list += file + std::string(1, '\0');
            }
        }
        WriteTextFile(work / "more.list", list);
        fs::remove(clip);
        std::vector<std::string> args = {"track", "--detections"};
        args.insert(args.end(), files.begin(), files.end());
        const CommandResult tracked = RunHalvory(With(
            With(args, {"--detections-from", work / "more.list", "-o", work / "clip.track", "--every", "5", "--at", "41"}),
            kControls));
        ASSERT_EQ(tracked.status, 0) << tracked.err;
        EXPECT_EQ(tracked.err, "");
        EXPECT_TRUE(ReadFile(work / "clip.track") == expected);
        // With --chunks, the states are where render --chunk I/4 starts its 86 frames, and nowhere else.
        const CommandResult starts = RunHalvory(
            With(With(args, {"--detections-from", work / "more.list", "-o", work / "starts.track", "--chunks", "4"}),
                 kControls));
        ASSERT_EQ(starts.status, 0) << starts.err;
        const std::string states = ReadFile(work / "starts.track");
        std::string frames;
        const std::regex frame("\"frame\":([0-9]+)");
        for (auto m = std::sregex_iterator(states.begin(), states.end(), frame); m != std::sregex_iterator(); ++m) {
            frames += (*m)[1].str() + " ";
        }
        EXPECT_EQ(frames, "0 21 43 64 ");
    }
}

// The association is a farm's one job in order: it opens no video, and its
// process loads none of FFmpeg's video libraries, whose loading alone would
// cost more than its work; the commands that read video load them.
TEST_F(SplitRenderTest, TheAssociationLoadsNoVideoLibraries) {
    TempDir work;
    ASSERT_EQ(Detect(Clip(), work / "all.det", 1, 1).status, 0);
    const std::map<std::string, std::string> showLoads = {{"LD_DEBUG", "files"}};
    const CommandResult associated =
        RunHalvory(With({"track", "--detections", work / "all.det", "-o", work / "clip.track", "--every", "5", "--at", "41"},
                        kControls),
                   showLoads);
    ASSERT_EQ(associated.status, 0) << associated.err;
    EXPECT_TRUE(ReadFile(work / "clip.track") == ReadFile(Track()));
    EXPECT_EQ(associated.err.find("libavcodec"), std::string::npos) << associated.err;
    const CommandResult version = RunHalvory({"--version"}, showLoads);
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.err.find("libavcodec"), std::string::npos) << version.err;
}

// Detection files that do not fit the association fail with one line naming
// the file and the fault, and leave no track file.
TEST_F(SplitRenderTest, DetectionFilesThatDoNotFitFailWithOneLineSayingWhy) {
    TempDir work;
    const auto chunk = [&](int k) { return work / ("chunk-" + std::to_string(k) + ".det"); };
    for (int k = 1; k <= 3; ++k) ASSERT_EQ(Detect(Clip(), chunk(k), k, 3).status, 0);
    const std::string other = work / "other.mkv";
    MakeClip(other, "0xF06E60");
    ASSERT_EQ(Detect(other, work / "other.det", 2, 3).status, 0);
    ASSERT_EQ(Detect(Clip(), work / "of-four.det", 2, 4).status, 0);
    ASSERT_EQ(Detect(Clip(), work / "other-controls.det", 2, 3, {"--set", "Max Objects=7"}).status, 0);
    const std::string good = ReadFile(chunk(2));
    const auto write = [&](const std::string& name, const std::string& text) {
        WriteTextFile(work / name, text);
        return work / name;
    };
    std::string damaged = good;
    damaged[damaged.find(R"("Max Objects":5)") + 14] = '6';
    std::string newer = good;
    newer.replace(newer.find("\"version\":1"), 11, "\"version\":2");
    const std::regex firstFrame(R"(\[([0-9]+),\[)");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string says;
    } cases[] = {
        {"another clip", {chunk(1), work / "other.det", chunk(3)}, "other.det was made from another input of the same size"},
        {"other controls", {chunk(1), work / "other-controls.det", chunk(3)},
         "other-controls.det was made with Max Objects 7, and this pass has 5"},
        {"another chunk count", {chunk(1), work / "of-four.det", chunk(3)}, "of-four.det is chunk 2 of 4, and"},
        {"a gap", {chunk(1), chunk(3)}, "chunk 2 of 3 is missing: no detection file given holds it (the next is " + chunk(3)},
        {"the end missing", {chunk(2), chunk(1)}, "chunk 3 of 3 is missing: no detection file given holds it (the last is " + chunk(2)},
        {"an overlap", {chunk(1), chunk(2), chunk(2), chunk(3)}, "both hold chunk 2 of 3: give each chunk once"},
        {"a missing file", {chunk(1), work / "gone.det", chunk(3)}, "cannot read the detection file " + work / "gone.det"},
        {"damaged", {chunk(1), write("damaged.det", damaged), chunk(3)}, "damaged.det is damaged: its checksum does not match"},
        {"cut short", {chunk(1), write("short.det", good.substr(0, good.size() / 2)), chunk(3)},
         "short.det is damaged or cut short"},
        {"another version", {chunk(1), write("newer.det", newer), chunk(3)}, "is of version 2, newer than the version 1"},
        {"a track file", {chunk(1), Track(), chunk(3)}, Track() + " is not a Halvory detection file (made by halvory detect)"},
        {"frames out of order", {chunk(1), write("order.det", Forged(good, firstFrame, "[9999999,[")), chunk(3)},
         "frames[0] pts is 9999999, and halvory detect writes a whole number from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"track", "--detections"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const CommandResult result = RunHalvory(With(With(args, {"-o", work / "out.track"}), kControls));
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(work / "out.track"));
    }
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
    // Parts after the first are read from their headers alone: a part coded otherwise is still told apart.
    const std::string otherChroma = work / "444.mkv";
    ASSERT_EQ(RenderPart(otherChroma, "30-59", {"--chroma", "444"}).status, 0);
    const std::string otherCodec = work / "x264.mkv";
    ASSERT_EQ(RenderPart(otherCodec, "30-59", {"--codec", "h264"}).status, 0);
    // Parts after the first are opened as the first one's container, unprobed:
    // a part copied with its label into another one is still told apart.
    const std::string otherContainer = work / "b.nut";
    Ffmpeg({"-copyts", "-i", b, "-c", "copy", otherContainer});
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
        {"another chroma", {a, otherChroma, c}, otherChroma + " is coded differently from " + a},
        {"another codec", {a, otherCodec, c}, otherCodec + " is coded differently from " + a},
        {"another container", {a, otherContainer, c},
         otherContainer + " is a NUT file, and " + a + " a Matroska / WebM one: render every part into one container"},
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
        EXPECT_EQ(work.List(),
                  (std::vector<std::string>{"444.mkv", "a.mkv", "b.mkv", "b.nut", "c.mkv", "short.mkv", "wrong.mkv",
                                            "x264.mkv"}));
    }
}

}  // namespace
}  // namespace halvory::fixtures

namespace halvory::fixtures {
namespace {

// Parts of another track file or other controls, outputs that are an input
// or no file, and lists of parts that are not lists: one line each, and
// every file as it was.
TEST_F(SplitRenderTest, JoinRefusesForeignPartsAndNeverWritesOverItsInputs) {
    TempDir work;
    const std::string a = work / "a.mkv", b = work / "b.mkv";
    ASSERT_EQ(RenderPart(a, "0-40").status, 0);
    ASSERT_EQ(RenderPart(b, "41-85").status, 0);
    // The same frames from a track file that kept other states, and with a control that changes the picture.
    const std::string otherTrack = work / "other.track";
    ASSERT_EQ(RunHalvory(With({"track", Clip(), "-o", otherTrack, "--every", "7"}, kControls)).status, 0);
    const std::string fromOther = work / "from-other.mkv";
    ASSERT_EQ(RunHalvory(With({"render", Clip(), "--frames", "41-85", "--track", otherTrack, "-o", fromOther},
                              kControls)).status, 0);
    const std::string otherLook = work / "other-look.mkv";
    ASSERT_EQ(RenderPart(otherLook, "41-85", {"--set", "Show Lines=off"}).status, 0);
    // One part saying the clip ends where it does not, as a forged tag would.
    const std::string whole = work / "whole.mkv";
    ASSERT_EQ(RenderPart(whole, "0-79").status, 0);
    const std::string tag = Ffprobe({"-show_entries", "format_tags=HALVORY_PART", "-of", "csv=p=0", whole});
    std::string earlyTag = tag.substr(0, tag.find_last_not_of("\n") + 1);
    earlyTag.replace(0, earlyTag.find(" of 86 ") + 7, "0-79 of 80 ");
    const std::string endsEarly = work / "ends-early.mkv";
    Ffmpeg({"-copyts", "-i", whole, "-c", "copy", "-metadata", "HALVORY_PART=" + earlyTag, endsEarly});
    fs::remove(whole);
    // Outputs that are an input under another name, or no file; lists that are not lists.
    fs::create_hard_link(b, work / "b-again.mkv");
    ASSERT_EQ(mkfifo((work / "fifo.mkv").c_str(), 0600), 0);
    WriteTextFile(work / "gap.list", a + std::string(1, '\0') + std::string(1, '\0') + b);
    fs::create_directory(work / "folder.list");

    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "join INPUT"
        int status;
        std::string says;
    } cases[] = {
        {"a part of another track file", {a, fromOther, "-o", work / "out.mkv"}, 1,
         fromOther + " was rendered from another track file than " + a},
        {"a part with other controls", {a, otherLook, "-o", work / "out.mkv"}, 1,
         otherLook + " was rendered with other controls than " + a + " (ones that change the picture)"},
        {"parts ending before the clip", {endsEarly, "-o", work / "out.mkv"}, 1,
         endsEarly + " ends the parts at frame 79 of 80"},
        {"the output is the source", {a, b, "-o", Clip(), "-y"}, 1, "cannot write " + Clip() + ": it is the input"},
        {"the output is a part by inode", {a, b, "-o", work / "b-again.mkv", "-y"}, 1, "b-again.mkv: it is the input"},
        {"the output is a FIFO", {a, b, "-o", work / "fifo.mkv", "-y"}, 1, "fifo.mkv: it is not a regular file"},
        {"standard output", {a, b, "-o", "-"}, 2, "halvory join writes a file, not standard output"},
        {"a list with an empty name", {"--parts-from", work / "gap.list", "-o", work / "out.mkv"}, 1,
         "the list of parts " + work / "gap.list" + " is damaged: its entry 2 is empty"},
        {"a list that is a folder", {"--parts-from", work / "folder.list", "-o", work / "out.mkv"}, 1,
         "folder.list: it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> before = work.Contents();
        const std::string clipBefore = ReadFile(Clip());
        const CommandResult result = RunHalvory(With({"join", Clip()}, c.args));
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(work.Contents() == before);
        EXPECT_TRUE(ReadFile(Clip()) == clipBefore);
    }
}

// Parts are opened one at a time: more parts than the process may have
// files open join, listed in a file as find -print0 writes names, into the
// frames of one render.
TEST_F(SplitRenderTest, MorePartsThanOpenFilesJoinFromAList) {
    TempDir work;
    const std::string clip = work / "clip.mkv";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "40", "-c:v", "ffv1", clip});
    const std::string track = work / "clip.track";
    ASSERT_EQ(RunHalvory({"track", clip, "-o", track, "--every", "1"}).status, 0);
    ASSERT_EQ(RunHalvory({"render", clip, "-o", work / "one.mkv", "--codec", "ffv1"}).status, 0);
    std::string list;
    fs::create_directory(work / "parts");
    for (int frame = 39; frame >= 0; --frame) {
        const std::string part = work / ("parts/" + std::to_string(frame) + ".mkv");
        const std::string range = std::to_string(frame) + "-" + std::to_string(frame);
        const CommandResult rendered = RunHalvory({"render", clip, "--frames", range, "--track", track, "-o", part});
        ASSERT_EQ(rendered.status, 0) << rendered.err;
        list += part + std::string(1, '\0');
    }
    WriteTextFile(work / "parts.list", list);
    // 40 parts, and room for the standard streams, the source and a few libraries' files only.
    const CommandResult joined = RunProgram({"/usr/bin/prlimit", "--nofile=24", HALVORY_COMMAND, "join", clip,
                                             "--parts-from", work / "parts.list", "-o", work / "joined.mkv"});
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(FrameList(work / "joined.mkv"), FrameList(work / "one.mkv"));
}

}  // namespace
}  // namespace halvory::fixtures

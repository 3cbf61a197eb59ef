// What `halvory render` keeps of a clip besides its pictures: each frame's
// time (variable rates too), the start, sync with the sound, the display
// shape, timecode and field order, the audio and the choice of stream.
// Every input is made by the ffmpeg command and every output read by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

void ExpectSuccess(const CommandResult& result) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// One line of ffprobe's "key=value" output for the first video stream.
std::string VideoStreamEntry(const std::string& path, const std::string& key) {
    std::string value = Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=" + key, "-of",
                                 "default=nw=1:nk=1", path});
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

struct VideoTimes {
    int64_t tbNum = 0, tbDen = 1;
    std::vector<int64_t> pts;  // of each frame, in presentation order, in the stream's time base

    double Seconds(size_t i) const { return static_cast<double>(pts[i]) * tbNum / tbDen; }
};

VideoTimes ProbeVideoTimes(const std::string& path) {
    VideoTimes times;
    const std::string base = VideoStreamEntry(path, "time_base");
    EXPECT_EQ(std::sscanf(base.c_str(), "%ld/%ld", &times.tbNum, &times.tbDen), 2) << base;
    std::istringstream lines(Ffprobe({"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp",
                                      "-of", "csv=p=0", path}));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) times.pts.push_back(std::atoll(line.c_str()));
    }
    return times;
}

// The times of the frames that flash white and of the beeps' starts, read
// with the file's own timestamps.
struct FlashesAndBeeps {
    std::vector<double> flashes, beeps;
};

FlashesAndBeeps FindFlashesAndBeeps(const std::string& path) {
    const CommandResult result =
        RunProgram({FFMPEG_COMMAND, "-nostdin", "-copyts", "-i", path, "-vf",
                    "signalstats,metadata=print:key=lavfi.signalstats.YAVG", "-af",
                    "silencedetect=n=-30dB:d=0.05", "-f", "null", "-"});
    EXPECT_EQ(result.status, 0) << result.err;
    FlashesAndBeeps found;
    std::istringstream lines(result.err);
    double frameTime = -1;
    for (std::string line; std::getline(lines, line);) {
        if (const size_t at = line.find("pts_time:"); at != std::string::npos) frameTime = std::atof(line.c_str() + at + 9);
        if (const size_t at = line.find("YAVG="); at != std::string::npos && std::atof(line.c_str() + at + 5) > 128) {
            found.flashes.push_back(frameTime);
        }
        if (const size_t at = line.find("silence_end: "); at != std::string::npos) {
            found.beeps.push_back(std::atof(line.c_str() + at + 13));
        }
    }
    return found;
}

// 100 frames over 3 s: 10 fps for a second, then 30, then 60, a white flash
// on each whole second and a beep starting with it.
void MakeVariableRateClip(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> args{
        "-f", "lavfi", "-i",
        "color=c=black:s=64x48:r=60:d=3,drawbox=c=white:t=fill:enable='lt(mod(t,1),0.01)',"
        "select='if(lt(t,1),not(mod(n,6)),if(lt(t,2),not(mod(n,2)),1))'",
        "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,1),0.1),sin(2*PI*1000*t),0)':s=48000:d=3",
        "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    Ffmpeg(args);
}

TEST(ClipFactsTest, VariableRateFramesKeepTheirTimesStartAndSound) {
    TempDir dir;
    struct Case {
        const char* input;
        std::vector<std::string> extra;  // for making the input
        const char* output;
    };
    const Case cases[] = {
        {"vfr.mp4", {}, "out.mp4"},
        {"late.mkv", {"-output_ts_offset", "10"}, "out.mkv"},
        {"late.mp4", {"-output_ts_offset", "10"}, "out.mov"},
        {"stream.ts", {}, "out.mp4"},  // MPEG-TS starts at 1.4 s or so by itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        MakeVariableRateClip(dir / c.input, c.extra);
        const std::string log = dir / "times.log";
        std::remove(log.c_str());
        ExpectSuccess(RunHalvory({"render", dir / c.input, "-o", dir / c.output, "-y", "--plugin", FAKE_EFFECT_MODULE},
                                 {{"HALVORY_FAKE_LOG", log}}));

        // Every frame where it was, the first one included.
        const VideoTimes in = ProbeVideoTimes(dir / c.input);
        const VideoTimes out = ProbeVideoTimes(dir / c.output);
        ASSERT_EQ(in.pts.size(), 100u);
        ASSERT_EQ(out.pts.size(), in.pts.size());
        for (size_t i = 0; i < in.pts.size(); ++i) EXPECT_NEAR(out.Seconds(i), in.Seconds(i), 0.0005) << "frame " << i;
        EXPECT_NEAR(std::atof(VideoStreamEntry(dir / c.output, "start_time").c_str()), in.Seconds(0), 0.0005);

        // The effect's clock is each frame's exact time from the first frame.
        const std::vector<std::string> seen = ReadLines(log);
        ASSERT_EQ(seen.size(), in.pts.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            int64_t time = 0, scale = 0;
            ASSERT_EQ(std::sscanf(seen[i].c_str(), "%ld %ld", &time, &scale), 2);
            EXPECT_EQ(static_cast<__int128>(time) * in.tbDen,
                      static_cast<__int128>(in.pts[i] - in.pts[0]) * in.tbNum * scale)
                << "frame " << i << " got " << seen[i];
        }

        // Each beep starts with its flash, to within a frame.
        const FlashesAndBeeps marks = FindFlashesAndBeeps(dir / c.output);
        ASSERT_EQ(marks.flashes.size(), 3u);
        ASSERT_GE(marks.beeps.size(), 2u);
        for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(marks.beeps[i], marks.flashes[i + 1], 1.0 / 30);
    }
}

// Writes a display matrix into an mp4's video track header (the ffmpeg
// command of this Debian cannot): a b / c d in whole units, as players read it.
void SetTrackMatrix(const std::string& path, int a, int b, int c, int d) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto word = [](int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        return std::string{static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                           static_cast<char>(u)};
    };
    const auto matrix = [&](int32_t ma, int32_t mb, int32_t mc, int32_t md) {
        return word(ma << 16) + word(mb << 16) + word(0) + word(mc << 16) + word(md << 16) + word(0) + word(0) +
               word(0) + word(0x40000000);
    };
    const size_t at = bytes.find(matrix(1, 0, 0, 1), bytes.find("tkhd"));
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 36, matrix(a, b, c, d));
    std::ofstream(path, std::ios::binary) << bytes;
}

// The colour at each corner, inset from the edge: red, green, blue, white
// quarters tell every turn and flip apart.
std::vector<std::string> Corners(const ArgbImage& image) {
    std::vector<std::string> names;
    for (const auto& [x, y] : {std::pair{3, 3}, std::pair{image.width - 4, 3}, std::pair{3, image.height - 4},
                               std::pair{image.width - 4, image.height - 4}}) {
        const PF_Pixel& p = image.pixels.empty() ? PF_Pixel{} : *reinterpret_cast<const PF_Pixel*>(
                                                       &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4]);
        const bool r = p.red > 128, g = p.green > 128, b = p.blue > 128;
        names.push_back(r && g && b ? "white" : r ? "red" : g ? "green" : b ? "blue" : "black");
    }
    return names;
}

std::string SideDataRotation(const std::string& path) {
    std::string value = Ffprobe({"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of",
                                 "default=nw=1:nk=1", path});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

TEST(ClipFactsTest, DisplayMatrixIsAppliedBeforeTheEffectOrKept) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i",
            "color=c=red:s=64x48:d=0.2,drawbox=x=32:y=0:w=32:h=24:c=lime:t=fill,"
            "drawbox=x=0:y=24:w=32:h=24:c=blue:t=fill,drawbox=x=32:y=24:w=32:h=24:c=white:t=fill",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "quad.mp4"});
    struct Case {
        const char* what;
        int a, b, c, d;
        std::vector<std::string> corners;  // as players show it: top left, top right, bottom left, bottom right
    };
    const Case cases[] = {
        {"turned 90", 0, 1, -1, 0, {"blue", "red", "white", "green"}},
        {"turned 180", -1, 0, 0, -1, {"white", "blue", "green", "red"}},
        {"turned 270", 0, -1, 1, 0, {"green", "white", "red", "blue"}},
        {"mirrored", -1, 0, 0, 1, {"green", "red", "white", "blue"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(dir / "quad.mp4", dir / "in.mp4", std::filesystem::copy_options::overwrite_existing);
        SetTrackMatrix(dir / "in.mp4", c.a, c.b, c.c, c.d);
        // The ffmpeg command shows it as players do.
        Ffmpeg({"-i", dir / "in.mp4", "-frames:v", "1", dir / "shown.png"});
        ASSERT_EQ(Corners(ReadImage(dir / "shown.png")), c.corners);

        const std::string log = dir / "seen.log";
        std::remove(log.c_str());
        ExpectSuccess(RunHalvory({"render", dir / "in.mp4", "-o", dir / "out.mp4", "-y", "--plugin",
                                  FAKE_EFFECT_MODULE}, {{"HALVORY_FAKE_LOG", log}}));
        const bool turned = c.a == 0;
        // The effect drew on the upright picture; the output needs no matrix.
        int time, scale, width, height;
        ASSERT_EQ(std::sscanf(ReadLines(log).at(0).c_str(), "%d %d %d %d", &time, &scale, &width, &height), 4);
        EXPECT_EQ(width, turned ? 48 : 64);
        EXPECT_EQ(height, turned ? 64 : 48);
        EXPECT_EQ(SideDataRotation(dir / "out.mp4"), "");
        Ffmpeg({"-i", dir / "out.mp4", "-frames:v", "1", dir / "rendered.png"});
        EXPECT_EQ(Corners(ReadImage(dir / "rendered.png")), c.corners);

        // --no-autorotate keeps the stored picture and hands the matrix on.
        ExpectSuccess(RunHalvory({"render", dir / "in.mp4", "-o", dir / "kept.mp4", "-y", "--no-autorotate"}));
        EXPECT_EQ(VideoStreamEntry(dir / "kept.mp4", "width"), "64");
        EXPECT_EQ(SideDataRotation(dir / "kept.mp4"), SideDataRotation(dir / "in.mp4"));
        Ffmpeg({"-i", dir / "kept.mp4", "-frames:v", "1", dir / "kept.png"});
        EXPECT_EQ(Corners(ReadImage(dir / "kept.png")), c.corners);
    }
}

// A phone photo says its turn as an EXIF orientation (1 to 8); the still is
// turned as players show it, before the effect, as a rotated video is.
TEST(ClipFactsTest, PhotosAreTurnedByTheirExifOrientation) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i",
            "color=c=red:s=64x48,drawbox=x=32:y=0:w=32:h=24:c=lime:t=fill,"
            "drawbox=x=0:y=24:w=32:h=24:c=blue:t=fill,drawbox=x=32:y=24:w=32:h=24:c=white:t=fill",
            "-frames:v", "1", dir / "plain.jpg"});
    std::ifstream plainFile(dir / "plain.jpg", std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(plainFile)), std::istreambuf_iterator<char>());
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        // An Exif segment with one big-endian TIFF entry, put after the start of the image.
        const std::string tiff = std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) +
                                 static_cast<char>(orientation) + std::string("\0\0\0\0\0\0", 6);
        const std::string exif = std::string("Exif\0\0", 6) + tiff;
        const std::string segment = std::string("\xFF\xE1\0", 3) + static_cast<char>(exif.size() + 2) + exif;
        WriteTextFile(dir / "photo.jpg", plain.substr(0, 2) + segment + plain.substr(2));
        Ffmpeg({"-i", dir / "photo.jpg", "-frames:v", "1", dir / "shown.png"});
        const CommandResult result = RunHalvory({"render", dir / "photo.jpg", "-o", dir / "out.png", "-y", "--set",
                                                 "Node Shape=None", "--set", "Show Lines=off"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const ArgbImage shown = ReadImage(dir / "shown.png"), rendered = ReadImage(dir / "out.png");
        EXPECT_EQ(rendered.width, orientation >= 5 ? 48 : 64);
        EXPECT_EQ(rendered.width, shown.width);
        EXPECT_EQ(Corners(rendered), Corners(shown));
    }
}

TEST(ClipFactsTest, AspectTimecodeAndFieldOrderSurvive) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.4,setsar=4/3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme",
            "-top", "1", "-timecode", "01:00:00:00", dir / "in.mov"});
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.04,setsar=16/15", dir / "still.png"});
    for (const char* output : {"out.mov", "out.mp4", "out.mkv"}) {
        SCOPED_TRACE(output);
        ExpectSuccess(RunHalvory({"render", dir / "in.mov", "-o", dir / output, "-y"}));
        EXPECT_EQ(VideoStreamEntry(dir / output, "sample_aspect_ratio"), "4:3");
        EXPECT_EQ(VideoStreamEntry(dir / output, "field_order"), "tt");
        const std::string timecode = Ffprobe({"-show_entries", "stream_tags=timecode", "-of", "csv=p=0", dir / output});
        EXPECT_NE(timecode.find("01:00:00:00"), std::string::npos) << timecode;
    }
    // QuickTime keeps its timecode track.
    EXPECT_NE(Ffprobe({"-show_entries", "stream=codec_tag_string", "-of", "csv=p=0", dir / "out.mov"}).find("tmcd"),
              std::string::npos);
    // A broadcast MPEG-2 stream says its timecode only in its GOP headers.
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.4", "-c:v", "mpeg2video", "-gop_timecode", "10:11:12:13",
            dir / "gop.ts"});
    for (const char* output : {"gop.mov", "gop.mp4", "gop.mkv"}) {
        SCOPED_TRACE(output);
        ExpectSuccess(RunHalvory({"render", dir / "gop.ts", "-o", dir / output, "-y"}));
        const std::string timecode = Ffprobe({"-show_entries", "stream_tags=timecode", "-of", "csv=p=0", dir / output});
        EXPECT_NE(timecode.find("10:11:12:13"), std::string::npos) << timecode;
    }
    ExpectSuccess(RunHalvory({"render", dir / "still.png", "-o", dir / "out.png", "-y"}));
    EXPECT_EQ(VideoStreamEntry(dir / "out.png", "sample_aspect_ratio"), "16:15");
}

// The coded pictures, not only the container, say the fields and their order:
// top first from H.264 and ProRes, bottom first from PAL DV (raw, and in a
// QuickTime file whose "bt" ffmpeg writes for bottom-first pictures).
TEST(ClipFactsTest, InterlacedPicturesStayFieldsInTheirOrder) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-top",
            "1", dir / "tff.mov"});
    Ffmpeg({"-i", dir / "tff.mov", "-c:v", "prores_ks", "-profile:v", "3", "-flags", "+ildct+ilme", "-top", "1",
            dir / "prores.mov"});
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=720x576:r=25:d=0.2", "-vf", "setfield=bff", "-pix_fmt", "yuv420p", "-c:v", "dvvideo",
            dir / "dv.mov"});
    Ffmpeg({"-i", dir / "dv.mov", "-c", "copy", dir / "raw.dv"});
    struct Case {
        const char* input;
        const char* output;
        std::vector<std::string> options;
        const char* order;  // the container's field order, and so each picture's
    };
    const Case cases[] = {
        {"tff.mov", "h264.mov", {}, "tt"},
        {"tff.mov", "h264.mp4", {}, "tt"},
        {"tff.mov", "h264.mkv", {}, "tt"},
        {"prores.mov", "out.mov", {"--codec", "prores"}, "tt"},
        {"tff.mov", "prores.mkv", {"--codec", "prores"}, "tt"},
        {"tff.mov", "ffv1.mkv", {"--codec", "ffv1"}, "tt"},
        {"dv.mov", "dv-h264.mp4", {}, "bb"},
        {"dv.mov", "dv-h264.mov", {}, "bb"},
        {"raw.dv", "dv-h264.mkv", {}, "bb"},
        {"dv.mov", "dv-prores.mov", {"--codec", "prores"}, "bb"},
        {"raw.dv", "dv-prores.mkv", {"--codec", "prores"}, "bb"},
        {"dv.mov", "dv-ffv1.mkv", {"--codec", "ffv1"}, "bb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        std::vector<std::string> args{"render", dir / c.input, "-o", dir / c.output, "-y"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ExpectSuccess(RunHalvory(args));
        EXPECT_EQ(VideoStreamEntry(dir / c.output, "field_order"), c.order);
        const std::string pictures = Ffprobe({"-select_streams", "v:0", "-show_entries",
                                              "frame=interlaced_frame,top_field_first", "-of", "csv=p=0",
                                              dir / c.output});
        // A row per picture (interlaced, top field first), perhaps with a
        // side-data row after it.
        const std::string expected = std::string(c.order) == "tt" ? "1,1" : "1,0";
        std::istringstream rows(pictures);
        int inOrder = 0;
        for (std::string row; std::getline(rows, row);) {
            if (row.empty()) continue;
            EXPECT_EQ(row.substr(0, 3), expected) << pictures;
            inOrder += row.rfind(expected, 0) == 0;
        }
        EXPECT_EQ(inOrder, 5) << pictures;
    }
}

// 10-bit 4:2:2 H.264 at 1080i is what AVC-Intra looks like to the mov
// writer; the file must still say it is plain H.264 and decode whole.
TEST(ClipFactsTest, TenBitInterlacedH264InMovDecodesWhole) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=0.12", "-pix_fmt", "yuv422p10le", "-c:v", "prores_ks",
            "-profile:v", "3", "-flags", "+ildct+ilme", "-top", "1", dir / "in.mov"});
    ExpectSuccess(RunHalvory({"render", dir / "in.mov", "-o", dir / "out.mov", "--codec", "h264", "-q"}));
    EXPECT_EQ(Ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=codec_tag_string,pix_fmt,field_order,nb_read_frames", "-of", "csv=p=0", dir / "out.mov"}),
              "avc1,yuv422p10le,tt,3\n");
}

// The file's tags and chapters come through into every container, and the
// video names this program as its writer.
TEST(ClipFactsTest, TagsAndChaptersSurvive) {
    TempDir dir;
    WriteTextFile(dir / "chapters.txt",
                  ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=Opening\n"
                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Close\n");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-i", dir / "chapters.txt", "-map", "0", "-map_chapters",
            "1", "-metadata", "title=A title", "-metadata", "artist=An artist", "-metadata", "comment=A comment",
            "-metadata", "creation_time=2026-01-02T03:04:05Z", "-metadata", "make=Apple", "-metadata",
            "model=iPhone 15", "-metadata", "location=+48.8577+002.2950/", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            dir / "in.mkv"});
    // mp4 has no place for a camera's make and model: one line says so.
    const CommandResult mp4 = RunHalvory({"render", dir / "in.mkv", "-o", dir / "named.mp4"});
    EXPECT_EQ(mp4.status, 0) << mp4.err;
    EXPECT_NE(mp4.err.find("halvory: warning: " + dir / "named.mp4" + " has no place for the input's camera make and "
                           "model tags"),
              std::string::npos)
        << mp4.err;
    for (const char* output : {"out.mkv", "out.mov", "out.mp4"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(RunHalvory({"render", dir / "in.mkv", "-o", dir / output, "-y", "-q"}).status, 0);
        const std::string probedTags = Ffprobe({"-show_entries", "format_tags", "-of", "flat", dir / output});
        EXPECT_NE(probedTags.find("+48.8577+002.2950/"), std::string::npos) << probedTags;  // location
        if (std::string(output) != "out.mp4") {
            EXPECT_NE(probedTags.find("iPhone 15"), std::string::npos) << probedTags;  // the camera's model
        }
        const std::string tags = Ffprobe({"-show_entries", "format_tags", "-of", "flat", dir / output});
        for (const char* tag : {"A title", "An artist", "A comment", "2026-01-02T03:04:05"}) {
            EXPECT_NE(tags.find(tag), std::string::npos) << tag << " in " << tags;
        }
        EXPECT_EQ(Ffprobe({"-show_entries", "chapter=start_time,end_time:chapter_tags=title", "-of", "csv=p=0",
                           dir / output}),
                  "0.000000,0.400000,Opening\n0.400000,1.000000,Close\n");
        const std::string videoTags =
            Ffprobe({"-select_streams", "v:0", "-show_entries", "stream_tags", "-of", "flat", dir / output});
        EXPECT_NE(videoTags.find("Halvory 1.0.0"), std::string::npos) << videoTags;
    }
}

// Which audio goes in, and surround sound where the container's codec
// takes it (Opus in .webm holds 5.1).
TEST(ClipFactsTest, AudioStreamsChosenAndSurroundKept) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=0.4", "-f", "lavfi", "-i", "sine=f=440:d=0.4", "-f", "lavfi",
            "-i", "sine=f=880:d=0.4", "-filter_complex", "[1]pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[s]",
            "-map", "0", "-map", "[s]", "-map", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "ac3", dir / "in.mkv"});
    struct Case {
        const char* output;
        std::vector<std::string> options;
        const char* audio;  // codec,channels of each audio stream written, in order
    };
    const Case cases[] = {
        {"all.webm", {}, "opus,6\nopus,1\n"},
        {"none.mkv", {"--audio", "none"}, ""},
        {"second.mkv", {"--audio-stream", "2"}, "ac3,1\n"},
        {"both.mov", {"--audio-stream", "2", "--audio-stream", "1"}, "ac3,6\nac3,1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{"render", dir / "in.mkv", "-o", dir / c.output, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = RunHalvory(args);
        ASSERT_EQ(result.status, 0) << result.err;
        // One row a stream; mov's side data rows left out.
        std::istringstream rows(Ffprobe({"-select_streams", "a", "-show_entries", "stream=codec_name,channels", "-of",
                                         "csv=p=0", dir / c.output}));
        std::string audio;
        for (std::string row; std::getline(rows, row);) {
            if (!row.empty()) audio += row.substr(0, row.find(',', row.find(',') + 1)) + "\n";
        }
        EXPECT_EQ(audio, c.audio);
        Ffmpeg({"-i", dir / c.output, "-f", "null", "-"});  // decodes whole
    }
    // A stream that is not audio is named with the ones that are.
    const CommandResult wrong = RunHalvory({"render", dir / "in.mkv", "-o", dir / "x.mkv", "--audio-stream", "0"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("has no audio stream 0 (its audio streams are 1, 2)"), std::string::npos) << wrong.err;
}

TEST(ClipFactsTest, AudioIsCopiedWhereItPlaysAndEncodedAgainWhereNot) {
    TempDir dir;
    for (const char* codec : {"libopus", "libvorbis"}) {
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:v",
                "libx264", "-pix_fmt", "yuv420p", "-c:a", codec, dir / (std::string(codec) + ".mkv")});
    }
    // MXF holds 48 kHz PCM as it is (and DNxHR needs a picture of 256x120).
    for (const char* rate : {"48000", "44100"}) {
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=256x120:r=25:d=1", "-f", "lavfi", "-i",
                std::string("sine=f=440:d=1:r=") + rate, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                "pcm_s24le", dir / (std::string("pcm") + rate + ".mov")});
    }
    struct Case {
        const char* input;
        const char* output;
        const char* audio;   // the output's audio codec
        const char* change;  // what the one warning line says was done, or "" for none
    };
    const Case cases[] = {
        {"libopus.mkv", "out.mov", "aac", "(opus to aac)"},      // QuickTime has no Opus
        {"libvorbis.mkv", "out.mp4", "aac", "(vorbis to aac)"},  // Vorbis in mp4 is written, but players skip it
        {"libopus.mkv", "out.mp4", "opus", ""},                   // mp4 holds Opus
        {"libvorbis.mkv", "out.mkv", "vorbis", ""},
        {"pcm48000.mov", "out48.mxf", "pcm_s24le", ""},
        {"pcm44100.mov", "out44.mxf", "pcm_s24le", "(pcm_s24le at 44100 Hz to 48000 Hz)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        const CommandResult result = RunHalvory({"render", dir / c.input, "-o", dir / c.output, "-y"});
        EXPECT_EQ(result.status, 0) << result.err;
        if (*c.change != '\0') {
            EXPECT_EQ(result.err.rfind("halvory: warning: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.change), std::string::npos) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        } else {
            EXPECT_EQ(result.err, "");
        }
        const std::string audio = Ffprobe({"-select_streams", "a", "-show_entries", "stream=codec_name,duration",
                                           "-of", "csv=p=0", dir / c.output});
        EXPECT_EQ(audio.substr(0, audio.find(',')), c.audio) << audio;
        // All of the sound is there, whole.
        Ffmpeg({"-i", dir / c.output, "-map", "0:a", "-f", "null", "-"});  // decodes
        EXPECT_NEAR(std::atof(Ffprobe({"-select_streams", "a", "-show_entries", "format=duration", "-of", "csv=p=0",
                                       dir / c.output}).c_str()), 1.0, 0.05);
    }
    // Unchanged PCM keeps every sample.
    const auto samples = [&](const std::string& file) {
        return Ffmpeg({"-i", file, "-map", "0:a", "-c:a", "pcm_s24le", "-f", "md5", "-"});
    };
    EXPECT_EQ(samples(dir / "out48.mxf"), samples(dir / "pcm48000.mov"));
}

TEST(ClipFactsTest, SeveralVideoStreamsRenderTheDefaultOrTheOneAskedFor) {
    TempDir dir;
    // Stream 0 is red, stream 1 blue and marked default.
    Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x24:d=0.2", "-f", "lavfi", "-i", "color=c=blue:s=32x24:d=0.2",
            "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-disposition:v:0", "0", "-disposition:v:1", "default",
            dir / "two.mkv"});
    const std::string log = dir / "seen.log";
    const CommandResult chosen =
        RunHalvory({"render", dir / "two.mkv", "-o", dir / "out.mkv", "--plugin", FAKE_EFFECT_MODULE},
                   {{"HALVORY_FAKE_LOG", log}});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, "halvory: note: " + (dir / "two.mkv") +
                              " has 2 video streams (0, 1); rendering stream 1, the default (choose with --stream N)\n");
    int time, scale, width, height, red;
    ASSERT_EQ(std::sscanf(ReadLines(log).at(0).c_str(), "%d %d %d %d %d", &time, &scale, &width, &height, &red), 5);
    EXPECT_LT(red, 30);

    std::remove(log.c_str());
    ExpectSuccess(RunHalvory({"render", dir / "two.mkv", "-o", dir / "out.mkv", "-y", "--stream", "0", "--plugin",
                              FAKE_EFFECT_MODULE}, {{"HALVORY_FAKE_LOG", log}}));
    ASSERT_EQ(std::sscanf(ReadLines(log).at(0).c_str(), "%d %d %d %d %d", &time, &scale, &width, &height, &red), 5);
    EXPECT_GT(red, 200);

    const CommandResult wrong = RunHalvory({"render", dir / "two.mkv", "-o", dir / "x.mkv", "--stream", "2"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "halvory: --stream 2: " + (dir / "two.mkv") + " has no video stream 2 (its video streams: 0, 1)\n");
}

TEST(ClipFactsTest, PipesReadStdinAndWriteStdout) {
    TempDir dir;
    MakeVariableRateClip(dir / "in.mkv", {"-output_ts_offset", "5"});
    const VideoTimes in = ProbeVideoTimes(dir / "in.mkv");
    const std::string command = std::string(HALVORY_COMMAND) + " render - -o - --format mkv < " + (dir / "in.mkv") +
                                " > " + (dir / "out.mkv");
    const CommandResult piped = RunProgram({"/bin/sh", "-c", command});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    const VideoTimes out = ProbeVideoTimes(dir / "out.mkv");
    ASSERT_EQ(out.pts.size(), in.pts.size());
    for (size_t i = 0; i < in.pts.size(); ++i) EXPECT_NEAR(out.Seconds(i), in.Seconds(i), 0.0005) << "frame " << i;

    // A QuickTime file with its index at the end cannot be read from a pipe:
    // the message says why and what to do.
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "late-index.mov"});
    const CommandResult lateIndex = RunProgram(
        {"/bin/sh", "-c", std::string(HALVORY_COMMAND) + " render - -o " + (dir / "x.mkv") + " < " +
                              (dir / "late-index.mov")});
    EXPECT_EQ(lateIndex.status, 1);
    EXPECT_NE(lateIndex.err.find("keeps its index at its end"), std::string::npos) << lateIndex.err;
    EXPECT_NE(lateIndex.err.find("give its path instead of -"), std::string::npos) << lateIndex.err;

    const CommandResult noFormat = RunHalvory({"render", dir / "in.mkv", "-o", "-"});
    EXPECT_EQ(noFormat.status, 2);
    EXPECT_EQ(noFormat.err, "halvory: -o - writes to standard output: add --format mkv or --format nut\n");
}

TEST(ClipFactsTest, ANumberedOutputReplacesTheWholeEarlierSequence) {
    TempDir dir;
    std::filesystem::create_directory(dir / "seq");
    const auto render = [&](const char* seconds, bool overwrite) {
        std::vector<std::string> args{"render", "-o", dir / "seq/%04d.png", "--size", "32x24", "--duration", seconds,
                                      "--plugin", FAKE_EFFECT_MODULE};
        if (overwrite) args.push_back("-y");
        return RunHalvory(args);
    };
    ExpectSuccess(render("0.2", false));  // 5 frames at 25 fps
    // Files the pattern does not make stay whatever happens.
    for (const char* other : {"seq/notes.txt", "seq/7.png", "seq/00009.png", "seq/0009.jpg", "seq/x0009.png"}) {
        WriteTextFile(dir / other, "keep");
    }
    const CommandResult refused = render("0.12", false);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "halvory: " + (dir / "seq/0001.png") + " already exists (add -y to replace it)\n");

    ExpectSuccess(render("0.12", true));  // 3 frames
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"seq", "seq/00009.png", "seq/0001.png", "seq/0002.png",
                                                    "seq/0003.png", "seq/0009.jpg", "seq/7.png", "seq/notes.txt",
                                                    "seq/x0009.png"}));
}

// A numbered sequence keeps its numbers through a render, or takes the ones
// asked for; a render over an earlier one leaves none of the earlier files.
TEST(ClipFactsTest, SequencesKeepTheirFrameNumbers) {
    TempDir dir;
    std::filesystem::create_directory(dir / "in");
    std::filesystem::create_directory(dir / "out");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=0.12", "-start_number", "1001", dir / "in/%04d.png"});
    const auto render = [&](std::vector<std::string> options) {
        std::vector<std::string> args{"render", dir / "in/%04d.png", "-o", dir / "out/%04d.png", "-y", "--plugin",
                                      FAKE_EFFECT_MODULE};
        args.insert(args.end(), options.begin(), options.end());
        return RunHalvory(args);
    };
    ExpectSuccess(render({}));
    const auto outputs = [&] {
        std::vector<std::string> names;
        for (const std::string& name : dir.List()) {
            if (name.rfind("out/", 0) == 0) names.push_back(name);
        }
        return names;
    };
    EXPECT_EQ(outputs(), (std::vector<std::string>{"out/1001.png", "out/1002.png", "out/1003.png"}));
    ExpectSuccess(render({"--start-number", "7"}));
    EXPECT_EQ(outputs(), (std::vector<std::string>{"out/0007.png", "out/0008.png", "out/0009.png"}));
    const CommandResult video = RunHalvory({"render", dir / "in/%04d.png", "-o", dir / "out.mp4", "--start-number",
                                            "7", "--plugin", FAKE_EFFECT_MODULE});
    EXPECT_EQ(video.status, 2);
    EXPECT_NE(video.err.find("--start-number applies to numbered outputs"), std::string::npos) << video.err;
}

// An MPEG-TS whose 33-bit clock wraps a third of a second in starts before 0:
// every frame is still in the output and shows, with the sound moved alike.
TEST(ClipFactsTest, AClockThatStartsBeforeZeroShowsEveryFrame) {
    TempDir dir;
    // 2^33 / 90 kHz less the muxer's 1.4 s delay and 0.32 s.
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            "-c:a", "ac3", "-output_ts_offset", "95441.9977", dir / "wrap.ts"});
    ASSERT_EQ(Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", dir / "wrap.ts"}).rfind("-0.3", 0), 0u);
    for (const char* output : {"out.mp4", "out.mov", "out.mkv"}) {
        SCOPED_TRACE(output);
        const CommandResult result = RunHalvory({"render", dir / "wrap.ts", "-o", dir / output, "-q"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.rfind("halvory: warning: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(Ffprobe({"-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames", "-of",
                           "csv=p=0", dir / output}),
                  "25\n");
        // The sound still leads the picture by what it led in the input, a few milliseconds.
        const double video = std::stod(
            Ffprobe({"-select_streams", "v", "-show_entries", "stream=start_time", "-of", "csv=p=0", dir / output}));
        const double audio = std::stod(
            Ffprobe({"-select_streams", "a", "-show_entries", "stream=start_time", "-of", "csv=p=0", dir / output}));
        EXPECT_GE(audio, 0.0);
        EXPECT_NEAR(video - audio, 0.0058, 0.0015);
    }
}

// A render of a render of a render keeps the picture where it was against
// the sound: Opus's priming stays the audio track's own in Matroska and
// WebM instead of moving every stream later on each pass.
TEST(ClipFactsTest, RenderingARenderAgainKeepsPictureAndSoundTogether) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=2,drawbox=c=white:t=fill:enable='between(t,1,1.03)'",
            "-f", "lavfi", "-i", "aevalsrc='if(between(t,1,1.1),sin(2*PI*1000*t),0)':s=48000:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            "-c:a", "libopus", dir / "pass0.mkv"});
    const auto starts = [](const std::string& path) {
        return Ffprobe({"-show_entries", "stream=codec_type,start_time", "-of", "csv=p=0", path});
    };
    const FlashesAndBeeps first = FindFlashesAndBeeps(dir / "pass0.mkv");
    ASSERT_EQ(first.flashes.size(), 1u);
    ASSERT_FALSE(first.beeps.empty());
    std::string previous = dir / "pass0.mkv";
    for (const char* output : {"pass1.webm", "pass2.webm", "pass3.mkv"}) {
        SCOPED_TRACE(output);
        ExpectSuccess(RunHalvory({"render", previous, "-o", dir / output, "-q"}));
        EXPECT_EQ(starts(dir / output), starts(dir / "pass0.mkv"));
        const FlashesAndBeeps found = FindFlashesAndBeeps(dir / output);
        ASSERT_EQ(found.flashes.size(), 1u);
        ASSERT_EQ(found.beeps.size(), first.beeps.size());
        EXPECT_EQ(found.flashes[0], first.flashes[0]);
        EXPECT_NEAR(found.beeps[0], first.beeps[0], 1.0 / 48000);
        previous = dir / output;
    }
}

// Subtitle streams go in as they are where the container holds them, as the
// container's own text format where it holds another, each cue at its time
// and with its language; where it holds none, one line says they are left out.
TEST(ClipFactsTest, SubtitlesAreCarriedConvertedOrNamedWhenLeftOut) {
    TempDir dir;
    WriteTextFile(dir / "cues.srt", "1\n00:00:00,200 --> 00:00:00,600\nHello there\n\n"
                                    "2\n00:00:00,700 --> 00:00:00,900\nSecond cue\n");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=256x120:r=25:d=1", "-i", dir / "cues.srt", "-map", "0", "-map", "1",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:s", "srt", "-metadata:s:s:0", "language=fra", dir / "srt.mkv"});
    Ffmpeg({"-i", dir / "srt.mkv", "-map", "0", "-c:v", "copy", "-c:s", "mov_text", dir / "movtext.mp4"});
    struct Case {
        const char* input;
        const char* output;
        const char* codec;  // of the subtitles written; "" when left out
    };
    const Case cases[] = {
        {"srt.mkv", "out.mkv", "subrip"},   {"srt.mkv", "out.mp4", "mov_text"}, {"srt.mkv", "out.mov", "mov_text"},
        {"srt.mkv", "out.webm", "webvtt"}, {"movtext.mp4", "back.mkv", "ass"}, {"srt.mkv", "out.mxf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        const CommandResult result = RunHalvory({"render", dir / c.input, "-o", dir / c.output, "-y"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Ffprobe({"-select_streams", "s", "-show_entries", "stream=codec_name:stream_tags=language", "-of",
                           "csv=p=0", dir / c.output}),
                  std::string(c.codec).empty() ? "" : std::string(c.codec) + ",fra\n");
        if (std::string(c.codec).empty()) {
            EXPECT_NE(result.err.find("halvory: warning: .mxf cannot hold the input's subrip (stream 1) subtitles"),
                      std::string::npos)
                << result.err;
            continue;
        }
        // The cues read back as they were written, text and times.
        const std::string cues = Ffmpeg({"-copyts", "-i", dir / c.output, "-map", "0:s", "-f", "srt", "-"});
        for (const char* expected : {"00:00:00,200 --> 00:00:00,600", "Hello there", "00:00:00,700 --> 00:00:00,900",
                                     "Second cue"}) {
            EXPECT_NE(cues.find(expected), std::string::npos) << expected << " in\n" << cues;
        }
    }
}

// A DVD subpicture of 4x4 pixels shown for `ticks` of 1024/90000 s: its
// packets say no length; the stop command inside the picture does.
std::string DvdSubpicture(int ticks) {
    const auto be16 = [](int value) { return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; };
    const std::string line("\x00\x01", 2);  // colour 1 to the end of the line
    const std::string field = line + line;
    const int topField = 4, bottomField = topField + 4, firstControl = bottomField + 4;
    const std::string start = std::string("\x01\x03\x32\x10\x04\xFF\xF0\x05\x00\x00\x03\x00\x00\x03\x06", 15) +
                              be16(topField) + be16(bottomField) + "\xFF";
    const int stopControl = firstControl + 4 + static_cast<int>(start.size());
    const std::string body = field + field + be16(0) + be16(stopControl) + start + be16(ticks) + be16(stopControl) +
                             std::string("\x02\xFF", 2);
    return be16(4 + static_cast<int>(body.size())) + be16(firstControl) + body;
}

// One MPEG program stream pack holding `payload` as DVD subpicture stream 0 at `pts`.
std::string SubpicturePack(int64_t pts, const std::string& payload) {
    const auto byte = [](int64_t value) { return static_cast<char>(value & 0xFF); };
    std::string pack{'\0', '\0', '\1', '\xBA', byte(0x44 | ((pts >> 27) & 0x38) | ((pts >> 28) & 0x03)), byte(pts >> 20),
                     byte(((pts >> 12) & 0xF8) | 0x04 | ((pts >> 13) & 0x03)), byte(pts >> 5), byte(((pts << 3) & 0xF8) | 0x04),
                     '\x01', '\x01', '\x89', '\xC3', '\xF8'};
    const std::string header{'\x81', '\x80', '\x05', byte(0x21 | ((pts >> 29) & 0x0E)), byte(pts >> 22),
                             byte(0x01 | ((pts >> 14) & 0xFE)), byte(pts >> 7), byte(0x01 | ((pts << 1) & 0xFE)), '\x20'};
    const std::string body = header + payload;
    pack += std::string{'\0', '\0', '\1', '\xBD', byte(body.size() >> 8), byte(body.size())} + body;
    pack.resize((pack.size() + 2047) / 2048 * 2048, '\0');
    return pack;
}

// DVD subpictures, whose packets carry no length, keep each cue at its time
// for its length; the last is not lost in .mp4.
TEST(ClipFactsTest, DvdSubpicturesKeepEveryCueAndItsLength) {
    TempDir dir;
    struct Cue {
        int startMs, ticks, shownMs;  // ticks of 1024/90000 s; shown as the decoder rounds them
    };
    const Cue cues[] = {{200, 44, 500}, {1000, 53, 603}};
    std::string sub, index = "size: 320x240\npalette: 000000, ffffff, 808080, ff0000, 00ff00, 0000ff, ffff00, 00ffff, "
                             "ff00ff, 101010, 202020, 303030, 404040, 505050, 606060, 707070\nid: en, index: 0\n";
    for (const Cue& cue : cues) {
        char line[80];
        std::snprintf(line, sizeof line, "timestamp: 00:00:%02d:%03d, filepos: %09zx\n", cue.startMs / 1000,
                      cue.startMs % 1000, sub.size());
        index += line;
        sub += SubpicturePack(cue.startMs * 90, DvdSubpicture(cue.ticks));
    }
    WriteTextFile(dir / "cues.idx", index);
    WriteTextFile(dir / "cues.sub", sub);
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=2", "-i", dir / "cues.idx", "-map", "0", "-map", "1",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:s", "copy", dir / "dvd.mkv"});
    for (const char* output : {"out.mp4", "out.mkv"}) {
        SCOPED_TRACE(output);
        const CommandResult result = RunHalvory({"render", dir / "dvd.mkv", "-o", dir / output, "-y"});
        ASSERT_EQ(result.status, 0) << result.err;
        // Each cue, decoded: its time in microseconds and how long it is shown.
        std::string expected;
        for (const Cue& cue : cues) expected += std::to_string(cue.startMs * 1000) + "," + std::to_string(cue.shownMs) + "\n";
        EXPECT_EQ(Ffprobe({"-select_streams", "s", "-show_entries", "subtitle=pts,end_display_time", "-of", "csv=p=0",
                           dir / output}),
                  expected);
    }
}

// An animated GIF with uneven delays keeps every frame's time and its last
// frame's hold, so the loop lasts as long as it did.
TEST(ClipFactsTest, AnimatedGifKeepsEveryDelayAndTheLastHold) {
    TempDir dir;
    // Delays of 0.2, 0.32, 0.48 and 1 s, and a last frame held for 1 s.
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=1:d=4", dir / "p%d.png"});
    WriteTextFile(dir / "delays.txt", "file p1.png\nduration 0.2\nfile p2.png\nduration 0.3\nfile p3.png\n"
                                      "duration 0.5\nfile p4.png\nduration 1.0\nfile p4.png\n");
    Ffmpeg({"-f", "concat", "-i", dir / "delays.txt", "-fps_mode", "vfr", "-loop", "0", dir / "loop.gif"});
    // Each frame's time, one a line (H.264's side-data rows left out).
    const auto times = [](const std::string& file) {
        std::istringstream rows(Ffprobe({"-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file}));
        std::string kept;
        for (std::string row; std::getline(rows, row);) {
            if (!row.empty()) kept += row.substr(0, row.find(',')) + "\n";
        }
        return kept;
    };
    const auto length = [](const std::string& file) {
        return Ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0", file});
    };
    ASSERT_EQ(length(dir / "loop.gif"), "3.000000\n");
    for (const char* output : {"out.mp4", "out.mkv", "out.mov", "out.webm"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(RunHalvory({"render", dir / "loop.gif", "-o", dir / output, "-q"}).status, 0);
        EXPECT_EQ(times(dir / output), times(dir / "loop.gif"));
        EXPECT_EQ(length(dir / output), "3.000000\n");
    }
    // A loop written again keeps each frame's delay, the last hold included.
    const auto delays = [](const std::string& file) {
        return Ffprobe({"-select_streams", "v", "-show_entries", "frame=pts_time,pkt_duration_time", "-of", "csv=p=0",
                        file});
    };
    ASSERT_EQ(delays(dir / "loop.gif"),
              "0.000000,0.200000\n0.200000,0.320000\n0.520000,0.480000\n1.000000,1.000000\n2.000000,1.000000\n");
    for (const char* output : {"out.gif", "out.apng"}) {
        SCOPED_TRACE(output);
        ExpectSuccess(RunHalvory({"render", dir / "loop.gif", "-o", dir / output, "-q"}));
        EXPECT_EQ(delays(dir / output), delays(dir / "loop.gif"));
    }
}

// A clip copy-cut between key frames is not damaged: the frames before its
// first key frame cannot be shown, and one note says how many are left out.
TEST(ClipFactsTest, ACutInsideAGroupOfPicturesIsANoteWithTheRightCount) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "50",
            dir / "whole.mp4"});
    Ffmpeg({"-i", dir / "whole.mp4", "-ss", "1", "-c", "copy", "-copyinkf", dir / "cut.mp4"});
    const CommandResult result = RunHalvory({"render", dir / "cut.mp4", "-o", dir / "out.mkv", "-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    const int64_t packets = std::atoll(Ffprobe({"-count_packets", "-select_streams", "v", "-show_entries",
                                                "stream=nb_read_packets", "-of", "csv=p=0", dir / "cut.mp4"}).c_str());
    const int64_t written = std::atoll(Ffprobe({"-count_frames", "-select_streams", "v", "-show_entries",
                                                "stream=nb_read_frames", "-of", "csv=p=0", dir / "out.mkv"}).c_str());
    ASSERT_GT(packets, written);
    EXPECT_EQ(result.err, "halvory: note: " + dir / "cut.mp4" +
                              " starts inside a group of pictures (cut between key frames): its first " +
                              std::to_string(packets - written) +
                              " frames, which need pictures from before the cut, cannot be shown and are left out, "
                              "as players leave them out\n");
}

}  // namespace
}  // namespace halvory::fixtures

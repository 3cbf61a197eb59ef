// What `halvory render` keeps of a clip besides its pictures: each frame's
// time (variable rates too), the start, sync with the sound, the display
// shape, timecode and field order, the audio and the choice of stream.
// Every input is made by the ffmpeg command and every output read by it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "HostTestSupport.h"

namespace halvory::host_testing {
namespace {

void ExpectSuccess(const CommandResult& result) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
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
        "-fps_mode", "vfr", "-c:v", "libx264", "-c:a", "aac"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    Ffmpeg(args);
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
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

}  // namespace
}  // namespace halvory::host_testing

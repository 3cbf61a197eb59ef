// Interlaced HD into .mxf stays interlaced: XDCAM HD422 (MPEG-2 4:2:2 at
// high level, 50 Mb/s) with the source's field order in the container and
// in every picture, by default or when asked for; other pictures keep to
// DNxHR, saying what cannot be kept. Inputs made and outputs read by the
// ffmpeg command.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

// A few MPEG-2 pictures of testsrc2: `top` "1" top field first, "0" bottom
// first, "" progressive.
void MakeClip(const std::string& path, const std::string& size, const std::string& rate, const std::string& top) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=" + rate, "-frames:v", "4",
                                  "-pix_fmt", "yuv420p", "-c:v", "mpeg2video", "-q:v", "4"};
    if (!top.empty()) args.insert(args.end(), {"-flags", "+ildct+ilme", "-top", top});
    args.push_back(path);
    Ffmpeg(args);
}

std::string StreamFacts(const std::string& path) {
    return Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=codec_name,profile,level,pix_fmt,field_order,bit_rate",
                    "-of", "csv=p=0", path});
}

// Each picture's "interlaced,top field first" flags, one a line.
std::vector<std::string> PictureFields(const std::string& path) {
    std::istringstream rows(Ffprobe({"-select_streams", "v:0", "-show_entries", "frame=interlaced_frame,top_field_first",
                                     "-of", "csv=p=0", path}));
    std::vector<std::string> fields;
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty()) fields.push_back(row.substr(0, 3));
    }
    return fields;
}

TEST(InterlacedMxfTest, InterlacedHdIsXdcamHd422InItsFieldOrder) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* rate;
        const char* top;
        std::vector<std::string> options;
        const char* order;    // as ffmpeg reads MXF's field dominance: "tb" is bottom first
        const char* picture;  // each picture's flags
    };
    const Case cases[] = {
        {"tff25", "25", "1", {}, "tt", "1,1"},
        {"bff25", "25", "0", {}, "tb", "1,0"},
        {"bff25-asked", "25", "0", {"--codec", "xdcamhd422"}, "tb", "1,0"},
        {"tff2997", "30000/1001", "1", {}, "tt", "1,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / (std::string(c.name) + ".ts"), out = dir / (std::string(c.name) + ".mxf");
        MakeClip(in, "1920x1080", c.rate, c.top);
        std::vector<std::string> args{"render", in, "-o", out, "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = RunHalvory(args);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(StreamFacts(out), "mpeg2video,4:2:2,yuv422p,2," + std::string(c.order) + ",50000000,\n\n");
        EXPECT_EQ(PictureFields(out), std::vector<std::string>(4, c.picture));
        EXPECT_EQ(Ffprobe({"-show_entries", "format=format_name", "-of", "csv=p=0", out}), "mxf\n");
    }
}

// What XDCAM HD422 cannot hold goes to DNxHR as before: progressive pictures
// unchanged from earlier renders, interlaced SD coded whole with one line
// naming the format that would keep its fields; asked for, it is refused.
TEST(InterlacedMxfTest, OtherPicturesKeepToDnxhrAndSayWhy) {
    TempDir dir;
    MakeClip(dir / "p.ts", "320x240", "25", "");
    MakeClip(dir / "sd.ts", "720x576", "25", "0");
    CommandResult result = RunHalvory({"render", dir / "p.ts", "-o", dir / "p.mxf", "-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=codec_name,profile,field_order", "-of", "csv=p=0",
                       dir / "p.mxf"}),
              "dnxhd,DNXHR HQ,progressive\n");

    result = RunHalvory({"render", dir / "sd.ts", "-o", dir / "sd.mxf", "-q"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "halvory: warning: " + (dir / "sd.mxf") +
                              ": dnxhr cannot code interlaced fields, so each picture is coded whole, and players may "
                              "need to be told to deinterlace it (fields are coded by xdcamhd422 at 1920x1080 at 25 or "
                              "29.97 frames a second only)\n");

    result = RunHalvory({"render", dir / "sd.ts", "-o", dir / "asked.mxf", "--codec", "xdcamhd422", "-q"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "halvory: " + (dir / "asked.mxf") +
                              ": xdcamhd422 codes 1920x1080 at 25 or 29.97 frames a second only, and " + (dir / "sd.ts") +
                              " is 720x576 interlaced at 25 frames a second; to keep its size, use --codec dnxhr\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "asked.mxf"));
}

}  // namespace
}  // namespace halvory::fixtures

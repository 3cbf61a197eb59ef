// Halvory's filter inside libobs: frames of every format a source hands OBS,
// a media source and an image source, each compared with the halvory
// command's render of the same frames at the same times.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <obs/util/platform.h>
}

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "effect/ControlTable.h"
#include "tests/obs/ObsTestSupport.h"
#include "tests/support/CommandFixtures.h"

namespace halvory::obs_testing {
namespace {

using fixtures::Ffmpeg;
using fixtures::Ffprobe;
using fixtures::RunHalvory;
using fixtures::TempDir;

constexpr const char* kFilterId = "halvory_filter";
constexpr int kFrames = 10;
constexpr uint64_t kFirstTimestamp = 5'000'000'000;  // any clock's reading
constexpr uint64_t kFrameNs = 40'000'000;            // 25 frames per second

// One control's value, as `--set` takes it and as OBS stores it.
struct Setting {
    const char* name;
    std::string commandValue;
    std::function<void(obs_data_t*, const char*)> store;
};

Setting Number(const char* name, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return {name, text, [value](obs_data_t* d, const char* n) { obs_data_set_double(d, n, value); }};
}
Setting Whole(const char* name, int value) {
    return {name, std::to_string(value), [value](obs_data_t* d, const char* n) { obs_data_set_int(d, n, value); }};
}
Setting Switch(const char* name, bool on) {
    return {name, on ? "on" : "off", [on](obs_data_t* d, const char* n) { obs_data_set_bool(d, n, on); }};
}
Setting Colour(const char* name, uint8_t r, uint8_t g, uint8_t b) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
    const long long obsColour = 0xFF000000LL | b << 16 | g << 8 | r;
    return {name, text, [obsColour](obs_data_t* d, const char* n) { obs_data_set_int(d, n, obsColour); }};
}

using ControlSet = std::vector<Setting>;

// Markers and labels small enough for the tests' tiny canvas.
const ControlSet kDefaults{Number("Target Size", 8), Number("Text Size", 1)};
const ControlSet kCircles{Number("Target Size", 10), Whole("Max Objects", 12), Whole("Node Shape", 1),
                          Whole("Label Content", 5), Number("Label Density %", 100)};
const ControlSet kTriTone{Number("Target Size", 6),  Switch("Tri-Tone Colors", true), Whole("Type", 2),
                          Colour("Target Color", 240, 106, 96), Number("Color Tolerance", 40),
                          Number("Text Size", 1.5)};
// Only how objects are drawn: the tracking stays the same.
const ControlSet kDrawnOtherwise{Number("Target Size", 8), Number("Text Size", 1), Whole("Node Shape", 3),
                                 Colour("Line Color", 255, 0, 0), Whole("Label Content", 6)};
// Grey pictures: the coral objects' grey is the target.
const ControlSet kGrey{Number("Target Size", 8), Number("Text Size", 1), Colour("Target Color", 146, 146, 146),
                       Number("Color Tolerance", 30)};
// A target colour nowhere in the clips: nothing is drawn.
const ControlSet kNothingFound{Colour("Target Color", 0, 255, 0), Number("Color Tolerance", 0)};

obs_data_t* SettingsOf(const ControlSet& set) {
    obs_data_t* settings = obs_data_create();
    for (const Setting& s : set) s.store(settings, s.name);
    return settings;
}

// A filter carrying `set` from its first frame on.
obs_source_t* CreateHalvory(const ControlSet& set) {
    obs_data_t* settings = SettingsOf(set);
    obs_source_t* halvory = obs_source_create_private(kFilterId, "Halvory", settings);
    obs_data_release(settings);
    return halvory;
}

// OBS applies a video source's new settings at its next tick: the test
// waits for a few ticks (30 a second) so that the next frame shown is the
// first that can carry them.
void Apply(obs_source_t* filter, const ControlSet& set) {
    obs_data_t* settings = SettingsOf(set);
    obs_source_update(filter, settings);
    obs_data_release(settings);
    os_sleep_ms(200);
}

std::vector<std::string> CommandSets(const ControlSet& set) {
    std::vector<std::string> args;
    for (const Setting& s : set) {
        args.push_back("--set");
        args.push_back(std::string(s.name) + "=" + s.commandValue);
    }
    return args;
}

// A picture size: the canvas's unless said.
struct Size {
    uint32_t width = kCanvasWidth;
    uint32_t height = kCanvasHeight;
    std::string Text() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// Splits rawvideo bytes into frames of `format`.
std::vector<std::string> SplitFrames(const std::string& bytes, AVPixelFormat format, Size picture = {}) {
    const size_t size = static_cast<size_t>(
        av_image_get_buffer_size(format, static_cast<int>(picture.width), static_cast<int>(picture.height), 1));
    std::vector<std::string> frames;
    for (size_t at = 0; at + size <= bytes.size(); at += size) frames.push_back(bytes.substr(at, size));
    return frames;
}

std::string PixFmt(AVPixelFormat format) { return av_get_pix_fmt_name(format); }

// The padding byte of BGRX pixels carries nothing: OBS keeps the camera's,
// the command's lossless codec stores 0.
std::vector<std::string> WithoutPadding(std::vector<std::string> frames, AVPixelFormat format) {
    if (format != AV_PIX_FMT_BGR0) return frames;
    for (std::string& f : frames) {
        for (size_t i = 3; i < f.size(); i += 4) f[i] = 0;
    }
    return frames;
}

class ObsFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        scene_ = obs_scene_create_private("halvory test scene");
        obs_set_output_source(0, obs_scene_get_source(scene_));
    }
    void TearDown() override {
        obs_set_output_source(0, nullptr);
        for (obs_source_t* filter : filters_) obs_source_release(filter);
        for (obs_source_t* source : sources_) {
            obs_source_remove(source);
            obs_source_release(source);
        }
        ReleaseScene(scene_);
    }

    // A clip of kFrames frames at 25 per second, 8-bit 4:2:0 in rawvideo:
    // coral boxes near the default target colour crossing a dark backdrop.
    std::string MakeClip(const std::string& name, int variant, Size picture = {}) {
        const std::string path = dir_ / name;
        const std::string size = picture.Text();
        const std::string moves = variant == 0 ? "x='4+2*n':y='6+n'" : "x='40-2*n':y='4+2*n'";
        Ffmpeg({"-f", "lavfi", "-i",
                "color=c=0x202030:s=" + size + ":r=25:d=0.4[bg];color=c=0xFF6464:s=16x12:r=25:d=0.4[a];"
                "color=c=0xF06A60:s=10x10:r=25:d=0.4[b];[bg][a]overlay=" + moves + "[t];[t][b]overlay=x='46-3*n':y='30-n'",
                "-frames:v", std::to_string(kFrames), "-c:v", "rawvideo", "-pix_fmt", "yuv420p", path});
        return path;
    }

    // The clip's frames in `format`, and the clip itself stored in that format.
    std::vector<std::string> FramesIn(const std::string& clip, AVPixelFormat format, std::string* stored,
                                      Size picture = {}) {
        // NUT cannot hold P010 (it reads it back as another layout): its
        // samples are kept as 10-bit planar 4:2:0 in ffv1.
        const bool p010 = format == AV_PIX_FMT_P010LE;
        *stored = clip + "." + PixFmt(format) + (p010 ? ".mkv" : ".nut");
        Ffmpeg({"-i", clip, "-c:v", p010 ? "ffv1" : "rawvideo", "-pix_fmt", p010 ? "yuv420p10le" : PixFmt(format),
                *stored});
        return SplitFrames(Ffmpeg({"-i", *stored, "-f", "rawvideo", "-pix_fmt", PixFmt(format), "-"}), format,
                           picture);
    }

    // The command's render of `clip`, losslessly, and the layout it kept.
    std::vector<std::string> Reference(const std::string& clip, const ControlSet& set, AVPixelFormat* kept,
                                       Size picture = {}) {
        const std::string out = dir_ / ("ref" + std::to_string(references_++) + ".mkv");
        std::vector<std::string> args{"render", clip, "-o", out, "--codec", "ffv1", "-q"};
        for (const std::string& a : CommandSets(set)) args.push_back(a);
        const fixtures::CommandResult result = RunHalvory(args);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string name = Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", out});
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        *kept = av_get_pix_fmt(name.c_str());
        return SplitFrames(Ffmpeg({"-i", out, "-f", "rawvideo", "-pix_fmt", name, "-"}), *kept, picture);
    }

    // Caught frames of `format` in the layout `to` (an exact repacking),
    // upside down when `flip`.
    std::vector<std::string> Repacked(const std::vector<std::string>& frames, AVPixelFormat format, AVPixelFormat to,
                                      bool flip = false, Size picture = {}) {
        if (format == to && !flip) return frames;
        const std::string path = dir_ / ("caught" + std::to_string(references_++) + ".raw");
        std::ofstream out(path, std::ios::binary);
        for (const std::string& f : frames) out << f;
        out.close();
        return SplitFrames(Ffmpeg({"-f", "rawvideo", "-pix_fmt", PixFmt(format), "-s", picture.Text(), "-i", path,
                                   "-vf", flip ? "vflip" : "null", "-f", "rawvideo", "-pix_fmt", PixFmt(to), "-"}),
                           to, picture);
    }

    obs_source_t* Feed(const char* name) {
        obs_source_t* feed = obs_source_create_private(kFeedId, name, nullptr);
        obs_source_set_async_unbuffered(feed, true);
        sources_.push_back(feed);
        obs_scene_add(scene_, feed);
        return feed;
    }

    // Halvory and, after it, a capture filter on `source`.
    obs_source_t* AddHalvory(obs_source_t* source, const ControlSet& set) {
        obs_source_t* halvory = CreateHalvory(set);
        EXPECT_NE(halvory, nullptr);
        obs_source_filter_add(source, halvory);
        filters_.push_back(halvory);
        obs_source_t* capture = obs_source_create_private(kCaptureId, "capture", nullptr);
        obs_source_filter_add(source, capture);
        filters_.push_back(capture);
        return halvory;
    }
    Catch& CaptureOf(obs_source_t* halvory) { return CatchOf(filters_.at(IndexOf(halvory) + 1)); }
    size_t IndexOf(obs_source_t* filter) {
        for (size_t i = 0; i < filters_.size(); ++i) {
            if (filters_[i] == filter) return i;
        }
        return filters_.size();
    }

    // Hands frame `index` over and waits until the filters are done with it.
    void Show(obs_source_t* feed, Catch& caught, video_format format, const std::string& frame, uint64_t timestamp,
              bool flip = false, Size picture = {}, video_colorspace space = VIDEO_CS_601,
              video_trc trc = VIDEO_TRC_DEFAULT) {
        const size_t before = caught.frames.size();
        OutputFrame(feed, format, frame, picture.width, picture.height, timestamp, space, trc, flip);
        ASSERT_TRUE(WaitForFrames(caught, before + 1)) << "OBS did not filter the frame at " << timestamp;
    }

    TempDir dir_;
    obs_scene_t* scene_ = nullptr;
    std::vector<obs_source_t*> sources_;
    std::vector<obs_source_t*> filters_;
    int references_ = 0;
};

struct FormatCase {
    video_format format;
    const ControlSet* set;
    const char* name;
};

// A tracked sequence in each format OBS hands over, under several control
// sets: every frame equals the command's render of it, so the drawn pixels
// are the command's and every other sample is the source's own.
TEST_F(ObsFilterTest, TrackedSequenceEqualsTheCommandsRenderInEveryFormat) {
    const FormatCase cases[] = {
        {VIDEO_FORMAT_NV12, &kDefaults, "NV12"},    {VIDEO_FORMAT_I420, &kDefaults, "I420"},
        {VIDEO_FORMAT_I444, &kDefaults, "I444"},    {VIDEO_FORMAT_YUY2, &kDefaults, "YUY2"},
        {VIDEO_FORMAT_UYVY, &kDefaults, "UYVY"},    {VIDEO_FORMAT_BGRA, &kDefaults, "BGRA"},
        {VIDEO_FORMAT_BGRX, &kDefaults, "BGRX"},    {VIDEO_FORMAT_RGBA, &kDefaults, "RGBA"},
        {VIDEO_FORMAT_I010, &kDefaults, "I010"},    {VIDEO_FORMAT_I210, &kDefaults, "I210"},
        {VIDEO_FORMAT_P010, &kDefaults, "P010"},
        {VIDEO_FORMAT_I412, &kDefaults, "I412"},    {VIDEO_FORMAT_I422, &kDefaults, "I422"},
        {VIDEO_FORMAT_YVYU, &kDefaults, "YVYU"},    {VIDEO_FORMAT_Y800, &kGrey, "Y800"},
        {VIDEO_FORMAT_BGR3, &kDefaults, "BGR3"},    {VIDEO_FORMAT_I40A, &kDefaults, "I40A"},
        {VIDEO_FORMAT_NV12, &kCircles, "NV12, circles"},
        {VIDEO_FORMAT_NV12, &kTriTone, "NV12, tri-tone"},
    };
    const std::string clip = MakeClip("clip.nut", 0);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AVPixelFormat layout = LayoutOf(c.format);
        std::string stored;
        const std::vector<std::string> frames = FramesIn(clip, layout, &stored);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
        AVPixelFormat kept = AV_PIX_FMT_NONE;
        const std::vector<std::string> reference = Reference(stored, *c.set, &kept);
        ASSERT_EQ(reference.size(), frames.size());

        obs_source_t* feed = Feed(c.name);
        obs_source_t* halvory = AddHalvory(feed, *c.set);
        Catch& caught = CaptureOf(halvory);
        for (int k = 0; k < kFrames; ++k) Show(feed, caught, c.format, frames[k], kFirstTimestamp + k * kFrameNs);
        const std::vector<std::string> filtered = WithoutPadding(Repacked(caught.frames, layout, kept), kept);
        const std::vector<std::string> expected = WithoutPadding(reference, kept);
        int drawnFrames = 0;
        for (int k = 0; k < kFrames; ++k) {
            EXPECT_TRUE(filtered[k] == expected[k]) << "frame " << k;
            drawnFrames += caught.frames[k] != frames[k];
        }
        EXPECT_GT(drawnFrames, kFrames / 2) << "the effect drew on too few frames to tell";
    }
}

// A source may hand its frames over upside down for OBS to flip as it shows
// them (some cameras and capture APIs do): the effect sees and draws on the
// picture as shown, so the frames, turned the right way up, are the
// command's render of the picture.
TEST_F(ObsFilterTest, FlippedFramesAreDrawnOnThePictureAsShown) {
    const video_format formats[] = {VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420, VIDEO_FORMAT_YUY2, VIDEO_FORMAT_BGRA,
                                    VIDEO_FORMAT_I010};
    const std::string clip = MakeClip("clip.nut", 0);
    for (const video_format format : formats) {
        SCOPED_TRACE(get_video_format_name(format));
        const AVPixelFormat layout = LayoutOf(format);
        std::string stored;
        const std::vector<std::string> upright = FramesIn(clip, layout, &stored);
        const std::vector<std::string> upsideDown = Repacked(upright, layout, layout, true);
        AVPixelFormat kept = AV_PIX_FMT_NONE;
        const std::vector<std::string> reference = Reference(stored, kDefaults, &kept);
        obs_source_t* feed = Feed(get_video_format_name(format));
        Catch& caught = CaptureOf(AddHalvory(feed, kDefaults));
        for (int k = 0; k < kFrames; ++k) {
            Show(feed, caught, format, upsideDown[k], kFirstTimestamp + k * kFrameNs, true);
        }
        const std::vector<std::string> filtered = Repacked(caught.frames, layout, kept, true);
        for (int k = 0; k < kFrames; ++k) EXPECT_TRUE(filtered[k] == reference[k]) << "frame " << k;
    }
}

// With nothing found, every frame leaves as it came, sample for sample, in
// every format OBS hands over, the 10-bit ones included.
TEST_F(ObsFilterTest, FramesWithNothingDrawnLeaveUnchangedInEveryFormat) {
    const video_format formats[] = {VIDEO_FORMAT_NV12, VIDEO_FORMAT_I420, VIDEO_FORMAT_I444, VIDEO_FORMAT_I422,
                                    VIDEO_FORMAT_YUY2, VIDEO_FORMAT_UYVY, VIDEO_FORMAT_BGRA, VIDEO_FORMAT_BGRX,
                                    VIDEO_FORMAT_RGBA, VIDEO_FORMAT_I010, VIDEO_FORMAT_P010, VIDEO_FORMAT_I210,
                                    VIDEO_FORMAT_YVYU, VIDEO_FORMAT_Y800, VIDEO_FORMAT_BGR3, VIDEO_FORMAT_I40A,
                                    VIDEO_FORMAT_YUVA, VIDEO_FORMAT_I412};
    const std::string clip = MakeClip("clip.nut", 0);
    for (const video_format format : formats) {
        SCOPED_TRACE(get_video_format_name(format));
        std::string stored;
        const std::vector<std::string> frames = FramesIn(clip, LayoutOf(format), &stored);
        obs_source_t* feed = Feed(get_video_format_name(format));
        Catch& caught = CaptureOf(AddHalvory(feed, kNothingFound));
        for (int k = 0; k < 3; ++k) Show(feed, caught, format, frames[k], kFirstTimestamp + k * kFrameNs);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(caught.frames[k] == frames[k]) << "frame " << k;
    }
}

// HDR frames (PQ, BT.2100) as an HDR camera or clip hands them over: the
// effect sees the command's SDR view of them, and its drawing sits at the
// HDR reference white, as in the command's render of the same clip.
TEST_F(ObsFilterTest, HdrFramesEqualTheCommandsRender) {
    const std::string clip = dir_ / "pq.mkv";
    Ffmpeg({"-i", MakeClip("clip.nut", 0), "-c:v", "ffv1", "-pix_fmt", "yuv420p10le", "-color_trc", "smpte2084",
            "-color_primaries", "bt2020", "-colorspace", "bt2020nc", "-color_range", "tv", clip});
    const std::vector<std::string> frames =
        SplitFrames(Ffmpeg({"-i", clip, "-f", "rawvideo", "-pix_fmt", "yuv420p10le", "-"}), AV_PIX_FMT_YUV420P10LE);
    const ControlSet wideTolerance{Number("Target Size", 8), Number("Text Size", 1), Number("Color Tolerance", 120)};
    AVPixelFormat kept = AV_PIX_FMT_NONE;
    const std::vector<std::string> reference = Reference(clip, wideTolerance, &kept);
    ASSERT_EQ(kept, AV_PIX_FMT_YUV420P10LE);
    obs_source_t* feed = Feed("HDR camera");
    Catch& caught = CaptureOf(AddHalvory(feed, wideTolerance));
    for (int k = 0; k < kFrames; ++k) {
        const size_t before = caught.frames.size();
        OutputFrame(feed, VIDEO_FORMAT_I010, frames[k], kCanvasWidth, kCanvasHeight, kFirstTimestamp + k * kFrameNs,
                    VIDEO_CS_2100_PQ, VIDEO_TRC_PQ);
        ASSERT_TRUE(WaitForFrames(caught, before + 1));
    }
    int drawnFrames = 0;
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_TRUE(caught.frames[k] == reference[k]) << "frame " << k;
        drawnFrames += caught.frames[k] != frames[k];
    }
    EXPECT_GT(drawnFrames, kFrames / 2) << "the effect drew on too few frames to tell";
}

// Cameras at 1080p in the layouts whose conversion is written by hand or
// goes through the HDR view: UYVY from a capture card, and P010 in PQ from
// an HDR camera. Each frame equals the command's render of the same frames.
TEST_F(ObsFilterTest, FullHdCameraFramesEqualTheCommandsRender) {
    const Size fullHd{1920, 1080};
    constexpr int kFullHdFrames = 2;
    const std::string clip = dir_ / "hd.nut";
    // Coral boxes of a camera's scale crossing a dark backdrop.
    Ffmpeg({"-f", "lavfi", "-i",
            "color=c=0x202030:s=" + fullHd.Text() + ":r=25:d=0.2[bg];color=c=0xFF6464:s=480x360:r=25:d=0.2[a];"
            "color=c=0xF06A60:s=300x300:r=25:d=0.2[b];[bg][a]overlay=x='100+60*n':y='150+30*n'[t];"
            "[t][b]overlay=x='1400-90*n':y='700-30*n'",
            "-frames:v", std::to_string(kFullHdFrames), "-c:v", "rawvideo", "-pix_fmt", "yuv420p", clip});
    // The boxes' SDR samples read as PQ are dim: a wide tolerance finds them.
    const ControlSet wideTolerance{Number("Color Tolerance", 200)};
    struct Case {
        video_format format;
        AVPixelFormat layout;
        video_colorspace space;
        video_trc trc;
        const ControlSet* set;
        const char* name;
    };
    const Case cases[] = {
        {VIDEO_FORMAT_UYVY, AV_PIX_FMT_UYVY422, VIDEO_CS_709, VIDEO_TRC_DEFAULT, &kDefaults, "UYVY"},
        {VIDEO_FORMAT_P010, AV_PIX_FMT_P010LE, VIDEO_CS_709, VIDEO_TRC_DEFAULT, &kDefaults, "P010, SDR"},
        {VIDEO_FORMAT_P010, AV_PIX_FMT_P010LE, VIDEO_CS_2100_PQ, VIDEO_TRC_PQ, &wideTolerance, "P010, PQ"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool hdr = c.trc == VIDEO_TRC_PQ;
        const bool p010 = c.layout == AV_PIX_FMT_P010LE;
        // The command reads the same samples: P010's as 10-bit planar 4:2:0 in
        // ffv1, which keeps them in the render.
        const std::string stored =
            dir_ / (std::string("hd.") + PixFmt(c.layout) + (hdr ? ".pq" : "") + (p010 ? ".mkv" : ".nut"));
        std::vector<std::string> tags =
            p010 ? std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}
                 : std::vector<std::string>{"-c:v", "rawvideo", "-pix_fmt", PixFmt(c.layout)};
        const std::vector<std::string> colours =
            hdr ? std::vector<std::string>{"-color_trc", "smpte2084", "-color_primaries", "bt2020", "-colorspace",
                                           "bt2020nc"}
                : std::vector<std::string>{"-colorspace", "bt709"};
        tags.insert(tags.end(), colours.begin(), colours.end());
        std::vector<std::string> args{"-i", clip};
        args.insert(args.end(), tags.begin(), tags.end());
        args.insert(args.end(), {"-color_range", "tv", stored});
        Ffmpeg(args);
        const std::vector<std::string> frames =
            SplitFrames(Ffmpeg({"-i", stored, "-f", "rawvideo", "-pix_fmt", PixFmt(c.layout), "-"}), c.layout, fullHd);
        ASSERT_EQ(frames.size(), static_cast<size_t>(kFullHdFrames));
        AVPixelFormat kept = AV_PIX_FMT_NONE;
        const std::vector<std::string> reference = Reference(stored, *c.set, &kept, fullHd);
        ASSERT_EQ(reference.size(), frames.size());

        obs_source_t* feed = Feed(c.name);
        Catch& caught = CaptureOf(AddHalvory(feed, *c.set));
        for (int k = 0; k < kFullHdFrames; ++k) {
            Show(feed, caught, c.format, frames[k], kFirstTimestamp + k * kFrameNs, false, fullHd, c.space, c.trc);
        }
        const std::vector<std::string> filtered = Repacked(caught.frames, c.layout, kept, false, fullHd);
        int drawnFrames = 0;
        for (int k = 0; k < kFullHdFrames; ++k) {
            EXPECT_TRUE(filtered[k] == reference[k]) << "frame " << k << " of " << PixFmt(kept);
            drawnFrames += caught.frames[k] != frames[k];
        }
        EXPECT_EQ(drawnFrames, kFullHdFrames) << "the effect drew on too few frames to tell";
    }
}

TEST_F(ObsFilterTest, TwoSourcesKeepTheirOwnTracking) {
    std::string storedA, storedB;
    const std::vector<std::string> framesA = FramesIn(MakeClip("a.nut", 0), AV_PIX_FMT_NV12, &storedA);
    const std::vector<std::string> framesB = FramesIn(MakeClip("b.nut", 1), AV_PIX_FMT_NV12, &storedB);
    AVPixelFormat kept = AV_PIX_FMT_NONE;
    const std::vector<std::string> referenceA = Reference(storedA, kDefaults, &kept);
    const std::vector<std::string> referenceB = Reference(storedB, kDefaults, &kept);
    obs_source_t* feedA = Feed("camera A");
    obs_source_t* feedB = Feed("camera B");
    Catch& caughtA = CaptureOf(AddHalvory(feedA, kDefaults));
    Catch& caughtB = CaptureOf(AddHalvory(feedB, kDefaults));
    // Frames of the two sources alternate, as two cameras' do.
    for (int k = 0; k < kFrames; ++k) {
        Show(feedA, caughtA, VIDEO_FORMAT_NV12, framesA[k], kFirstTimestamp + k * kFrameNs);
        Show(feedB, caughtB, VIDEO_FORMAT_NV12, framesB[k], kFirstTimestamp + 3'000'000 + k * kFrameNs);
    }
    const std::vector<std::string> filteredA = Repacked(caughtA.frames, AV_PIX_FMT_NV12, kept);
    const std::vector<std::string> filteredB = Repacked(caughtB.frames, AV_PIX_FMT_NV12, kept);
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_TRUE(filteredA[k] == referenceA[k]) << "A, frame " << k;
        EXPECT_TRUE(filteredB[k] == referenceB[k]) << "B, frame " << k;
    }
}

// Settings changed between two frames: the frames before are drawn with the
// old ones, those after with the new, and tracking goes on.
TEST_F(ObsFilterTest, SettingsChangedBetweenFramesApplyFromTheNextFrame) {
    std::string stored;
    const std::vector<std::string> frames = FramesIn(MakeClip("clip.nut", 0), AV_PIX_FMT_NV12, &stored);
    AVPixelFormat kept = AV_PIX_FMT_NONE;
    const std::vector<std::string> before = Reference(stored, kDefaults, &kept);
    const std::vector<std::string> after = Reference(stored, kDrawnOtherwise, &kept);
    obs_source_t* feed = Feed("camera");
    obs_source_t* halvory = AddHalvory(feed, kDefaults);
    Catch& caught = CaptureOf(halvory);
    for (int k = 0; k < kFrames; ++k) {
        if (k == kFrames / 2) Apply(halvory, kDrawnOtherwise);
        Show(feed, caught, VIDEO_FORMAT_NV12, frames[k], kFirstTimestamp + k * kFrameNs);
    }
    const std::vector<std::string> filtered = Repacked(caught.frames, AV_PIX_FMT_NV12, kept);
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_TRUE(filtered[k] == (k < kFrames / 2 ? before[k] : after[k])) << "frame " << k;
    }
}

// A media source looping or seeking, a camera restarting: the timestamps
// jump and tracking starts afresh, as if the filter saw its first frame.
TEST_F(ObsFilterTest, AJumpInTimestampsStartsTrackingAfresh) {
    std::string stored;
    const std::vector<std::string> frames = FramesIn(MakeClip("clip.nut", 0), AV_PIX_FMT_NV12, &stored);
    AVPixelFormat kept = AV_PIX_FMT_NONE;
    const std::vector<std::string> reference = Reference(stored, kDefaults, &kept);
    obs_source_t* feed = Feed("camera");
    Catch& caught = CaptureOf(AddHalvory(feed, kDefaults));
    for (int k = 0; k < kFrames; ++k) Show(feed, caught, VIDEO_FORMAT_NV12, frames[k], kFirstTimestamp + k * kFrameNs);
    const uint64_t restarts[] = {kFirstTimestamp - 2'000'000'000, kFirstTimestamp + 60'000'000'000};
    for (const uint64_t start : restarts) {
        for (int k = 0; k < kFrames / 2; ++k) Show(feed, caught, VIDEO_FORMAT_NV12, frames[k], start + k * kFrameNs);
    }
    const std::vector<std::string> filtered = Repacked(caught.frames, AV_PIX_FMT_NV12, kept);
    for (size_t k = 0; k < filtered.size(); ++k) {
        const size_t frame = k < kFrames ? k : (k - kFrames) % (kFrames / 2);
        EXPECT_TRUE(filtered[k] == reference[frame]) << "shown frame " << k << " (clip frame " << frame << ")";
    }
}

// "Restart tracking" in the panel: the next frame starts afresh, as the
// first frame the filter sees.
TEST_F(ObsFilterTest, RestartTrackingButtonStartsAfresh) {
    std::string stored;
    const std::vector<std::string> frames = FramesIn(MakeClip("clip.nut", 0), AV_PIX_FMT_NV12, &stored);
    AVPixelFormat kept = AV_PIX_FMT_NONE;
    const std::vector<std::string> reference = Reference(stored, kDefaults, &kept);
    obs_source_t* feed = Feed("camera");
    obs_source_t* halvory = AddHalvory(feed, kDefaults);
    Catch& caught = CaptureOf(halvory);
    for (int k = 0; k < kFrames / 2; ++k) {
        Show(feed, caught, VIDEO_FORMAT_NV12, frames[k + kFrames / 2], kFirstTimestamp + k * kFrameNs);
    }
    obs_properties_t* panel = obs_source_properties(halvory);
    obs_property_t* restart = obs_properties_get(panel, "restart_tracking");
    ASSERT_NE(restart, nullptr);
    obs_property_button_clicked(restart, halvory);
    obs_properties_destroy(panel);
    for (int k = 0; k < kFrames / 2; ++k) {
        Show(feed, caught, VIDEO_FORMAT_NV12, frames[k], kFirstTimestamp + (k + kFrames / 2) * kFrameNs);
    }
    const std::vector<std::string> filtered = Repacked(caught.frames, AV_PIX_FMT_NV12, kept);
    for (int k = 0; k < kFrames / 2; ++k) {
        EXPECT_TRUE(filtered[k + kFrames / 2] == reference[k]) << "frame " << k << " after the restart";
    }
}

// OBS's media source plays a clip made by the ffmpeg command; its frames,
// filtered, are the command's render of the clip.
TEST_F(ObsFilterTest, MediaSourceEqualsTheCommandsRender) {
    const std::string clip = MakeClip("clip.nut", 0);
    const std::string media = dir_ / "media.mkv";
    Ffmpeg({"-i", clip, "-c:v", "ffv1", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
            "-color_trc", "bt709", "-color_range", "tv", media});
    AVPixelFormat kept = AV_PIX_FMT_NONE;
    const std::vector<std::string> reference = Reference(media, kDefaults, &kept);
    ASSERT_EQ(kept, AV_PIX_FMT_YUV420P);

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "local_file", media.c_str());
    obs_data_set_bool(settings, "is_local_file", true);
    obs_data_set_bool(settings, "looping", false);
    obs_data_set_bool(settings, "hw_decode", false);
    obs_data_set_bool(settings, "clear_on_media_end", false);
    obs_source_t* player = obs_source_create_private("ffmpeg_source", "media", settings);
    obs_data_release(settings);
    ASSERT_NE(player, nullptr);
    sources_.push_back(player);
    Catch& caught = CaptureOf(AddHalvory(player, kDefaults));
    obs_scene_add(scene_, player);  // showing it starts the playback
    const bool all = WaitForFrames(caught, kFrames, 60);
    std::lock_guard<std::mutex> guard(caught.lock);
    ASSERT_TRUE(all) << "the media source gave " << caught.frames.size() << " frames";
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(caught.formats[k], VIDEO_FORMAT_I420);
        EXPECT_EQ(caught.timestamps[k] - caught.timestamps[0], k * kFrameNs) << "frame " << k;
        EXPECT_TRUE(caught.frames[k] == reference[k]) << "frame " << k;
    }
}

// On a source that draws on the GPU (an image), the filter reads the picture
// back, renders it and uploads the result: the command's render of the still.
TEST_F(ObsFilterTest, ImageSourceEqualsTheCommandsRenderOfTheStill) {
    const std::string still = dir_ / "still.png";
    Ffmpeg({"-i", MakeClip("clip.nut", 0), "-frames:v", "1", "-pix_fmt", "rgb24", still});
    const std::string rendered = dir_ / "rendered.png";
    std::vector<std::string> args{"render", still, "-o", rendered, "--time", "0", "-q"};
    for (const std::string& a : CommandSets(kDefaults)) args.push_back(a);
    ASSERT_EQ(RunHalvory(args).status, 0);
    const std::string reference = Ffmpeg({"-i", rendered, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    const std::string original = Ffmpeg({"-i", still, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});

    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", still.c_str());
    obs_source_t* image = obs_source_create_private("image_source", "still", settings);
    obs_data_release(settings);
    ASSERT_NE(image, nullptr);
    sources_.push_back(image);
    obs_source_t* halvory = CreateHalvory(kDefaults);
    obs_source_filter_add(image, halvory);
    filters_.push_back(halvory);
    for (int wait = 0; wait < 100 && obs_source_get_width(image) == 0; ++wait) os_sleep_ms(50);
    ASSERT_EQ(obs_source_get_width(image), kCanvasWidth);
    const std::string shown = ReadBack(image, kCanvasWidth, kCanvasHeight);
    EXPECT_NE(shown, original) << "nothing was drawn";
    EXPECT_TRUE(shown == reference);
}

// The panel: the controls that change the picture, in their own units, with
// the table's defaults, choices and help lines.
TEST_F(ObsFilterTest, PanelShowsTheControlsInTheirOwnUnits) {
    obs_properties_t* panel = obs_get_source_properties(kFilterId);
    ASSERT_NE(panel, nullptr);
    obs_data_t* defaults = obs_get_source_defaults(kFilterId);
    for (const ControlRow& row : kRegisteredControls) {
        if (!row.TakesValue()) continue;
        SCOPED_TRACE(row.name);
        obs_property_t* p = obs_properties_get(panel, row.name);
        if (!row.ChangesPicture()) {
            EXPECT_EQ(p, nullptr) << "a control that never changes the picture is shown";
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(obs_property_description(p), row.name);
        EXPECT_STREQ(obs_property_long_description(p), row.help);
        switch (row.type) {
            case PF_Param_FLOAT_SLIDER:
                ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_FLOAT);
                EXPECT_EQ(obs_property_float_min(p), row.min);
                EXPECT_EQ(obs_property_float_max(p), row.max);
                EXPECT_EQ(obs_data_get_default_double(defaults, row.name), row.def);
                break;
            case PF_Param_SLIDER:
                ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_INT);
                EXPECT_EQ(obs_property_int_min(p), row.min);
                EXPECT_EQ(obs_property_int_max(p), row.max);
                EXPECT_EQ(obs_data_get_default_int(defaults, row.name), row.def);
                break;
            case PF_Param_POPUP:
                ASSERT_EQ(obs_property_get_type(p), OBS_PROPERTY_LIST);
                ASSERT_EQ(obs_property_list_item_count(p), row.popup.choices.size());
                for (size_t i = 0; i < row.popup.choices.size(); ++i) {
                    EXPECT_STREQ(obs_property_list_item_name(p, i), row.popup.choices[i].text);
                    EXPECT_EQ(obs_property_list_item_int(p, i), row.popup.choices[i].value);
                }
                EXPECT_EQ(obs_data_get_default_int(defaults, row.name), row.def);
                break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(obs_property_get_type(p), OBS_PROPERTY_BOOL);
                EXPECT_EQ(obs_data_get_default_bool(defaults, row.name), row.def != 0);
                break;
            case PF_Param_COLOR: {
                EXPECT_EQ(obs_property_get_type(p), OBS_PROPERTY_COLOR);
                const long long colour = obs_data_get_default_int(defaults, row.name);
                EXPECT_EQ(colour & 0xFF, row.defColor.red);
                EXPECT_EQ(colour >> 8 & 0xFF, row.defColor.green);
                EXPECT_EQ(colour >> 16 & 0xFF, row.defColor.blue);
                break;
            }
            default:
                break;
        }
    }
    obs_property_t* restart = obs_properties_get(panel, "restart_tracking");
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(obs_property_get_type(restart), OBS_PROPERTY_BUTTON);
    obs_data_release(defaults);
    obs_properties_destroy(panel);
}

}  // namespace
}  // namespace halvory::obs_testing

// OBS started in the test process as a headless program would start it: the
// OpenGL renderer on the X display the test runs under (xvfb-run), a tiny
// canvas, Halvory's module loaded through OBS's own loader, and the two
// modules the tests need beside it (the media source and the image source).
//
// Frames are fed to a test source of our own that hands OBS whole frames, and
// what the filters made of them is caught by a second filter placed after
// Halvory, which copies each frame as OBS hands it on, in its own format.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <obs/obs.h>
}

namespace halvory::obs_testing {

constexpr uint32_t kCanvasWidth = 64;
constexpr uint32_t kCanvasHeight = 48;

// Frames caught by a capture filter: each frame's planes packed one after the
// other, rows without padding (FFmpeg's rawvideo layout), and its timestamp.
struct Catch {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> frames;
    std::vector<uint64_t> timestamps;
    std::vector<video_format> formats;
};

// The id of the test's frame source and of its capture filter.
constexpr const char* kFeedId = "halvory_test_feed";
constexpr const char* kCaptureId = "halvory_test_capture";

// The capture filter's record of `filter`.
Catch& CatchOf(obs_source_t* filter);

// Waits until `count` frames were caught; false after `seconds`.
bool WaitForFrames(Catch& c, size_t count, double seconds = 10);

// The FFmpeg layout of an OBS format, for packing frames.
AVPixelFormat LayoutOf(video_format format);

// Frame `bytes` (FFmpeg's rawvideo layout of `format`) handed to `source` as
// an asynchronous frame with this timestamp, in limited range, of `space`
// (BT.601 unless said) and `trc`; `flip` when OBS is to show it upside down.
void OutputFrame(obs_source_t* source, video_format format, const std::string& bytes, uint32_t width,
                 uint32_t height, uint64_t timestamp, video_colorspace space = VIDEO_CS_601,
                 video_trc trc = VIDEO_TRC_DEFAULT, bool flip = false);

// Renders `source` into a texture of its size and reads it back: RGBA rows
// without padding.
std::string ReadBack(obs_source_t* source, uint32_t width, uint32_t height);

// Releases a test's scene and returns once libobs has destroyed it: the video
// thread can hold the scene for another frame, and the destruction then runs
// on libobs's own thread, where it must not meet the next test or
// obs_shutdown freeing the source types it still names.
void ReleaseScene(obs_scene_t* scene);

}  // namespace halvory::obs_testing

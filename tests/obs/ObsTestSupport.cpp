/*
 * Runs a real libobs instance inside a GoogleTest program and gives tests the means to push video
 * frames in and read results back. A global environment starts libobs, registers a feed source and
 * a capture filter, and loads the plugins before the tests run. Frames go in through OutputFrame,
 * and a capture filter on the source stores a packed copy of those that reach it in its Catch,
 * where tests wait with WaitForFrames. LayoutOf gives both directions the same byte layout, so
 * sent and caught bytes compare directly. ReadBack takes the other route and renders a source to
 * RGBA pixels.
 */
#include "tests/obs/ObsTestSupport.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <obs/obs-module.h>
#include <obs/obs-nix-platform.h>
}

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace halvory::obs_testing {
namespace {

const char* FeedName(void*) { return "Halvory test feed"; }
// The feed keeps no state, but libobs takes a null result as a failed create, so a non-null marker
// is returned. It must never be dereferenced.
void* CreateFeed(obs_data_t*, obs_source_t*) { return reinterpret_cast<void*>(1); }
void DestroyFeed(void*) {}
uint32_t FeedWidth(void*) { return kCanvasWidth; }
uint32_t FeedHeight(void*) { return kCanvasHeight; }

const char* CaptureName(void*) { return "Halvory test capture"; }
void* CreateCapture(obs_data_t*, obs_source_t*) { return new Catch; }
void DestroyCapture(void* data) { delete static_cast<Catch*>(data); }

// Copies the frame into its own string, then passes the same frame on unchanged, so the filter
// does not alter what is shown downstream.
obs_source_frame* CaptureFrame(void* data, obs_source_frame* frame) {
    auto& c = *static_cast<Catch*>(data);
    const AVPixelFormat layout = LayoutOf(frame->format);
    const int width = static_cast<int>(frame->width), height = static_cast<int>(frame->height);
    // Alignment 1 drops row padding: a 4x2 NV12 frame becomes 8 luma plus 4 chroma bytes, 12 in
    // all, whatever linesize the frame had.
    std::string bytes(static_cast<size_t>(av_image_get_buffer_size(layout, width, height, 1)), '\0');
    int linesizes[4];
    const uint8_t* planes[4];
    for (int p = 0; p < 4; ++p) {
        planes[p] = frame->data[p];
        linesizes[p] = static_cast<int>(frame->linesize[p]);
    }
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), planes,
                            linesizes, layout, width, height, 1);
    {
        // The three vectors grow under one lock, so index i means the same frame in each of them.
        std::lock_guard<std::mutex> guard(c.lock);
        c.frames.push_back(std::move(bytes));
        c.timestamps.push_back(frame->timestamp);
        c.formats.push_back(frame->format);
    }
    // Notifying after the lock is released lets a woken waiter take it at once.
    c.arrived.notify_all();
    return frame;
}

obs_source_info FeedInfo() {
    obs_source_info info{};
    info.id = kFeedId;
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    info.get_name = &FeedName;
    info.create = &CreateFeed;
    info.destroy = &DestroyFeed;
    info.get_width = &FeedWidth;
    info.get_height = &FeedHeight;
    return info;
}

obs_source_info CaptureInfo() {
    obs_source_info info{};
    info.id = kCaptureId;
    info.type = OBS_SOURCE_TYPE_FILTER;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    info.get_name = &CaptureName;
    info.create = &CreateCapture;
    info.destroy = &DestroyCapture;
    info.filter_video = &CaptureFrame;
    return info;
}

void LoadModule(const std::string& path, const std::string& data) {
    obs_module_t* module = nullptr;
    ASSERT_EQ(obs_open_module(&module, path.c_str(), data.c_str()), MODULE_SUCCESS) << path;
    ASSERT_TRUE(obs_init_module(module)) << path;
}

// OBS for the whole test program: obs_startup once, obs_shutdown always.
class ObsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "no X display: run under xvfb-run";
        // The platform and display must be set before obs_startup, which relies on them when it
        // brings up the X11 side.
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display_);
        ASSERT_TRUE(obs_startup("en-US", nullptr, nullptr));
        // Set straight after startup, so that TearDown still shuts libobs down when a later
        // assertion ends SetUp early.
        started_ = true;
        obs_video_info video{};
        video.graphics_module = "libobs-opengl";
        video.fps_num = 30;
        video.fps_den = 1;
        // Base and output sizes are equal, so the canvas is not rescaled on output.
        video.base_width = video.output_width = kCanvasWidth;
        video.base_height = video.output_height = kCanvasHeight;
        video.output_format = VIDEO_FORMAT_NV12;
        video.gpu_conversion = true;
        video.colorspace = VIDEO_CS_709;
        video.range = VIDEO_RANGE_PARTIAL;
        video.scale_type = OBS_SCALE_BICUBIC;
        ASSERT_EQ(obs_reset_video(&video), OBS_VIDEO_SUCCESS);
        static const obs_source_info feed = FeedInfo();
        static const obs_source_info capture = CaptureInfo();
        obs_register_source(&feed);
        obs_register_source(&capture);
        LoadModule(HALVORY_OBS_MODULE, HALVORY_OBS_DATA);
        LoadModule(OBS_PLUGIN_DIR "/obs-ffmpeg.so", OBS_DATA_DIR "/obs-ffmpeg");
        LoadModule(OBS_PLUGIN_DIR "/image-source.so", OBS_DATA_DIR "/image-source");
        obs_post_load_modules();
    }
    void TearDown() override {
        if (started_) {
            // Sources released last are destroyed on libobs's own thread;
            // shutting down before that thread is done frees names it still logs.
            obs_wait_for_destroy_queue();
            obs_shutdown();
        }
        // The display was lent to libobs, so it is closed only after shutdown.
        if (display_) XCloseDisplay(display_);
    }

private:
    Display* display_ = nullptr;
    bool started_ = false;
};

// Registration happens during static initialization, before main runs the tests. GoogleTest owns
// the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ObsEnvironment);

}  // namespace

// Drops the caller's reference and waits until the scene is really gone, since other holders may
// let go later. The wait gives up after 5 seconds without reporting it.
void ReleaseScene(obs_scene_t* scene) {
    obs_weak_source_t* weak = obs_source_get_weak_source(obs_scene_get_source(scene));
    obs_scene_release(scene);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        obs_source_t* still = obs_weak_source_get_source(weak);
        if (still == nullptr) break;
        // A successful lookup adds a strong reference, so it must be given back on each pass or
        // the poll itself would keep the scene alive.
        obs_source_release(still);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    obs_weak_source_release(weak);
    obs_wait_for_destroy_queue();
}

// Valid only for a filter created from kCaptureId, whose data is a Catch. The reference dies with
// the filter.
Catch& CatchOf(obs_source_t* filter) { return *static_cast<Catch*>(obs_obj_get_data(filter)); }

// Waits for the total held in the Catch, not for new arrivals, so frames already caught count and
// a count of 0 returns at once. False means the time ran out first.
bool WaitForFrames(Catch& c, size_t count, double seconds) {
    std::unique_lock<std::mutex> guard(c.lock);
    return c.arrived.wait_for(guard, std::chrono::duration<double>(seconds),
                              [&] { return c.frames.size() >= count; });
}

AVPixelFormat LayoutOf(video_format format) {
    switch (format) {
        case VIDEO_FORMAT_I420: return AV_PIX_FMT_YUV420P;
        case VIDEO_FORMAT_NV12: return AV_PIX_FMT_NV12;
        case VIDEO_FORMAT_YUY2: return AV_PIX_FMT_YUYV422;
        case VIDEO_FORMAT_UYVY: return AV_PIX_FMT_UYVY422;
        case VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
        case VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
        case VIDEO_FORMAT_BGRX: return AV_PIX_FMT_BGR0;
        case VIDEO_FORMAT_I444: return AV_PIX_FMT_YUV444P;
        case VIDEO_FORMAT_I422: return AV_PIX_FMT_YUV422P;
        case VIDEO_FORMAT_I010: return AV_PIX_FMT_YUV420P10LE;
        case VIDEO_FORMAT_P010: return AV_PIX_FMT_P010LE;
        case VIDEO_FORMAT_I210: return AV_PIX_FMT_YUV422P10LE;
        case VIDEO_FORMAT_YVYU: return AV_PIX_FMT_YVYU422;
        case VIDEO_FORMAT_Y800: return AV_PIX_FMT_GRAY8;
        case VIDEO_FORMAT_BGR3: return AV_PIX_FMT_BGR24;
        case VIDEO_FORMAT_I40A: return AV_PIX_FMT_YUVA420P;
        case VIDEO_FORMAT_YUVA: return AV_PIX_FMT_YUVA444P;
        case VIDEO_FORMAT_I412: return AV_PIX_FMT_YUV444P12LE;
        default: return AV_PIX_FMT_NONE;
    }
}

// Expects tightly packed bytes in the layout LayoutOf gives. For a 4x2 I420 frame, Y starts at
// offset 0, U at 8 and V at 10, with line sizes 4, 2 and 2.
void OutputFrame(obs_source_t* source, video_format format, const std::string& bytes, uint32_t width,
                 uint32_t height, uint64_t timestamp, video_colorspace space, video_trc trc, bool flip) {
    obs_source_frame frame{};
    uint8_t* planes[4];
    int linesizes[4];
    av_image_fill_arrays(planes, linesizes, reinterpret_cast<const uint8_t*>(bytes.data()), LayoutOf(format),
                         static_cast<int>(width), static_cast<int>(height), 1);
    for (int p = 0; p < 4; ++p) {
        // The planes point into the caller's string. That is enough because libobs copies the
        // frame before obs_source_output_video returns.
        frame.data[p] = planes[p];
        frame.linesize[p] = static_cast<uint32_t>(linesizes[p]);
    }
    frame.width = width;
    frame.height = height;
    frame.timestamp = timestamp;
    frame.format = format;
    frame.full_range = false;
    frame.trc = static_cast<uint8_t>(trc);
    frame.flip = flip;
    // The range passed here must agree with full_range above, as the matrix and limits are
    // computed for partial range.
    video_format_get_parameters_for_format(space, VIDEO_RANGE_PARTIAL, format, frame.color_matrix,
                                           frame.color_range_min, frame.color_range_max);
    obs_source_output_video(source, &frame);
}

// Returns width * height * 4 bytes, top row first, or an empty string if rendering or mapping
// fails.
std::string ReadBack(obs_source_t* source, uint32_t width, uint32_t height) {
    std::string rgba;
    // The gs_ calls need the graphics context, held until every object made here is destroyed.
    obs_enter_graphics();
    gs_texrender_t* texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
    if (gs_texrender_begin(texrender, width, height)) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
        gs_blend_state_push();
        // One/zero blending writes the source's colour and alpha as they are, instead of mixing
        // them with the cleared target.
        gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
        obs_source_video_render(source);
        gs_blend_state_pop();
        gs_texrender_end(texrender);
        gs_stage_texture(stage, gs_texrender_get_texture(texrender));
        uint8_t* data = nullptr;
        uint32_t rowBytes = 0;
        if (gs_stagesurface_map(stage, &data, &rowBytes)) {
            for (uint32_t y = 0; y < height; ++y) {
                // Mapped rows may be padded. With width 3 and a rowBytes of 256, row 1 starts at
                // byte 256 but only 12 bytes are taken.
                rgba.append(reinterpret_cast<const char*>(data) + static_cast<size_t>(y) * rowBytes, width * 4);
            }
            gs_stagesurface_unmap(stage);
        }
    }
    gs_stagesurface_destroy(stage);
    gs_texrender_destroy(texrender);
    obs_leave_graphics();
    return rgba;
}

}  // namespace halvory::obs_testing

// The filter driven as OBS drives it from several threads at once: frames
// rendered by OBS's graphics thread while other threads change the filter's
// settings, build its panel and press "Restart tracking", as the settings
// window and obs-websocket do. The ThreadSanitizer build runs it to find
// data races; every build runs it to see that no frame is lost meanwhile.
#include "tests/obs/ObsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvory::obs_testing {
namespace {

constexpr int kFrames = 60;
constexpr uint64_t kFrameNs = 40'000'000;

// An NV12 frame in limited range: a dark backdrop and two boxes near the
// default target colour, moved a little every frame so tracking has work.
std::string MovingBoxes(int k) {
    const size_t lumaSize = static_cast<size_t>(kCanvasWidth) * kCanvasHeight;
    std::string frame(lumaSize, static_cast<char>(30));
    frame.append(lumaSize / 2, static_cast<char>(128));
    const auto box = [&](uint32_t left, uint32_t top, uint32_t size) {
        for (uint32_t y = top; y < top + size && y < kCanvasHeight; ++y) {
            for (uint32_t x = left; x < left + size && x < kCanvasWidth; ++x) {
                frame[y * kCanvasWidth + x] = static_cast<char>(142);
                const size_t chroma = lumaSize + (y / 2) * kCanvasWidth + (x / 2) * 2;
                frame[chroma] = static_cast<char>(105);
                frame[chroma + 1] = static_cast<char>(196);
            }
        }
    };
    box(static_cast<uint32_t>(2 + k % 40), 6, 10);
    box(40, static_cast<uint32_t>(4 + k % 30), 8);
    return frame;
}

size_t CaughtSoFar(Catch& c) {
    std::lock_guard<std::mutex> guard(c.lock);
    return c.frames.size();
}

obs_data_t* Settings(int variant) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_double(settings, "Target Size", 6 + variant % 5);
    obs_data_set_int(settings, "Node Shape", variant % 6);
    obs_data_set_int(settings, "Max Objects", 4 + variant % 8);
    obs_data_set_bool(settings, "Show Lines", variant % 2 == 0);
    obs_data_set_int(settings, "Line Color", variant % 2 ? 0xff0000ff : 0xff00ff00);
    return settings;
}

TEST(ObsFilterThreads, SettingsChangedFromOtherThreadsWhileFramesRender) {
    obs_scene_t* scene = obs_scene_create_private("threads");
    obs_set_output_source(0, obs_scene_get_source(scene));
    obs_source_t* feed = obs_source_create_private(kFeedId, "camera", nullptr);
    obs_source_set_async_unbuffered(feed, true);
    obs_scene_add(scene, feed);
    obs_source_t* halvory = obs_source_create_private("halvory_filter", "Halvory", nullptr);
    ASSERT_NE(halvory, nullptr);
    obs_source_filter_add(feed, halvory);
    obs_source_t* capture = obs_source_create_private(kCaptureId, "capture", nullptr);
    obs_source_filter_add(feed, capture);
    Catch& caught = CatchOf(capture);

    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::vector<std::thread> changers;
    // The settings window and obs-websocket: new settings, one after another.
    changers.emplace_back([&] {
        for (int variant = 0; !done; ++variant) {
            obs_data_t* settings = Settings(variant);
            obs_source_update(halvory, settings);
            obs_data_release(settings);
            ++changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The panel built and its button pressed, as the user does meanwhile.
    changers.emplace_back([&] {
        while (!done) {
            obs_properties_t* panel = obs_source_properties(halvory);
            if (obs_property_t* restart = obs_properties_get(panel, "restart_tracking")) {
                obs_property_button_clicked(restart, halvory);
            }
            obs_properties_destroy(panel);
            ++changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    for (int k = 0; k < kFrames; ++k) {
        const size_t before = CaughtSoFar(caught);
        OutputFrame(feed, VIDEO_FORMAT_NV12, MovingBoxes(k), kCanvasWidth, kCanvasHeight,
                    1'000'000'000 + k * kFrameNs);
        EXPECT_TRUE(WaitForFrames(caught, before + 1)) << "OBS did not filter frame " << k;
    }
    done = true;
    for (std::thread& t : changers) t.join();
    EXPECT_GT(changes.load(), 2 * 2) << "the other threads hardly ran while the frames rendered";

    obs_set_output_source(0, nullptr);
    obs_source_release(capture);
    obs_source_release(halvory);
    obs_source_remove(feed);
    obs_source_release(feed);
    ReleaseScene(scene);
}

}  // namespace
}  // namespace halvory::obs_testing

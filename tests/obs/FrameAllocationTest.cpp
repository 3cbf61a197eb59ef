// The filter's work on a camera's frames allocates nothing once it has seen
// the first frame of a size: OBS calls it on its video thread for every
// frame. The filter is called as OBS calls it (its filter_video callback),
// without starting OBS, and every C++ allocation of the program is counted.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
#include <obs/obs.h>
}

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "adapters/obs/ObsFilter.h"
#include "media/Media.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> g_allocations{0};
}
void* operator new(size_t size) {
    g_allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace halvory::obs {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Frame k of a busy picture: forty coral squares (near the default target
// colour) drifting over a dark ground, so the effect draws many markers,
// labels and lines.
media::FramePtr BusyPicture(int k) {
    media::FramePtr rgba(av_frame_alloc());
    rgba->format = AV_PIX_FMT_RGBA;
    rgba->width = kWidth;
    rgba->height = kHeight;
    if (av_frame_get_buffer(rgba.get(), 0) < 0) return nullptr;
    const auto paint = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = media::Row(rgba.get(), 0, y) + 4 * x;
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 255;
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) paint(x, y, 20, 30, 40);
    }
    for (int d = 0; d < 40; ++d) {
        const int cx = 50 + (d % 8) * 75 + k * 3;
        const int cy = 40 + (d / 8) * 70 + k * 2;
        for (int y = cy - 8; y <= cy + 8; ++y) {
            for (int x = cx - 8; x <= cx + 8; ++x) paint(x, y, 240, 100, 100);
        }
    }
    return rgba;
}

struct FormatCase {
    video_format format;
    AVPixelFormat layout;
    video_trc trc;
    const char* name;
};

// The picture in a camera's layout, as OBS would be handed it.
media::FramePtr InLayout(const AVFrame* rgba, AVPixelFormat layout) {
    media::FramePtr frame(av_frame_alloc());
    frame->format = layout;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    media::SwsContextPtr sws(sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGBA, kWidth, kHeight, layout, SWS_POINT,
                                            nullptr, nullptr, nullptr));
    if (!sws || sws_scale(sws.get(), rgba->data, rgba->linesize, 0, kHeight, frame->data, frame->linesize) != kHeight)
        return nullptr;
    return frame;
}

obs_source_frame OverFrame(AVFrame* frame, const FormatCase& c, uint64_t timestamp) {
    obs_source_frame out{};
    for (int p = 0; p < MAX_AV_PLANES && p < AV_NUM_DATA_POINTERS; ++p) {
        out.data[p] = frame->data[p];
        out.linesize[p] = static_cast<uint32_t>(frame->linesize[p]);
    }
    out.width = kWidth;
    out.height = kHeight;
    out.timestamp = timestamp;
    out.format = c.format;
    out.trc = static_cast<uint8_t>(c.trc);
    out.full_range = false;
    const video_colorspace space = c.trc == VIDEO_TRC_PQ ? VIDEO_CS_2100_PQ : VIDEO_CS_709;
    video_format_get_parameters_for_format(space, VIDEO_RANGE_PARTIAL, c.format, out.color_matrix,
                                           out.color_range_min, out.color_range_max);
    return out;
}

TEST(ObsFilterFrames, NoAllocationAfterTheFirstFrameAtASize) {
    const FormatCase cases[] = {
        {VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12, VIDEO_TRC_DEFAULT, "NV12"},
        {VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P, VIDEO_TRC_DEFAULT, "I420"},
        {VIDEO_FORMAT_I422, AV_PIX_FMT_YUV422P, VIDEO_TRC_DEFAULT, "I422"},
        {VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422, VIDEO_TRC_DEFAULT, "YUY2"},
        {VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA, VIDEO_TRC_DEFAULT, "BGRA"},
        {VIDEO_FORMAT_I010, AV_PIX_FMT_YUV420P10LE, VIDEO_TRC_DEFAULT, "I010"},
        {VIDEO_FORMAT_P010, AV_PIX_FMT_P010LE, VIDEO_TRC_PQ, "P010, PQ"},
    };
    const obs_source_info info = FilterInfo();
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        obs_data_t* settings = obs_data_create();
        info.get_defaults(settings);  // as OBS fills every source's settings
        obs_data_set_double(settings, "Label Density %", 100);
        obs_data_set_int(settings, "Max Objects", 60);
        void* filter = info.create(settings, nullptr);
        ASSERT_NE(filter, nullptr);
        for (int k = 0; k < 5; ++k) {
            const media::FramePtr picture = BusyPicture(k);
            const media::FramePtr frame = InLayout(picture.get(), c.layout);
            ASSERT_TRUE(frame);
            obs_source_frame handed = OverFrame(frame.get(), c, 1'000'000'000 + k * 33'333'333ull);
            const size_t firstPlane = static_cast<size_t>(frame->linesize[0]) * kHeight;
            const std::string asCaptured(reinterpret_cast<const char*>(frame->data[0]), firstPlane);
            const long before = g_allocations.load();
            EXPECT_EQ(info.filter_video(filter, &handed), &handed);
            if (k > 0) {
                EXPECT_EQ(g_allocations.load() - before, 0) << "frame " << k;
            }
            // Not an idle filter: it drew on the frame.
            EXPECT_NE(std::string(reinterpret_cast<const char*>(frame->data[0]), firstPlane), asCaptured)
                << "frame " << k;
        }
        info.destroy(filter);
        obs_data_release(settings);
    }
}

}  // namespace
}  // namespace halvory::obs

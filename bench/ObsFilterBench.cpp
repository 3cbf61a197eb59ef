// The OBS filter's added time per frame of a 1080p camera, against its
// baseline measured in the same run: one memcpy of the frame. The frames are
// a lit, noisy backdrop with six coral objects (near the default target
// colour) moving across it, at 30 frames a second, in the formats cameras
// hand OBS: NV12 (capture cards, many webcams), I420 (webcams' MJPEG as OBS
// decodes it, media sources), YUY2 and UYVY (webcams' and capture cards'
// uncompressed video), BGRA (screen and browser captures) and P010 (10-bit
// HDR cameras and capture cards, here the same picture in 10 bits, in PQ
// and, as "P010 SDR", in BT.709). The
// filter is called exactly as OBS calls it on its video thread (the
// registered filter_video callback), so the time covers the conversion into
// the effect's ARGB, the render and the write-back; the conversion is also
// timed alone. After Google Benchmark's table a summary gives, per format,
// the filter's least time per frame and its ratio to a copy of a frame of
// that format, and how many
// C++ allocations a frame made once the filter had seen its first frame.
#include <benchmark/benchmark.h>

extern "C" {
#include <obs/obs.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "adapters/obs/ObsFilter.h"
#include "adapters/obs/ObsFrames.h"
#include "bench/CameraFrames.h"
#include "core/YuvToArgb.h"
#include "media/Conversion.h"
#include "media/Media.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace halvory::obs {
namespace {

using namespace halvory::bench;

constexpr uint64_t kFrameNs = 33'333'333;

// `hdr`: PQ in BT.2100, with the signal's own peak, as an HDR camera's.
obs_source_frame FrameOver(uint8_t* bytes, video_format format, bool hdr, uint64_t timestamp) {
    obs_source_frame frame{};
    frame.data[0] = bytes;
    if (format == VIDEO_FORMAT_NV12 || format == VIDEO_FORMAT_P010) {
        const uint32_t sampleBytes = format == VIDEO_FORMAT_P010 ? 2 : 1;
        frame.data[1] = bytes + kLumaBytes * sampleBytes;
        frame.linesize[0] = frame.linesize[1] = kWidth * sampleBytes;
    } else if (format == VIDEO_FORMAT_I420) {
        frame.data[1] = bytes + kLumaBytes;
        frame.data[2] = bytes + kLumaBytes * 5 / 4;
        frame.linesize[0] = kWidth;
        frame.linesize[1] = frame.linesize[2] = kWidth / 2;
    } else {
        frame.linesize[0] = kWidth * (format == VIDEO_FORMAT_BGRA ? 4 : 2);
    }
    frame.width = kWidth;
    frame.height = kHeight;
    frame.timestamp = timestamp;
    frame.format = format;
    frame.full_range = false;
    frame.trc = hdr ? VIDEO_TRC_PQ : VIDEO_TRC_DEFAULT;
    frame.max_luminance = hdr ? 1000 : 0;
    video_format_get_parameters_for_format(hdr ? VIDEO_CS_2100_PQ : VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format,
                                           frame.color_matrix, frame.color_range_min, frame.color_range_max);
    return frame;
}

struct Format {
    video_format format;
    CameraLayout layout;
    const char* name;
    bool hdr = false;
};
constexpr Format kFormats[] = {{VIDEO_FORMAT_NV12, CameraLayout::kNV12, "NV12"},
                               {VIDEO_FORMAT_I420, CameraLayout::kI420, "I420"},
                               {VIDEO_FORMAT_YUY2, CameraLayout::kYUY2, "YUY2"},
                               {VIDEO_FORMAT_UYVY, CameraLayout::kUYVY, "UYVY"},
                               {VIDEO_FORMAT_BGRA, CameraLayout::kBGRA, "BGRA"},
                               {VIDEO_FORMAT_P010, CameraLayout::kP010, "P010", true},
                               {VIDEO_FORMAT_P010, CameraLayout::kP010, "P010 SDR"}};
constexpr int kFormatCount = static_cast<int>(std::size(kFormats));

const std::vector<std::vector<uint8_t>>& Frames(int format) { return FramesIn(kFormats[format].layout); }

constexpr std::array<double, kFormatCount> Each(double value) {
    std::array<double, kFormatCount> all{};
    all.fill(value);
    return all;
}
std::array<double, kFormatCount> g_bestCopy = Each(1e9);
std::array<double, kFormatCount> g_bestFilter = Each(1e9);
std::array<double, kFormatCount> g_bestConversion = Each(1e9);
std::array<double, kFormatCount> g_allocationsPerFrame = Each(-1);

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_CopyFrame(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    state.SetLabel(kFormats[format].name);
    const size_t bytes = Frames(format)[0].size();  // made before the clock starts
    std::vector<uint8_t> to(bytes);
    int k = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), Frames(format)[k].data(), bytes);
        benchmark::ClobberMemory();
        g_bestCopy[format] = std::min(g_bestCopy[format], Seconds(start));
        k = (k + 1) % kFrames;
    }
}

void BM_FilterFrame(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    state.SetLabel(kFormats[format].name);
    static const obs_source_info info = FilterInfo();
    obs_data_t* settings = obs_data_create();
    info.get_defaults(settings);  // as OBS fills every source's settings
    void* filter = info.create(settings, nullptr);
    std::vector<uint8_t> work(Frames(format)[0].size());
    uint64_t timestamp = 1'000'000'000;
    long allocations = 0, framesCounted = 0;
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();  // the frame OBS hands over, fresh from the camera
        std::memcpy(work.data(), Frames(format)[k].data(), work.size());
        obs_source_frame frame = FrameOver(work.data(), kFormats[format].format, kFormats[format].hdr, timestamp);
        const long before = g_allocations.load();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        info.filter_video(filter, &frame);
        const double took = Seconds(start);
        if (timestamp > 1'000'000'000) {  // after the first frame
            allocations += g_allocations.load() - before;
            ++framesCounted;
            g_bestFilter[format] = std::min(g_bestFilter[format], took);
        }
        timestamp += kFrameNs;
        k = (k + 1) % kFrames;
    }
    if (framesCounted > 0) g_allocationsPerFrame[format] = static_cast<double>(allocations) / framesCounted;
    info.destroy(filter);
    obs_data_release(settings);
}

// The first of the filter's steps alone: the frame into the effect's ARGB.
void BM_ConvertFrame(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    state.SetLabel(kFormats[format].name);
    std::vector<uint8_t> work(Frames(format)[0]);
    obs_source_frame frame = FrameOver(work.data(), kFormats[format].format, kFormats[format].hdr, 0);
    media::FramePtr wrapped(av_frame_alloc());
    WrapFrame(frame, PixelFormatOf(frame.format), wrapped.get());
    const media::FramePtr argb = media::AllocateArgbFrame(kWidth, kHeight);
    media::ArgbConverter converter;
    const FrameColours colours = ColoursOf(frame);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!converter.Convert(wrapped.get(), colours.matrix, colours.fullRange, argb.get())) std::abort();
        g_bestConversion[format] = std::min(g_bestConversion[format], Seconds(start));
    }
}

BENCHMARK(BM_CopyFrame)->DenseRange(0, kFormatCount - 1)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ConvertFrame)->DenseRange(0, kFormatCount - 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FilterFrame)->DenseRange(0, kFormatCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace halvory::obs

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using namespace halvory::obs;
    std::printf("\n1080p camera frame, least time over the run:\n");
    for (int f = 0; f < kFormatCount; ++f) {
        if (g_bestFilter[f] > 1e8 || g_bestCopy[f] > 1e8) continue;  // left out by --benchmark_filter
        std::printf("  memcpy of a %s frame (%zu bytes): %.3f ms\n", kFormats[f].name, Frames(f)[0].size(),
                    g_bestCopy[f] * 1e3);
        std::printf("  %s: Halvory filter, added time %.3f ms = %.1f x the memcpy\n", kFormats[f].name,
                    g_bestFilter[f] * 1e3, g_bestFilter[f] / g_bestCopy[f]);
        if (g_bestConversion[f] < 1e8) {
            std::printf("    of which the conversion into ARGB: %.3f ms; the render and the write-back: %.3f ms\n",
                        g_bestConversion[f] * 1e3, (g_bestFilter[f] - g_bestConversion[f]) * 1e3);
        }
        std::printf("    C++ allocations per frame after the first: %.2f\n", g_allocationsPerFrame[f]);
    }
    return 0;
}

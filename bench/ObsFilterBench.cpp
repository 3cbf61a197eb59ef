// The OBS filter's added time per frame of a 1080p camera, against its
// baseline measured in the same run: one memcpy of the frame. The frames are
// NV12, as most webcams and capture cards hand them to OBS: a lit, noisy
// backdrop with six coral objects (near the default target colour) moving
// across it, at 30 frames a second. The filter is called exactly as OBS calls
// it on its video thread (the registered filter_video callback), so the time
// covers the conversion into the effect's ARGB, the render and the
// write-back; the conversion is also timed alone. After Google Benchmark's
// table a summary gives the filter's least time per frame and its ratio to
// the copy, and how many C++ allocations a frame made once the filter had
// seen its first frame.
#include <benchmark/benchmark.h>

extern "C" {
#include <obs/obs.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "adapters/obs/ObsFilter.h"
#include "adapters/obs/ObsFrames.h"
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

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kLumaBytes = static_cast<size_t>(kWidth) * kHeight;
constexpr size_t kFrameBytes = kLumaBytes * 3 / 2;
constexpr int kFrames = 8;
constexpr uint64_t kFrameNs = 33'333'333;

// BT.709 limited-range NV12 frames of a camera looking at six coral objects.
std::vector<std::vector<uint8_t>> CameraFrames() {
    std::vector<std::vector<uint8_t>> frames;
    uint32_t noise = 12345;
    for (int k = 0; k < kFrames; ++k) {
        std::vector<uint8_t> frame(kFrameBytes);
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int lit = 40 + static_cast<int>(x * 60 / kWidth + y * 40 / kHeight);
                frame[y * kWidth + x] = static_cast<uint8_t>(lit + static_cast<int>(noise >> 29));
            }
        }
        for (size_t i = kLumaBytes; i < kFrameBytes; i += 2) {
            noise = noise * 1664525u + 1013904223u;
            frame[i] = static_cast<uint8_t>(126 + (noise >> 30));
            frame[i + 1] = static_cast<uint8_t>(129 + (noise >> 30));
        }
        // Coral (255, 100, 100) is Y 130, Cb 112, Cr 196 in BT.709 limited range.
        for (int object = 0; object < 6; ++object) {
            const uint32_t left = 150 + object * 280 + k * 4, top = 200 + (object % 3) * 250 + k * 2;
            for (uint32_t y = top; y < top + 90; ++y) {
                for (uint32_t x = left; x < left + 120; ++x) {
                    frame[y * kWidth + x] = 130;
                    uint8_t* chroma = &frame[kLumaBytes + (y / 2) * kWidth + (x / 2) * 2];
                    chroma[0] = 112;
                    chroma[1] = 196;
                }
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

obs_source_frame FrameOver(uint8_t* bytes, uint64_t timestamp) {
    obs_source_frame frame{};
    frame.data[0] = bytes;
    frame.data[1] = bytes + kLumaBytes;
    frame.linesize[0] = frame.linesize[1] = kWidth;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.timestamp = timestamp;
    frame.format = VIDEO_FORMAT_NV12;
    frame.full_range = false;
    video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_NV12, frame.color_matrix,
                                           frame.color_range_min, frame.color_range_max);
    return frame;
}

const std::vector<std::vector<uint8_t>>& Frames() {
    static const auto frames = CameraFrames();
    return frames;
}

double g_bestCopy = 1e9;
double g_bestFilter = 1e9;
double g_bestConversion = 1e9;
double g_allocationsPerFrame = -1;

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_CopyFrame(benchmark::State& state) {
    std::vector<uint8_t> to(kFrameBytes);
    int k = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), Frames()[k].data(), kFrameBytes);
        benchmark::ClobberMemory();
        g_bestCopy = std::min(g_bestCopy, Seconds(start));
        k = (k + 1) % kFrames;
    }
}

void BM_FilterFrame(benchmark::State& state) {
    static const obs_source_info info = FilterInfo();
    obs_data_t* settings = obs_data_create();
    info.get_defaults(settings);  // as OBS fills every source's settings
    void* filter = info.create(settings, nullptr);
    std::vector<uint8_t> work(kFrameBytes);
    uint64_t timestamp = 1'000'000'000;
    long allocations = 0, framesCounted = 0;
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();  // the frame OBS hands over, fresh from the camera
        std::memcpy(work.data(), Frames()[k].data(), kFrameBytes);
        obs_source_frame frame = FrameOver(work.data(), timestamp);
        const long before = g_allocations.load();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        info.filter_video(filter, &frame);
        const double took = Seconds(start);
        if (timestamp > 1'000'000'000) {  // after the first frame
            allocations += g_allocations.load() - before;
            ++framesCounted;
            g_bestFilter = std::min(g_bestFilter, took);
        }
        timestamp += kFrameNs;
        k = (k + 1) % kFrames;
    }
    if (framesCounted > 0) g_allocationsPerFrame = static_cast<double>(allocations) / framesCounted;
    info.destroy(filter);
    obs_data_release(settings);
}

// The first of the filter's steps alone: the frame into the effect's ARGB.
void BM_ConvertFrame(benchmark::State& state) {
    std::vector<uint8_t> work(Frames()[0]);
    obs_source_frame frame = FrameOver(work.data(), 0);
    media::FramePtr wrapped(av_frame_alloc());
    WrapFrame(frame, AV_PIX_FMT_NV12, wrapped.get());
    const media::FramePtr argb = media::AllocateArgbFrame(kWidth, kHeight);
    media::ArgbConverter converter;
    const FrameColours colours = ColoursOf(frame);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!converter.Convert(wrapped.get(), colours.matrix, colours.fullRange, argb.get())) std::abort();
        g_bestConversion = std::min(g_bestConversion, Seconds(start));
    }
}

BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ConvertFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FilterFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace halvory::obs

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using namespace halvory::obs;
    std::printf("\n1080p NV12 camera frame, least time over the run:\n");
    std::printf("  memcpy of the frame (%zu bytes): %.3f ms\n", kFrameBytes, g_bestCopy * 1e3);
    std::printf("  Halvory filter, added time:      %.3f ms = %.1f x the memcpy\n", g_bestFilter * 1e3,
                g_bestFilter / g_bestCopy);
    std::printf("    of which the conversion into ARGB: %.3f ms; the render and the write-back: %.3f ms\n",
                g_bestConversion * 1e3, (g_bestFilter - g_bestConversion) * 1e3);
    std::printf("  C++ allocations per frame after the first: %.2f\n", g_allocationsPerFrame);
    return 0;
}

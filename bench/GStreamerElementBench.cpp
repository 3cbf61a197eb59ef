// The GStreamer element's added time per frame of a 1080p camera, against
// its baseline measured in the same run: one memcpy of the frame, beside
// GStreamer's frei0r wrapper running the same effect on the same frames
// (which takes only RGB, so a YUV stream reaches it through videoconvert
// and leaves through it again). Each is run as a pipeline runs it, through
// GstHarness: a buffer pushed in and taken out, in NV12, I420 and YUY2.
// After Google Benchmark's table a summary gives, per format, each one's
// least time per frame and its ratio to the copy.
#include <benchmark/benchmark.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/CameraFrames.h"

namespace halvory::bench {
namespace {

struct Format {
    CameraLayout layout;
    const char* name;
    size_t bytes;
};
constexpr Format kFormats[] = {{CameraLayout::kNV12, "NV12", kFrameBytes},
                               {CameraLayout::kI420, "I420", kFrameBytes},
                               {CameraLayout::kYUY2, "YUY2", kLumaBytes * 2}};
constexpr int kFormatCount = 3;

const std::vector<std::vector<uint8_t>>& Frames(int format) { return FramesIn(kFormats[format].layout); }

// What is timed: the element alone, or the frei0r wrapper between its conversions.
enum Path { kElement = 0, kFrei0r = 1 };
constexpr const char* kPathNames[] = {"Halvory element", "frei0r wrapper"};

std::array<double, kFormatCount> g_bestCopy{1e9, 1e9, 1e9};
std::array<std::array<double, kFormatCount>, 2> g_best{{{1e9, 1e9, 1e9}, {1e9, 1e9, 1e9}}};

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::string Caps(int format) {
    return std::string("video/x-raw,format=") + kFormats[format].name + ",width=" + std::to_string(kWidth) +
           ",height=" + std::to_string(kHeight) + ",framerate=30/1,colorimetry=bt709";
}

void BM_CopyFrame(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    state.SetLabel(kFormats[format].name);
    Frames(format);  // made before the clock starts
    std::vector<uint8_t> to(kFormats[format].bytes);
    int k = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), Frames(format)[k].data(), to.size());
        benchmark::ClobberMemory();
        g_bestCopy[format] = std::min(g_bestCopy[format], Seconds(start));
        k = (k + 1) % kFrames;
    }
}

void BM_PushFrame(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const auto path = static_cast<Path>(state.range(1));
    state.SetLabel(std::string(kFormats[format].name) + ", " + kPathNames[path]);
    const std::string wrapper =
        "videoconvert ! frei0r-filter-halvory ! videoconvert ! capsfilter caps=\"" + Caps(format) + "\"";
    GstHarness* h = path == kElement ? gst_harness_new("halvory") : gst_harness_new_parse(wrapper.c_str());
    gst_harness_set_src_caps_str(h, Caps(format).c_str());
    int k = 0;
    GstClockTime pts = 0;
    for (auto _ : state) {
        state.PauseTiming();  // the buffer a camera source hands over
        const std::vector<uint8_t>& frame = Frames(format)[k];
        GstBuffer* buffer = gst_buffer_new_memdup(frame.data(), frame.size());
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (gst_harness_push(h, buffer) != GST_FLOW_OK) std::abort();
        GstBuffer* out = gst_harness_pull(h);
        const double took = Seconds(start);
        state.PauseTiming();
        gst_buffer_unref(out);
        if (pts > 0) g_best[path][format] = std::min(g_best[path][format], took);  // after the first frame
        pts += GST_SECOND / 30;
        k = (k + 1) % kFrames;
        state.ResumeTiming();
    }
    gst_harness_teardown(h);
}

BENCHMARK(BM_CopyFrame)->DenseRange(0, kFormatCount - 1)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_PushFrame)
    ->ArgsProduct({{0, 1, 2}, {kElement, kFrei0r}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace halvory::bench

int main(int argc, char** argv) {
    setenv("GST_PLUGIN_PATH", HALVORY_GSTREAMER_DIR, 0);
    setenv("FREI0R_PATH", HALVORY_FREI0R_DIR, 0);
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using namespace halvory::bench;
    std::printf("\n1080p camera frame, least time over the run:\n");
    for (int f = 0; f < kFormatCount; ++f) {
        if (g_bestCopy[f] > 1e8) continue;  // left out by --benchmark_filter
        std::printf("  memcpy of a %s frame (%zu bytes): %.3f ms\n", kFormats[f].name, kFormats[f].bytes,
                    g_bestCopy[f] * 1e3);
        for (int p = 0; p < 2; ++p) {
            if (g_best[p][f] > 1e8) continue;
            std::printf("  %s: %s, added time %.3f ms = %.1f x the memcpy\n", kFormats[f].name, kPathNames[p],
                        g_best[p][f] * 1e3, g_best[p][f] / g_bestCopy[f]);
        }
    }
    return 0;
}

// The write-back of the effect's drawing into decoded frames, against its
// baseline measured in the same run: one copy of the decoded frame into the
// output (av_frame_copy), which every write-back into a separate frame
// starts with. The drawing is the effect's own: a 1920x1080 frame entirely
// in the default target colour, rendered by the effect module at "Max
// Objects" 100, where almost every row holds lines, markers or labels;
// for 8-bit 4:2:0 also the same drawing over a picture that varies from
// pixel to pixel, as footage does. After Google Benchmark's table a summary
// gives each write-back as a multiple of the copy, the least time of each
// over its repetitions. See bench/README.md.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hosting/Controls.h"
#include "hosting/Plugin.h"
#include "media/Media.h"
#include "media/picture/HdrGraphics.h"
#include "media/picture/OverlayWriteBack.h"

namespace halvory::media {
namespace {

using namespace halvory::hosting;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using Frame = FramePtr;

Frame Allocate(AVPixelFormat format) {
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = kWidth;
    frame->height = kHeight;
    if (av_frame_get_buffer(frame.get(), 64) < 0) std::abort();
    return frame;
}

Frame Convert(const AVFrame* from, AVPixelFormat format) {
    Frame to = Allocate(format);
    SwsContext* sws = sws_getContext(kWidth, kHeight, static_cast<AVPixelFormat>(from->format), kWidth, kHeight, format,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws == nullptr || sws_scale_frame(sws, to.get(), from) < 0) std::abort();
    sws_freeContext(sws);
    return to;
}

// The effect's input and output for a frame in the target colour.
struct Drawing {
    Frame input, rendered;
};

const Drawing& TheDrawing() {
    static const Drawing drawing = [] {
        Frame target = Allocate(AV_PIX_FMT_ARGB);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = target->data[0] + static_cast<ptrdiff_t>(y) * target->linesize[0];
            for (int x = 0; x < kWidth; ++x) std::memcpy(row + 4 * x, "\xff\xff\x64\x64", 4);
        }
        // Through 8-bit 4:2:0 and back, as the command hands a decoded frame to the effect.
        const Frame decoded = Convert(target.get(), AV_PIX_FMT_YUV420P);
        Drawing d{Convert(decoded.get(), AV_PIX_FMT_ARGB), Allocate(AV_PIX_FMT_ARGB)};
        const Plugin plugin = LoadPlugin(HALVORY_MODULE_PATH);
        ControlValues values = DefaultValues(plugin.controls);
        ApplySetting(plugin.controls, values, SplitAssignment("Max Objects=100"));
        const PF_LayerDef in{reinterpret_cast<PF_Pixel*>(d.input->data[0]), d.input->linesize[0], kWidth, kHeight};
        PF_LayerDef out{reinterpret_cast<PF_Pixel*>(d.rendered->data[0]), d.rendered->linesize[0], kWidth, kHeight};
        // The second frame tracks against the first, as in a clip.
        for (int32_t time = 0; time < 2; ++time) {
            if (SendRender(plugin, values, in, out, time, 25) != PF_Err_NONE) std::abort();
        }
        return d;
    }();
    return drawing;
}

// The same drawing over a picture that changes from pixel to pixel, as
// footage does: the blocks the drawing touches then hold colours seen
// nowhere else, so the write-back's table of blocks misses nearly always.
const Drawing& VariedDrawing() {
    static const Drawing drawing = [] {
        const Drawing& flat = TheDrawing();
        Frame picture = Allocate(AV_PIX_FMT_ARGB);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t pixel[4] = {255, static_cast<uint8_t>(x * 7 + y * 3),
                                          static_cast<uint8_t>(x * 5 + y * 11), static_cast<uint8_t>(x ^ y)};
                std::memcpy(row + 4 * x, pixel, 4);
            }
        }
        const Frame decoded = Convert(picture.get(), AV_PIX_FMT_YUV420P);
        Drawing d{Convert(decoded.get(), AV_PIX_FMT_ARGB), Allocate(AV_PIX_FMT_ARGB)};
        av_frame_copy(d.rendered.get(), d.input.get());
        for (int y = 0; y < kHeight; ++y) {
            const ptrdiff_t at = static_cast<ptrdiff_t>(y) * flat.input->linesize[0];
            const ptrdiff_t to = static_cast<ptrdiff_t>(y) * d.rendered->linesize[0];
            for (int x = 0; x < kWidth; ++x) {
                if (std::memcmp(flat.input->data[0] + at + 4 * x, flat.rendered->data[0] + at + 4 * x, 4) != 0) {
                    std::memcpy(d.rendered->data[0] + to + 4 * x, flat.rendered->data[0] + at + 4 * x, 4);
                }
            }
        }
        return d;
    }();
    return drawing;
}

struct LayoutRow {
    AVPixelFormat format;
    AVColorTransferCharacteristic transfer;  // PQ places the drawing in HDR
    const char* name;
};

// clang-format off
constexpr LayoutRow kLayouts[] = {
    {AV_PIX_FMT_YUV420P,     AVCOL_TRC_BT709,     "yuv420p"},      // H.264 from most cameras
    {AV_PIX_FMT_YUV422P10LE, AVCOL_TRC_BT709,     "yuv422p10le"},  // ProRes, 10-bit HEVC
    {AV_PIX_FMT_YUV420P10LE, AVCOL_TRC_SMPTE2084, "yuv420p10le-pq"},
    {AV_PIX_FMT_GBRP,        AVCOL_TRC_BT709,     "gbrp"},
};
// clang-format on

std::map<std::string, double> g_seconds;  // per iteration, by benchmark name

void WriteBackDrawing(benchmark::State& state, const LayoutRow& row, const Drawing& d) {
    const Frame decoded = Convert(d.input.get(), row.format);
    const Frame out = Allocate(row.format);
    const std::optional<HdrGraphics> hdr = HdrGraphics::For(row.transfer, AVCOL_PRI_BT2020);
    const WriteBackColour colour{AVCOL_SPC_BT709, false, hdr ? &*hdr : nullptr};
    for (auto _ : state) {
        WriteBackOverlay(decoded.get(), d.input.get(), d.rendered.get(), colour, out.get());
        benchmark::ClobberMemory();
    }
}

void WriteBack(benchmark::State& state, const LayoutRow& row) { WriteBackDrawing(state, row, TheDrawing()); }

void WriteBackVaried(benchmark::State& state, const LayoutRow& row) { WriteBackDrawing(state, row, VariedDrawing()); }

// The same with nothing drawn (the effect's output a copy of its input):
// the comparison of the two frames and the copy alone.
void NothingDrawn(benchmark::State& state, const LayoutRow& row) {
    const Drawing& d = TheDrawing();
    const Frame decoded = Convert(d.input.get(), row.format);
    const Frame out = Allocate(row.format);
    const Frame same = Allocate(AV_PIX_FMT_ARGB);
    av_frame_copy(same.get(), d.input.get());
    for (auto _ : state) {
        WriteBackOverlay(decoded.get(), d.input.get(), same.get(), WriteBackColour{AVCOL_SPC_BT709, false, nullptr},
                         out.get());
        benchmark::ClobberMemory();
    }
}

void Copy(benchmark::State& state, const LayoutRow& row) {
    const Frame decoded = Convert(TheDrawing().input.get(), row.format);
    const Frame out = Allocate(row.format);
    for (auto _ : state) {
        av_frame_copy(out.get(), decoded.get());
        benchmark::ClobberMemory();
    }
}

// Keeps each benchmark's least time per iteration over its repetitions
// (the steadiest figure on a shared machine) for the summary.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                const auto [known, first] = g_seconds.emplace(run.run_name.function_name, seconds);
                if (!first) known->second = std::min(known->second, seconds);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace
}  // namespace halvory::media

int main(int argc, char** argv) {
    using namespace halvory::media;
    benchmark::Initialize(&argc, argv);
    for (const LayoutRow& row : kLayouts) {
        benchmark::RegisterBenchmark((std::string("WriteBack/") + row.name).c_str(), WriteBack, row)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Copy/") + row.name).c_str(), Copy, row)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("WriteBackVaried/yuv420p", WriteBackVaried, kLayouts[0])
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("NothingDrawn/yuv420p", NothingDrawn, kLayouts[0])->Unit(benchmark::kMillisecond);
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nwrite-back as a multiple of one copy of the decoded frame:\n");
    for (const LayoutRow& row : kLayouts) {
        const auto written = g_seconds.find(std::string("WriteBack/") + row.name);
        const auto copied = g_seconds.find(std::string("Copy/") + row.name);
        if (written == g_seconds.end() || copied == g_seconds.end()) continue;
        std::printf("  %-16s %7.3f ms  = %6.1f x copy (%.3f ms)\n", row.name, 1000 * written->second,
                    written->second / copied->second, 1000 * copied->second);
    }
    const auto varied = g_seconds.find("WriteBackVaried/yuv420p");
    const auto nothing = g_seconds.find("NothingDrawn/yuv420p");
    const auto copied = g_seconds.find("Copy/yuv420p");
    if (varied != g_seconds.end() && copied != g_seconds.end()) {
        std::printf("  %-16s %7.3f ms  = %6.1f x copy, the drawing over a varied picture\n", "yuv420p",
                    1000 * varied->second, varied->second / copied->second);
    }
    if (nothing != g_seconds.end() && copied != g_seconds.end()) {
        std::printf("  %-16s %7.3f ms  = %6.1f x copy, with nothing drawn\n", "yuv420p", 1000 * nothing->second,
                    nothing->second / copied->second);
    }
    benchmark::Shutdown();
    return 0;
}

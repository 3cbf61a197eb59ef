// Benchmarks of the whole render through EffectMain and of grouping and
// selection, with the baselines the render is measured against: one memcpy of
// the frame, and the plain (quadratic) grouping and selection kept with the
// tests. After Google Benchmark's table a summary gives each render as a
// multiple of one memcpy of the same frame, next to its target, and the fast
// grouping and selection against the plain ones. See bench/README.md.
//
// The plain grouping of a frame entirely in the target colour takes half a
// minute or more at 3840x2160 with a grid of 2, so those plain cases run once
// each, and the one at 31 objects (the same samples and radius as at 100)
// only with --all-plain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DirectForms.h"
#include "tests/support/FakeHost.h"
#include "effect/ControlTable.h"
#include "effect/EntryPoint.h"
#include "effect/Pipeline.h"
#include "overlay/Overlay.h"
#include "tracking/Tracking.h"

namespace halvory {
namespace {

using fixtures::FakeHost;
using fixtures::TestWorld;

enum class Scene { kFootage, kNoMatch, kFullColour };

struct SceneRow {
    Scene scene;
    const char* name;
};

struct FrameSize {
    int32_t width;
    int32_t height;
    const char* name;
};

// clang-format off
constexpr FrameSize SIZES[] = {
    {1920, 1080, "1920x1080"},
    {3840, 2160, "3840x2160"},
};
constexpr SceneRow SCENES[] = {
    {Scene::kFootage,    "footage"},      // a few dozen target-coloured objects on a textured ground
    {Scene::kNoMatch,    "no-match"},     // the same ground, nothing near the target colour
    {Scene::kFullColour, "full-colour"},  // every pixel within the tolerance
};
constexpr int32_t OBJECT_COUNTS[] = {5, 30, 31, 100};
constexpr int32_t EMPTY_OUTPUT_COUNTS[] = {5, 31};  // either grid step
// clang-format on

// The default "Target Color" and "Color Tolerance" (80).
constexpr PF_Pixel kTarget{255, 255, 100, 100};
constexpr int kObjectsInFootage = 36;

// Cheap deterministic noise in 0..255 for pixel (x, y).
uint8_t Noise(int32_t x, int32_t y, uint32_t salt) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ salt * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<uint8_t>(h);
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

std::unique_ptr<TestWorld> MakeFrame(Scene scene, const FrameSize& size) {
    const int32_t w = size.width;
    const int32_t h = size.height;
    auto frame = std::make_unique<TestWorld>(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int n = Noise(x, y, 1) & 15;
            PF_Pixel& p = frame->At(x, y);
            if (scene == Scene::kFullColour) {
                p = PF_Pixel{255, Clamp(kTarget.red - n), Clamp(kTarget.green + n - 8), Clamp(kTarget.blue + 8 - n)};
            } else {
                // Sky to ground in blues and greens, far from the red target.
                p = PF_Pixel{255, Clamp(20 + n + x * 60 / w), Clamp(60 + n + y * 100 / h), Clamp(150 + n - y * 70 / h)};
            }
        }
    }
    if (scene != Scene::kFootage) return frame;
    // Discs of the target colour, jittered within the tolerance, with a rim
    // half-way to the ground; sizes scale with the frame.
    for (int k = 0; k < kObjectsInFootage; ++k) {
        const int32_t cx = w / 20 + static_cast<int32_t>(Noise(k, 0, 2)) * (w * 9 / 10) / 256;
        const int32_t cy = h / 20 + static_cast<int32_t>(Noise(k, 1, 3)) * (h * 9 / 10) / 256;
        const int32_t r = (6 + static_cast<int32_t>(Noise(k, 2, 4)) % 35) * w / 1920;
        const PF_Pixel colour{255, Clamp(kTarget.red - (Noise(k, 3, 5) & 31)),
                              Clamp(kTarget.green + (Noise(k, 4, 6) & 31) - 16),
                              Clamp(kTarget.blue + (Noise(k, 5, 7) & 31) - 16)};
        for (int32_t y = cy - r - 2; y <= cy + r + 2; ++y) {
            for (int32_t x = cx - r - 2; x <= cx + r + 2; ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                PF_Pixel& p = frame->At(x, y);
                if (d2 <= r * r) {
                    p = colour;
                } else if (d2 <= (r + 2) * (r + 2)) {
                    p = PF_Pixel{255, Clamp((p.red + colour.red) / 2), Clamp((p.green + colour.green) / 2),
                                 Clamp((p.blue + colour.blue) / 2)};
                }
            }
        }
    }
    return frame;
}

// Frames are made once and shared by every case that reads them.
TestWorld& Frame(Scene scene, const FrameSize& size) {
    static std::map<std::pair<int, int32_t>, std::unique_ptr<TestWorld>> frames;
    auto& slot = frames[{static_cast<int>(scene), size.width}];
    if (!slot) slot = MakeFrame(scene, size);
    return *slot;
}

std::string CaseName(const char* what, const FrameSize& size, const SceneRow& scene, int32_t n) {
    return std::string(what) + "/" + size.name + "/" + scene.name + "/" + std::to_string(n);
}

// Runs `body` once per iteration, timing each on its own. Google Benchmark
// gets each iteration's time (manual time); the counter `fastest` keeps the
// least, in milliseconds, which the summary uses for every case and for its
// baseline alike: on a shared machine an iteration can only be slowed by the
// other work (a preemption, a neighbour's memory traffic), never sped up, so
// the fastest is the figure that repeats from run to run. Every case loops on
// the same frames, so the memcpy and the render find the caches alike.
template <typename Body>
void TimeEachIteration(benchmark::State& state, Body body) {
    using Clock = std::chrono::steady_clock;
    double fastest = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        body();
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (fastest == 0.0 || seconds < fastest) fastest = seconds;
    }
    state.counters["fastest"] = fastest * 1000.0;
}

void RenderFrame(benchmark::State& state, Scene scene, FrameSize size, int32_t n) {
    TestWorld& input = Frame(scene, size);
    TestWorld output(size.width, size.height);
    FakeHost host;
    if (host.Setup() != PF_Err_NONE) {
        state.SkipWithError("parameter set-up failed");
        return;
    }
    host.SetInt(kMaxObjects, n);
    g_cachedBlobs.clear();
    TimeEachIteration(state, [&] { benchmark::DoNotOptimize(host.Render(input, output)); });
    state.counters["objects"] = static_cast<double>(g_cachedBlobs.size());
    g_cachedBlobs.clear();
}

// The default controls with "Max Objects" n, and the host's parameter
// array; false once a failed set-up is reported.
bool SetUpHost(benchmark::State& state, FakeHost& host, int32_t n, std::vector<PF_ParamDef*>& params) {
    if (host.Setup() != PF_Err_NONE) {
        state.SkipWithError("parameter set-up failed");
        return false;
    }
    host.SetInt(kMaxObjects, n);
    for (PF_ParamDef& p : host.values) params.push_back(&p);
    return true;
}

// RenderFrame into an output that does not hold the frame yet, as frei0r,
// the page and split renders call it: the row copy with the scan folded in,
// or (`twoPasses`) the row copy, then the render of an output that holds it.
void RenderIntoEmpty(benchmark::State& state, Scene scene, FrameSize size, int32_t n, bool twoPasses) {
    const TestWorld& input = Frame(scene, size);
    TestWorld output(size.width, size.height);
    FakeHost host;
    std::vector<PF_ParamDef*> params;
    if (!SetUpHost(state, host, n, params)) return;
    std::vector<Blob> cache;
    RenderScratch scratch;
    TimeEachIteration(state, [&] {
        if (twoPasses) {
            CopyRows(input.def, output.def);
            RenderFrame(input.def, output.def, params.data(), 0, 25, cache, scratch, OutputStart::kHoldsInput);
        } else {
            RenderFrame(input.def, output.def, params.data(), 0, 25, cache, scratch, OutputStart::kEmpty);
        }
    });
}

void CopyFrame(benchmark::State& state, FrameSize size) {
    const TestWorld& input = Frame(Scene::kFootage, size);
    TestWorld output(size.width, size.height);
    const size_t bytes = static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 4;
    TimeEachIteration(state, [&] { std::memcpy(output.bytes.data(), input.bytes.data(), bytes); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

DetectionSettings DefaultDetection(int32_t n) {
    return DetectionSettings{kTarget.red, kTarget.green, kTarget.blue, 80.0f, n};
}

// The colour scan alone.
void Scan(benchmark::State& state, Scene scene, FrameSize size, int32_t n) {
    const TestWorld& input = Frame(scene, size);
    ScanSamples found;
    TimeEachIteration(state, [&] {
        CollectSamples(input.def, size.width, size.height, DefaultDetection(n), found);
        benchmark::DoNotOptimize(found.matches.data());
    });
    state.counters["samples"] = static_cast<double>(SamplePoints(found).size());
}

// The overlay alone: lines and markers of the frame's objects, with the
// default controls, drawn again and again into one output.
void DrawOverlay(benchmark::State& state, Scene scene, FrameSize size, int32_t n) {
    const TestWorld& input = Frame(scene, size);
    TestWorld output = input;
    output.def.data = reinterpret_cast<PF_Pixel*>(output.bytes.data());
    FakeHost host;
    std::vector<PF_ParamDef*> params;
    if (!SetUpHost(state, host, n, params)) return;
    const RenderControls controls = ReadControls(params.data());
    const std::vector<Blob> blobs = SelectBlobs(
        GroupSamples(CollectSamples(input.def, size.width, size.height, controls.detection), n), n, size.width,
        size.height);
    std::vector<int32_t> connectionCount;
    TimeEachIteration(state, [&] {
        connectionCount.assign(blobs.size(), 0);
        DrawConnections(output.def, blobs, controls.connections, connectionCount);
        DrawNodes(output.def, blobs, controls.nodes, 0.0f);
    });
    state.counters["objects"] = static_cast<double>(blobs.size());
}

// Grouping and selection of one frame's samples, fast or plain. The fast
// forms work in lists kept from one iteration to the next, as a render's
// scratch is kept from frame to frame.
void GroupAndSelect(benchmark::State& state, Scene scene, FrameSize size, int32_t n, bool plain) {
    const TestWorld& input = Frame(scene, size);
    const ScanSamples samples = CollectSamples(input.def, size.width, size.height, DefaultDetection(n));
    const std::vector<SamplePoint> points = SamplePoints(samples);
    DetectionScratch scratch;
    size_t candidates = 0;
    TimeEachIteration(state, [&] {
        if (plain) {
            const std::vector<Blob> grouped = direct::GroupSamples(points, n);
            benchmark::DoNotOptimize(direct::SelectBlobs(grouped, n, size.width, size.height).data());
            candidates = grouped.size();
        } else {
            GroupSamples(samples, n, scratch.grouping, scratch.candidates);
            SelectBlobs(scratch.candidates, n, size.width, size.height, scratch.byX, scratch.selection);
            benchmark::DoNotOptimize(scratch.selection.data());
            candidates = scratch.candidates.size();
        }
    });
    state.counters["samples"] = static_cast<double>(points.size());
    state.counters["candidates"] = static_cast<double>(candidates);
}

// The plain grouping is quadratic in the samples: the full-colour frames run
// once, and one of them (see the top of the file) only on request.
enum class PlainRun { kTimed, kOnce, kOnRequest };

PlainRun HowToRunPlain(Scene scene, const FrameSize& size, int32_t n) {
    if (scene != Scene::kFullColour) return PlainRun::kTimed;
    if (size.width > 1920 && n == 31) return PlainRun::kOnRequest;
    return PlainRun::kOnce;
}

void RegisterAll(bool allPlain) {
    for (const FrameSize& size : SIZES) {
        benchmark::RegisterBenchmark((std::string("Memcpy/") + size.name).c_str(), CopyFrame, size)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    for (const FrameSize& size : SIZES)
        for (const SceneRow& scene : SCENES)
            for (int32_t n : OBJECT_COUNTS)
                benchmark::RegisterBenchmark(CaseName("Render", size, scene, n).c_str(), RenderFrame, scene.scene,
                                             size, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
    for (const FrameSize& size : SIZES)
        for (const SceneRow& scene : SCENES)
            for (int32_t n : EMPTY_OUTPUT_COUNTS)
                for (const bool twoPasses : {false, true})
                    benchmark::RegisterBenchmark(
                        CaseName(twoPasses ? "EmptyOutput/two-pass" : "EmptyOutput/fused", size, scene, n).c_str(),
                        RenderIntoEmpty, scene.scene, size, n, twoPasses)
                        ->Unit(benchmark::kMillisecond)
                        ->UseManualTime();
    for (const FrameSize& size : SIZES)
        for (const SceneRow& scene : SCENES)
            for (int32_t n : OBJECT_COUNTS) {
                benchmark::RegisterBenchmark(CaseName("Scan", size, scene, n).c_str(), Scan, scene.scene, size, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->MinTime(0.2);
                benchmark::RegisterBenchmark(CaseName("Overlay", size, scene, n).c_str(), DrawOverlay, scene.scene,
                                             size, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->MinTime(0.2);
            }
    for (const FrameSize& size : SIZES)
        for (const SceneRow& scene : SCENES)
            for (int32_t n : OBJECT_COUNTS)
                benchmark::RegisterBenchmark(CaseName("GroupSelect/fast", size, scene, n).c_str(), GroupAndSelect,
                                             scene.scene, size, n, false)
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime()
                    ->MinTime(0.2);
    for (const FrameSize& size : SIZES)
        for (const SceneRow& scene : SCENES)
            for (int32_t n : OBJECT_COUNTS) {
                const PlainRun how = HowToRunPlain(scene.scene, size, n);
                if (how == PlainRun::kOnRequest && !allPlain) continue;
                auto* b = benchmark::RegisterBenchmark(CaseName("GroupSelect/plain", size, scene, n).c_str(),
                                                       GroupAndSelect, scene.scene, size, n, true)
                              ->Unit(benchmark::kMillisecond)
                              ->UseManualTime();
                if (how == PlainRun::kTimed) {
                    b->MinTime(0.2);
                } else {
                    b->Iterations(1)->Repetitions(1);
                }
            }
}

// ---- Summary --------------------------------------------------------------

// The console table as usual, and each case's fastest iteration in
// milliseconds kept by name for the summary: the least over repetitions, as
// the least disturbed by whatever else the machine runs.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto fastest = run.counters.find("fastest");
            if (fastest == run.counters.end()) continue;
            const double ms = fastest->second.value;
            auto [it, added] = millisecondsOf.try_emplace(run.run_name.function_name, ms);
            if (!added && ms < it->second) it->second = ms;
        }
    }
    const double* Find(const std::string& name) const {
        auto it = millisecondsOf.find(name);
        return it == millisecondsOf.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, double> millisecondsOf;
};

// The render's target as a multiple of one memcpy; 0 where none is set.
double TargetRatio(Scene scene, const FrameSize& size, int32_t n) {
    if (scene != Scene::kFullColour) return 1.5;
    if (n == 100) return size.width > 1920 ? 2.0 : 4.0;
    return 0.0;
}

// A cell of the summary: the value, or '-' for a case that did not run.
std::string Cell(const double* value, const char* format = "%.3f") {
    if (value == nullptr) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

void PrintSummary(const RecordingReporter& results) {
    std::printf(
        "\nEach render as a multiple of one memcpy of the same frame, next to its target; then the render's parts\n"
        "measured alone: the colour scan, grouping + selection (G+S) and the overlay (lines, markers, labels).\n"
        "The plain G+S is the quadratic one kept with the tests; 'plain render' estimates a whole render with it\n"
        "(render - G+S + plain G+S) and 'x' how many times slower that is. '-': not run (filtered out, or the\n"
        "plain case that runs only with --all-plain). Times in milliseconds, each case's fastest iteration.\n\n");
    std::printf("%-10s %-12s %4s | %8s %8s %6s %6s | %7s %7s %7s | %10s %9s | %12s %8s\n", "frame", "scene", "n",
                "render", "x memcpy", "target", "", "scan", "G+S", "overlay", "plain G+S", "x G+S", "plain render",
                "x");
    for (const FrameSize& size : SIZES) {
        const double* memcpyMs = results.Find(std::string("Memcpy/") + size.name);
        if (memcpyMs != nullptr) std::printf("%s: one memcpy of the frame %.3f ms\n", size.name, *memcpyMs);
        for (const SceneRow& scene : SCENES) {
            for (int32_t n : OBJECT_COUNTS) {
                const double* render = results.Find(CaseName("Render", size, scene, n));
                const double* scan = results.Find(CaseName("Scan", size, scene, n));
                const double* overlay = results.Find(CaseName("Overlay", size, scene, n));
                const double* fast = results.Find(CaseName("GroupSelect/fast", size, scene, n));
                const double* plain = results.Find(CaseName("GroupSelect/plain", size, scene, n));
                if (!render && !scan && !overlay && !fast && !plain) continue;

                std::optional<double> ratio, speedUp, plainRender, slower;
                if (render && memcpyMs) ratio = *render / *memcpyMs;
                if (fast && plain && *fast > 0.0) speedUp = *plain / *fast;
                if (render && fast && plain) {
                    plainRender = *render - *fast + *plain;
                    slower = *plainRender / *render;
                }
                const double target = TargetRatio(scene.scene, size, n);
                std::string targetText, verdict;
                if (target > 0.0) {
                    targetText = Cell(&target, "%.1fx");
                    if (ratio) verdict = *ratio <= target ? "met" : "MISSED";
                }
                auto optionalCell = [](const std::optional<double>& v, const char* format) {
                    return v ? Cell(&*v, format) : std::string("-");
                };
                std::printf("%-10s %-12s %4d | %8s %8s %6s %6s | %7s %7s %7s | %10s %9s | %12s %8s\n", size.name,
                            scene.name, n, Cell(render).c_str(), optionalCell(ratio, "%.2f").c_str(),
                            targetText.c_str(), verdict.c_str(), Cell(scan).c_str(), Cell(fast).c_str(),
                            Cell(overlay).c_str(), Cell(plain).c_str(), optionalCell(speedUp, "%.0f").c_str(),
                            optionalCell(plainRender, "%.1f").c_str(), optionalCell(slower, "%.1f").c_str());
            }
        }
    }
    // After the table: the render into an empty output, one pass against two.
    bool headed = false;
    for (const FrameSize& size : SIZES)
        for (const SceneRow& scene : SCENES)
            for (int32_t n : EMPTY_OUTPUT_COUNTS) {
                const double* fused = results.Find(CaseName("EmptyOutput/fused", size, scene, n));
                const double* twoPass = results.Find(CaseName("EmptyOutput/two-pass", size, scene, n));
                if (!fused || !twoPass) continue;
                if (!headed) {
                    std::printf(
                        "\nRenderFrame into an empty output (frei0r, the page, split renders): the row copy with\n"
                        "the scan folded in, against the copy and then the render, in milliseconds.\n");
                    headed = true;
                }
                std::printf("%-10s %-12s %4d | one pass %8.3f | two passes %8.3f | %.2fx\n", size.name, scene.name, n,
                            *fused, *twoPass, *fused / *twoPass);
            }
}

}  // namespace
}  // namespace halvory

int main(int argc, char** argv) {
    // Three repetitions, interleaved so that a busy spell of the machine does
    // not fall on one case alone, unless the command line says otherwise
    // (Google Benchmark takes the last of a flag given twice). Our own flag
    // is taken out before Google Benchmark reads the rest.
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=3"),
                            const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    bool allPlain = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all-plain") == 0) {
            allPlain = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    halvory::RegisterAll(allPlain);
    halvory::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    halvory::PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}

// Fuzzes the command's media input: a file (mp4, mkv, PNG, ... mutated from
// the seeds) goes through the command's own reading, frame timing and render
// loop, with the effect module loaded as the command loads it. A clear error
// (a HostError) or a render may come out; a crash, hang or leak is a finding.
#include <stdlib.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <string>

#include "hosting/Controls.h"
#include "core/HostError.h"
#include "media/MediaInput.h"
#include "hosting/Plugin.h"
#include "cli/RenderLoop.h"

using namespace halvory;
using namespace halvory::cli;
using namespace halvory::hosting;

namespace {

// Bounds that keep one input quick: the command itself renders any length
// and size, and the memory of a huge picture says nothing about the code.
constexpr int64_t kMaxFrames = 12;
constexpr int64_t kMaxPixels = 256 * 256;

struct Enough {};  // thrown to stop a render after kMaxFrames

// Keeps nothing: the output side is not what is fuzzed here.
class DiscardSink final : public FrameSink {
public:
    void Write(const AVFrame*, const AVFrame*, const AVFrame*) override {}
    void WriteAudio(AVPacket*, size_t) override {}
    void Finish() override {}
};

struct Setup {
    Plugin plugin;
    ControlValues values;
    std::string inputPath;
};

Setup& TheSetup() {
    static Setup setup = [] {
        Setup s{LoadPlugin(HALVORY_MODULE_PATH), {}, {}};
        s.values = DefaultValues(s.plugin.controls);
        char folder[] = "/tmp/halvory-media-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr) __builtin_trap();
        // No extension: the reader goes by the content, as for a pipe.
        s.inputPath = std::string(folder) + "/input";
        return s;
    }();
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    TheSetup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& setup = TheSetup();
    FILE* file = std::fopen(setup.inputPath.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) __builtin_trap();
    try {
        const std::unique_ptr<FrameSource> source = OpenMediaInput(setup.inputPath, InputOptions{});
        const SourceInfo& info = source->Info();
        if (static_cast<int64_t>(info.width) * info.height > kMaxPixels) return 0;
        DiscardSink sink;
        EffectSteps effect;
        effect.render = [&](const PF_LayerDef& input, PF_LayerDef& output, halvory::EffectTime time) {
            return SendRender(setup.plugin, setup.values, input, output, time.currentTime, time.timeScale);
        };
        RenderFrames(*source, sink, effect, FrameRange{}, 0.0, [](int64_t done) {
            if (done >= kMaxFrames) throw Enough{};
        });
        (void)DamageWarning(info.path, source->Damage());
    } catch (const HostError&) {
        // The command's clear error: what bad input must come to.
    } catch (const Enough&) {
    }
    return 0;
}

// Halvory as a frei0r filter (ffmpeg's -vf frei0r, MLT's frei0r.halvory).
//
// Each frei0r instance is a small host of the effect: it registers the
// controls by sending EffectMain the parameter set-up command, keeps their
// current values in its own PF_ParamDef array, and renders a frame with the
// effect's pipeline against a tracking cache of its own, so two instances
// never track against each other's objects. Nothing here is shared between
// instances.
extern "C" {
#include <frei0r.h>
}

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/frei0r/FrameTime.h"
#include "adapters/frei0r/Parameters.h"
#include "core/PixelOrder.h"
#include "adapters/frei0r/Caller.h"
#include "core/HostRecords.h"
#include "core/Version.h"
#include "effect/ControlTable.h"
#include "effect/Pipeline.h"
#include "hosting/RecordingHost.h"

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

namespace halvory::frei0r {
namespace {

static_assert(kFrei0rBool == F0R_PARAM_BOOL && kFrei0rDouble == F0R_PARAM_DOUBLE &&
              kFrei0rColor == F0R_PARAM_COLOR);
static_assert(sizeof(Frei0rColor) == sizeof(f0r_param_color_t));

struct Instance {
    // frei0r lets a host call one instance from one thread at a time, but
    // MLT's sliced rendering (its "threads" property) calls it from several.
    std::mutex busy;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<PF_ParamDef> params;  // [0] the input layer, [k] control k's current value
    std::array<PF_ParamDef*, kParamCount> paramPointers{};
    std::vector<PF_Pixel> input;   // the host's frame in the effect's pixel order
    std::vector<PF_Pixel> output;  // the rendered frame before it goes back to RGBA
    std::vector<Blob> cache;       // this instance's objects of its last frame
    RenderScratch scratch;         // the room its renders work in
    bool callerKnown = false;  // unit and layout are found at the first frame
    TimeUnit unit = TimeUnit::kSeconds;
    RowLayout layout;
    bool untimedRateFromUser = false;
    bool saidUntimed = false;
    FrameClock clock;
};

struct PluginIdentity {
    std::string name;
    int major = 0;
    int minor = 0;
};

// The effect's name and version as its global set-up reports them.
const PluginIdentity& Identity() {
    static const PluginIdentity identity = [] {
        const hosting::Registration registration = hosting::RecordSetUp(EffectMain);
        PluginIdentity id;
        id.name = registration.name;
        const VersionParts version = UnpackVersion(registration.versionWord);
        id.major = static_cast<int>(version.version);
        id.minor = static_cast<int>(version.subversion);
        return id;
    }();
    return identity;
}

Instance* Construct(unsigned int width, unsigned int height) {
    // The effect addresses rows with a 32-bit rowbytes.
    if (width > INT32_MAX / 4 || height > INT32_MAX) return nullptr;
    auto instance = std::make_unique<Instance>();
    instance->width = static_cast<int32_t>(width);
    instance->height = static_cast<int32_t>(height);
    // Every control starts at its registered default.
    const hosting::Registration registration = hosting::RecordSetUp(EffectMain, {.maxRecords = kParamCount - 1});
    if (registration.result != PF_Err_NONE) return nullptr;
    instance->params = hosting::ValuesFromRecords(registration.records);
    if (instance->params.size() != kParamCount) return nullptr;
    for (int i = 0; i < kParamCount; ++i) instance->paramPointers[i] = &instance->params[i];

    const UntimedRate untimed = UntimedFrameRate(std::getenv("HALVORY_FPS"));
    if (!untimed.error.empty()) std::fprintf(stderr, "halvory: %s\n", untimed.error.c_str());
    instance->clock.rate = untimed.rate;
    instance->untimedRateFromUser = untimed.fromUser;

    const size_t pixels = static_cast<size_t>(width) * height;
    instance->input.resize(pixels);
    instance->output.resize(pixels);
    return instance.release();
}

// Learns from the first frame's caller the time unit and the row layout of
// its frames; says once why frames will pass through if the layout is unknown.
void IdentifyHost(Instance& instance, const void* caller) {
    const Caller host = IdentifyCaller(caller);
    instance.unit = host.libavfilter ? TimeUnit::kMilliseconds : TimeUnit::kSeconds;
    instance.layout = RowLayoutFor(host, instance.width);
    instance.callerKnown = true;
    if (instance.layout.rowBytes == 0) {
        std::fprintf(stderr,
                     "halvory: frames pass through unchanged: %s; pad the width to a multiple of 16 pixels to "
                     "render them, for example -vf \"pad=ceil(iw/16)*16:ih,frei0r=halvory\"\n",
                     instance.layout.why.c_str());
    }
}

void Update(Instance& instance, double time, const void* caller, const uint32_t* inframe, uint32_t* outframe) {
    std::lock_guard<std::mutex> guard(instance.busy);
    if (!instance.callerKnown) IdentifyHost(instance, caller);
    const auto* in = reinterpret_cast<const uint8_t*>(inframe);
    auto* out = reinterpret_cast<uint8_t*>(outframe);
    const size_t width = static_cast<size_t>(instance.width);
    const size_t height = static_cast<size_t>(instance.height);
    const size_t rowBytes = instance.layout.rowBytes;
    if (rowBytes == 0) {
        // The frame as the frei0r API promises it, which is all that is
        // surely there to copy.
        std::memmove(out, in, width * height * 4);
        return;
    }
    // The host's rows from the first pixel of the first row to the last pixel
    // of the last: padding after the last row need not exist.
    const size_t frameBytes = height == 0 ? 0 : (height - 1) * rowBytes + width * 4;
    try {
        for (size_t y = 0; y < height; ++y) RgbaToArgb(in + y * rowBytes, &instance.input[y * width], width);
        const int32_t effectRowBytes = instance.width * 4;
        PF_LayerDef input{instance.input.data(), effectRowBytes, instance.width, instance.height};
        PF_LayerDef output{instance.output.data(), effectRowBytes, instance.width, instance.height};
        instance.params[kInputLayer].u.ld = input;

        // The render's own pipeline with this instance's cache. The host copy
        // that EffectMain's render asks for first writes the same bytes as the
        // pipeline's row copy, so the row copy alone stands for both.
        if (!instance.saidUntimed && !instance.untimedRateFromUser && instance.clock.frame < 0 &&
            !IsFrameTime(time, instance.unit)) {
            // Only frames that never had a time are numbered blind.
            std::fprintf(stderr,
                         "halvory: ffmpeg hands these frames over without a time; numbering them at 25 fps: for "
                         "footage at another rate set HALVORY_FPS to it, for example HALVORY_FPS=30000/1001\n");
            instance.saidUntimed = true;
        }
        const TimedFrame t = NextEffectTime(time, instance.unit, instance.clock);
        RenderFrame(input, output, instance.paramPointers.data(), t.currentTime, t.timeScale, instance.cache,
                    instance.scratch);

        for (size_t y = 0; y < height; ++y) ArgbToRgba(&instance.output[y * width], out + y * rowBytes, width);
    } catch (...) {
        // Nothing may reach the host; it gets the frame as it came.
        std::memmove(out, in, frameBytes);
    }
}

bool ValidIndex(int index) { return index >= 0 && index < ExposedCount(); }

}  // namespace
}  // namespace halvory::frei0r

namespace f0r = halvory::frei0r;

#define HALVORY_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

HALVORY_FREI0R_EXPORT int f0r_init() { return 1; }

HALVORY_FREI0R_EXPORT void f0r_deinit() {}

HALVORY_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    const f0r::PluginIdentity& identity = f0r::Identity();
    info->name = identity.name.c_str();
    info->author = "Halvory";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = identity.major;
    info->minor_version = identity.minor;
    info->num_params = f0r::ExposedCount();
    info->explanation = halvory::kEffectSummary;
}

HALVORY_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
    if (!info || !f0r::ValidIndex(param_index)) return;
    const halvory::ControlRow& row = f0r::ExposedControl(param_index);
    info->name = row.name;
    info->type = f0r::TypeOf(row);
    info->explanation = f0r::ParameterHelp(param_index);
}

HALVORY_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        return f0r::Construct(width, height);
    } catch (...) {
        return nullptr;  // an allocation failed
    }
}

HALVORY_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<f0r::Instance*>(instance); }

HALVORY_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (!instance || !param || !f0r::ValidIndex(param_index)) return;
    auto& self = *static_cast<f0r::Instance*>(instance);
    const halvory::ControlRow& row = f0r::ExposedControl(param_index);
    std::lock_guard<std::mutex> guard(self.busy);
    f0r::SetFromFrei0r(row, param, self.params[row.index]);
}

HALVORY_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (!instance || !param || !f0r::ValidIndex(param_index)) return;
    auto& self = *static_cast<f0r::Instance*>(instance);
    const halvory::ControlRow& row = f0r::ExposedControl(param_index);
    std::lock_guard<std::mutex> guard(self.busy);
    f0r::GetAsFrei0r(row, self.params[row.index], param);
}

HALVORY_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                      uint32_t* outframe) {
    // Who called tells the time unit: libavfilter passes milliseconds.
    const void* caller = __builtin_return_address(0);
    if (!instance || !inframe || !outframe) return;
    f0r::Update(*static_cast<f0r::Instance*>(instance), time, caller, inframe, outframe);
}

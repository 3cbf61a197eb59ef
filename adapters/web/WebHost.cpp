// The browser's host for the effect: the module linked into WebAssembly, set
// up through its own EffectMain by the same host code as the halvory command
// (parameter set-up, --set/preset parsing), and rendered through RenderFrame
// with the page's own tracking state. The page's JavaScript calls the
// functions below through the module's memory.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/frei0r/Parameters.h"
#include "core/YuvToArgb.h"
#include "core/PixelOrder.h"
#include "core/World.h"
#include "hosting/Controls.h"
#include "hosting/Plugin.h"
#include "effect/Pipeline.h"

// Only for set-up: the registration the command's host code reads.
extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

namespace halvory::web {
namespace {

struct Studio {
    hosting::Plugin plugin;
    hosting::ControlValues values;
    double effectMilliseconds = 0;  // the last render's RenderFrame call
    std::string text;              // the last string handed to JavaScript
    std::string error;             // the last failure, one line
    std::vector<Blob> tracked;        // the objects of the last render, which the next one follows
    std::vector<Blob> trackedBefore;  // the tracking state before the last render
    RenderScratch scratch;            // the room the renders work in
    std::vector<PF_ParamDef*> params;  // the render's parameter array, pointing into `values`
    // The player's frame: its input as the effect sees it (ARGB), kept for
    // renders with other controls; the render's output in RGBA for the
    // canvas; the input in RGBA on request; the decoder's planes.
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> frame, output, inputRgba, planes;
    double convertMilliseconds = 0;  // the last YUV conversion
};

Studio& TheStudio() {
    static Studio studio;
    return studio;
}

const char* TypeWord(PF_ParamType type) {
    switch (type) {
        case PF_Param_FLOAT_SLIDER: return "float";
        case PF_Param_SLIDER: return "int";
        case PF_Param_COLOR: return "color";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_POPUP: return "popup";
        case PF_Param_GROUP_START: return "group";
        case PF_Param_GROUP_END: return "groupEnd";
        default: return "other";
    }
}

// One parameter's value as ffmpeg's frei0r filter_params takes it.
std::string Frei0rText(const ControlRow& row, const PF_ParamDef& value) {
    char text[32];
    if (frei0r::TypeOf(row) == frei0r::kFrei0rColor) {
        const PF_Pixel c = value.u.cd.value;
        std::snprintf(text, sizeof text, "0x%02X%02X%02X", c.red, c.green, c.blue);
        return text;
    }
    double v = 0;
    frei0r::GetAsFrei0r(row, value, &v);
    if (frei0r::TypeOf(row) == frei0r::kFrei0rBool) return v >= 0.5 ? "y" : "n";
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// One control as the panel draws it: everything comes from the registration.
nlohmann::ordered_json Describe(const hosting::Control& control, int index) {
    nlohmann::ordered_json d;
    const PF_ParamDef& def = control.def;
    d["index"] = index;
    d["name"] = control.name;
    d["type"] = TypeWord(def.param_type);
    d["typeName"] = hosting::TypeName(def.param_type);
    d["group"] = control.group;
    switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER:
            d["min"] = def.u.fs_d.valid_min;
            d["max"] = def.u.fs_d.valid_max;
            d["sliderMin"] = def.u.fs_d.slider_min;
            d["sliderMax"] = def.u.fs_d.slider_max;
            d["precision"] = def.u.fs_d.precision;
            d["default"] = def.u.fs_d.value;
            d["unit"] = control.unit;
            break;
        case PF_Param_SLIDER:
            d["min"] = def.u.sd.valid_min;
            d["max"] = def.u.sd.valid_max;
            d["sliderMin"] = def.u.sd.slider_min;
            d["sliderMax"] = def.u.sd.slider_max;
            d["precision"] = 0;
            d["default"] = def.u.sd.value;
            d["unit"] = control.unit;
            break;
        case PF_Param_CHECKBOX:
            d["label"] = control.label;
            d["default"] = def.u.bd.value != 0;
            break;
        case PF_Param_POPUP:
            d["choices"] = control.choices;
            d["default"] = def.u.pd.value;
            break;
        case PF_Param_COLOR:
            d["default"] = {def.u.cd.value.red, def.u.cd.value.green, def.u.cd.value.blue};
            break;
        default:
            break;
    }
    if (hosting::TakesValue(control)) d["text"] = hosting::FormatValue(control, def);
    d["flags"] = def.flags;
    d["help"] = control.help;
    d["changesPicture"] = hosting::TakesValue(control) && control.changesPicture;
    return d;
}

const char* Hand(std::string text) {
    Studio& studio = TheStudio();
    studio.text = std::move(text);
    return studio.text.c_str();
}

// Runs `step`; a failure becomes the error text and a non-zero result.
template <typename Step>
int Guarded(Step step) {
    try {
        step();
        return 0;
    } catch (const std::exception& e) {
        TheStudio().error = e.what();
    } catch (...) {
        TheStudio().error = "unknown failure";
    }
    return 1;
}

}  // namespace

// Renders the ARGB frame `pixels` into `out` (same size) through RenderFrame,
// tracking on from the studio's previous render.
PF_Err RenderArgb(uint8_t* pixels, int32_t width, int32_t height, int32_t currentTime, uint32_t timeScale,
                  uint8_t* out) {
    Studio& studio = TheStudio();
    PF_LayerDef input{reinterpret_cast<PF_Pixel*>(pixels), width * 4, width, height};
    PF_LayerDef output{reinterpret_cast<PF_Pixel*>(out), width * 4, width, height};
    studio.values[0].u.ld = input;
    studio.params.resize(studio.values.size());
    for (size_t k = 0; k < studio.values.size(); ++k) studio.params[k] = &studio.values[k];
    studio.trackedBefore = studio.tracked;
    const double start = emscripten_get_now();
    const int failed = Guarded([&] {
        RenderFrame(input, output, studio.params.data(), currentTime, timeScale, studio.tracked, studio.scratch);
    });
    studio.effectMilliseconds = emscripten_get_now() - start;
    if (failed) {
        studio.tracked = studio.trackedBefore;
        studio.error = "the effect's render failed: " + studio.error;
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    return PF_Err_NONE;
}

// Sizes the player's frame and output; false (with the error set) for a bad size.
bool SizeFrame(int32_t width, int32_t height) {
    auto& studio = TheStudio();
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        studio.error = "frame size " + std::to_string(width) + "x" + std::to_string(height) +
                       " is outside 1x1 to 16384x16384";
        return false;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    studio.width = width;
    studio.height = height;
    studio.frame.resize(bytes);
    studio.output.resize(bytes);
    return true;
}

}  // namespace halvory::web

using halvory::web::TheStudio;

extern "C" {

// Global and parameter set-up, as the command does after loading the module.
EMSCRIPTEN_KEEPALIVE int halvory_setup() {
    return halvory::web::Guarded([] {
        auto& studio = TheStudio();
        studio.plugin.path = "Halvory (WebAssembly)";
        studio.plugin.effectMain = &EffectMain;
        halvory::hosting::SetUpEffect(studio.plugin);
        studio.values = halvory::hosting::DefaultValues(studio.plugin.controls);
    });
}

EMSCRIPTEN_KEEPALIVE const char* halvory_error() { return TheStudio().error.c_str(); }

// {"name", "version", "controls": [...], "defaults": {...}} for the panel.
EMSCRIPTEN_KEEPALIVE const char* halvory_describe() {
    auto& studio = TheStudio();
    nlohmann::ordered_json all;
    all["name"] = studio.plugin.name;
    all["version"] = halvory::hosting::VersionText(studio.plugin.versionWord);
    all["controls"] = nlohmann::ordered_json::array();
    const auto& controls = studio.plugin.controls.controls;
    for (size_t k = 0; k < controls.size(); ++k) {
        all["controls"].push_back(halvory::web::Describe(controls[k], static_cast<int>(k + 1)));
    }
    all["defaults"] = nlohmann::ordered_json::parse(halvory::hosting::DefaultsAsPreset(studio.plugin.controls));
    return halvory::web::Hand(all.dump());
}

// Every control at its default, then the preset's values (a JSON object read
// exactly as `halvory render --preset` reads one). Nothing changes on failure.
EMSCRIPTEN_KEEPALIVE int halvory_set_controls(const char* presetJson) {
    return halvory::web::Guarded([presetJson] {
        auto& studio = TheStudio();
        const auto& model = studio.plugin.controls;
        halvory::hosting::ControlValues values = halvory::hosting::DefaultValues(model);
        for (const auto& setting : halvory::hosting::ParsePreset(presetJson)) {
            halvory::hosting::ApplySetting(model, values, setting);
        }
        studio.values = std::move(values);
    });
}

// The current values as the preset JSON the command reads.
EMSCRIPTEN_KEEPALIVE const char* halvory_preset() {
    auto& studio = TheStudio();
    return halvory::web::Hand(halvory::hosting::ValuesAsPreset(studio.plugin.controls, studio.values));
}

// The current values as ffmpeg's frei0r=filter_name=halvory:filter_params=...
EMSCRIPTEN_KEEPALIVE const char* halvory_frei0r_params() {
    auto& studio = TheStudio();
    std::string params;
    for (int k = 0; k < halvory::frei0r::ExposedCount(); ++k) {
        const halvory::ControlRow& row = halvory::frei0r::ExposedControl(k);
        if (k > 0) params += "|";
        params += halvory::web::Frei0rText(row, studio.values.at(static_cast<size_t>(row.index)));
    }
    return halvory::web::Hand(params);
}

// The next render starts tracking afresh, as a new run of the command does.
EMSCRIPTEN_KEEPALIVE void halvory_reset_tracking() {
    TheStudio().tracked.clear();
    TheStudio().trackedBefore.clear();
}

// The next render tracks from where the last one started: a paused frame
// rendered again with other controls follows the same history.
EMSCRIPTEN_KEEPALIVE void halvory_rewind_tracking() { TheStudio().tracked = TheStudio().trackedBefore; }

// Renders the frame in `pixels` (width * height RGBA pixels, no padding;
// used as scratch) at currentTime / timeScale seconds into `out` (same
// layout). Tracking continues from the previous call. Returns the effect's
// result code, or -1 for a bad size.
EMSCRIPTEN_KEEPALIVE int halvory_render(uint8_t* pixels, int32_t width, int32_t height, int32_t currentTime,
                                        uint32_t timeScale, uint8_t* out) {
    auto& studio = TheStudio();
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        studio.error = "frame size " + std::to_string(width) + "x" + std::to_string(height) +
                       " is outside 1x1 to 16384x16384";
        return -1;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    halvory::RgbaToArgb(pixels, pixels, count);
    const PF_Err err = halvory::web::RenderArgb(pixels, width, height, currentTime, timeScale, out);
    halvory::ArgbToRgba(out, out, count);
    return err;
}

// Room for a decoded frame's planes, which the page copies in; returns where.
EMSCRIPTEN_KEEPALIVE uint8_t* halvory_planes(int32_t bytes) {
    auto& studio = TheStudio();
    studio.planes.resize(static_cast<size_t>(std::max(bytes, 1)));
    return studio.planes.data();
}


// The player's next frame from the YUV planes in halvory_planes' room, in
// the command's matrix and range: `matrix` as the stream tags it (2 when
// untagged), `fullRange` 1 when tagged full. Chroma as `chromaRowShift` and
// `chromaColumnShift` say (1: a chroma row or column for every two, 0: for
// every one; I420 and NV12 1 and 1, I422 0 and 1, I444 0 and 0), with U and
// V in pairs at uOffset when `interleaved` (NV12); `bits` 8, or 10 for
// little-endian 16-bit samples (I420P10, I422P10, I444P10).
EMSCRIPTEN_KEEPALIVE int halvory_frame_from_yuv(int32_t width, int32_t height, int32_t yOffset, int32_t yStride,
                                                int32_t uOffset, int32_t uStride, int32_t vOffset, int32_t vStride,
                                                int32_t interleaved, int32_t matrix, int32_t fullRange,
                                                int32_t chromaRowShift, int32_t chromaColumnShift, int32_t bits) {
    auto& studio = TheStudio();
    if (!halvory::web::SizeFrame(width, height)) return -1;
    if ((chromaRowShift != 0 && chromaRowShift != 1) || (chromaColumnShift != 0 && chromaColumnShift != 1) ||
        (bits != 8 && bits != 10) || (interleaved != 0 && chromaColumnShift != 1)) {
        studio.error = "unknown YUV layout: chroma shifts " + std::to_string(chromaRowShift) + " and " +
                       std::to_string(chromaColumnShift) + ", " + std::to_string(bits) + " bits";
        return -1;
    }
    const uint8_t* base = studio.planes.data();
    halvory::YuvPlanes planes{base + yOffset, yStride, base + uOffset, uStride,
                              base + vOffset, vStride, interleaved != 0};
    planes.chromaRowShift = chromaRowShift;
    planes.chromaColumnShift = chromaColumnShift;
    planes.depth = bits == 10 ? halvory::YuvDepth::k10 : halvory::YuvDepth::k8;
    const auto chosen = halvory::MatrixFor(halvory::YuvMatrix{matrix}, width, height);
    const double start = emscripten_get_now();
    halvory::YuvToArgb(planes, width, height, halvory::CoefficientsFor(chosen, fullRange != 0), studio.frame.data(),
                       width * 4);
    studio.convertMilliseconds = emscripten_get_now() - start;
    return 0;
}

// The player's next frame from RGBA rows (no padding) in halvory_planes' room.
EMSCRIPTEN_KEEPALIVE int halvory_frame_from_rgba(int32_t width, int32_t height) {
    auto& studio = TheStudio();
    if (!halvory::web::SizeFrame(width, height)) return -1;
    halvory::RgbaToArgb(studio.planes.data(), studio.frame.data(), studio.frame.size() / 4);
    studio.convertMilliseconds = 0;
    return 0;
}

// Renders the player's frame; its RGBA output is at the returned address
// (null on failure, with halvory_error set).
EMSCRIPTEN_KEEPALIVE uint8_t* halvory_render_frame(int32_t currentTime, uint32_t timeScale) {
    auto& studio = TheStudio();
    if (studio.frame.empty()) {
        studio.error = "there is no frame to render";
        return nullptr;
    }
    if (halvory::web::RenderArgb(studio.frame.data(), studio.width, studio.height, currentTime, timeScale,
                                 studio.output.data()) != PF_Err_NONE) {
        return nullptr;
    }
    halvory::ArgbToRgba(studio.output.data(), studio.output.data(), studio.output.size() / 4);
    return studio.output.data();
}

// The player's frame as the effect sees it, in RGBA.
EMSCRIPTEN_KEEPALIVE uint8_t* halvory_frame_input() {
    auto& studio = TheStudio();
    studio.inputRgba.resize(studio.frame.size());
    halvory::ArgbToRgba(studio.frame.data(), studio.inputRgba.data(), studio.frame.size() / 4);
    return studio.inputRgba.data();
}

// One pixel of the player's frame as the effect sees it, 0xRRGGBB (the
// eyedropper's colour), or -1 outside the frame.
EMSCRIPTEN_KEEPALIVE int32_t halvory_frame_pixel(int32_t x, int32_t y) {
    auto& studio = TheStudio();
    if (studio.frame.empty() || x < 0 || y < 0 || x >= studio.width || y >= studio.height) return -1;
    const PF_LayerDef world{reinterpret_cast<PF_Pixel*>(studio.frame.data()), studio.width * 4, studio.width,
                            studio.height};
    const PF_Pixel pixel = *halvory::PixelAt(world, x, y);
    return (pixel.red << 16) | (pixel.green << 8) | pixel.blue;
}

EMSCRIPTEN_KEEPALIVE double halvory_convert_milliseconds() { return TheStudio().convertMilliseconds; }

// How long the effect's own render took in the last call, for the benchmark.
EMSCRIPTEN_KEEPALIVE double halvory_effect_milliseconds() { return TheStudio().effectMilliseconds; }

}  // extern "C"

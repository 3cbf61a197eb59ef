// Halvory as an OBS Studio video filter.
//
// One filter serves every kind of source. On a source that hands OBS whole
// frames (a camera, a media source) it works on each frame itself, on the
// video thread before the frame is uploaded: the frame is turned into the
// effect's ARGB, rendered, and only the pixels the effect drew are written
// back in the frame's own format, so every other pixel stays as the camera
// gave it. On any other source (an image, a scene, a window) it reads the
// rendered picture back from the GPU, renders it and uploads the result.
//
// Each filter instance is a host of its own: its own control values, its own
// tracking cache and its own clock, so two sources carrying Halvory never
// share objects. OBS calls `update` from its UI thread and the filter from
// its video thread; changed settings wait in `pending` and are taken at the
// start of the next frame, never in the middle of one.
#include "adapters/obs/ObsFilter.h"

extern "C" {
#include <obs/graphics/graphics.h>
#include <obs/obs-module.h>
}

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "adapters/live/LiveRender.h"
#include "adapters/obs/ObsFrames.h"
#include "adapters/obs/Panel.h"
#include "core/PixelOrder.h"
#include "effect/ControlTable.h"
#include "effect/Pipeline.h"
#include "media/Media.h"
#include "media/picture/Conversion.h"
#include "media/picture/HdrGraphics.h"
#include "media/picture/OverlayWriteBack.h"
#include "media/picture/SdrView.h"

namespace halvory::obs {
namespace {

struct Filter {
    obs_source_t* source = nullptr;

    // Written by the UI thread, taken by the video thread between frames.
    std::mutex settingsLock;
    ParamRecords pending{};
    bool settingsChanged = false;
    std::atomic<bool> restartTracking{false};

    // The video thread's own.
    ParamRecords params{};
    std::array<PF_ParamDef*, kParamCount> paramPointers{};
    live::LiveRenderer renderer;  // its tracking state, clock and pictures
    media::FramePtr wrapped{av_frame_alloc()};  // the source's frame, its planes not copied
    // HDR frames (PQ, HLG): the SDR picture the effect sees of them, and
    // where its SDR drawing sits in their signal, as in the command.
    std::unique_ptr<media::SdrView> sdrView;
    media::HdrSource hdrSource;
    std::optional<media::HdrGraphics> hdrGraphics;
    bool saidFailure = false;

    // Synchronous sources: the picture read back and the one drawn.
    gs_texrender_t* texrender = nullptr;
    gs_stagesurf_t* stage = nullptr;
    gs_texture_t* texture = nullptr;
    std::vector<uint8_t> rgba;  // rows of the result as the texture takes them
    uint64_t drawnFrameTime = 0;  // the video frame whose result `texture` holds
};

// Takes changed settings, and a press of "Restart tracking", before a frame.
void BeginFrame(Filter& f) {
    {
        std::lock_guard<std::mutex> guard(f.settingsLock);
        if (f.settingsChanged) {
            for (int k = 1; k < kParamCount; ++k) f.params[static_cast<size_t>(k)].u = f.pending[static_cast<size_t>(k)].u;
            f.settingsChanged = false;
        }
    }
    if (f.restartTracking.exchange(false)) f.renderer.Restart();
}

// The effect's render of the ARGB input at the frame's time.
void RenderArgb(Filter& f, uint64_t timestamp) { live::RenderArgb(f.renderer, f.paramPointers.data(), timestamp); }

void SayFailure(Filter& f, const char* what) {
    if (f.saidFailure) return;
    blog(LOG_WARNING, "[halvory] frames pass through unchanged: %s", what);
    f.saidFailure = true;
}

bool SameHdrSource(const media::HdrSource& a, const media::HdrSource& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format && a.transfer == b.transfer &&
           a.primaries == b.primaries && a.matrix == b.matrix && a.range == b.range && a.peak == b.peak;
}

// The SDR view of an HDR frame into the effect's input, through the
// command's own view; OBS's HDR is BT.2100, BT.2020 primaries.
void ViewHdr(Filter& f, const obs_source_frame& frame, AVPixelFormat format, const FrameColours& colours,
             AVColorTransferCharacteristic transfer) {
    media::HdrSource source;
    source.width = static_cast<int>(frame.width);
    source.height = static_cast<int>(frame.height);
    source.format = format;
    source.transfer = transfer;
    source.primaries = AVCOL_PRI_BT2020;
    source.matrix = colours.matrix;
    source.range = colours.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    source.peak = frame.max_luminance;
    if (!f.sdrView || !SameHdrSource(f.hdrSource, source)) {
        f.sdrView.reset();
        f.sdrView = std::make_unique<media::SdrView>(source);
        f.hdrSource = source;
        f.hdrGraphics = media::HdrGraphics::For(transfer, source.primaries);
    }
    // The view's filters read the frame's own colour tags.
    AVFrame* wrapped = f.wrapped.get();
    wrapped->color_trc = source.transfer;
    wrapped->color_primaries = source.primaries;
    wrapped->colorspace = source.matrix;
    wrapped->color_range = source.range;
    f.sdrView->Render(wrapped, f.renderer.pictures.input.get());
}

obs_source_frame* FilterFrame(void* data, obs_source_frame* frame) {
    Filter& f = *static_cast<Filter*>(data);
    const AVPixelFormat format = PixelFormatOf(frame->format);
    if (format == AV_PIX_FMT_NONE) {
        SayFailure(f, "the source's pixel format cannot be drawn into");
        return frame;
    }
    try {
        BeginFrame(f);
        const int width = static_cast<int>(frame->width);
        const int height = static_cast<int>(frame->height);
        if (width <= 0 || height <= 0) return frame;
        f.renderer.pictures.Fit(width, height);
        WrapFrame(*frame, format, f.wrapped.get());
        const FrameColours colours = ColoursOf(*frame);
        media::WriteBackColour colour;
        colour.matrix = colours.matrix;
        colour.fullRange = colours.fullRange;
        const AVColorTransferCharacteristic transfer = TransferOf(*frame);
        if (!media::IsHdrTransfer(transfer)) {
            if (!live::RenderInPlace(f.renderer, f.wrapped.get(), colour, f.paramPointers.data(), frame->timestamp)) {
                SayFailure(f, "the source's pixels cannot be converted");
            }
            return frame;
        }
        ViewHdr(f, *frame, format, colours, transfer);
        colour.hdr = &*f.hdrGraphics;
        RenderArgb(f, frame->timestamp);
        const live::ArgbPictures& pictures = f.renderer.pictures;
        media::WriteBackOverlay(f.wrapped.get(), pictures.input.get(), pictures.rendered.get(), colour,
                                f.wrapped.get(), f.renderer.writeBack, &f.renderer.drawn);
    } catch (const std::exception& e) {
        SayFailure(f, e.what());
    }
    return frame;
}

void ReleaseGraphics(Filter& f) {
    if (!f.texrender && !f.stage && !f.texture) return;  // only asynchronous frames came
    obs_enter_graphics();
    gs_texrender_destroy(f.texrender);
    gs_stagesurface_destroy(f.stage);
    gs_texture_destroy(f.texture);
    obs_leave_graphics();
    f.texrender = nullptr;
    f.stage = nullptr;
    f.texture = nullptr;
}

// The target's picture as OBS would draw it, into the filter's texrender.
bool RenderTarget(Filter& f, obs_source_t* target, obs_source_t* parent, uint32_t width, uint32_t height) {
    if (!f.texrender) f.texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    gs_texrender_reset(f.texrender);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    const bool begun = gs_texrender_begin(f.texrender, width, height);
    if (begun) {
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
        // As OBS draws a filter's target: a source that draws itself with
        // the effect it is handed gets the default one.
        const bool drawsItself = target == parent && !(obs_source_get_output_flags(target) & OBS_SOURCE_CUSTOM_DRAW);
        if (drawsItself) {
            gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
            while (gs_effect_loop(effect, "Draw")) obs_source_video_render(target);
        } else {
            obs_source_video_render(target);
        }
        gs_texrender_end(f.texrender);
    }
    gs_blend_state_pop();
    return begun;
}

// The target's picture read back, rendered and uploaded into `f.texture`.
// False when the picture could not be had.
bool UpdatePicture(Filter& f, obs_source_t* target, obs_source_t* parent, uint32_t width, uint32_t height,
                   uint64_t frameTime) {
    BeginFrame(f);
    const bool sizeChanged =
        f.renderer.pictures.width != static_cast<int>(width) || f.renderer.pictures.height != static_cast<int>(height);
    f.renderer.pictures.Fit(static_cast<int>(width), static_cast<int>(height));
    if (sizeChanged || !f.stage) {
        gs_stagesurface_destroy(f.stage);
        gs_texture_destroy(f.texture);
        f.stage = gs_stagesurface_create(width, height, GS_RGBA);
        f.texture = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
        f.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    }
    if (!f.stage || !f.texture || !RenderTarget(f, target, parent, width, height)) return false;
    // Reading back waits for the GPU to finish the picture.
    gs_stage_texture(f.stage, gs_texrender_get_texture(f.texrender));
    uint8_t* mapped = nullptr;
    uint32_t rowBytes = 0;
    if (!gs_stagesurface_map(f.stage, &mapped, &rowBytes)) return false;
    AVFrame* input = f.renderer.pictures.input.get();
    for (uint32_t y = 0; y < height; ++y) {
        RgbaToArgb(mapped + static_cast<size_t>(y) * rowBytes,
                   reinterpret_cast<PF_Pixel*>(input->data[0] + static_cast<ptrdiff_t>(y) * input->linesize[0]),
                   width);
    }
    gs_stagesurface_unmap(f.stage);
    RenderArgb(f, frameTime);
    const AVFrame* rendered = f.renderer.pictures.rendered.get();
    for (uint32_t y = 0; y < height; ++y) {
        ArgbToRgba(
            reinterpret_cast<const PF_Pixel*>(rendered->data[0] + static_cast<ptrdiff_t>(y) * rendered->linesize[0]),
            f.rgba.data() + static_cast<size_t>(y) * width * 4, width);
    }
    gs_texture_set_image(f.texture, f.rgba.data(), width * 4, false);
    f.drawnFrameTime = frameTime;
    return true;
}

void RenderVideo(void* data, gs_effect_t*) {
    Filter& f = *static_cast<Filter*>(data);
    obs_source_t* target = obs_filter_get_target(f.source);
    obs_source_t* parent = obs_filter_get_parent(f.source);
    // Frames of asynchronous sources were drawn on before they were uploaded.
    if (!target || !parent || (obs_source_get_output_flags(parent) & OBS_SOURCE_ASYNC)) {
        obs_source_skip_video_filter(f.source);
        return;
    }
    const uint32_t width = obs_source_get_base_width(target);
    const uint32_t height = obs_source_get_base_height(target);
    if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX) {
        obs_source_skip_video_filter(f.source);
        return;
    }
    // A source shown in several views (preview, program, a projector) is
    // drawn more than once per frame: the frame is rendered once, and the
    // later drawings show the same picture.
    const uint64_t frameTime = obs_get_video_frame_time();
    const bool drawnAlready = f.texture && f.drawnFrameTime == frameTime &&
                              f.renderer.pictures.width == static_cast<int>(width) &&
                              f.renderer.pictures.height == static_cast<int>(height);
    if (!drawnAlready) {
        bool updated = false;
        try {
            updated = UpdatePicture(f, target, parent, width, height, frameTime);
        } catch (const std::exception& e) {
            SayFailure(f, e.what());
        }
        if (!updated) {
            obs_source_skip_video_filter(f.source);
            return;
        }
    }
    gs_effect_t* draw = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    while (gs_effect_loop(draw, "Draw")) obs_source_draw(f.texture, 0, 0, width, height, false);
}

void Update(void* data, obs_data_t* settings) {
    Filter& f = *static_cast<Filter*>(data);
    std::lock_guard<std::mutex> guard(f.settingsLock);
    ReadSettings(settings, f.pending);
    f.settingsChanged = true;
}

void* Create(obs_data_t* settings, obs_source_t* source) {
    try {
        auto f = std::make_unique<Filter>();
        f->source = source;
        f->params = RegisteredParams();
        f->pending = f->params;
        for (int k = 0; k < kParamCount; ++k) f->paramPointers[static_cast<size_t>(k)] = &f->params[static_cast<size_t>(k)];
        if (!f->wrapped) return nullptr;
        Update(f.get(), settings);
        return f.release();
    } catch (const std::exception& e) {
        blog(LOG_ERROR, "[halvory] cannot create the filter: %s", e.what());
        return nullptr;
    }
}

void Destroy(void* data) {
    auto* f = static_cast<Filter*>(data);
    ReleaseGraphics(*f);
    delete f;
}

bool RestartClicked(obs_properties_t*, obs_property_t*, void* data) {
    static_cast<Filter*>(data)->restartTracking = true;
    return false;  // the panel itself does not change
}

obs_properties_t* Properties(void* data) { return MakeProperties(&RestartClicked, data); }

void Defaults(obs_data_t* settings) { SetDefaults(settings); }

const char* Name(void*) { return obs_module_text(kEffectName); }

}  // namespace

obs_source_info FilterInfo() {
    obs_source_info info{};
    info.id = kFilterId;
    info.type = OBS_SOURCE_TYPE_FILTER;
    // Not marked asynchronous: OBS then lists it for every video source, and
    // still hands it the frames of asynchronous ones.
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = &Name;
    info.create = &Create;
    info.destroy = &Destroy;
    info.update = &Update;
    info.get_defaults = &Defaults;
    info.get_properties = &Properties;
    info.filter_video = &FilterFrame;
    info.video_render = &RenderVideo;
    return info;
}

}  // namespace halvory::obs


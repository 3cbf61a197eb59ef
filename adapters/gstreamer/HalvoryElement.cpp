// Halvory as a GStreamer video filter, the element `halvory`.
//
// The element works on each frame in place, as the OBS filter does on a
// camera's frames: the frame is turned into the effect's ARGB with the
// command's conversion, rendered, and only the pixels the effect drew are
// written back in the frame's own layout. Each element is a host of its own:
// its own control values, tracking state and clock, the clock counting the
// buffers' running time from the first frame. A flush, or a new segment that
// does not continue where the last frame ended (a seek), starts tracking
// afresh.
//
// Properties may be set from any thread: they are kept under the object
// lock and taken by the streaming thread at the start of the next frame.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "adapters/gstreamer/Properties.h"
#include "adapters/live/LiveRender.h"
#include "effect/ControlTable.h"
#include "hosting/RecordingHost.h"
#include "media/Media.h"
#include "media/picture/Conversion.h"

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra);

GST_DEBUG_CATEGORY_STATIC(halvory_debug);
#define GST_CAT_DEFAULT halvory_debug

namespace halvory::gstreamer {
namespace {

// The layouts the element takes, each as the FFmpeg layout whose planes it
// has: what cameras and decoders give, 8-bit and 10-bit.
struct FormatPair {
    GstVideoFormat gst;
    AVPixelFormat av;
};
// clang-format off
constexpr FormatPair kFormats[] = {
    {GST_VIDEO_FORMAT_I420, AV_PIX_FMT_YUV420P},       {GST_VIDEO_FORMAT_NV12, AV_PIX_FMT_NV12},
    {GST_VIDEO_FORMAT_NV21, AV_PIX_FMT_NV21},          {GST_VIDEO_FORMAT_YUY2, AV_PIX_FMT_YUYV422},
    {GST_VIDEO_FORMAT_UYVY, AV_PIX_FMT_UYVY422},       {GST_VIDEO_FORMAT_YVYU, AV_PIX_FMT_YVYU422},
    {GST_VIDEO_FORMAT_Y42B, AV_PIX_FMT_YUV422P},       {GST_VIDEO_FORMAT_Y444, AV_PIX_FMT_YUV444P},
    {GST_VIDEO_FORMAT_NV16, AV_PIX_FMT_NV16},          {GST_VIDEO_FORMAT_GRAY8, AV_PIX_FMT_GRAY8},
    {GST_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA},          {GST_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA},
    {GST_VIDEO_FORMAT_ARGB, AV_PIX_FMT_ARGB},          {GST_VIDEO_FORMAT_ABGR, AV_PIX_FMT_ABGR},
    {GST_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0},          {GST_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0},
    {GST_VIDEO_FORMAT_xRGB, AV_PIX_FMT_0RGB},          {GST_VIDEO_FORMAT_xBGR, AV_PIX_FMT_0BGR},
    {GST_VIDEO_FORMAT_RGB, AV_PIX_FMT_RGB24},          {GST_VIDEO_FORMAT_BGR, AV_PIX_FMT_BGR24},
    {GST_VIDEO_FORMAT_I420_10LE, AV_PIX_FMT_YUV420P10LE}, {GST_VIDEO_FORMAT_I422_10LE, AV_PIX_FMT_YUV422P10LE},
    {GST_VIDEO_FORMAT_Y444_10LE, AV_PIX_FMT_YUV444P10LE}, {GST_VIDEO_FORMAT_P010_10LE, AV_PIX_FMT_P010LE},
};
// clang-format on

AVPixelFormat AvFormatOf(GstVideoFormat format) {
    for (const FormatPair& pair : kFormats) {
        if (pair.gst == format) return pair.av;
    }
    return AV_PIX_FMT_NONE;
}

// The element's caps: every layout above the write-back can draw into.
GstCaps* ElementCaps() {
    std::string formats;
    for (const FormatPair& pair : kFormats) {
        if (!media::CanWriteBack(pair.av)) continue;
        formats += (formats.empty() ? "" : ", ") + std::string(gst_video_format_to_string(pair.gst));
    }
    const std::string caps = "video/x-raw, format=(string){ " + formats +
                             " }, width=(int)[ 1, 32767 ], height=(int)[ 1, 32767 ], "
                             "framerate=(fraction)[ 0/1, 2147483647/1 ]";
    return gst_caps_from_string(caps.c_str());
}

// The YUV matrix FFmpeg names for the frame's colorimetry; the one players
// take for untagged video when it names none.
AVColorSpace MatrixOf(const GstVideoInfo& info) {
    switch (info.colorimetry.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT709: return AVCOL_SPC_BT709;
        case GST_VIDEO_COLOR_MATRIX_BT601: return AVCOL_SPC_SMPTE170M;
        case GST_VIDEO_COLOR_MATRIX_FCC: return AVCOL_SPC_FCC;
        case GST_VIDEO_COLOR_MATRIX_SMPTE240M: return AVCOL_SPC_SMPTE240M;
        case GST_VIDEO_COLOR_MATRIX_BT2020: return AVCOL_SPC_BT2020_NCL;
        default: return media::UntaggedMatrix(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    }
}

bool IsHdr(const GstVideoInfo& info) {
    return info.colorimetry.transfer == GST_VIDEO_TRANSFER_SMPTE2084 ||
           info.colorimetry.transfer == GST_VIDEO_TRANSFER_ARIB_STD_B67;
}

// A stream time the next segment must start at to continue the last one.
constexpr GstClockTime kSameTime = GST_MSECOND;

struct ElementState {
    // Set from any thread under the object lock.
    std::vector<PF_ParamDef> pending;
    bool changed = false;
    std::atomic<bool> restart{false};

    // The streaming thread's own.
    std::vector<PF_ParamDef> params;
    std::array<PF_ParamDef*, kParamCount> pointers{};
    live::LiveRenderer renderer;
    media::FramePtr wrapped{av_frame_alloc()};  // the buffer's planes, not copied
    media::WriteBackColour colour;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool hdr = false;
    uint64_t lastNs = 0;                            // the running time of the last frame
    GstClockTime frameNs = GST_SECOND / 25;         // a frame's duration, for buffers without a time
    GstClockTime nextStreamTime = GST_CLOCK_TIME_NONE;  // where the last frame ended
    bool saidFailure = false;

    // The records the effect registers, holding its defaults; an effect
    // that refuses leaves none, and frames pass through.
    ElementState() {
        const hosting::Registration registration = hosting::RecordSetUp(&EffectMain);
        if (registration.result != PF_Err_NONE || registration.records.size() != kControlCount || !wrapped) return;
        params = hosting::ValuesFromRecords(registration.records);
        pending = params;
        for (size_t k = 0; k < pointers.size(); ++k) pointers[k] = &params[k];
    }
    bool Ready() const { return params.size() == kParamCount; }
};

}  // namespace
}  // namespace halvory::gstreamer

using halvory::gstreamer::ElementState;

struct GstHalvory {
    GstVideoFilter parent;
    ElementState* state;
};
struct GstHalvoryClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(GstHalvory, gst_halvory, GST_TYPE_VIDEO_FILTER)

namespace halvory::gstreamer {
namespace {

GstHalvory* Self(gpointer object) { return reinterpret_cast<GstHalvory*>(object); }

// The control of property `id`, or null (with GObject's warning for an id
// that is none) when there is nothing to set or get.
const ControlRow* RowOfProperty(GObject* object, guint id, GParamSpec* spec) {
    if (id < 1 || id >= kParamCount || !HasProperty(kControlTable[id])) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return nullptr;
    }
    return Self(object)->state->Ready() ? &kControlTable[id] : nullptr;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    const ControlRow* row = RowOfProperty(object, id, spec);
    if (!row) return;
    ElementState& s = *Self(object)->state;
    GST_OBJECT_LOCK(object);
    SetFromValue(*row, value, s.pending[id]);
    s.changed = true;
    GST_OBJECT_UNLOCK(object);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    const ControlRow* row = RowOfProperty(object, id, spec);
    if (!row) return;
    ElementState& s = *Self(object)->state;
    GST_OBJECT_LOCK(object);
    GetAsValue(*row, s.pending[id], value);
    GST_OBJECT_UNLOCK(object);
}

void Finalize(GObject* object) {
    delete Self(object)->state;
    G_OBJECT_CLASS(gst_halvory_parent_class)->finalize(object);
}

void SayFailure(GstHalvory* self, const std::string& what) {
    ElementState& s = *self->state;
    if (s.saidFailure) return;
    s.saidFailure = true;
    GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("frames pass through unchanged: %s", what.c_str()), (nullptr));
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo*) {
    ElementState& s = *Self(filter)->state;
    s.format = AvFormatOf(GST_VIDEO_INFO_FORMAT(in));
    s.colour.matrix = MatrixOf(*in);
    s.colour.fullRange = in->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    s.hdr = IsHdr(*in);
    if (GST_VIDEO_INFO_FPS_N(in) > 0 && GST_VIDEO_INFO_FPS_D(in) > 0) {
        s.frameNs = gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(in), GST_VIDEO_INFO_FPS_N(in));
    }
    if (s.hdr) SayFailure(Self(filter), "HDR video (PQ, HLG) is drawn on only by the halvory command");
    return s.format != AV_PIX_FMT_NONE;
}

gboolean SinkEvent(GstBaseTransform* trans, GstEvent* event) {
    ElementState& s = *Self(trans)->state;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_FLUSH_STOP:
            s.restart = true;
            break;
        case GST_EVENT_SEGMENT: {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            const GstClockTime expected = s.nextStreamTime;
            if (segment->format == GST_FORMAT_TIME && GST_CLOCK_TIME_IS_VALID(expected) &&
                (segment->time > expected + kSameTime || segment->time + kSameTime < expected)) {
                s.restart = true;
            }
            break;
        }
        default:
            break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_halvory_parent_class)->sink_event(trans, event);
}

// Keyframed properties take their values at the buffer's stream time.
void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
    const GstClockTime streamTime =
        gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_CLOCK_TIME_IS_VALID(streamTime)) gst_object_sync_values(GST_OBJECT(trans), streamTime);
}

// The frame's running time in nanoseconds; a buffer without one comes a
// frame after the last.
uint64_t RunningTimeOf(GstBaseTransform* trans, ElementState& s, GstBuffer* buffer) {
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime running = gst_segment_to_running_time(&trans->segment, GST_FORMAT_TIME, pts);
    if (!GST_CLOCK_TIME_IS_VALID(running)) return s.renderer.clock.started ? s.lastNs + s.frameNs : 0;
    const GstClockTime streamTime = gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, pts);
    if (GST_CLOCK_TIME_IS_VALID(streamTime)) {
        const GstClockTime duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : s.frameNs;
        s.nextStreamTime = streamTime + duration;
    }
    return running;
}

// Takes changed properties, and a restart, before a frame.
void BeginFrame(GstHalvory* self) {
    ElementState& s = *self->state;
    GST_OBJECT_LOCK(self);
    if (s.changed) {
        for (size_t k = 1; k < s.params.size(); ++k) s.params[k].u = s.pending[k].u;
        s.changed = false;
    }
    GST_OBJECT_UNLOCK(self);
    if (s.restart.exchange(false)) s.renderer.Restart();
}

// Points the element's AVFrame at the mapped frame's planes.
void WrapFrame(const GstVideoFrame& frame, AVPixelFormat format, AVFrame* wrapped) {
    wrapped->format = format;
    wrapped->width = GST_VIDEO_FRAME_WIDTH(&frame);
    wrapped->height = GST_VIDEO_FRAME_HEIGHT(&frame);
    for (guint i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        const bool plane = i < GST_VIDEO_FRAME_N_PLANES(&frame);
        wrapped->data[i] = plane ? static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i)) : nullptr;
        wrapped->linesize[i] = plane ? GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i) : 0;
    }
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* frame) {
    GstHalvory* self = Self(filter);
    ElementState& s = *self->state;
    if (s.hdr) return GST_FLOW_OK;
    if (!s.Ready()) {
        SayFailure(self, "the effect refused to register its controls");
        return GST_FLOW_OK;
    }
    try {
        BeginFrame(self);
        const uint64_t runningNs = RunningTimeOf(GST_BASE_TRANSFORM(filter), s, frame->buffer);
        s.lastNs = runningNs;
        s.renderer.pictures.Fit(GST_VIDEO_FRAME_WIDTH(frame), GST_VIDEO_FRAME_HEIGHT(frame));
        WrapFrame(*frame, s.format, s.wrapped.get());
        if (!live::RenderInPlace(s.renderer, s.wrapped.get(), s.colour, s.pointers.data(), runningNs)) {
            SayFailure(self, "the frame's pixels cannot be converted");
        }
    } catch (const std::exception& e) {
        SayFailure(self, e.what());
    }
    return GST_FLOW_OK;
}

gboolean Start(GstBaseTransform* trans) {
    ElementState& s = *Self(trans)->state;
    s.renderer.Restart();
    s.nextStreamTime = GST_CLOCK_TIME_NONE;
    s.saidFailure = false;
    return TRUE;
}

}  // namespace
}  // namespace halvory::gstreamer

static void gst_halvory_class_init(GstHalvoryClass* klass) {
    using namespace halvory;
    using namespace halvory::gstreamer;
    GObjectClass* object = G_OBJECT_CLASS(klass);
    object->set_property = &SetProperty;
    object->get_property = &GetProperty;
    object->finalize = &Finalize;
    for (const ControlRow& row : kRegisteredControls) {
        if (HasProperty(row)) g_object_class_install_property(object, row.index, MakeParamSpec(row));
    }

    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, kEffectName, "Filter/Effect/Video", kEffectSummary,
                                          "The Halvory developers");
    GstCaps* caps = ElementCaps();
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->passthrough_on_same_caps = FALSE;
    transform->transform_ip_on_passthrough = FALSE;
    transform->sink_event = &SinkEvent;
    transform->before_transform = &BeforeTransform;
    transform->start = &Start;

    GstVideoFilterClass* filter = GST_VIDEO_FILTER_CLASS(klass);
    filter->set_info = &SetInfo;
    filter->transform_frame_ip = &TransformFrame;
}

static void gst_halvory_init(GstHalvory* self) {
    self->state = new ElementState;
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(halvory_debug, "halvory", 0, "Halvory video effect");
    return gst_element_register(plugin, "halvory", GST_RANK_NONE, gst_halvory_get_type());
}

#define PACKAGE "halvory"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, halvory, "Halvory video effect", plugin_init, "1.0.0",
                  "unknown", "Halvory", "https://github.com/halvory")

// The render command: copy the frame, read the controls, then detection,
// tracking and drawing as a fixed sequence of stages handing lists on.
#include "tracking/Render.h"

#include <algorithm>
#include <cstring>

#include "effect/Arithmetic.h"
#include "effect/Controls.h"
#include "effect/World.h"

namespace halvory {

// The objects of the render that ran last; the only state between renders.
std::vector<Blob> g_cachedBlobs;

namespace {

// Drawing colours carry the control's red, green and blue with alpha 255.
PF_Pixel OpaqueColor(const PF_ParamDef* param) {
    const PF_Pixel c = param->u.cd.value;
    return PF_Pixel{255, c.red, c.green, c.blue};
}

float FloatControl(const PF_ParamDef* param) { return static_cast<float>(param->u.fs_d.value); }

}  // namespace

RenderControls ReadControls(PF_ParamDef* const params[]) {
    RenderControls c{};
    const PF_Pixel target = params[kTargetColor]->u.cd.value;
    c.detection.targetRed = target.red;
    c.detection.targetGreen = target.green;
    c.detection.targetBlue = target.blue;
    c.detection.tolerance = FloatControl(params[kColorTolerance]);
    c.detection.maxObjects = params[kMaxObjects]->u.sd.value;
    c.trackingSpeed = FloatControl(params[kTrackingSpeed]);

    const bool triTone = params[kTriToneColors]->u.bd.value != 0;
    const PF_Pixel triToneColors[3] = {OpaqueColor(params[kNodeColor]), OpaqueColor(params[kColor2]),
                                       OpaqueColor(params[kColor3])};

    ConnectionSettings& lines = c.connections;
    lines.showLines = params[kShowLines]->u.bd.value != 0;
    lines.lineType = params[kLineType]->u.pd.value;
    lines.maxDistance = FloatControl(params[kMaxDistance]);
    lines.maxConnections = params[kMaxConnections]->u.sd.value;
    lines.chanceFraction = static_cast<float>(params[kConnectionChance]->u.fs_d.value / 100.0);
    lines.triTone = triTone;
    lines.lineColor = OpaqueColor(params[kLineColor]);
    std::copy(std::begin(triToneColors), std::end(triToneColors), lines.triToneColors);

    NodeSettings& nodes = c.nodes;
    nodes.shape = params[kNodeShape]->u.pd.value;
    nodes.fillOpacity = FloatControl(params[kFillOpacity]);
    nodes.targetSize = FloatControl(params[kTargetSize]);
    nodes.invertPercent = FloatControl(params[kInvertFill]);
    nodes.triTone = triTone;
    nodes.nodeColor = triToneColors[0];
    std::copy(std::begin(triToneColors), std::end(triToneColors), nodes.triToneColors);
    nodes.showLabels = params[kShowLabels]->u.bd.value != 0;
    nodes.labelDensity = FloatControl(params[kLabelDensity]);
    nodes.labelContent = params[kLabelContent]->u.pd.value;
    const int32_t textSize = TruncToInt(params[kTextSize]->u.fs_d.value);
    nodes.textScale = textSize <= 0 ? 1 : textSize;
    return c;
}

float FrameTimeSeconds(int32_t currentTime, uint32_t timeScale) {
    if (timeScale == 0) return 0.0f;  // no host sends it; keep the division defined
    return static_cast<float>(currentTime) / static_cast<float>(timeScale);
}

void CopyRows(const PF_LayerDef& input, PF_LayerDef& output) {
    const int32_t width = std::min(input.width, output.width);
    const int32_t height = std::min(input.height, output.height);
    if (width <= 0 || height <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        std::memmove(PixelAt(output, 0, y), PixelAt(input, 0, y), rowBytes);
    }
}

void RenderOverlay(const PF_LayerDef& input, PF_LayerDef& output, const RenderControls& controls,
                   float timeSeconds, std::vector<Blob>& cache) {
    // A smaller output world is scanned and drawn only where both worlds overlap.
    const int32_t width = std::min(input.width, output.width);
    const int32_t height = std::min(input.height, output.height);
    const int32_t maxObjects = controls.detection.maxObjects;

    std::vector<Blob> selection;
    {
        const std::vector<SamplePoint> samples = CollectSamples(input, width, height, controls.detection);
        const std::vector<Blob> candidates = GroupSamples(samples, maxObjects);
        selection = SelectBlobs(candidates, maxObjects, width, height);
    }
    cache = TrackBlobs(cache, selection, controls.trackingSpeed);
    const std::vector<Blob>& blobs = cache;

    std::vector<int32_t> connectionCount(blobs.size(), 0);
    const ConnectionSettings& lines = controls.connections;
    if (lines.showLines && lines.lineType != kNoLines && !blobs.empty()) {
        DrawConnections(output, blobs, lines, connectionCount);
    }
    if (blobs.empty()) return;
    DrawNodes(output, blobs, controls.nodes, timeSeconds);
}

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
    PF_LayerDef& input = params[kInputLayer]->u.ld;
    // A failed host copy does not stop the render: the row copy fills the output.
    // After a successful copy between worlds of one size the row copy would
    // write the same bytes again, so it is left out only then.
    const PF_Err copyResult = in_data->utils->copy(in_data->effect_ref, &input, output, nullptr, nullptr);
    const bool sameSize = input.width == output->width && input.height == output->height;
    if (copyResult != PF_Err_NONE || !sameSize) CopyRows(input, *output);
    const RenderControls controls = ReadControls(params);
    const float timeSeconds = FrameTimeSeconds(in_data->current_time, in_data->time_scale);
    RenderOverlay(input, *output, controls, timeSeconds, g_cachedBlobs);
    return copyResult;
}

}  // namespace halvory

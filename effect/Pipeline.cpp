// The render pipeline: copy the frame, read the controls, then detection,
// tracking and drawing as a fixed sequence of stages handing lists on.
#include "effect/Pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/Arithmetic.h"
#include "core/World.h"
#include "effect/ControlTable.h"

namespace halvory {

namespace {

// Drawing colours carry the control's red, green and blue with alpha 255.
PF_Pixel Opaque(PF_Pixel c) { return PF_Pixel{255, c.red, c.green, c.blue}; }

// Every list of objects holds at most "Max Objects". Room for as many as the
// control allows is taken on the first frame, so a later frame that finds
// more objects than the ones before it takes no memory.
size_t MostObjects(int32_t maxObjects) {
    return static_cast<size_t>(std::clamp(maxObjects, 0, static_cast<int32_t>(kControlTable[kMaxObjects].max)));
}

// Copies the rows both worlds share, calling afterRow(y) once row y is copied.
template <typename AfterRow>
void CopyEachRow(const PF_LayerDef& input, PF_LayerDef& output, AfterRow afterRow) {
    const int32_t width = std::min(input.width, output.width);
    const int32_t height = std::min(input.height, output.height);
    if (width <= 0 || height <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        std::memmove(PixelAt(output, 0, y), PixelAt(input, 0, y), rowBytes);
        afterRow(y);
    }
}

// Whether the rows the copy writes may overwrite input rows it has not
// scanned yet: worlds that share memory without being one world.
bool PartlyShared(const PF_LayerDef& input, const PF_LayerDef& output, int32_t height) {
    if (input.data == output.data && input.rowbytes == output.rowbytes) return false;
    const auto span = [height](const PF_LayerDef& world) {
        const auto* first = reinterpret_cast<const uint8_t*>(PixelAt(world, 0, 0));
        const auto* last = reinterpret_cast<const uint8_t*>(PixelAt(world, 0, height - 1));
        const uint8_t* low = std::min(first, last);
        const uint8_t* high = std::max(first, last) + static_cast<size_t>(std::abs(int64_t{world.rowbytes}));
        return std::pair{low, high};
    };
    const auto [inLow, inHigh] = span(input);
    const auto [outLow, outHigh] = span(output);
    return inLow < outHigh && outLow < inHigh;
}

// The row copy with the colour scan folded in: each grid row is scanned as
// soon as it has been copied, while its pixels are in the cache, so the frame
// is read from memory once. The bits are those of CollectSamples after the
// copy (worlds that partly share memory are copied first, then scanned).
void CopyRowsCollectingSamples(const PF_LayerDef& input, PF_LayerDef& output, const DetectionSettings& settings,
                               ScanSamples& found) {
    const int32_t width = std::min(input.width, output.width);
    const int32_t height = std::min(input.height, output.height);
    ColorTest test{};
    const bool scanning = StartColorScan(width, height, settings, found, test);
    if (!scanning || PartlyShared(input, output, height)) {
        CopyRows(input, output);
        if (scanning) CollectSamples(input, width, height, settings, found);
        return;
    }
    int32_t nextGridRow = 0;
    CopyEachRow(input, output, [&](int32_t y) {
        if (nextGridRow < found.rows && y == found.top + nextGridRow * found.step) {
            ScanGridRow(input, width, test, nextGridRow++, found);
        }
    });
}

// Detection over the width x height area of `input`: the frame's selection
// into scratch.selection. `scanned`: the colour scan's samples are in the
// scratch already.
void SelectObjects(const PF_LayerDef& input, int32_t width, int32_t height, const DetectionSettings& settings,
                   DetectionScratch& scratch, bool scanned) {
    const int32_t maxObjects = settings.maxObjects;
    scratch.selection.reserve(MostObjects(maxObjects));
    if (!scanned) CollectSamples(input, width, height, settings, scratch.samples);
    GroupSamples(scratch.samples, maxObjects, scratch.grouping, scratch.candidates);
    SelectBlobs(scratch.candidates, maxObjects, width, height, scratch.byX, scratch.selection);
}

// Detection and tracking over the width x height area of `input`: the
// objects before the frame in, the objects after it out. `scanned`: the
// colour scan's samples are in the scratch already.
void TrackObjects(const PF_LayerDef& input, int32_t width, int32_t height, const RenderControls& controls,
                  std::vector<Blob>& cache, DetectionScratch& scratch, bool scanned = false) {
    const int32_t maxObjects = controls.detection.maxObjects;
    cache.reserve(MostObjects(maxObjects));
    scratch.targets.reserve(MostObjects(maxObjects));
    SelectObjects(input, width, height, controls.detection, scratch, scanned);
    TrackBlobs(cache, scratch.selection, controls.trackingSpeed, scratch.targets);
}

// Detection, tracking and drawing over output pixels that already hold the frame.
void RenderOverlay(const PF_LayerDef& input, PF_LayerDef& output, const RenderControls& controls,
                   float timeSeconds, std::vector<Blob>& cache, RenderScratch& scratch, bool scanned) {
    // A smaller output world is scanned and drawn only where both worlds overlap.
    const int32_t width = std::min(input.width, output.width);
    const int32_t height = std::min(input.height, output.height);
    TrackObjects(input, width, height, controls, cache, scratch.detection, scanned);
    const std::vector<Blob>& blobs = cache;
    if (scratch.drawn != nullptr) scratch.drawn->Clear(output.width, output.height);
    const Canvas canvas(output, scratch.drawn);

    const ConnectionSettings& lines = controls.connections;
    if (lines.showLines && lines.lineType != kNoLines && !blobs.empty()) {
        scratch.connectionCount.reserve(MostObjects(controls.detection.maxObjects));
        scratch.connectionCount.assign(blobs.size(), 0);
        DrawConnections(canvas, blobs, lines, scratch.connectionCount);
    }
    if (blobs.empty()) return;
    DrawNodes(canvas, blobs, controls.nodes, timeSeconds);
}

}  // namespace

RenderControls ReadControls(PF_ParamDef* const params[]) {
    RenderControls c{};
    const PF_Pixel target = ControlValue<kTargetColor>(params);
    c.detection.targetRed = target.red;
    c.detection.targetGreen = target.green;
    c.detection.targetBlue = target.blue;
    c.detection.tolerance = static_cast<float>(ControlValue<kColorTolerance>(params));
    c.detection.maxObjects = ControlValue<kMaxObjects>(params);
    c.trackingSpeed = static_cast<float>(ControlValue<kTrackingSpeed>(params));

    const bool triTone = ControlValue<kTriToneColors>(params);
    const PF_Pixel triToneColors[3] = {Opaque(ControlValue<kNodeColor>(params)),
                                       Opaque(ControlValue<kColor2>(params)),
                                       Opaque(ControlValue<kColor3>(params))};

    ConnectionSettings& lines = c.connections;
    lines.showLines = ControlValue<kShowLines>(params);
    lines.lineType = ControlValue<kLineType>(params);
    lines.maxDistance = static_cast<float>(ControlValue<kMaxDistance>(params));
    lines.maxConnections = ControlValue<kMaxConnections>(params);
    lines.chanceFraction = static_cast<float>(ControlValue<kConnectionChance>(params) / 100.0);
    lines.triTone = triTone;
    lines.lineColor = Opaque(ControlValue<kLineColor>(params));
    std::copy(std::begin(triToneColors), std::end(triToneColors), lines.triToneColors);

    NodeSettings& nodes = c.nodes;
    nodes.shape = ControlValue<kNodeShape>(params);
    nodes.fillOpacity = static_cast<float>(ControlValue<kFillOpacity>(params));
    nodes.targetSize = static_cast<float>(ControlValue<kTargetSize>(params));
    nodes.invertPercent = static_cast<float>(ControlValue<kInvertFill>(params));
    nodes.triTone = triTone;
    nodes.nodeColor = triToneColors[0];
    std::copy(std::begin(triToneColors), std::end(triToneColors), nodes.triToneColors);
    nodes.showLabels = ControlValue<kShowLabels>(params);
    nodes.labelDensity = static_cast<float>(ControlValue<kLabelDensity>(params));
    nodes.labelContent = ControlValue<kLabelContent>(params);
    const int32_t textSize = TruncToInt(ControlValue<kTextSize>(params));
    nodes.textScale = textSize <= 0 ? 1 : textSize;
    return c;
}

float FrameTimeSeconds(int32_t currentTime, uint32_t timeScale) {
    if (timeScale == 0) return 0.0f;  // no host sends it; keep the division defined
    return static_cast<float>(currentTime) / static_cast<float>(timeScale);
}

void CopyRows(const PF_LayerDef& input, PF_LayerDef& output) {
    CopyEachRow(input, output, [](int32_t) {});
}

void RenderFrame(const PF_LayerDef& input, PF_LayerDef& output, PF_ParamDef* const params[], int32_t currentTime,
                 uint32_t timeScale, std::vector<Blob>& cache, RenderScratch& scratch, OutputStart start) {
    // The controls are read first so that an empty output is filled and
    // scanned in one pass; reading them touches no pixel.
    const RenderControls controls = ReadControls(params);
    const bool scanned = start == OutputStart::kEmpty;
    if (scanned) CopyRowsCollectingSamples(input, output, controls.detection, scratch.detection.samples);
    RenderOverlay(input, output, controls, FrameTimeSeconds(currentTime, timeScale), cache, scratch, scanned);
}

void TrackFrame(const PF_LayerDef& input, PF_ParamDef* const params[], std::vector<Blob>& cache,
                RenderScratch& scratch) {
    TrackObjects(input, input.width, input.height, ReadControls(params), cache, scratch.detection);
}

const std::vector<Blob>& DetectFrame(const PF_LayerDef& input, PF_ParamDef* const params[], RenderScratch& scratch) {
    SelectObjects(input, input.width, input.height, ReadControls(params).detection, scratch.detection, false);
    return scratch.detection.selection;
}

void AssociateFrame(const std::vector<Blob>& selection, float trackingSpeed, std::vector<Blob>& cache,
                    RenderScratch& scratch) {
    TrackBlobs(cache, selection, trackingSpeed, scratch.detection.targets);
}

}  // namespace halvory

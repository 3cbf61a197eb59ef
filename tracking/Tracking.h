// Detection and tracking: from the input frame to the list of tracked objects
// that the overlay draws.
//
// Each stage is a free function over plain lists: CollectSamples scans the
// frame, GroupSamples merges samples into candidates, SelectBlobs spreads at
// most "Max Objects" of them over the frame and TrackBlobs pairs them with the
// objects of the previous render. The tracking cache is passed in explicitly,
// so a host may keep one per effect instance.
//
// Each stage comes in two forms: one that fills lists the caller keeps (a
// DetectionScratch), clearing them and keeping their capacity, so a render
// after the first at a frame size takes no new memory; and one that returns
// fresh lists, for tests and tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Blob.h"
#include "core/HostRecords.h"

namespace halvory {

// A grid point whose colour matched; both coordinates are whole numbers.
struct SamplePoint {
    float x;
    float y;
};

struct DetectionSettings {
    uint8_t targetRed, targetGreen, targetBlue;
    float tolerance;
    int32_t maxObjects;
};

// Grid step of the colour scan: finer when many objects are wanted.
int32_t SamplingStep(int32_t maxObjects);
// Grouping radius R.
float GroupingRadius(int32_t maxObjects);
// Minimum spacing D of the selection on a width x height frame.
float SelectionSpacing(int32_t maxObjects, int32_t width, int32_t height);
// The id of an object made at (x, y).
int32_t BlobId(float x, float y);

// The colour scan's matches as a grid of bits: grid point (column, row) is
// the pixel (left + column * step, top + row * step) and matched when bit
// `column` of row `row` is set; each row takes WordsPerRow 64-bit words, and
// bits past the last column are clear. Its list in scan order (rows from the
// top, left to right within a row, no point twice) is SamplePoints.
struct ScanSamples {
    int32_t left = 0;
    int32_t top = 0;
    int32_t step = 1;
    int32_t columns = 0;
    int32_t rows = 0;
    std::vector<uint64_t> matches;
};

inline size_t WordsPerRow(const ScanSamples& samples) { return static_cast<size_t>(samples.columns + 63) / 64; }

// The matched grid points in scan order.
std::vector<SamplePoint> SamplePoints(const ScanSamples& samples);

// Grid points of `input` (inside a margin of 1/20 of width and height) whose
// red, green and blue lie strictly within the tolerance of the target colour.
// Scans the width x height area only, which must lie inside `input`.
void CollectSamples(const PF_LayerDef& input, int32_t width, int32_t height, const DetectionSettings& settings,
                    ScanSamples& found);
ScanSamples CollectSamples(const PF_LayerDef& input, int32_t width, int32_t height,
                           const DetectionSettings& settings);

// The same a grid row at a time, for a caller that reads the frame's rows
// for its own reasons (a copy) and scans each while it is in the cache.
// StartColorScan lays out `found`'s grid for the area, all rows unmatched,
// and the test; false when there is nothing to scan. ScanGridRow then fills
// grid row `row` (any order, each once), fetching grid row `prefetchRow`
// (-1: none) into the cache on the way.
struct ColorTest {
    int32_t red, green, blue;
    int32_t largestMatch;  // the largest squared distance that matches
    int32_t reach;         // the largest channel difference that can match: its square is at most largestMatch
};
bool StartColorScan(int32_t width, int32_t height, const DetectionSettings& settings, ScanSamples& found,
                    ColorTest& test);
void ScanGridRow(const PF_LayerDef& input, int32_t width, const ColorTest& test, int32_t row, ScanSamples& found,
                 int32_t prefetchRow = -1);

// Grouping's working lists: the reach of a group in each row below its seed
// and the grid points not yet in a group.
struct GroupingScratch {
    std::vector<int32_t> halfWidths;
    std::vector<uint64_t> open;
};

// One candidate per group, in the order the groups were seeded: of any list,
// and of the colour scan's grid (the same as of its list).
std::vector<Blob> GroupSamples(const std::vector<SamplePoint>& samples, int32_t maxObjects);
std::vector<Blob> GroupSamples(const ScanSamples& samples, int32_t maxObjects);
void GroupSamples(const ScanSamples& samples, int32_t maxObjects, GroupingScratch& scratch,
                  std::vector<Blob>& candidates);

// Selection's view of the candidates: those with a finite position (no other
// can be nearest to a cell's centre), ordered by x, then by candidate order.
struct CandidatesByX {
    std::vector<uint32_t> index;  // candidate index at each position
    std::vector<float> x;         // its x
    std::vector<uint8_t> closed;  // passed over from now on
    // The sort's two lists: x's order key and the candidate's index.
    struct Entry {
        uint32_t key;
        uint32_t index;
    };
    std::vector<Entry> entries, sorted;
};

// At most maxObjects candidates, spread over a width x height frame.
std::vector<Blob> SelectBlobs(const std::vector<Blob>& candidates, int32_t maxObjects, int32_t width,
                              int32_t height);
void SelectBlobs(const std::vector<Blob>& candidates, int32_t maxObjects, int32_t width, int32_t height,
                 CandidatesByX& byX, std::vector<Blob>& selection);

// Reading order: bands of 50 pixels top to bottom, left to right within a band.
bool BlobBefore(const Blob& a, const Blob& b);

// Stable insertion sort by BlobBefore; see Tracking.cpp for why.
void SortReadingOrder(std::vector<Blob>& blobs);

// The final list: the previous render's objects moved toward the new
// selection, ids kept. The caller stores it as the next render's `previous`.
std::vector<Blob> TrackBlobs(const std::vector<Blob>& previous, const std::vector<Blob>& selection,
                             float speed);
// The same in place: `objects` holds the previous render's objects and
// becomes the final list; `targets` is room for the selection sorted.
void TrackBlobs(std::vector<Blob>& objects, const std::vector<Blob>& selection, float speed,
                std::vector<Blob>& targets);

// Every list of one frame's detection and tracking, kept by a host from frame
// to frame beside its tracking cache (never saved with it: each frame
// overwrites all of it).
struct DetectionScratch {
    ScanSamples samples;
    GroupingScratch grouping;
    std::vector<Blob> candidates;
    CandidatesByX byX;
    std::vector<Blob> selection;
    std::vector<Blob> targets;
};

}  // namespace halvory

// The demo clip. Each object glides on its own Lissajous path; the coral ones
// sit within the default colour tolerance of the default target colour, the
// teal and amber ones are there to be ignored.
#include "cli/Demo.h"

#include <algorithm>
#include <cmath>

#include "core/HostError.h"

namespace halvory::cli {
namespace {

struct DemoObject {
    float radius;            // pixels at 720 lines
    float ampX, ampY;        // path amplitude, fraction of the frame
    float freqX, freqY;      // cycles per second
    float phaseX, phaseY;    // radians
    uint8_t red, green, blue;
};

// clang-format off
constexpr DemoObject OBJECTS[] = {
//    radius  ampX  ampY  freqX  freqY  phaseX phaseY   red green blue
    {  26,   0.36, 0.30, 0.11,  0.17,  0.0,   1.2,    255, 100, 100},
    {  18,   0.30, 0.34, 0.19,  0.13,  2.1,   0.4,    248, 112,  96},
    {  34,   0.22, 0.28, 0.07,  0.23,  4.0,   2.6,    255,  90, 110},
    {  14,   0.40, 0.20, 0.23,  0.09,  1.0,   5.1,    240, 118, 104},
    {  22,   0.16, 0.38, 0.29,  0.15,  3.3,   3.9,    255, 104,  86},
    {  30,   0.34, 0.16, 0.13,  0.31,  5.5,   0.9,    236,  96, 118},
    {  16,   0.26, 0.26, 0.17,  0.21,  0.7,   4.4,    255, 122, 112},
    {  20,   0.42, 0.36, 0.09,  0.11,  2.8,   2.0,    250,  84,  92},
    {  24,   0.12, 0.22, 0.31,  0.27,  4.6,   5.8,    244, 108, 124},
    {  28,   0.38, 0.32, 0.15,  0.07,  1.7,   0.2,     40, 200, 190},  // teal: not a target
    {  18,   0.28, 0.40, 0.21,  0.19,  3.9,   3.1,    250, 200,  60},  // amber: not a target
    {  12,   0.20, 0.30, 0.27,  0.25,  5.0,   1.6,     90, 140, 255},  // blue: not a target
};
// clang-format on

constexpr float kTwoPi = 6.28318530718f;

class DemoSource final : public FrameSource {
public:
    explicit DemoSource(const DemoSettings& settings) {
        info_.kind = SourceKind::Demo;
        info_.width = settings.width;
        info_.height = settings.height;
        info_.rate = settings.rate;
        info_.timeBase = AVRational{settings.rate.denominator, settings.rate.numerator};
        info_.expectedFrames = std::max<int64_t>(
            1, std::llround(settings.seconds * settings.rate.numerator / settings.rate.denominator));
        backdrop_ = AllocateArgbFrame(settings.width, settings.height);
        PaintBackdrop(backdrop_.get());
    }

    const SourceInfo& Info() const override { return info_; }

    bool Next(AVFrame* argb, const AudioSink&) override {
        if (frame_ >= info_.expectedFrames) return false;
        const float seconds = static_cast<float>(frame_) * info_.rate.denominator / info_.rate.numerator;
        const int copied = av_frame_copy(argb, backdrop_.get());
        if (copied < 0) ThrowFailure("cannot paint the demo frame: " + AvErrorText(copied));
        argb->pts = frame_;
        const float scale = static_cast<float>(info_.height) / 720.0f;
        for (const DemoObject& object : OBJECTS) {
            const float x = info_.width * (0.5f + object.ampX * std::sin(kTwoPi * object.freqX * seconds + object.phaseX));
            const float y = info_.height * (0.5f + object.ampY * std::sin(kTwoPi * object.freqY * seconds + object.phaseY));
            PaintDisc(argb, x, y, object.radius * scale, object);
        }
        ++frame_;
        return true;
    }

private:
    // A dark blue-grey gradient with a faint 40-pixel grid, like a monitor.
    static void PaintBackdrop(AVFrame* frame) {
        for (int y = 0; y < frame->height; ++y) {
            uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            const int shade = 18 + 22 * y / std::max(1, frame->height - 1);
            for (int x = 0; x < frame->width; ++x) {
                const int grid = (x % 40 == 0 || y % 40 == 0) ? 10 : 0;
                row[4 * x + 0] = 255;
                row[4 * x + 1] = static_cast<uint8_t>(shade + grid);
                row[4 * x + 2] = static_cast<uint8_t>(shade + 6 + grid);
                row[4 * x + 3] = static_cast<uint8_t>(shade + 16 + grid);
            }
        }
    }

    // A disc with a soft one-pixel rim, darker towards its edge.
    static void PaintDisc(AVFrame* frame, float cx, float cy, float radius, const DemoObject& object) {
        const int left = std::max(0, static_cast<int>(cx - radius - 1));
        const int right = std::min(frame->width - 1, static_cast<int>(cx + radius + 1));
        const int top = std::max(0, static_cast<int>(cy - radius - 1));
        const int bottom = std::min(frame->height - 1, static_cast<int>(cy + radius + 1));
        for (int y = top; y <= bottom; ++y) {
            uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            for (int x = left; x <= right; ++x) {
                const float distance = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
                const float cover = std::clamp(radius - distance + 0.5f, 0.0f, 1.0f);
                if (cover <= 0.0f) continue;
                const float shade = 1.0f - 0.12f * (distance / radius);
                uint8_t* pixel = row + 4 * x;
                const uint8_t colour[3] = {object.red, object.green, object.blue};
                for (int c = 0; c < 3; ++c) {
                    const float painted = colour[c] * shade;
                    pixel[1 + c] = static_cast<uint8_t>(pixel[1 + c] + (painted - pixel[1 + c]) * cover + 0.5f);
                }
            }
        }
    }

    SourceInfo info_;
    FramePtr backdrop_;
    int64_t frame_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> MakeDemoSource(const DemoSettings& settings) {
    return std::make_unique<DemoSource>(settings);
}

}  // namespace halvory::cli

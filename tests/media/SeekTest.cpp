// Seeking in a video file: the reader lands on the key frame at or before
// the time asked for, never on an earlier one (a chunk of a split render
// that started from the clip's beginning would decode all of it again).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/Media.h"
#include "media/reading/MediaInput.h"
#include "tests/support/CommandFixtures.h"

namespace halvory::media {
namespace {

using fixtures::Ffmpeg;
using fixtures::TempDir;

const AudioSink kNoSound = [](AVPacket*, size_t) {};

// Every frame's timestamp, in order, as a read from the start gives them.
std::vector<int64_t> FrameTimes(const std::string& path) {
    const std::unique_ptr<FrameSource> source = OpenMediaInput(path, InputOptions{});
    const FramePtr frame = AllocateArgbFrame(source->Info().width, source->Info().height);
    std::vector<int64_t> times;
    while (source->Next(frame.get(), kNoSound)) times.push_back(frame->pts);
    return times;
}

TEST(SeekBefore, LandsOnTheKeyFrameAtOrBeforeTheTime) {
    TempDir work;
    // 100 frames of 25 a second, a key frame every 10th. MPEG-TS seeks by any
    // packet, not by key frames: its reader steps back a second at a time.
    const struct {
        const char* container;
        size_t slack;  // frames a landing may lie before the nearest key frame
    } containers[] = {{"mkv", 0}, {"mp4", 0}, {"ts", 25}};
    for (const auto& [container, slack] : containers) {
        SCOPED_TRACE(container);
        const std::string clip = work / (std::string("clip.") + container);
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "100", "-c:v", "libx264", "-g", "10",
                "-keyint_min", "10", "-sc_threshold", "0", "-bf", "0", clip});
        const std::vector<int64_t> times = FrameTimes(clip);
        ASSERT_EQ(times.size(), 100u);
        const struct {
            size_t wanted;
            size_t lands;
        } cases[] = {{55, 50}, {60, 60}, {99, 90}, {9, 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.wanted);
            const std::unique_ptr<FrameSource> source = OpenMediaInput(clip, InputOptions{});
            const FramePtr frame = AllocateArgbFrame(source->Info().width, source->Info().height);
            source->SeekBefore(times[c.wanted]);
            ASSERT_TRUE(source->Next(frame.get(), kNoSound));
            const size_t landed = static_cast<size_t>(std::find(times.begin(), times.end(), frame->pts) - times.begin());
            EXPECT_LE(landed, c.lands);
            EXPECT_GE(landed + slack, c.lands);
            EXPECT_EQ(landed % 10, 0u);
        }
    }
}

}  // namespace
}  // namespace halvory::media

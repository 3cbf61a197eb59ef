// Every codec into every container that holds it, over depth, chroma, size
// and interlace: the file decodes whole with ffmpeg, carries the sample
// entry players look for, keeps its size and says its field order. A size the
// codec cannot code is refused (exit 1) with choices, and each choice offered
// writes the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

constexpr int kFailure = 1;

// The inputs, lossless so every layout is exactly what the test asked for.
struct MatrixInput {
    const char* name;
    bool odd;  // one pixel wider and higher than the codec's usual size
    const char* pixels;
    bool interlaced;  // top field first
};

constexpr MatrixInput kMatrixInputs[] = {
    {"420.mkv", false, "yuv420p", false},
    {"422p10-tff.mkv", false, "yuv422p10le", true},
    {"444-odd.mkv", true, "yuv444p", false},
    {"420p10-odd-tff.mkv", true, "yuv420p10le", true},
};

struct Pairing {
    const char* codec;
    std::vector<const char*> containers;
    const char* movTag;  // the sample entry in .mov and .mp4
    bool codesFields;
    const char* size = "64x48";  // even, and at least the smallest the codec codes
    const char* oddSize = "65x49";
};

const Pairing kPairings[] = {
    {"h264", {"mp4", "mov", "mkv"}, "avc1", true},
    {"hevc", {"mp4", "mov", "mkv"}, "hvc1", false},
    {"prores", {"mov", "mkv"}, "apch", true},
    {"prores4444", {"mov", "mkv"}, "ap4h", true},
    {"vp9", {"mkv", "webm"}, "", false},
    {"av1", {"mp4", "mkv", "webm"}, "av01", false},
    {"dnxhr", {"mov", "mkv", "mxf"}, "AVdh", false, "256x120", "257x121"},
    {"ffv1", {"mkv"}, "", true},
};

std::string MakeInput(const TempDir& dir, const MatrixInput& input, const std::string& size) {
    const std::string path = dir / input.name;
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25",
                                  "-frames:v", "3", "-pix_fmt", input.pixels, "-c:v", "ffv1"};
    if (input.interlaced) args.insert(args.end(), {"-field_order", "tt"});
    args.push_back(path);
    Ffmpeg(args);
    return path;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + separator.size();
    }
}

// The choices a size refusal offers: "--chroma 444, --codec vp9 or --codec ffv1".
std::vector<std::vector<std::string>> OfferedChoices(const std::string& message) {
    const std::string marker = "to keep its size, use ";
    const size_t at = message.find(marker);
    if (at == std::string::npos) return {};
    std::string list = message.substr(at + marker.size());
    list = list.substr(0, list.find('\n'));
    std::vector<std::vector<std::string>> choices;
    for (const std::string& item : Split(list, ", ")) {
        for (const std::string& choice : Split(item, " or ")) {
            std::vector<std::string> args;
            for (const std::string& word : Split(choice, " ")) {
                if (!word.empty()) args.push_back(word);
            }
            choices.push_back(args);
        }
    }
    return choices;
}

// The file ffmpeg decodes whole: every frame, no decoder complaint, the size kept.
void ExpectDecodesWhole(const std::string& path, const std::string& size) {
    EXPECT_EQ(Ffprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=width,height,nb_read_frames", "-of", "csv=p=0:s=x", path}),
              size + "x3\n")
        << path;
    const CommandResult decoded = RunProgram({FFMPEG_COMMAND, "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << path;
    EXPECT_EQ(decoded.err, "") << path;
}

// Named by its codec in test listings.
void PrintTo(const Pairing& pairing, std::ostream* out) { *out << pairing.codec; }

class CodecMatrixTest : public testing::TestWithParam<Pairing> {};

TEST_P(CodecMatrixTest, EveryContainerDecodesWhole) {
    const Pairing& pairing = GetParam();
    TempDir dir;
    for (const MatrixInput& input : kMatrixInputs) {
        std::set<std::vector<std::string>> triedChoices;  // a codec writes alike into each container
        const std::string size = input.odd ? pairing.oddSize : pairing.size;
        const std::string source = MakeInput(dir, input, size);
        for (const std::string container : pairing.containers) {
            const std::string output = dir / (std::string(input.name) + "." + pairing.codec + "." + container);
            SCOPED_TRACE(output);
            const CommandResult result =
                RunHalvory({"render", source, "-o", output, "--codec", pairing.codec, "-q", "-y"});
            if (result.status == kFailure && result.err.find("to keep its size") != std::string::npos) {
                // Refused for its size: one line, and every choice it offers works.
                EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
                EXPECT_TRUE(input.odd) << result.err;
                const std::vector<std::vector<std::string>> choices = OfferedChoices(result.err);
                ASSERT_FALSE(choices.empty()) << result.err;
                for (const std::vector<std::string>& choice : choices) {
                    if (!triedChoices.insert(choice).second) continue;
                    std::vector<std::string> args{"render", source, "-o", output, "-q", "-y"};
                    if (choice.front() != "--codec") args.insert(args.end(), {"--codec", pairing.codec});
                    args.insert(args.end(), choice.begin(), choice.end());
                    const CommandResult again = RunHalvory(args);
                    ASSERT_EQ(again.status, 0) << result.err << "\nthen " << again.err;
                    ExpectDecodesWhole(output, size);
                }
                continue;
            }
            ASSERT_EQ(result.status, 0) << result.err;
            ExpectDecodesWhole(output, size);
            if (container == "mov" || container == "mp4") {
                EXPECT_EQ(Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=codec_tag_string", "-of",
                                   "csv=p=0", output}),
                          std::string(pairing.movTag) + "\n");
            }
            if (input.interlaced && pairing.codesFields) {
                // The container and the pictures say the fields and their order.
                EXPECT_EQ(Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=field_order", "-of", "csv=p=0",
                                   output}),
                          "tt\n");
                EXPECT_EQ(Ffprobe({"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries",
                                   "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", output})
                              .substr(0, 3),
                          "1,1");
            } else if (input.interlaced) {
                EXPECT_NE(result.err.find("cannot code interlaced fields"), std::string::npos) << result.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecMatrixTest, testing::ValuesIn(kPairings),
                         [](const testing::TestParamInfo<Pairing>& info) { return std::string(info.param.codec); });

}  // namespace
}  // namespace halvory::fixtures

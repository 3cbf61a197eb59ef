// The command frees all it takes and touches no memory it does not own, on
// the ways that succeed and the ways that fail. A plain build runs it under
// valgrind memcheck here; a sanitizer build has LeakSanitizer and
// AddressSanitizer watch every run of the command in every host test (the
// children inherit ASAN_OPTIONS, where leak detection is on unless turned
// off), and here shows that a leak makes the command fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/CommandFixtures.h"

#if defined(__SANITIZE_ADDRESS__)
#define HALVORY_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVORY_TESTS_UNDER_ASAN 1
#endif
#endif

namespace halvory::fixtures {
namespace {

constexpr int kValgrindError = 99;
// Ten frames of 64x48 under memcheck take a few seconds.
constexpr double kValgrindTimeLimit = 90;

CommandResult RunUnderValgrind(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{VALGRIND_COMMAND, "--quiet", "--leak-check=full",
                                  "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
                                  "--error-exitcode=" + std::to_string(kValgrindError), "--num-callers=30",
                                  HALVORY_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> environment = env;
    environment["LD_PRELOAD"] = HWY_TIMER_STUB;
    return RunProgram(argv, environment, kValgrindTimeLimit);
}

bool HaveValgrind() { return std::string(VALGRIND_COMMAND).size() > 0; }

TEST(LeakCheckTest, ValgrindFindsNoLeakOrBadAccess) {
    if (!HaveValgrind()) GTEST_SKIP() << "valgrind runs in the plain build only";
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i", "sine=duration=1", "-frames:v",
            "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", dir / "clip.mp4"});
    std::filesystem::resize_file(dir / "clip.mp4", std::filesystem::file_size(dir / "clip.mp4") * 6 / 10);
    std::filesystem::rename(dir / "clip.mp4", dir / "cut.mp4");
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i", "sine=duration=1", "-frames:v",
            "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "clip.mp4"});
    std::filesystem::create_directory(dir / "seq");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } runs[] = {
        {"video with sound to video", {"render", dir / "clip.mp4", "-o", dir / "out.mp4"}, 0},
        {"video to numbered PNGs", {"render", dir / "clip.mp4", "-o", dir / "seq/%03d.png"}, 0},
        {"a render that fails half-way", {"render", dir / "cut.mp4", "-o", dir / "failed.mp4"}, 1},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        const CommandResult result = RunUnderValgrind(run.args);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, run.status) << result.err;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "out.mp4"));
    EXPECT_TRUE(std::filesystem::exists(dir / "seq/010.png"));
}

// The checks above would see a leak: a module that loses a block per frame
// fails the command under valgrind and under LeakSanitizer.
TEST(LeakCheckTest, LeakMakesTheCommandFail) {
    TempDir dir;
    std::filesystem::create_directory(dir / "seq");
    for (int k = 1; k <= 3; ++k) WritePng(dir / ("seq/" + std::to_string(k) + ".png"), SceneWithObjects(32, 24), false);
    const std::vector<std::string> args{"render", dir / "seq/%d.png", "-o", dir / "out.mp4", "--plugin",
                                        FAKE_EFFECT_MODULE};
    const std::map<std::string, std::string> leaking{{"HALVORY_FAKE_MODE", "leak"}};
#ifdef HALVORY_TESTS_UNDER_ASAN
    const CommandResult result = RunHalvory(args, leaking);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << result.err;
#else
    if (!HaveValgrind()) GTEST_SKIP() << "no valgrind";
    const CommandResult result = RunUnderValgrind(args, leaking);
    EXPECT_EQ(result.status, kValgrindError) << result.err;
    EXPECT_NE(result.err.find("definitely lost"), std::string::npos) << result.err;
#endif
}

}  // namespace
}  // namespace halvory::fixtures

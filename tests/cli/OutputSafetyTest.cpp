// File outputs under pressure: a link planted at a temporary name, read-only
// and full file systems, an output on another file system than its input, a
// render killed outright, two renders of one output at once. Each ends with
// a complete output or the earlier one untouched, and nothing left over.
// Mounts happen in a private mount namespace (unshare -m), so none outlives
// its test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/CommandFixtures.h"

extern char** environ;

namespace halvory::fixtures {
namespace {

namespace fs = std::filesystem;

// A script's exit status for "this machine refuses the mount".
constexpr int kMountRefused = 77;
constexpr const char* kUnshare = "/usr/bin/unshare";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A small clip of ffmpeg's test pattern; `pattern` picks which one.
void MakeClip(const std::string& path, const std::string& pattern, int frames) {
    Ffmpeg({"-f", "lavfi", "-i", pattern + "=size=128x96:rate=25", "-frames:v", std::to_string(frames), "-c:v",
            "ffv1", path});
}

// Every decoded frame's checksum: equal for the same pictures, whatever the
// container's own ids say.
std::string FrameSums(const std::string& path) {
    const std::string sums = Ffmpeg({"-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    std::string frames;
    std::istringstream lines(sums);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') frames += line + "\n";
    }
    return frames;
}

int CountLines(const std::string& text, const std::string& part) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
    return count;
}

// The halvory command started in the background, stopped by its id.
class Running {
public:
    explicit Running(const std::vector<std::string>& args) {
        std::vector<std::string> argv{HALVORY_COMMAND};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& arg : argv) argp.push_back(arg.data());
        argp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Running() { Kill(); }
    pid_t Pid() const { return pid_; }
    bool Alive() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) return true;
        pid_ = 0;  // gone and reaped: its id may belong to another process now
        return false;
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// Waits up to `seconds` for `done`, looking every few milliseconds.
template <typename Check>
bool WaitFor(double seconds, Check done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The size of the largest file a process has open in `folder`, named or not.
int64_t OpenOutputSize(pid_t pid, const std::string& folder) {
    int64_t largest = -1;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        struct stat info;
        if (!linkError && target.rfind(folder + "/", 0) == 0 && stat(entry.path().c_str(), &info) == 0) {
            largest = std::max<int64_t>(largest, info.st_size);
        }
    }
    return largest;
}

class OutputSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
    }
    TempDir dir;
};

// The old attack: a link to the user's file at the temporary name a render
// of the process id would have used. The victim survives and the render
// still succeeds.
TEST_F(OutputSafetyTest, ALinkAtATemporaryNameWritesNothingThroughIt) {
    const std::string victim = dir / "victim.txt";
    WriteTextFile(victim, "precious\n");
    Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", dir / "in/in.png"});
    const std::string script =
        "ln -s \"$1\" \"$2/.out.png.halvory-$$.part\" && exec \"$3\" render \"$4\" -o \"$2/out.png\" -q";
    const CommandResult result =
        RunProgram({"/bin/sh", "-c", script, "sh", victim, dir / "out", HALVORY_COMMAND, dir / "in/in.png"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadText(victim), "precious\n");
    EXPECT_EQ(ReadImage(dir / "out/out.png").width, 64);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "out.png");
    EXPECT_TRUE(fs::is_symlink(dir / ("out/" + names[0])));
}

// Outputs on a file system of their own, mounted for the test: another one
// than the input's, one that fills up, one that is read-only.
struct MountCase {
    const char* name;
    const char* size;  // of the tmpfs
    bool readOnly;
    bool succeeds;
    const char* error;  // part of the one error line when it fails
};

const MountCase kMountCases[] = {
    {"another file system than the input's", "64m", false, true, ""},
    {"a full disk", "16k", false, false, "No space left on device"},
    {"a read-only folder", "64m", true, false, "Read-only file system"},
};

TEST_F(OutputSafetyTest, OtherFullAndReadOnlyFileSystemsEndWholeOrUntouched) {
    MakeClip(dir / "in/clip.mkv", "testsrc", 10);
    const std::string earlier = dir / "earlier.txt";
    WriteTextFile(earlier, "earlier render\n");
    // In the namespace: mount, put an earlier output there, render over it,
    // then say what is there, since the mount ends with the script.
    const std::string script = R"(
        mount -t tmpfs -o "size=$2" tmpfs "$1" || exit 77
        cp "$3" "$1/out.mkv"
        if [ "$4" = 1 ]; then mount -o remount,ro "$1" || exit 77; fi
        "$5" render "$6" -o "$1/out.mkv" --codec ffv1 -y -q
        echo "status $?"
        cmp -s "$3" "$1/out.mkv" && echo "earlier output intact"
        "$7" -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
            "$1/out.mkv" 2>/dev/null | sed 's/^/frames /'
        ls -A "$1" | sed 's/^/entry /'
    )";
    if (access(kUnshare, X_OK) != 0) GTEST_SKIP() << kUnshare << " is missing (util-linux)";
    for (const MountCase& c : kMountCases) {
        SCOPED_TRACE(c.name);
        const CommandResult result =
            RunProgram({kUnshare, "-m", "/bin/sh", "-c", script, "sh", dir / "out", c.size, earlier,
                        c.readOnly ? "1" : "0", HALVORY_COMMAND, dir / "in/clip.mkv", FFPROBE_COMMAND});
        if (result.status == kMountRefused || (result.status != 0 && result.out.empty())) {
            GTEST_SKIP() << "this machine refuses a private tmpfs mount (unshare -m needs root): " << result.err;
        }
        EXPECT_EQ(CountLines(result.out, "entry "), 1) << result.out;  // nothing left over
        EXPECT_EQ(CountLines(result.out, "entry out.mkv"), 1) << result.out;
        if (c.succeeds) {
            EXPECT_EQ(CountLines(result.out, "status 0"), 1) << result.out << result.err;
            EXPECT_EQ(CountLines(result.out, "frames 10"), 1) << result.out;
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(CountLines(result.out, "status 1"), 1) << result.out << result.err;
            EXPECT_EQ(CountLines(result.out, "earlier output intact"), 1) << result.out;
            EXPECT_EQ(CountLines(result.err, "halvory: "), 1) << result.err;
            EXPECT_NE(result.err.find("cannot write " + dir / "out/out.mkv"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        }
    }
}

// A render killed outright (SIGKILL, the out-of-memory killer) part-way: a
// video leaves nothing at all; a numbered sequence, whose finished pictures
// wait under hidden names, leaves those until the next render of it removes
// them and says so in one note line.
TEST_F(OutputSafetyTest, ARenderKilledPartWayLeavesNothingAfterTheNextRun) {
    struct Case {
        const char* name;
        const char* output;
        bool leavesHiddenFiles;
    };
    for (const Case& c : {Case{"video", "out/out.mkv", false}, Case{"sequence", "out/%03d.png", true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> args = {"render", "-o", dir / c.output, "--size", "320x180", "--duration",
                                               "60", "-q", "-y"};
        {
            Running render(args);
            ASSERT_GT(render.Pid(), 0);
            const std::string folder = dir / "out";
            const bool partWay = WaitFor(30, [&] {
                if (c.leavesHiddenFiles) return dir.List().size() >= 5;  // out/ and a few finished pictures
                return OpenOutputSize(render.Pid(), folder) > 10000;
            });
            ASSERT_TRUE(partWay) << "the render did not get going";
            ASSERT_TRUE(render.Alive());
            render.Kill();
        }
        const std::vector<std::string> afterKill = dir.List();
        if (c.leavesHiddenFiles) {
            ASSERT_GE(afterKill.size(), 3u);
            for (size_t i = 2; i < afterKill.size(); ++i) {
                EXPECT_EQ(afterKill[i].rfind("out/.", 0), 0u) << afterKill[i];  // hidden, never a final name
            }
        } else {
            EXPECT_EQ(afterKill, (std::vector<std::string>{"in", "out"}));
        }

        const CommandResult next = RunHalvory({"render", "-o", dir / c.output, "--size", "64x48", "--duration",
                                               "0.2", "-q", "-y"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(CountLines(next.err, "halvory: note: removed "), c.leavesHiddenFiles ? 1 : 0) << next.err;
        EXPECT_EQ(CountLines(next.err, "halvory: "), c.leavesHiddenFiles ? 1 : 0) << next.err;
        for (const std::string& name : dir.List()) EXPECT_EQ(name.find("/."), std::string::npos) << name;
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
    }
}

// Two renders of one output at once: each writes its own file, and the
// output at the end is one of them whole, never a mixture.
TEST_F(OutputSafetyTest, TwoRendersOfOneOutputAtOnceLeaveOneWholeOutput) {
    MakeClip(dir / "in/a.mkv", "testsrc", 25);
    MakeClip(dir / "in/b.mkv", "testsrc2", 25);
    for (const char* clip : {"a", "b"}) {
        const CommandResult alone =
            RunHalvory({"render", dir / ("in/" + std::string(clip) + ".mkv"), "-o",
                        dir / ("in/" + std::string(clip) + "-rendered.mkv"), "--codec", "ffv1", "-q"});
        ASSERT_EQ(alone.status, 0) << alone.err;
    }
    const std::string sumsA = FrameSums(dir / "in/a-rendered.mkv");
    const std::string sumsB = FrameSums(dir / "in/b-rendered.mkv");
    ASSERT_NE(sumsA, sumsB);
    for (int round = 0; round < 3; ++round) {
        CommandResult results[2];
        std::thread first([&] {
            results[0] = RunHalvory({"render", dir / "in/a.mkv", "-o", dir / "out/out.mkv", "--codec", "ffv1", "-y",
                                     "-q"});
        });
        results[1] = RunHalvory({"render", dir / "in/b.mkv", "-o", dir / "out/out.mkv", "--codec", "ffv1", "-y", "-q"});
        first.join();
        EXPECT_EQ(results[0].status, 0) << results[0].err;
        EXPECT_EQ(results[1].status, 0) << results[1].err;
        const std::string sums = FrameSums(dir / "out/out.mkv");
        EXPECT_TRUE(sums == sumsA || sums == sumsB) << "round " << round << ": a mixture\n" << sums;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"out.mkv"});
    }
}

}  // namespace
}  // namespace halvory::fixtures

namespace halvory::fixtures {
namespace {

// Frame numbers past 32 bits are counted in 64: every frame keeps its own
// name, and a second render over the sequence removes none of them as stale.
TEST(NumberedOutputTest, NumbersPastThirtyTwoBitsKeepEveryFrame) {
    TempDir dir;
    const std::vector<std::string> args = {"render", "-o", dir / "%d.png", "--size", "32x24", "--duration", "0.2",
                                           "--fps", "30", "--start-number", "2147483645", "-q"};
    std::vector<std::string> expected;
    for (int64_t number = 2147483645; number < int64_t{2147483645} + 6; ++number) {
        expected.push_back(std::to_string(number) + ".png");
    }
    std::sort(expected.begin(), expected.end());
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "over the earlier sequence" : "first render");
        std::vector<std::string> run = args;
        if (again) run.push_back("-y");
        const CommandResult result = RunHalvory(run);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(dir.List(), expected);
    }
}

}  // namespace
}  // namespace halvory::fixtures

namespace halvory::fixtures {
namespace {

// A link planted at the output's own name, to a file of the user's: with -y
// the link is replaced by the output, and what it pointed at stays as it was.
TEST(PlantedLinkTest, ALinkAtTheOutputNameIsReplacedNeverFollowed) {
    TempDir dir;
    Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "5", "-c:v", "ffv1", dir / "clip.mkv"});
    const std::string victim = dir / "victim.txt";
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> args;
    } cases[] = {
        {"render", dir / "out.mkv", {"render", dir / "clip.mkv", "-o", dir / "out.mkv", "-y", "-q"}},
        {"track", dir / "out.track", {"track", dir / "clip.mkv", "-o", dir / "out.track", "-y", "-q"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(victim, "precious\n");
        std::filesystem::create_symlink(victim, c.output);
        const CommandResult result = RunHalvory(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        std::ifstream kept(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious\n");
        EXPECT_FALSE(std::filesystem::is_symlink(c.output));
        EXPECT_GT(std::filesystem::file_size(c.output), 100u);
    }
}

}  // namespace
}  // namespace halvory::fixtures

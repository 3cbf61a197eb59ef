// Temporary output files in-process, where the test can choose the random
// part of the names and so meet a name that is already taken, and force the
// named files that file systems without unnamed ones get.
#include "media/writing/OutputFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/HostError.h"
#include "tests/support/CommandFixtures.h"

namespace halvory::media {
namespace {

using fixtures::TempDir;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(OutputFile& file, const std::string& text) {
    file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Host() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A process id that no process has any more.
pid_t DeadProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Random parts handed out in order.
std::function<std::string()> Sequence(std::vector<std::string> parts) {
    auto next = std::make_shared<size_t>(0);
    return [parts, next] { return parts.at((*next)++ % parts.size()); };
}

// Both ways of making the file: unnamed where the file system offers it, and named.
class OutputFileTest : public ::testing::TestWithParam<bool> {
protected:
    OutputFileSettings Settings() const {
        OutputFileSettings settings;
        settings.unnamedWherePossible = GetParam();
        return settings;
    }
    TempDir dir;
};

// A name already taken, by a file or by a link planted to another file,
// is passed over: neither is written through, and the output lands.
TEST_P(OutputFileTest, PassesOverANameAlreadyTaken) {
    const std::string finalPath = dir / "out.png";
    const std::string victim = dir / "victim.txt";
    fixtures::WriteTextFile(victim, "precious");
    const std::string prefix = dir / (".out.png.halvory-" + Host() + "-" + std::to_string(getpid()) + "-");
    ASSERT_EQ(symlink(victim.c_str(), (prefix + "link.part").c_str()), 0);
    fixtures::WriteTextFile(prefix + "file.part", "someone else's");

    OutputFileSettings settings = Settings();
    settings.randomPart = Sequence({"link", "file", "free"});
    {
        OutputFile file(finalPath, "out.png", settings);
        Write(file, "picture");
        std::vector<OutputFile> files;
        files.push_back(std::move(file));
        CommitOutputs(files);
    }
    EXPECT_EQ(ReadText(finalPath), "picture");
    EXPECT_EQ(ReadText(victim), "precious");
    EXPECT_EQ(ReadText(prefix + "file.part"), "someone else's");
    struct stat info;
    ASSERT_EQ(lstat((prefix + "link.part").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_FALSE(std::filesystem::exists(prefix + "free.part"));
}

TEST_P(OutputFileTest, GivesUpWhenEveryNameIsTaken) {
    const std::string taken = dir / (".out.png.halvory-" + Host() + "-" + std::to_string(getpid()) + "-same.part");
    fixtures::WriteTextFile(taken, "x");
    OutputFileSettings settings = Settings();
    settings.randomPart = [] { return std::string("same"); };
    try {
        OutputFile file(dir / "out.png", "out.png", settings);
        std::vector<OutputFile> files;
        files.push_back(std::move(file));
        CommitOutputs(files);
        FAIL() << "a taken name was written";
    } catch (const HostError& error) {
        EXPECT_NE(std::string(error.what()).find("every temporary name tried"), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadText(taken), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

// Until it is moved into place nothing shows under the final name, the
// earlier output stays whole, and an output given up leaves nothing.
TEST_P(OutputFileTest, AnUnfinishedFileLeavesTheEarlierOutputAndNothingElse) {
    const std::string finalPath = dir / "out.mkv";
    fixtures::WriteTextFile(finalPath, "earlier render");
    {
        OutputFile file(finalPath, "out.mkv", Settings());
        Write(file, "half a render");
        EXPECT_EQ(ReadText(finalPath), "earlier render");
        file.Complete();
        EXPECT_EQ(ReadText(finalPath), "earlier render");
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.mkv"});
    EXPECT_EQ(ReadText(finalPath), "earlier render");
}

// The output's permissions are those a plain open gives under the umask.
TEST_P(OutputFileTest, TakesThePermissionsOfAPlainOpen) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const mode_t old = umask(mask);
        const std::string finalPath = dir / ("out-" + std::to_string(mask) + ".png");
        {
            std::vector<OutputFile> files;
            files.emplace_back(finalPath, finalPath, Settings());
            Write(files.back(), "picture");
            CommitOutputs(files);
        }
        umask(old);
        struct stat info;
        ASSERT_EQ(stat(finalPath.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputFileTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });

// Which leftovers the next render of an output removes: only those of this
// output, of this machine, of processes that are gone, and only files.
TEST(OutputFileLeftovers, RemovesOnlyWhatDeadProcessesOfThisMachineLeft) {
    TempDir dir;
    const pid_t dead = DeadProcess();
    const std::string host = Host();
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".out.mkv.halvory-" + host + "-" + std::to_string(dead) + "-0123456789abcdef.part", true},
        {".out.mkv.halvory-" + host + "-" + std::to_string(getpid()) + "-0123456789abcdef.part", false},
        {".out.mkv.halvory-another-machine-" + std::to_string(dead) + "-0123456789abcdef.part", false},
        {".other.mkv.halvory-" + host + "-" + std::to_string(dead) + "-0123456789abcdef.part", false},
        {".out.mkv.halvory-" + host + "-" + std::to_string(dead) + "-not-hex.part", false},
        {".out.mkv.halvory-" + host + "-" + std::to_string(dead) + "-0123456789abcdef.partial", false},
        {"out.mkv", false},
    };
    for (const Case& c : cases) fixtures::WriteTextFile(dir / c.name, "x");
    const std::string link = ".out.mkv.halvory-" + host + "-" + std::to_string(dead) + "-fedcba9876543210.part";
    ASSERT_EQ(symlink((dir / "out.mkv").c_str(), (dir / link).c_str()), 0);

    const std::string note =
        RemoveLeftovers(dir.Path(), [](const std::string& name) { return name == "out.mkv"; });
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
    EXPECT_EQ(note, "removed 1 temporary file in " + dir.Path() + " left by a render that was killed (process " +
                        std::to_string(dead) + ")");
    EXPECT_EQ(RemoveLeftovers(dir.Path(), [](const std::string& name) { return name == "out.mkv"; }), "");
}

}  // namespace
}  // namespace halvory::media

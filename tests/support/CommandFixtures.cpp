/*
 * Runs programs as child processes and builds the media and effect helpers of the end-to-end tests
 * on top of that. The ffmpeg helpers and the halvory runner go through one spawn routine, which
 * captures output in temporary files and enforces the time limit. Images pass to and from ffmpeg
 * as headerless raw files, with the channels reordered between the effect's A, R, G, B and
 * ffmpeg's R, G, B, A. DirectEffect bypasses the command: it loads the module, records its
 * parameters and renders through its entry point, so set-up must come before any render.
 */
#include "tests/support/CommandFixtures.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "hosting/RecordingHost.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace halvory::fixtures {
namespace {

// A file that can't be opened reads as an empty string, with no error reported.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
    return line;
}

}  // namespace

// Output goes to files instead of pipes, so a child that writes a lot can't block on a full pipe
// while this function only polls for its end. posix_spawn does not search PATH, so argv[0] must be
// a path. If the spawn fails, the status keeps its default of -1.
CommandResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         double timeLimit) {
    // These are arrays because mkstemp writes the chosen name over the X characters; the same
    // names serve below to read and remove the files.
    char outName[] = "/tmp/halvory-test-out-XXXXXX";
    char errName[] = "/tmp/halvory-test-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input gets end of file at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        // An inherited variable that the caller overrides is left out, so its name does not appear
        // twice with two values.
        if (env.count(name) == 0) environment.push_back(variable);
    }
    for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers refer to the strings' own storage, so the vector must not grow or change from
    // here until the spawn.
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    CommandResult result;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) {
        int status = 0;
        pid_t waited = 0;
        // With WNOHANG, 0 means the child is still running. An interrupted call is retried; any
        // other error ends the loop and leaves the status at -1.
        while ((waited = waitpid(pid, &status, WNOHANG)) == 0 || (waited < 0 && errno == EINTR)) {
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeLimit) {
                kill(pid, SIGKILL);
                // This wait blocks until the killed child is reaped, so no zombie is left behind.
                waited = waitpid(pid, &status, 0);
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Death by a signal gives -1, just like a failed spawn; after the time limit, timedOut
        // tells the two apart.
        result.status = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    result.out = ReadWholeFile(outName);
    result.err = ReadWholeFile(errName);
    std::remove(outName);
    std::remove(errName);
    return result;
}

CommandResult RunHalvory(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         double timeLimit) {
    std::vector<std::string> argv{HALVORY_COMMAND};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, env, timeLimit);
}

// The -y option overwrites an existing output file without asking. A failure is recorded but does
// not stop the test, so the caller still gets whatever was printed.
std::string Ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{FFMPEG_COMMAND, "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = RunProgram(argv);
    EXPECT_EQ(result.status, 0) << Joined(argv) << "\n" << result.err;
    return result.out;
}

std::string Ffprobe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{FFPROBE_COMMAND, "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = RunProgram(argv);
    EXPECT_EQ(result.status, 0) << Joined(argv) << "\n" << result.err;
    return result.out;
}

TempDir::TempDir() {
    char name[] = "/tmp/halvory-host-test-XXXXXX";
    path_ = mkdtemp(name);
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

// Entries in subfolders appear by relative path, such as "a/b". The iterator promises no order,
// hence the sort.
std::vector<std::string> TempDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
        names.push_back(std::filesystem::relative(entry.path(), path_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> TempDir::Contents() const {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
        const std::string name = std::filesystem::relative(entry.path(), path_).string();
        // Links are tested first because is_regular_file follows them and would report the
        // target's kind.
        if (entry.is_symlink()) {
            contents[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream file(entry.path(), std::ios::binary);
            contents[name] = std::string(std::istreambuf_iterator<char>(file), {});
        } else {
            contents[name] = entry.is_directory() ? "folder" : "special file";
        }
    }
    return contents;
}

// Replaces any existing content. The text may hold zero bytes, which is how WritePng stores raw
// pixels with it.
void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

ArgbImage::ArgbImage(int w, int h, PF_Pixel fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {
    FillRect(0, 0, w - 1, h - 1, fill);
}

// Both corners are inclusive, and the part outside the image is skipped; a rectangle wholly
// outside draws nothing.
void ArgbImage::FillRect(int x0, int y0, int x1, int y1, PF_Pixel colour) {
    for (int y = std::max(0, y0); y <= std::min(height - 1, y1); ++y) {
        for (int x = std::max(0, x0); x <= std::min(width - 1, x1); ++x) At(x, y) = colour;
    }
}

int ArgbImage::CountDifferences(const ArgbImage& other) const {
    int count = 0;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        count += std::memcmp(&pixels[i], &other.pixels[i], 4) != 0;
    }
    return count;
}

// Reorders each pixel for ffmpeg: A, R, G, B of 255, 10, 20, 30 becomes 10, 20, 30, 255, or just
// 10, 20, 30 without alpha.
void WritePng(const std::string& path, const ArgbImage& image, bool withAlpha) {
    std::string raw;
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        raw += static_cast<char>(image.pixels[i + 1]);
        raw += static_cast<char>(image.pixels[i + 2]);
        raw += static_cast<char>(image.pixels[i + 3]);
        if (withAlpha) raw += static_cast<char>(image.pixels[i]);
    }
    const std::string rawPath = path + ".raw";
    WriteTextFile(rawPath, raw);
    // Raw video has no header, so the pixel format and size must be given ahead of the input they
    // describe.
    Ffmpeg({"-f", "rawvideo", "-pix_fmt", withAlpha ? "rgba" : "rgb24", "-s",
            std::to_string(image.width) + "x" + std::to_string(image.height), "-i", rawPath, "-frames:v", "1", path});
    std::remove(rawPath.c_str());
}

// Asks ffprobe for the size first, because the raw pixels decoded afterwards don't carry it. When
// the probe fails, the test fails and the returned image has no pixels.
ArgbImage ReadImage(const std::string& path, std::string* pixelFormat) {
    const std::string probe =
        Ffprobe({"-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt", "-of", "csv=p=0", path});
    ArgbImage image;
    char format[64] = {};
    // Expects a line such as "64,48,rgb24"; the limit of 63 leaves room for the terminating zero.
    if (std::sscanf(probe.c_str(), "%d,%d,%63[^,\n]", &image.width, &image.height, format) != 3) {
        ADD_FAILURE() << "cannot probe " << path << ": " << probe;
        return image;
    }
    if (pixelFormat != nullptr) *pixelFormat = format;
    const std::string rawPath = path + ".read.raw";
    Ffmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", rawPath});
    const std::string raw = ReadWholeFile(rawPath);
    std::remove(rawPath.c_str());
    image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
    // A short or overlong decode is caught before the loop indexes raw; the image then keeps its
    // size with all pixels zero.
    if (raw.size() != image.pixels.size()) {
        ADD_FAILURE() << "unexpected size of " << path;
        return image;
    }
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<uint8_t>(raw[i + 3]);
        image.pixels[i + 1] = static_cast<uint8_t>(raw[i]);
        image.pixels[i + 2] = static_cast<uint8_t>(raw[i + 1]);
        image.pixels[i + 3] = static_cast<uint8_t>(raw[i + 2]);
    }
    return image;
}

ArgbImage SceneWithObjects(int width, int height, int shift) {
    ArgbImage image(width, height, PF_Pixel{255, 20, 24, 36});
    // Four squares around the default target colour (255, 100, 100).
    const int corners[4][2] = {{30, 24}, {100, 30}, {44, 80}, {120, 86}};
    const PF_Pixel colours[4] = {{255, 255, 100, 100}, {255, 240, 110, 96}, {255, 250, 90, 112}, {255, 235, 104, 104}};
    for (int i = 0; i < 4; ++i) {
        // Positions are laid out for 160 x 120 and scaled, while the squares stay 14 pixels wide.
        // At 320 x 240 with shift 10, the first starts at x = 30 * 320 / 160 + 10 = 70 and y = 24
        // * 240 / 120 + 5 = 53, so the move down is half the move right.
        const int x = corners[i][0] * width / 160 + shift;
        const int y = corners[i][1] * height / 120 + shift / 2;
        image.FillRect(x, y, x + 13, y + 13, colours[i]);
    }
    return image;
}

// Throws when the module or its entry point can't be loaded. Loading a module already in the
// process returns the same copy with its state, so the last step clears tracking left by an
// earlier user.
DirectEffect::DirectEffect(const std::string& modulePath) {
    module_ = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) throw std::runtime_error(dlerror());
    effectMain_ = reinterpret_cast<PF_EffectMainFunc>(dlsym(module_, "EffectMain"));
    if (effectMain_ == nullptr) throw std::runtime_error("no EffectMain");
    registered_ = hosting::RecordSetUp(effectMain_).records;
    values_ = hosting::ValuesFromRecords(registered_);
    // Must come after values_ is filled, because Render writes the input layer into its first
    // record.
    ForgetTracking();
}

// The registered records hold text pointers into the module, so copies of them must not be used
// after this.
DirectEffect::~DirectEffect() {
    if (module_ != nullptr) dlclose(module_);
}

// Renders from a copy, so the caller's image stays unchanged whatever the module does with its
// input. Record 0 points into that copy and dangles after the return, which is why each call sets
// it anew. An error fails the test, but the output is still returned.
ArgbImage DirectEffect::Render(const ArgbImage& input, int32_t currentTime, uint32_t timeScale) {
    ArgbImage source = input;
    ArgbImage output(input.width, input.height, PF_Pixel{0, 0, 0, 0});
    values_[0].u.ld = source.World();
    PF_LayerDef world = output.World();
    const PF_Err err = hosting::SendRender(effectMain_, values_, world, {currentTime, timeScale});
    EXPECT_EQ(err, PF_Err_NONE);
    return output;
}

// With the default target (255, 100, 100), cyan is about 336 away in RGB. The render uses the
// current values, so a target set close to cyan would defeat it.
void DirectEffect::ForgetTracking() {
    // Cyan lies far from any target colour the tests choose.
    Render(ArgbImage(32, 32, PF_Pixel{255, 0, 255, 255}), 0, 1);
}

}  // namespace halvory::fixtures

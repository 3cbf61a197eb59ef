// Support for the end-to-end tests of the halvory command: running it,
// making and reading media with the ffmpeg command (an independent tool, so
// the host's own media code is never its own judge), and rendering frames
// directly through the effect module's EffectMain for comparison.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/HostRecords.h"

namespace halvory::fixtures {

struct CommandResult {
    int status = -1;  // exit status, or -1 when the command did not exit normally
    bool timedOut = false;
    double seconds = 0;  // wall-clock time it took
    std::string out;
    std::string err;
};

// Every program a test runs is killed after this long, so a hang fails the
// test instead of stalling the suite.
constexpr double kRunTimeLimit = 60;

// Runs a program with extra environment variables, capturing its output.
CommandResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                         double timeLimit = kRunTimeLimit);

// Runs the built halvory command with these arguments.
CommandResult RunHalvory(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                         double timeLimit = kRunTimeLimit);

// Runs ffmpeg (or ffprobe) quietly; fails the test when it fails.
std::string Ffmpeg(const std::vector<std::string>& args);
std::string Ffprobe(const std::vector<std::string>& args);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Every entry in the folder, hidden ones included, sorted.
    std::vector<std::string> List() const;
    // Every entry with what it holds: a regular file's bytes, a link's
    // target, the kind of anything else; to see that nothing was changed.
    std::map<std::string, std::string> Contents() const;

private:
    std::string path_;
};

void WriteTextFile(const std::string& path, const std::string& text);

// An 8-bit ARGB image, rows packed: the effect's world layout.
struct ArgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // A, R, G, B per pixel

    ArgbImage() = default;
    ArgbImage(int w, int h, PF_Pixel fill);
    PF_Pixel& At(int x, int y) { return *reinterpret_cast<PF_Pixel*>(&pixels[(static_cast<size_t>(y) * width + x) * 4]); }
    void FillRect(int x0, int y0, int x1, int y1, PF_Pixel colour);
    PF_LayerDef World() { return PF_LayerDef{reinterpret_cast<PF_Pixel*>(pixels.data()), width * 4, width, height}; }
    bool operator==(const ArgbImage& other) const {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
    // How many pixels differ from `other` (same size assumed).
    int CountDifferences(const ArgbImage& other) const;
};

// Writes a PNG through the ffmpeg command: RGBA when withAlpha, else RGB.
void WritePng(const std::string& path, const ArgbImage& image, bool withAlpha);

// Reads an image file through the ffmpeg command, with its pixel format name.
ArgbImage ReadImage(const std::string& path, std::string* pixelFormat = nullptr);

// Small frames with coral squares near the effect's default target colour on
// a dark backdrop; `shift` moves every square right and down by that much.
ArgbImage SceneWithObjects(int width, int height, int shift = 0);

// The effect module loaded in the test process, hosted the simplest way:
// one renders frames directly through its EffectMain.
class DirectEffect {
public:
    explicit DirectEffect(const std::string& modulePath);
    ~DirectEffect();
    DirectEffect(const DirectEffect&) = delete;
    DirectEffect& operator=(const DirectEffect&) = delete;

    // The records the module registered, as it passed them (text pointers
    // still point into the module).
    const std::vector<PF_ParamDef>& Registered() const { return registered_; }
    // The current value record of parameter `index` (1-based, as the host numbers them).
    PF_ParamDef& Value(int index) { return values_.at(static_cast<size_t>(index)); }

    ArgbImage Render(const ArgbImage& input, int32_t currentTime, uint32_t timeScale);
    // Empties the module's tracking cache by rendering a frame with nothing
    // near the target colour.
    void ForgetTracking();

private:
    void* module_ = nullptr;
    PF_EffectMainFunc effectMain_ = nullptr;
    std::vector<PF_ParamDef> registered_;
    std::vector<PF_ParamDef> values_;
};

}  // namespace halvory::fixtures

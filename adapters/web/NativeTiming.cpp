// The native side of the page's benchmark: renders raw RGBA frames through
// the effect module with the command's host code, exactly as the page does
// in WebAssembly, and reports the time per render and a checksum of every
// output byte (so the benchmark also shows both renders agree).
//   halvory_web_timing MODULE.so FRAMES.rgba WIDTH HEIGHT COUNT TIMESCALE
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <vector>

#include "core/PixelOrder.h"
#include "hosting/Controls.h"
#include "hosting/Plugin.h"

int main(int argc, char** argv) {
    using namespace halvory::hosting;
    if (argc != 7) {
        std::fprintf(stderr, "usage: halvory_web_timing MODULE.so FRAMES.rgba WIDTH HEIGHT COUNT TIMESCALE\n");
        return 2;
    }
    try {
        const Plugin plugin = LoadPlugin(argv[1]);
        const int32_t width = std::atoi(argv[3]);
        const int32_t height = std::atoi(argv[4]);
        const int count = std::atoi(argv[5]);
        const uint32_t timeScale = static_cast<uint32_t>(std::atoi(argv[6]));
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::vector<uint8_t> rgba(pixels * 4 * static_cast<size_t>(count));
        std::ifstream file(argv[2], std::ios::binary);
        if (!file.read(reinterpret_cast<char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()))) {
            std::fprintf(stderr, "halvory_web_timing: %s holds fewer than %d frames of %dx%d\n", argv[2], count, width,
                         height);
            return 1;
        }
        // The frames as the effect's ARGB worlds, converted before timing.
        std::vector<std::vector<PF_Pixel>> inputs(static_cast<size_t>(count), std::vector<PF_Pixel>(pixels));
        for (int k = 0; k < count; ++k) {
            halvory::RgbaToArgb(rgba.data() + pixels * 4 * static_cast<size_t>(k), inputs[k].data(), pixels);
        }
        std::vector<PF_Pixel> output(pixels);
        ControlValues values = DefaultValues(plugin.controls);
        double seconds = 0;
        uint64_t checksum = 0xcbf29ce484222325ull;  // FNV-1a 64 offset basis
        for (int k = 0; k < count; ++k) {
            PF_LayerDef in{inputs[k].data(), width * 4, width, height};
            PF_LayerDef out{output.data(), width * 4, width, height};
            const auto start = std::chrono::steady_clock::now();
            const PF_Err err = SendRender(plugin, values, in, out, k, timeScale);
            if (err != PF_Err_NONE) std::fprintf(stderr, "render error %d\n", err);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // FNV-1a over the output in RGBA order, as the page hashes its own.
            for (const PF_Pixel& p : output) {
                for (const uint8_t byte : {p.red, p.green, p.blue, p.alpha}) checksum = (checksum ^ byte) * 0x100000001b3ull;
            }
        }
        std::printf("{\"msPerFrame\": %.3f, \"checksum\": \"%016llx\"}\n", 1000.0 * seconds / count,
                    static_cast<unsigned long long>(checksum));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvory_web_timing: %s\n", e.what());
        return 1;
    }
}

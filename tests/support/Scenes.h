// Small generated frames for whole-frame tests: discs of the default target
// colour's neighbourhood on a dark ground with a faint blue gradient, so
// inverted and blended areas show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/FakeHost.h"

namespace halvory::fixtures {

constexpr PF_Pixel kSceneGround{255, 18, 22, 30};
constexpr PF_Pixel kSceneDisc{255, 230, 100, 100};

struct Disc {
    int32_t x, y, radius;
};

// A 160x120 frame (rows padded by 16 bytes) with these discs.
inline TestWorld DiscScene(const std::vector<Disc>& discs) {
    TestWorld frame(160, 120, kSceneGround, 16);
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 160; ++x) frame.At(x, y).blue = static_cast<uint8_t>(30 + x / 4 + y / 4);
    for (const Disc& d : discs) {
        for (int32_t y = d.y - d.radius; y <= d.y + d.radius; ++y)
            for (int32_t x = d.x - d.radius; x <= d.x + d.radius; ++x)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.radius * d.radius) frame.At(x, y) = kSceneDisc;
    }
    return frame;
}

// Five discs standing still.
inline TestWorld StillScene() { return DiscScene({{44, 30, 9}, {90, 24, 7}, {66, 70, 10}, {24, 96, 8}, {136, 88, 9}}); }

// Frame k (0 to 5) of a short clip: three discs drift about 13 pixels a
// frame, a fourth appears at frame 2 and the second leaves after frame 3, so
// markers glide, objects join and leave and ids carry over.
inline TestWorld MovingScene(int32_t k) {
    std::vector<Disc> discs = {{20 + 12 * k, 20 + 4 * k, 8}, {130 - 6 * k, 25 + 5 * k, 7}, {50 + 8 * k, 95 - 3 * k, 9}};
    if (k >= 2) discs.push_back({140, 100 - 5 * k, 8});
    if (k > 3) discs.erase(discs.begin() + 1);
    return DiscScene(discs);
}
constexpr int32_t kMovingSceneFrames = 6;

// A frame as a binary PPM, to look at.
inline void WritePpm(const TestWorld& world, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%d %d\n255\n", world.def.width, world.def.height);
    for (int32_t y = 0; y < world.def.height; ++y)
        for (int32_t x = 0; x < world.def.width; ++x) {
            const PF_Pixel p = world.At(x, y);
            const unsigned char rgb[3] = {p.red, p.green, p.blue};
            std::fwrite(rgb, 1, 3, f);
        }
    std::fclose(f);
}

}  // namespace halvory::fixtures

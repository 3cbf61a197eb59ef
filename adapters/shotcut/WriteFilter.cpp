// Writes Shotcut's description of the filter (meta.qml and ui.qml) into the
// folder given; the build runs it, so the files always follow the effect's
// controls.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "adapters/shotcut/ShotcutFilter.h"

namespace {

// Written beside the file and renamed into place: an interrupted build
// leaves no half-written file behind.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path partial = path.string() + ".partial";
    try {
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << text;
            out.close();
            if (!out) throw std::runtime_error("cannot write " + partial.string());
        }
        std::filesystem::rename(partial, path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    try {
        std::filesystem::create_directories(folder);
        WriteFile(folder / "meta.qml", halvory::shotcut::MetaQml());
        WriteFile(folder / "ui.qml", halvory::shotcut::UiQml());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), e.what());
        return 1;
    }
    return 0;
}

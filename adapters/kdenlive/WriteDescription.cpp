// Writes Kdenlive's description of the frei0r module (frei0r_halvory.xml)
// to the path given; the build runs it, so the file always follows the
// effect's controls.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/kdenlive/PanelDescription.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.xml\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = argv[1];
    // Written beside the output and renamed into place: an interrupted build
    // leaves no half-written description behind.
    const std::filesystem::path partial = output.string() + ".partial";
    try {
        const std::string xml = halvory::kdenlive::EffectDescriptionXml(halvory::kdenlive::DescribePanel());
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out << xml;
            out.close();
            if (!out) throw std::runtime_error("cannot write " + partial.string());
        }
        std::filesystem::rename(partial, output);
    } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        std::fprintf(stderr, "%s: %s\n", output.c_str(), e.what());
        return 1;
    }
    return 0;
}

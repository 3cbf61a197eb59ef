// Writes the module's en-US locale file from the control table:
// halvory_obs_locale OUTPUT.
#include <cstdio>
#include <exception>
#include <fstream>

#include "adapters/obs/PanelTexts.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: halvory_obs_locale OUTPUT\n");
        return 2;
    }
    try {
        // Built before the file is opened, so a text EnglishLocale rejects leaves the previous
        // output untouched.
        const std::string text = halvory::obs::EnglishLocale();
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so the check below also catches a failure that only shows in
        // the last write, such as a full disk.
        out.close();
        if (!out) {
            std::fprintf(stderr, "halvory_obs_locale: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvory_obs_locale: %s\n", e.what());
        return 1;
    }
    return 0;
}

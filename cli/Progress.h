// What the command says on stderr: the progress line on a terminal (frames
// done, frames per second, time left) and its one-line messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace halvory::cli {

// "halvory: KIND: TEXT" on one line of stderr (no KIND for an error), with any
// control byte in TEXT escaped, so a file name cannot cut or split it.
void PrintMessage(const char* kind, const std::string& text);

class ProgressLine {
public:
    // `total` is 0 when the number of frames is not known in advance.
    ProgressLine(bool enabled, int64_t total);
    void Update(int64_t done);  // redraws at most a few times a second
    void Finish(int64_t done);  // the last redraw and a newline
    // Takes the line off the terminal, so an error message starts clean.
    void Clear();

private:
    void Draw(int64_t done);

    bool enabled_;
    bool drawn_ = false;
    bool finished_ = false;
    int64_t total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace halvory::cli

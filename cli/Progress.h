// The progress line on a terminal: frames done, frames per second, time left.
#pragma once

#include <chrono>
#include <cstdint>

namespace halvory::cli {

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

/*
 * Writes messages and a self-overwriting progress line to stderr. Update limits how often Draw
 * runs, while Finish draws regardless and ends the line. The drawn_ flag records whether an
 * unfinished line is on the terminal, which is what Clear goes by.
 */
#include "cli/Progress.h"

#include "core/Text.h"

#include <cstdio>

namespace halvory::cli {

void PrintMessage(const char* kind, const std::string& text) {
    const std::string line = std::string("halvory: ") + (kind[0] != '\0' ? std::string(kind) + ": " : "") +
                             EscapedLine(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

// Rounds to the nearest second before splitting, so 59.6 gives "1:00" and 3599.6 gives "1:00:00".
void FormatDuration(double seconds, char* text, size_t size) {
    const long total = static_cast<long>(seconds + 0.5);
    if (total >= 3600) {
        std::snprintf(text, size, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, size, "%ld:%02ld", total / 60, total % 60);
    }
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, int64_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

void ProgressLine::Update(int64_t done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // With no line showing, at the start or after Clear, the interval is not waited for.
    if (drawn_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    Draw(done);
}

void ProgressLine::Finish(int64_t done) {
    if (!enabled_) return;
    // The total may be unknown or too low: 120 frames done against 0 ends as "frame 120/120". A
    // total above the count stays.
    if (total_ < done) total_ = done;
    finished_ = true;
    Draw(done);
    std::fputc('\n', stderr);
    // The finished line is to remain, so a later Clear must not erase.
    drawn_ = false;
}

void ProgressLine::Clear() {
    if (!enabled_ || !drawn_) return;
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void ProgressLine::Draw(int64_t done) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double fps = elapsed > 0 ? done / elapsed : 0;
    char line[160];
    int length = total_ > 0 ? std::snprintf(line, sizeof line, "frame %lld/%lld", static_cast<long long>(done),
                                            static_cast<long long>(total_))
                            : std::snprintf(line, sizeof line, "frame %lld", static_cast<long long>(done));
    length += std::snprintf(line + length, sizeof line - length, "  %.1f fps", fps);
    if (finished_) {
        char took[32];
        FormatDuration(elapsed, took, sizeof took);
        length += std::snprintf(line + length, sizeof line - length, "  done in %s", took);
    } else if (total_ > 0 && fps > 0 && done <= total_) {
        char left[32];
        FormatDuration((total_ - done) / fps, left, sizeof left);
        length += std::snprintf(line + length, sizeof line - length, "  %s left", left);
    }
    // Erasing to the end of the line removes what a longer previous text left behind.
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace halvory::cli

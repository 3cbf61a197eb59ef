/*
 * Reads an input file under a byte limit and parses JSON under a nesting limit. The reader opens
 * first and then queries the open descriptor, so the checks and the reads concern the same file
 * even if the path changes meanwhile. The parser refuses excess depth from inside the parse, and
 * the two share no state.
 */
#include "hosting/InputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/HostError.h"

namespace halvory::hosting {

std::string ReadBoundedFile(const std::string& path, const std::string& what, uint64_t maxBytes) {
    // Non-blocking, so a pipe planted at the name cannot hold the open; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) ThrowFailure("cannot read " + what + " " + path + ": " + std::strerror(errno));
    // ThrowFailure leaves by exception, so the descriptor is closed here on each way out.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0) ThrowFailure("cannot read " + what + " " + path + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) ThrowFailure("cannot read " + what + " " + path + ": it is a folder");
    if (!S_ISREG(info.st_mode)) {
        ThrowFailure("cannot read " + what + " " + path + ": it is not a regular file (a device, pipe or socket)");
    }
    const auto tooLarge = [&] {
        ThrowFailure(what + " " + path + " is larger than any valid one can be (over " + std::to_string(maxBytes) +
                     " bytes)");
    };
    if (static_cast<uint64_t>(info.st_size) > maxBytes) tooLarge();
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t filled = 0;
    // With maxBytes 100 and a 40-byte file, the first read fills 40, the buffer grows to 101 and
    // the next read returns 0. An empty file grows the buffer before reading, since a zero-length
    // request would look like the end.
    while (true) {
        // One byte more than the limit, to see a file that grew since fstat.
        if (filled == text.size()) {
            if (text.size() > maxBytes) tooLarge();
            text.resize(std::min<uint64_t>(maxBytes + 1, text.size() + 65536));
        }
        const ssize_t got = read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ThrowFailure("cannot read " + what + " " + path + ": " + std::strerror(errno));
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    text.resize(filled);
    if (filled > maxBytes) tooLarge();
    return text;
}

nlohmann::json ParseBoundedJson(std::string_view text, int maxDepth, const std::string& what) {
    const nlohmann::json::parser_callback_t refuseDeep = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        // The outermost bracket arrives with depth 0, so maxDepth 2 accepts [[1]] and throws at a
        // third nested bracket.
        if (opens && depth >= maxDepth) {
            ThrowFailure(what + " is nested deeper than any valid one (over " + std::to_string(maxDepth) +
                         " levels of brackets)");
        }
        return true;
    };
    // The final false turns syntax errors into a discarded value; what refuseDeep throws still
    // reaches the caller.
    return nlohmann::json::parse(text.begin(), text.end(), refuseDeep, false);
}

}  // namespace halvory::hosting

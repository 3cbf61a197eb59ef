// FFmpeg's readers tell of the damage they step over (a cluster cut short, a
// packet with bytes missing) only in their log, so the log is tapped for the
// errors of the one file being read.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>

namespace halvory::media {

struct ReaderReports {
    int64_t count = 0;
    std::string first;
    int64_t atEnd = 0;  // made when the reader had run into the end of the file
    std::string lastAtEnd;
};

// What the watched reader has logged so far.
ReaderReports ReadReports();

// Watches one reader's log from Start until destroyed.
struct ReaderWatch {
    ReaderWatch() = default;
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;
    void Start(const AVFormatContext* reader);
    ~ReaderWatch();
};

}  // namespace halvory::media

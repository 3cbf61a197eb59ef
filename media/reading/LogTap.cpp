/*
 * Keeps the error lines of one watched reader and still passes every message on to FFmpeg's
 * default log callback. The callback, the watched pointer and the reports are process-wide, so a
 * second Start replaces the first watch and wipes its reports. One mutex guards the pointer and
 * reports, since log calls can come from several threads.
 */
#include "media/reading/LogTap.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace halvory::media {
namespace {

std::mutex g_readerMutex;
const AVFormatContext* g_watchedReader = nullptr;
ReaderReports g_readerReports;

void WatchReaderLog(void* context, int level, const char* format, va_list args) {
    if (level <= AV_LOG_ERROR && context != nullptr) {
        std::lock_guard<std::mutex> lock(g_readerMutex);
        if (context == g_watchedReader) {
            char text[256];
            va_list copy;
            // vsnprintf uses up the list it is given, and the default callback below still needs
            // args.
            va_copy(copy, args);
            std::vsnprintf(text, sizeof text, format, copy);
            va_end(copy);
            std::string line = text;
            while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '.')) line.pop_back();
            ReaderReports& reports = g_readerReports;
            if (reports.count++ == 0) reports.first = line;
            if (g_watchedReader->pb != nullptr && g_watchedReader->pb->eof_reached) {
                ++reports.atEnd;
                reports.lastAtEnd = line;
            }
        }
    }
    av_log_default_callback(context, level, format, args);
}

void WatchReader(const AVFormatContext* reader) {
    std::lock_guard<std::mutex> lock(g_readerMutex);
    g_watchedReader = reader;
    g_readerReports = ReaderReports{};
}

}  // namespace

ReaderReports ReadReports() {
    std::lock_guard<std::mutex> lock(g_readerMutex);
    return g_readerReports;
}

void ReaderWatch::Start(const AVFormatContext* reader) {
    av_log_set_callback(WatchReaderLog);
    WatchReader(reader);
}

ReaderWatch::~ReaderWatch() {
    // Also empties the reports, so ReadReports has to be called before the watch ends.
    WatchReader(nullptr);
    av_log_set_callback(av_log_default_callback);
}

}  // namespace halvory::media

// The libavformat I/O context an output file is written through by a muxer.
// It lives apart from the rest of OutputFile so that commands writing no
// media (a track file) link, and so load, no libavformat.
#include "media/writing/OutputFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/HostError.h"

namespace halvory::media {
namespace {

// libavformat's writes go through a buffer of this size.
constexpr int kIoBufferSize = 1 << 16;

int WriteToFile(void* opaque, uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t written = write(fd, data + done, static_cast<size_t>(size - done));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return AVERROR(errno);
        done += static_cast<int>(written);
    }
    return size;
}

int64_t SeekInFile(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat info;
        return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

void FlushIo(AVIOContext* io) { avio_flush(io); }

void FreeIo(AVIOContext*& io) {
    av_freep(&io->buffer);
    avio_context_free(&io);
}

const OutputFile::IoCalls kIoCalls{FlushIo, FreeIo};

}  // namespace

AVIOContext* OutputFile::Io() {
    if (io_ != nullptr) return io_;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) ThrowFailure("out of memory");
    io_ = avio_alloc_context(buffer, kIoBufferSize, 1, &fd_, nullptr, WriteToFile, SeekInFile);
    if (io_ == nullptr) {
        av_free(buffer);
        ThrowFailure("out of memory");
    }
    ioCalls_ = &kIoCalls;
    return io_;
}

}  // namespace halvory::media

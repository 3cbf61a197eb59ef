/*
 * Builds a video file's identity from its demuxed packets, with nothing decoded. The container is
 * opened, up to kFingerprintPackets packets are fed to one running SHA-256 in the order the
 * demuxer returns them, and the digest is paired with the container's duration. The unique_ptr
 * deleters release the FFmpeg objects on every exit, a throw included.
 */
#include "cli/Fingerprint.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/hash.h>
}

#include <memory>

#include "core/HostError.h"
#include "media/Media.h"

namespace halvory::cli {

using media::AvErrorText;
using media::PacketPtr;

namespace {

// Enough to tell two takes of one length apart, few enough to cost nothing.
constexpr int kFingerprintPackets = 32;

struct InputCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct HashFree {
    void operator()(AVHashContext* hash) const { av_hash_freep(&hash); }
};

// Fixed at eight bytes, lowest first, so the digest does not depend on the machine's byte order:
// 258 goes in as 2, 1, then six zeros.
void HashNumber(AVHashContext* hash, int64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    av_hash_update(hash, bytes, sizeof bytes);
}

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

InputPtr OpenInput(const std::string& path) {
    AVFormatContext* opened = nullptr;
    const int err = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    if (err < 0) ThrowFailure("cannot read " + path + ": " + AvErrorText(err));
    return InputPtr(opened);
}

}  // namespace

InputIdentity IdentifyInput(const std::string& path) {
    const InputPtr format = OpenInput(path);
    AVHashContext* made = nullptr;
    if (av_hash_alloc(&made, "SHA256") < 0) ThrowFailure("out of memory");
    std::unique_ptr<AVHashContext, HashFree> hash(made);
    av_hash_init(hash.get());
    PacketPtr packet(av_packet_alloc());
    if (!packet) ThrowFailure("out of memory");
    // A clip with fewer packets ends the loop early and is identified by those it has; a read
    // error ends it the same way.
    for (int read = 0; read < kFingerprintPackets && av_read_frame(format.get(), packet.get()) >= 0; ++read) {
        HashNumber(hash.get(), packet->stream_index);
        HashNumber(hash.get(), packet->pts);
        HashNumber(hash.get(), packet->dts);
        HashNumber(hash.get(), packet->flags & AV_PKT_FLAG_KEY);
        // Hashed ahead of the data, so the boundary between packets counts too.
        HashNumber(hash.get(), packet->size);
        if (packet->size > 0) av_hash_update(hash.get(), packet->data, static_cast<size_t>(packet->size));
        av_packet_unref(packet.get());
    }
    char hex[2 * AV_HASH_MAX_SIZE + 1];
    av_hash_final_hex(hash.get(), reinterpret_cast<uint8_t*>(hex), sizeof hex);
    InputIdentity identity;
    // An unknown duration is a negative value in FFmpeg and becomes 0 here.
    identity.durationMicroseconds = format->duration > 0 ? format->duration : 0;
    identity.fingerprint = hex;
    return identity;
}

}  // namespace halvory::cli

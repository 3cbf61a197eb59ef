#include "media/writing/PngColour.h"

extern "C" {
#include <libavutil/crc.h>
}

#include <cstring>

#include "core/HostError.h"

namespace halvory::media {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kHeaderDataSize = 13;
// Length, type and CRC around a chunk's data.
constexpr size_t kChunkFraming = 12;

void PutBigEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// PNG's CRC is zlib's: the reflected IEEE polynomial, which libavutil's
// little-endian table computes, started and finished inverted.
uint32_t ChunkCrc(const uint8_t* typeAndData, size_t size) {
    return ~av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, typeAndData, size);
}

}  // namespace

std::vector<uint8_t> CicpChunk(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer) {
    // FFmpeg's enums carry the code points of ITU-T H.273, which cICP uses.
    const uint8_t data[4] = {static_cast<uint8_t>(primaries), static_cast<uint8_t>(transfer), 0, 1};
    std::vector<uint8_t> chunk;
    PutBigEndian32(chunk, sizeof data);
    for (const char c : {'c', 'I', 'C', 'P'}) chunk.push_back(static_cast<uint8_t>(c));
    chunk.insert(chunk.end(), data, data + sizeof data);
    PutBigEndian32(chunk, ChunkCrc(chunk.data() + 4, chunk.size() - 4));
    return chunk;
}

std::vector<uint8_t> WithChunkAfterHeader(const uint8_t* png, size_t size, const std::vector<uint8_t>& chunk) {
    const size_t headerEnd = sizeof kSignature + kChunkFraming + kHeaderDataSize;
    if (size < headerEnd || std::memcmp(png, kSignature, sizeof kSignature) != 0 ||
        std::memcmp(png + sizeof kSignature, "\0\0\0\x0dIHDR", 8) != 0) {
        ThrowFailure("the PNG encoder wrote no image header to describe the colours in");
    }
    std::vector<uint8_t> tagged(size + chunk.size());
    std::memcpy(tagged.data(), png, headerEnd);
    std::memcpy(tagged.data() + headerEnd, chunk.data(), chunk.size());
    std::memcpy(tagged.data() + headerEnd + chunk.size(), png + headerEnd, size - headerEnd);
    return tagged;
}

}  // namespace halvory::media

// What identifies a video file cheaply: its length and a hash of its first
// packets, so a file of tracking states can tell whether it belongs to it.
#pragma once

#include <cstdint>
#include <string>

namespace halvory::cli {

struct InputIdentity {
    int64_t durationMicroseconds = 0;  // as the container says; 0 when it does not
    std::string fingerprint;           // SHA-256 of the first packets, in hex
};

// Reads the container's duration and hashes the first packets of every
// stream (their stream, timestamps, flags and bytes). Throws when the file
// cannot be read.
InputIdentity IdentifyInput(const std::string& path);

}  // namespace halvory::cli

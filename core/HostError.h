// The one way the halvory command reports a problem: an exception carrying
// the message and the exit status, turned into a line on stderr in main.
#pragma once

#include <stdexcept>
#include <string>

namespace halvory {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFailure = 1,  // the command was fine, the work could not be done
    kExitUsage = 2,    // the command line (or a preset) asks for something invalid
};

struct HostError : std::runtime_error {
    HostError(int status, const std::string& message) : std::runtime_error(message), exitStatus(status) {}
    int exitStatus;
};

[[noreturn]] inline void ThrowUsage(const std::string& message) { throw HostError(kExitUsage, message); }
[[noreturn]] inline void ThrowFailure(const std::string& message) { throw HostError(kExitFailure, message); }

}  // namespace halvory

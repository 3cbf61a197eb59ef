// Preloaded into the halvory command when it runs under valgrind. The FFmpeg
// libraries pull in libhwy, whose start-up code times itself with RDTSCP;
// valgrind on a CPU that lacks RDTSCP (some virtual machines) stops there
// with an illegal instruction. This takes the timer's place; nothing else of
// libhwy runs unless JPEG XL is decoded.
#include <cstdint>

namespace hwy::platform {

__attribute__((visibility("default"))) uint64_t TimerResolution() { return 1; }

}  // namespace hwy::platform

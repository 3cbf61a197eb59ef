// Which host calls the module, and how it lays out the rows of its frames.
#include "adapters/frei0r/Caller.h"

#include <dlfcn.h>


namespace halvory::frei0r {
namespace {

// ffmpeg's frei0r filter pads rows to this many pixels. Measured on
// libavfilter 8 (FFmpeg 5.1) at every width from 1 to 70 and at 854, 1080 and
// 1366, from PNG, raw and H.264 input, under every -cpuflags setting from none
// to AVX-512: the padding stays 16 pixels whatever alignment libavutil reports
// for the CPU, so it is a property of the filter, not of the processor.
constexpr int32_t kLibavfilterRowPixels = 16;

// The libavfilter major versions whose layout has been measured.
constexpr uint32_t kMeasuredAvfilterMajor = 8;

std::string VersionText(uint32_t version) {
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

}  // namespace

Caller IdentifyCaller(const void* callerAddress) {
    Caller facts;
    Dl_info caller{};
    if (dladdr(callerAddress, &caller) == 0 || caller.dli_fbase == nullptr) return facts;
    // The caller's own object, also when its library was loaded privately
    // (RTLD_LOCAL) and is not in the global scope; the main program has no
    // name to reopen it by and is reached with a null name.
    void* object = caller.dli_fname ? dlopen(caller.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    if (object == nullptr) object = dlopen(nullptr, RTLD_LAZY);
    if (object == nullptr) return facts;
    if (void* symbol = dlsym(object, "avfilter_version")) {
        // dlsym also searches the object's dependencies: the symbol must be
        // defined in the very object that called.
        Dl_info definition{};
        if (dladdr(symbol, &definition) != 0 && definition.dli_fbase == caller.dli_fbase) {
            facts.libavfilter = true;
            facts.avfilterVersion = reinterpret_cast<unsigned (*)()>(symbol)();
        }
    }
    dlclose(object);
    return facts;
}

RowLayout RowLayoutFor(const Caller& caller, int32_t width) {
    const size_t tight = static_cast<size_t>(width) * 4;
    if (!caller.libavfilter) return {tight, {}};
    // A width that is a multiple of the padding has tight rows under any
    // padding up to 64 bytes, which is the most any build aligns to.
    const size_t padded =
        static_cast<size_t>((static_cast<int64_t>(width) + kLibavfilterRowPixels - 1) / kLibavfilterRowPixels) *
        kLibavfilterRowPixels * 4;
    if (padded == tight || caller.avfilterVersion >> 16 == kMeasuredAvfilterMajor) return {padded, {}};
    return {0, "this libavfilter (" + VersionText(caller.avfilterVersion) +
                   ") may pad the rows of frames " + std::to_string(width) +
                   " pixels wide in a way the module has not been checked against"};
}

UntimedRate UntimedFrameRate(const char* text) {
    if (text == nullptr || *text == '\0') return {kDefaultFrameRate, false, {}};
    const std::optional<FrameRate> rate = ParseFrameRate(text);
    if (!rate) {
        return {kDefaultFrameRate, false,
                std::string("HALVORY_FPS=") + text +
                    " is no frame rate: give a whole rate or a fraction of whole numbers, such as 24 or 30000/1001"};
    }
    return {*rate, true, {}};
}

}  // namespace halvory::frei0r

// Who calls the module, and the row layout the module reads its frames with.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "adapters/frei0r/Caller.h"

namespace halvory::frei0r {
namespace {

// libavfilter only when the caller is libavfilter itself, also when it was
// loaded privately; a library that merely depends on it is not.
TEST(Frei0rCaller, IdentifiesLibavfilterItself) {
    // The function's own address stands for a caller outside libavfilter. This check comes before
    // the skip below, so it also runs where the library is not installed.
    EXPECT_FALSE(IdentifyCaller(reinterpret_cast<const void*>(&IdentifyCaller)).libavfilter);

    void* avfilter = nullptr;
    // The first soname that loads wins, so one installed major version is enough. RTLD_LOCAL keeps
    // its symbols out of the global scope, where a lookup by name alone would not find them.
    for (const char* name : {"libavfilter.so.8", "libavfilter.so.9", "libavfilter.so.10", "libavfilter.so.11"}) {
        if ((avfilter = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    }
    if (!avfilter) GTEST_SKIP() << "libavfilter is not installed";
    void* inside = dlsym(avfilter, "avfilter_version");
    ASSERT_NE(inside, nullptr);
    const Caller caller = IdentifyCaller(inside);
    EXPECT_TRUE(caller.libavfilter);
    // The version must equal what the library itself returns when called through the same address.
    EXPECT_EQ(caller.avfilterVersion, reinterpret_cast<unsigned (*)()>(inside)());

    void* avdevice = nullptr;
    // Without libavdevice this part is passed over silently; the checks above still count.
    for (const char* name : {"libavdevice.so.59", "libavdevice.so.60", "libavdevice.so.61"}) {
        if ((avdevice = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    }
    if (avdevice) {
        void* dependent = dlsym(avdevice, "avdevice_version");
        ASSERT_NE(dependent, nullptr);
        EXPECT_FALSE(IdentifyCaller(dependent).libavfilter);
    }
    // Both stay loaded: unloading them would strand what their dependencies
    // allocated when they were loaded, which the leak checker reports.
}

TEST(Frei0rRowLayout, ByCallerAndWidth) {
    const Caller otherHost{};
    // Versions are packed as major << 16 | minor << 8 | micro, so this is 8.44.100.
    const Caller ffmpeg51{true, 8u << 16 | 44u << 8 | 100u};
    const Caller ffmpegLater{true, 10u << 16 | 1u << 8 | 100u};
    struct Case {
        const char* what;
        Caller caller;
        int32_t width;
        size_t rowBytes;  // 0: unknown
    };
    // For libavfilter 8 the width is rounded up to a multiple of 16 pixels of 4 bytes: 17 becomes
    // 32, giving 128 bytes, and 600 becomes 608, giving 2432. At 1920 rounding adds nothing, so a
    // later version gets the same 7680.
    const Case cases[] = {
        {"MLT or GStreamer: tight", otherHost, 600, 2400},
        {"other hosts, odd width", otherHost, 1, 4},
        {"libavfilter 8, one pixel", ffmpeg51, 1, 64},
        {"libavfilter 8, 15 pixels", ffmpeg51, 15, 64},
        {"libavfilter 8, 16 pixels", ffmpeg51, 16, 64},
        {"libavfilter 8, 17 pixels", ffmpeg51, 17, 128},
        {"libavfilter 8, 600 pixels", ffmpeg51, 600, 2432},
        {"libavfilter 8, 854 pixels", ffmpeg51, 854, 3456},
        {"libavfilter 8, 1080 pixels", ffmpeg51, 1080, 4352},
        {"libavfilter 8, 1920 pixels", ffmpeg51, 1920, 7680},
        {"a later libavfilter, multiple of 16", ffmpegLater, 1920, 7680},
        {"a later libavfilter, 600 pixels: not known", ffmpegLater, 600, 0},
    };
    for (const Case& c : cases) {
        const RowLayout layout = RowLayoutFor(c.caller, c.width);
        EXPECT_EQ(layout.rowBytes, c.rowBytes) << c.what;
        // A reason is given exactly when the row length is unknown.
        EXPECT_EQ(layout.why.empty(), c.rowBytes != 0) << c.what;
    }
    EXPECT_NE(RowLayoutFor(ffmpegLater, 600).why.find("10.1.100"), std::string::npos);
}

TEST(Frei0rUntimedRate, FromTheEnvironment) {
    struct Case {
        const char* text;
        int32_t numerator, denominator;
        // fromUser tells a rate the user gave from the fallback, even when both are 25/1, as with
        // "50/2".
        bool fromUser, error;
    };
    // Unset and empty both mean 25/1 without an error. Text that is refused also yields 25/1, but
    // with an error and fromUser false.
    const Case cases[] = {
        {nullptr, 25, 1, false, false},  {"", 25, 1, false, false},       {"24", 24, 1, true, false},
        {"30000/1001", 30000, 1001, true, false}, {"0", 25, 1, false, true}, {"-25", 25, 1, false, true},
        {"29.97", 25, 1, false, true},   {"30000/", 25, 1, false, true},  {"30000/0", 25, 1, false, true},
        {"25fps", 25, 1, false, true},   {"99999999999", 25, 1, false, true}, {"/25", 25, 1, false, true},
        {"50/2", 25, 1, true, false},  // reduced, as the command reduces --fps
    };
    for (const Case& c : cases) {
        const UntimedRate got = UntimedFrameRate(c.text);
        // Building a std::string from a null pointer is undefined, so the unset case gets its own
        // label.
        const std::string what = c.text ? c.text : "(unset)";
        EXPECT_EQ(got.rate.numerator, c.numerator) << what;
        EXPECT_EQ(got.rate.denominator, c.denominator) << what;
        EXPECT_EQ(got.fromUser, c.fromUser) << what;
        EXPECT_EQ(!got.error.empty(), c.error) << what;
    }
}

}  // namespace
}  // namespace halvory::frei0r

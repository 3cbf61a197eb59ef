// The built frei0r module as a host loads it: what it exports and reports,
// the defaults of a fresh instance, and frames rendered through it against
// the same frames rendered through EffectMain.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/frei0r/Frei0rTestSupport.h"
#include "adapters/frei0r/Parameters.h"

namespace halvory::fixtures {
namespace {

// GoogleTest makes a new fixture, and with it a new Frei0rModule, for each test. Instances are
// locals of the test bodies, so they are destroyed before the fixture's module, whose destruct
// function their deleter calls. Keep that order when storing an instance anywhere else.
class Frei0rModuleTest : public ::testing::Test {
  public:
    // A fatal failure here makes GoogleTest skip the test body, so the tests call the module's
    // function pointers without checking them again.
    void SetUp() override { ASSERT_TRUE(module.Loaded()) << dlerror(); }

    using Instance = std::unique_ptr<void, void (*)(void*)>;
    // A unique_ptr holding null does not run its deleter, so a refused construction comes back as
    // an empty Instance and destruct is not called for it. Callers test the result before using
    // it.
    Instance NewInstance(int32_t width, int32_t height) {
        return Instance(module.construct(static_cast<unsigned>(width), static_cast<unsigned>(height)),
                        module.destruct);
    }
    // The value is in frei0r's [0, 1], not in the control's own units. A failed ASSERT leaves only
    // this helper: the test is marked as failed but carries on with the parameter unset.
    void Set(void* instance, const char* name, double v) {
        const int index = module.IndexOf(name);
        ASSERT_GE(index, 0) << name;
        module.setParam(instance, &v, index);
    }
    // Bytes become the floats of a frei0r colour, so 110 is sent as 110 / 255, about 0.431.
    void SetColor(void* instance, const char* name, uint8_t r, uint8_t g, uint8_t b) {
        const int index = module.IndexOf(name);
        ASSERT_GE(index, 0) << name;
        f0r_param_color_t c{r / 255.0f, g / 255.0f, b / 255.0f};
        module.setParam(instance, &c, index);
    }
    RgbaFrame Update(void* instance, const RgbaFrame& in, double time) {
        // The output starts as 0xEE in every byte, so that pixels the module leaves unwritten
        // differ from the expected frame instead of passing as zeros.
        RgbaFrame out(in.size(), 0xEE);
        module.update(instance, time, reinterpret_cast<const uint32_t*>(in.data()),
                      reinterpret_cast<uint32_t*>(out.data()));
        return out;
    }

    Frei0rModule module;
};

TEST_F(Frei0rModuleTest, ExportsTheFrei0rFunctionsAndNothingElse) {
    // This lookup needs no outside tool, so it still counts when the symbol listing below comes up
    // empty and the rest is skipped.
    EXPECT_EQ(dlsym(module.handle, "EffectMain"), nullptr);
    // The -D option lists the dynamic symbols and --defined-only drops those imported from other
    // libraries. Errors are discarded, so a missing nm simply yields no lines.
    const std::string command = std::string("nm -D --defined-only ") + HALVORY_FREI0R_MODULE + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    char line[512];
    int symbols = 0;
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string name(line);
        // An nm line ends in the symbol's name, as in "0000 T f0r_init". Without a space,
        // find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole line.
        name = name.substr(name.find_last_of(' ') + 1);
        // The same wrap to 0 empties a line that holds nothing but its newline, and the next check
        // passes over it.
        name.erase(name.find_last_not_of("\n") + 1);
        if (name.empty()) continue;
        ++symbols;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(name.rfind("f0r_", 0), 0u) << name;
    }
    if (symbols == 0) GTEST_SKIP() << "nm is not available";
    // The count catches a missing function, or an extra one whose f0r_ prefix would satisfy the
    // check above.
    EXPECT_EQ(symbols, 9);
}

TEST_F(Frei0rModuleTest, DescribesItselfAsAnRgbaFilter) {
    f0r_plugin_info_t info{};
    module.pluginInfo(&info);
    EXPECT_STREQ(info.name, "Halvory");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.major_version, 1);
    EXPECT_EQ(info.minor_version, 0);
    // Fatal, because the loop below uses this count to index the table of exposed controls.
    ASSERT_EQ(info.num_params, frei0r::ExposedCount());
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t param{};
        module.paramInfo(&param, i);
        EXPECT_STREQ(param.name, frei0r::ExposedControl(i).name);
        EXPECT_EQ(param.type, frei0r::TypeOf(frei0r::ExposedControl(i)));
        EXPECT_STREQ(param.explanation, frei0r::ParameterHelp(i));
    }
    // These are the two neighbours of the valid range 0 to num_params - 1. The preset name must
    // survive, which shows that the module ignored the index.
    for (int outside : {-1, info.num_params}) {
        f0r_param_info_t param{"untouched", 99, nullptr};
        module.paramInfo(&param, outside);
        EXPECT_STREQ(param.name, "untouched");
    }
}

TEST_F(Frei0rModuleTest, AFreshInstanceHoldsTheRegisteredDefaults) {
    Instance instance = NewInstance(16, 16);
    ASSERT_TRUE(instance);
    struct Case {
        const char* name;
        double v;
    };
    // Expected values are in frei0r's [0, 1]. Max Objects runs from 1 to 100, so 4 / 99 stands for
    // 1 + 4 = 5, and 80 / 255 for a tolerance of 80. The checkboxes travel as doubles too, 1.0
    // being on.
    const Case cases[] = {
        {"Max Objects", 4.0 / 99}, {"Label Content", 0.1}, {"Show Lines", 1.0}, {"Color Tolerance", 80 / 255.0},
        {"Node Shape", 0.6},       {"Tri-Tone Colors", 0.0},
    };
    for (const Case& c : cases) {
        // -1 lies outside [0, 1], so a call that writes nothing cannot match an expected value.
        double v = -1;
        module.getParam(instance.get(), &v, module.IndexOf(c.name));
        EXPECT_DOUBLE_EQ(v, c.v) << c.name;
    }
    f0r_param_color_t target{};
    module.getParam(instance.get(), &target, module.IndexOf("Target Color"));
    EXPECT_FLOAT_EQ(target.r, 1.0f);
    EXPECT_FLOAT_EQ(target.g, 100 / 255.0f);
    EXPECT_FLOAT_EQ(target.b, 100 / 255.0f);
}

TEST_F(Frei0rModuleTest, RefusesFramesTooWideForTheEffect) {
    // At four bytes a pixel, 0x20000000 pixels make a row of 2^31 bytes, one more than a signed
    // 32-bit integer can hold.
    EXPECT_EQ(module.construct(0x20000000u, 1), nullptr);
}

// Controls set on both sides: through frei0r's [0, 1] on the module, as
// plain control values on the reference host.
struct ControlSet {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which is why the fixture, the
    // instance and the host come in as arguments.
    void (*onModule)(Frei0rModuleTest&, void*);
    void (*onReference)(FakeHost&);
};

const ControlSet kControlSets[] = {
    {"defaults", [](Frei0rModuleTest&, void*) {}, [](FakeHost&) {}},
    {"many controls",
     [](Frei0rModuleTest& t, void* i) {
         t.SetColor(i, "Target Color", 250, 110, 95);
         t.Set(i, "Color Tolerance", 60 / 255.0);
         // The slider starts at 1, so 11 / 99 gives 1 + 11 = 12, the number set on the reference
         // below. Change both sides together, or the frames will differ for a reason that has
         // nothing to do with the module.
         t.Set(i, "Max Objects", 11 / 99.0);
         t.Set(i, "Tracking Speed %", 0.1);
         // Type has three choices, so 0.5 gives 1 + 0.5 * 2 = 2, which is kDotted.
         t.Set(i, "Type", 0.5);
         t.Set(i, "Tri-Tone Colors", 1.0);
         t.Set(i, "Node Shape", 0.0);
         t.Set(i, "Label Density %", 1.0);
         t.Set(i, "Label Content", 0.4);
         // 0.0 is the low end of the range, which for Text Size is 1.
         t.Set(i, "Text Size", 0.0);
     },
     [](FakeHost& h) {
         h.SetColor(kTargetColor, 250, 110, 95);
         h.SetFloat(kColorTolerance, 60);
         h.SetInt(kMaxObjects, 12);
         h.SetFloat(kTrackingSpeed, 10);
         h.SetPopup(kLineType, kDotted);
         h.SetCheck(kTriToneColors, true);
         h.SetPopup(kNodeShape, kFilledCircle);
         h.SetFloat(kLabelDensity, 100);
         h.SetPopup(kLabelContent, kTimecode);
         h.SetFloat(kTextSize, 1);
     }},
};

// Whole sequences, frame by frame, for several sizes (odd ones included),
// with alpha varying from pixel to pixel, at MLT's times in seconds.
TEST_F(Frei0rModuleTest, RendersTheSameFramesAsEffectMain) {
    struct Size {
        int32_t width, height;
    };
    for (const ControlSet& controls : kControlSets) {
        for (const Size size : {Size{160, 120}, Size{91, 67}, Size{203, 97}}) {
            SCOPED_TRACE(std::string(controls.what) + " at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            const Clip clip = MakeDiscClip(size.width, size.height, 8, true);
            // Both the instance and the reference are new for each size and control set, so both
            // sides begin without tracking left over from an earlier clip.
            Instance instance = NewInstance(size.width, size.height);
            ASSERT_TRUE(instance);
            controls.onModule(*this, instance.get());
            ReferenceRenderer reference;
            controls.onReference(reference.host);
            bool drew = false;
            for (int k = 0; k < static_cast<int>(clip.frames.size()); ++k) {
                // The module is given seconds, here at 25 frames a second, while the reference is
                // given the frame number k.
                const RgbaFrame got = Update(instance.get(), clip.frames[k], k / 25.0);
                const RgbaFrame want = reference.Render(clip.frames[k], size.width, size.height, k);
                EXPECT_EQ(DifferentPixels(got, want), 0) << "frame " << k;
                // One changed frame in the sequence is enough. Without this, two renderers that
                // merely copied their input would pass.
                drew = drew || DifferentPixels(got, clip.frames[k]) > 0;
            }
            EXPECT_TRUE(drew) << "the overlay drew nothing: the comparison proves little";
        }
    }
}

// At 30000/1001 fps far into a clip the effect's time is 1001 k / 30000 with
// 1001 k past 2^24, where a different but equal fraction would give a
// different float: the module must hand over the command's very pair.
TEST_F(Frei0rModuleTest, FrameTimesMatchTheCommandsAtNtscRates) {
    const Clip clip = MakeDiscClip(96, 64, 6, false);
    Instance instance = NewInstance(96, 64);
    ASSERT_TRUE(instance);
    Set(instance.get(), "Label Content", 0.4);  // Timecode
    // With the density at 100 % and timecode as the content, the frame's time shows in the pixels,
    // so a wrong time can be seen by comparing frames.
    Set(instance.get(), "Label Density %", 1.0);
    ReferenceRenderer reference;
    reference.rateNum = 30000;
    reference.rateDen = 1001;
    reference.host.SetPopup(kLabelContent, kTimecode);
    reference.host.SetFloat(kLabelDensity, 100);
    for (int i = 0; i < static_cast<int>(clip.frames.size()); ++i) {
        // 20000 * 1001 is 20020000, beyond 2^24 = 16777216. Floats there are 2 apart, so the next
        // frame's 20021001 has no exact float.
        const int k = 20000 + i;
        const RgbaFrame got = Update(instance.get(), clip.frames[i], k / (30000 / 1001.0));
        EXPECT_EQ(DifferentPixels(got, reference.Render(clip.frames[i], 96, 64, k)), 0) << "frame " << k;
    }
}

// Two instances fed in turn, each with its own clip: each output equals its
// clip rendered alone from a fresh cache. Through one shared cache they
// would track each other's objects, which the last check shows matters.
TEST_F(Frei0rModuleTest, InstancesKeepTheirOwnTracking) {
    const Clip a = MakeDiscClip(160, 120, 8, false);
    const Clip b = MakeDiscClip(120, 160, 8, false);  // other shape, other positions
    Instance first = NewInstance(160, 120), second = NewInstance(120, 160);
    ASSERT_TRUE(first && second);
    Set(first.get(), "Tracking Speed %", 0.05);
    Set(second.get(), "Tracking Speed %", 0.05);

    std::vector<RgbaFrame> gotA, gotB;
    // The calls alternate between the instances, so state shared between them would be disturbed
    // at every step.
    for (int k = 0; k < 8; ++k) {
        gotA.push_back(Update(first.get(), a.frames[k], k / 25.0));
        gotB.push_back(Update(second.get(), b.frames[k], k / 25.0));
    }
    ReferenceRenderer aloneA;
    aloneA.host.SetFloat(kTrackingSpeed, 5);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(DifferentPixels(gotA[k], aloneA.Render(a.frames[k], 160, 120, k)), 0) << k;
    ReferenceRenderer aloneB;
    aloneB.host.SetFloat(kTrackingSpeed, 5);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(DifferentPixels(gotB[k], aloneB.Render(b.frames[k], 120, 160, k)), 0) << k;

    // The counter-check: one reference takes both clips in the same alternating order as the
    // module did.
    ReferenceRenderer shared;
    shared.host.SetFloat(kTrackingSpeed, 5);
    int differing = 0;
    for (int k = 0; k < 8; ++k) {
        // The comparison binds tighter than +=, so this adds 1 for a differing frame, not its
        // number of pixels. Frame 0 of the first clip is rendered before the other clip has been
        // seen, so a difference can come only from later frames.
        differing += DifferentPixels(gotA[k], shared.Render(a.frames[k], 160, 120, k)) > 0;
        // The picture is dropped; the call is here for what it leaves in the shared cache.
        shared.Render(b.frames[k], 120, 160, k);
    }
    EXPECT_GT(differing, 0);
}

// Instances on threads of their own, as ffmpeg and MLT may run them.
TEST_F(Frei0rModuleTest, InstancesRenderAtTheSameTime) {
    const Clip clip = MakeDiscClip(160, 120, 8, true);
    ReferenceRenderer reference;
    reference.host.SetFloat(kTrackingSpeed, 20);
    std::vector<RgbaFrame> want;
    // The expected frames are finished before a thread starts, and the threads do not touch them.
    for (int k = 0; k < 8; ++k) want.push_back(reference.Render(clip.frames[k], 160, 120, k));

    constexpr int kThreads = 4;
    // One slot per thread, created up front: each thread appends to its own vector, so no lock is
    // needed.
    std::vector<std::vector<RgbaFrame>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            Instance instance = NewInstance(160, 120);
            // Leaving early keeps this thread's slot empty, and the size check after the join
            // reports it.
            if (!instance) return;
            double speed = 0.2;
            // Called directly instead of through Set, which keeps that helper's assertions off the
            // worker threads.
            module.setParam(instance.get(), &speed, module.IndexOf("Tracking Speed %"));
            for (int k = 0; k < 8; ++k) got[t].push_back(Update(instance.get(), clip.frames[k], k / 25.0));
        });
    }
    // The results may be read only after the joins.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[t].size(), want.size()) << "thread " << t;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(DifferentPixels(got[t][k], want[k]), 0) << "thread " << t << " frame " << k;
    }
}

}  // namespace
}  // namespace halvory::fixtures

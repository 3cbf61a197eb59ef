// The GStreamer element `halvory`: pipelines through it give, byte for byte,
// the frames the halvory command gives for the same clip in the same layout,
// in every layout cameras and decoders hand it; a property changed while
// playing, a keyframe, a seek and two elements in one pipeline each behave as
// a render with those values would; its properties are the control table's;
// GES renders a timeline with the effect as the command renders the clip.
#include <gtest/gtest.h>

#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "adapters/gstreamer/Properties.h"
#include "effect/ControlTable.h"
#include "tests/frei0r/Frei0rTestSupport.h"
#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

constexpr int kRate = 25;
constexpr int kFrames = 12;
constexpr GstClockTime kFrameNs = GST_SECOND / kRate;

// A layout as GStreamer names it (and rawvideoparse's nick for it) and as
// FFmpeg does.
struct Layout {
    const char* gst;
    const char* ffmpeg;
    int padding = -1;  // the byte of each 4-byte pixel that holds nothing; -1 for none
};

// The frames with their padding bytes cleared: what they hold is no picture
// (the element leaves it as it came; ffv1 stores zeros there).
std::string WithoutPadding(std::string raw, const Layout& layout) {
    if (layout.padding < 0) return raw;
    for (size_t i = static_cast<size_t>(layout.padding); i < raw.size(); i += 4) raw[i] = 0;
    return raw;
}

// A control as a user sets it: the element's property and the command's --set.
struct Setting {
    const char* property;  // "max-objects=1"
    const char* set;       // "Max Objects=1"
};

// gst-launch's arguments: the pipeline's words, split where a shell would.
std::vector<std::string> LaunchArgs(const std::string& pipeline) {
    std::vector<std::string> args = {GST_LAUNCH_COMMAND, "-q"};
    std::istringstream words(pipeline);
    for (std::string w; words >> w;) args.push_back(w);
    return args;
}

std::string Nick(const char* gstFormat) {
    std::string nick = gstFormat;
    for (char& c : nick) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return nick;
}

class GStreamerElementTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("GST_PLUGIN_PATH", HALVORY_GSTREAMER_DIR, 1);
        if (*ASAN_RUNTIME) {
            // A sanitized element loads only where the sanitizer's runtime
            // is: in this process, not in GStreamer's plug-in scanner, and
            // a registry of its own keeps the scanner's refusal of it out
            // of the registry other runs use.
            setenv("GST_REGISTRY_FORK", "no", 1);
            setenv("GST_REGISTRY", HALVORY_GSTREAMER_DIR "/registry-sanitized.bin", 1);
        }
        gst_init(nullptr, nullptr);
    }

    void SetUp() override {
        env["GST_PLUGIN_PATH"] = HALVORY_GSTREAMER_DIR;
        env["LC_ALL"] = "C";
        if (*ASAN_RUNTIME) {
            env["LD_PRELOAD"] = ASAN_RUNTIME;
            env["ASAN_OPTIONS"] = "detect_leaks=0";
        }
    }

    void Run(const std::vector<std::string>& argv) {
        const CommandResult result = RunProgram(argv, env, 120);
        ASSERT_EQ(result.status, 0) << argv[0] << "\n" << result.err << result.out;
    }

    // The clip's frames from `first` on, as raw frames in `layout` (headerless,
    // for rawvideoparse) and the same frames in a NUT file for the command.
    void WriteSource(const Layout& layout, int first = 0) {
        const std::string rgba = temp / "clip.rgba";
        {
            std::ofstream out(rgba, std::ios::binary | std::ios::trunc);
            for (size_t k = static_cast<size_t>(first); k < clip.frames.size(); ++k) {
                out.write(reinterpret_cast<const char*>(clip.frames[k].data()),
                          static_cast<std::streamsize>(clip.frames[k].size()));
            }
        }
        Ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", Size(), "-framerate", std::to_string(kRate), "-i", rgba,
                "-f", "rawvideo", "-pix_fmt", layout.ffmpeg, "-y", temp / "src.raw"});
        Ffmpeg({"-f", "rawvideo", "-pix_fmt", layout.ffmpeg, "-s", Size(), "-framerate", std::to_string(kRate), "-i",
                temp / "src.raw", "-c:v", "rawvideo", "-y", temp / "src.nut"});
    }

    std::string Size() const { return std::to_string(clip.width) + "x" + std::to_string(clip.height); }

    std::string Parse(const Layout& layout) const {
        return "filesrc location=" + temp / "src.raw" + " ! rawvideoparse format=" + Nick(layout.gst) +
               " width=" + std::to_string(clip.width) + " height=" + std::to_string(clip.height) +
               " framerate=" + std::to_string(kRate) + "/1";
    }

    // The command's render of src.nut, as raw frames in `layout`.
    std::string RenderWithCommand(const Layout& layout, const std::vector<Setting>& settings, const std::string& name) {
        std::vector<std::string> args = {HALVORY_COMMAND, "render", temp / "src.nut", "-o", temp / (name + ".mkv"),
                                         "--codec", "ffv1", "-q", "-y"};
        for (const Setting& s : settings) args.insert(args.end(), {"--set", s.set});
        Run(args);
        Ffmpeg({"-i", temp / (name + ".mkv"), "-f", "rawvideo", "-pix_fmt", layout.ffmpeg, "-y", temp / (name + ".raw")});
        return ReadFile(temp / (name + ".raw"));
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Frame k of a raw file.
    std::string FrameOf(const std::string& raw, int k) const {
        const size_t size = raw.size() / frameCount;
        return raw.substr(static_cast<size_t>(k) * size, size);
    }

    // Runs a pipeline in this process to its end; `setUp` may attach to its
    // elements first. Seeks to `seekTo` first when given.
    void Play(const std::string& description, const std::function<void(GstElement*)>& setUp = {},
              GstClockTime seekTo = GST_CLOCK_TIME_NONE) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        ASSERT_TRUE(pipeline) << (error ? error->message : "");
        if (setUp) setUp(pipeline);
        if (GST_CLOCK_TIME_IS_VALID(seekTo)) {
            gst_element_set_state(pipeline, GST_STATE_PAUSED);
            ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
            ASSERT_TRUE(gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                                static_cast<gint64>(seekTo)));
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                         static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        ASSERT_TRUE(message);
        EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
        gst_message_unref(message);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Every frame the same, and the effect drew on them.
    void ExpectSameFrames(const std::string& got, const std::string& want, const std::string& what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        ASSERT_FALSE(want.empty()) << what;
        for (int k = 0; k < frameCount; ++k) EXPECT_TRUE(FrameOf(got, k) == FrameOf(want, k)) << what << ", frame " << k;
        EXPECT_NE(want, ReadFile(temp / "src.raw")) << what << ": the overlay drew nothing, the comparison proves little";
    }

    Clip clip = MakeDiscClip(160, 120, kFrames, false);
    int frameCount = kFrames;
    TempDir temp;
    std::map<std::string, std::string> env;
};

constexpr Layout kI420{"I420", "yuv420p"};

// Each layout straight from rawvideoparse: the element converts, renders and
// writes back exactly as the command does for a clip decoded in that layout.
TEST_F(GStreamerElementTest, PipelinesGiveTheCommandsFramesInEveryLayout) {
    const Layout layouts[] = {kI420,           {"NV12", "nv12"}, {"YUY2", "yuyv422"}, {"UYVY", "uyvy422"},
                              {"BGRA", "bgra"}, {"RGBA", "rgba"}, {"BGRx", "bgr0", 3},     {"I420_10LE", "yuv420p10le"}};
    const std::vector<Setting> settings = {{"max-objects=12", "Max Objects=12"},
                                           {"target-color=0xFFFA6E5F", "Target Color=#FA6E5F"},
                                           {"node-shape=filled-circle", "Node Shape=Filled Circle"},
                                           {"label-content=timecode", "Label Content=Timecode"},
                                           {"label-density=100", "Label Density %=100"}};
    for (const Layout& layout : layouts) {
        WriteSource(layout);
        std::string pipeline = Parse(layout) + " ! halvory";
        for (const Setting& s : settings) pipeline += std::string(" ") + s.property;
        Run(LaunchArgs(pipeline + " ! filesink location=" + temp / "gst.raw"));
        ExpectSameFrames(WithoutPadding(ReadFile(temp / "gst.raw"), layout),
                         WithoutPadding(RenderWithCommand(layout, settings, "command"), layout), layout.gst);
    }
}

// A property set while playing applies from the next frame on, and so does a
// keyframe of GStreamer's controller (Pitivi's keyframes): the frames before
// equal a render with the old value, the frames after one with the new
// (neither control changes what is tracked).
TEST_F(GStreamerElementTest, AChangeWhilePlayingAppliesFromTheNextFrame) {
    constexpr int kChangeAt = 6;
    WriteSource(kI420);
    const std::string pipeline = Parse(kI420) + " ! halvory name=h ! filesink location=" + temp / "gst.raw";
    const std::string before = RenderWithCommand(kI420, {}, "before");

    // Set from a pad probe, as an application's thread would between frames.
    int seen = 0;
    Play(pipeline, [&seen](GstElement* p) {
        GstElement* h = gst_bin_get_by_name(GST_BIN(p), "h");
        GstPad* sink = gst_element_get_static_pad(h, "sink");
        gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
                if (++*static_cast<int*>(data) == kChangeAt + 1) {
                    g_object_set(gst_pad_get_parent_element(pad), "node-shape", 1, nullptr);  // Filled Circle
                }
                return GST_PAD_PROBE_OK;
            },
            &seen, nullptr);
        gst_object_unref(sink);
        gst_object_unref(h);
    });
    const std::string set = ReadFile(temp / "gst.raw");
    const std::string after = RenderWithCommand(kI420, {{"", "Node Shape=Filled Circle"}}, "after");
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_TRUE(FrameOf(set, k) == FrameOf(k < kChangeAt ? before : after, k)) << "set, frame " << k;
    }

    // A step keyframe on Target Size at frame 6.
    Play(pipeline, [](GstElement* p) {
        GstElement* h = gst_bin_get_by_name(GST_BIN(p), "h");
        GstControlSource* source = gst_interpolation_control_source_new();
        g_object_set(source, "mode", GST_INTERPOLATION_MODE_NONE, nullptr);
        gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(source), 0, 60);
        gst_timed_value_control_source_set(GST_TIMED_VALUE_CONTROL_SOURCE(source), kChangeAt * kFrameNs, 24);
        gst_object_add_control_binding(GST_OBJECT(h),
                                       gst_direct_control_binding_new_absolute(GST_OBJECT(h), "target-size", source));
        gst_object_unref(source);
        gst_object_unref(h);
    });
    const std::string keyed = ReadFile(temp / "gst.raw");
    const std::string smaller = RenderWithCommand(kI420, {{"", "Target Size=24"}}, "smaller");
    for (int k = 0; k < kFrames; ++k) {
        EXPECT_TRUE(FrameOf(keyed, k) == FrameOf(k < kChangeAt ? before : smaller, k)) << "keyframe, frame " << k;
    }
    EXPECT_NE(before, smaller);
}

// After a flushing seek the element tracks afresh, from the frame sought to,
// as the command renders the clip cut there; markers that glide show any
// state kept from before.
TEST_F(GStreamerElementTest, ASeekStartsTrackingAfresh) {
    constexpr int kSeekTo = 5;
    const std::vector<Setting> settings = {{"tracking-speed=10", "Tracking Speed %=10"}};
    WriteSource(kI420, kSeekTo);
    const std::string tail = RenderWithCommand(kI420, settings, "tail");
    WriteSource(kI420);
    Play(Parse(kI420) + " ! halvory tracking-speed=10 ! filesink location=" + temp / "gst.raw", {}, kSeekTo * kFrameNs);
    frameCount = kFrames - kSeekTo;
    ExpectSameFrames(ReadFile(temp / "gst.raw"), tail, "after the seek");
}

// Two elements on one stream, each with its own values, each giving its own
// render: neither sees the other's objects.
TEST_F(GStreamerElementTest, TwoElementsKeepTheirOwnTracking) {
    WriteSource(kI420);
    Run(LaunchArgs(Parse(kI420) + " ! tee name=t t. ! queue ! halvory max-objects=2 ! filesink location=" +
                   temp / "a.raw" + " t. ! queue ! halvory tracking-speed=10 ! filesink location=" + temp / "b.raw"));
    ExpectSameFrames(ReadFile(temp / "a.raw"), RenderWithCommand(kI420, {{"", "Max Objects=2"}}, "a"), "max-objects=2");
    ExpectSameFrames(ReadFile(temp / "b.raw"), RenderWithCommand(kI420, {{"", "Tracking Speed %=10"}}, "b"),
                     "tracking-speed=10");
}

// Pitivi renders through GES: a timeline with the clip and the effect on it.
TEST_F(GStreamerElementTest, GesRendersATimelineWithTheEffectAsTheCommandDoes) {
    if (!*GES_LAUNCH_COMMAND) GTEST_SKIP() << "ges-launch-1.0 is not installed";
    WriteSource(kI420);
    const std::string clipFile = temp / "clip.mkv";
    Ffmpeg({"-i", temp / "src.nut", "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-y", clipFile});
    Run({GES_LAUNCH_COMMAND, "-t", "video", "--no-interactive",
         "--video-caps=video/x-raw,width=" + std::to_string(clip.width) + ",height=" + std::to_string(clip.height) +
             ",framerate=" + std::to_string(kRate) + "/1",
         "-o", "file://" + temp / "ges.mkv", "-f", "video/x-matroska:video/x-raw,format=I420", "+clip",
         "file://" + clipFile, "inpoint=0", "duration=" + std::to_string(kFrames * 1.0 / kRate), "+effect",
         "halvory max-objects=12 label-content=timecode"});
    Ffmpeg({"-i", temp / "ges.mkv", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-y", temp / "ges.raw"});
    ExpectSameFrames(ReadFile(temp / "ges.raw"),
                     RenderWithCommand(kI420, {{"", "Max Objects=12"}, {"", "Label Content=Timecode"}}, "command"),
                     "GES");
}

// Every control that changes the picture is a property of its type, range and
// default; no other control is.
TEST_F(GStreamerElementTest, PropertiesAreTheControlTables) {
    GstElement* element = gst_element_factory_make("halvory", nullptr);
    ASSERT_TRUE(element);
    GObjectClass* klass = G_OBJECT_GET_CLASS(element);
    for (const ControlRow& row : kRegisteredControls) {
        if (!row.TakesValue()) continue;
        const std::string name = gstreamer::PropertyName(row.name);
        GParamSpec* spec = g_object_class_find_property(klass, name.c_str());
        if (!row.ChangesPicture()) {
            EXPECT_FALSE(spec) << name << " changes nothing and has no property";
            continue;
        }
        ASSERT_TRUE(spec) << name;
        EXPECT_STREQ(g_param_spec_get_nick(spec), row.name);
        EXPECT_TRUE(spec->flags & GST_PARAM_CONTROLLABLE) << name;
        switch (row.type) {
            case PF_Param_FLOAT_SLIDER: {
                ASSERT_TRUE(G_IS_PARAM_SPEC_DOUBLE(spec)) << name;
                const auto* d = G_PARAM_SPEC_DOUBLE(spec);
                EXPECT_EQ(d->minimum, row.min);
                EXPECT_EQ(d->maximum, row.max);
                EXPECT_EQ(d->default_value, row.def);
                break;
            }
            case PF_Param_SLIDER: {
                ASSERT_TRUE(G_IS_PARAM_SPEC_INT(spec)) << name;
                const auto* i = G_PARAM_SPEC_INT(spec);
                EXPECT_EQ(i->minimum, row.min);
                EXPECT_EQ(i->maximum, row.max);
                EXPECT_EQ(i->default_value, row.def);
                break;
            }
            case PF_Param_CHECKBOX:
                ASSERT_TRUE(G_IS_PARAM_SPEC_BOOLEAN(spec)) << name;
                EXPECT_EQ(G_PARAM_SPEC_BOOLEAN(spec)->default_value, row.def != 0);
                break;
            case PF_Param_COLOR:
                ASSERT_TRUE(G_IS_PARAM_SPEC_UINT(spec)) << name;
                EXPECT_EQ(G_PARAM_SPEC_UINT(spec)->default_value, gstreamer::ArgbWord(row.defColor));
                break;
            case PF_Param_POPUP: {
                ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(spec)) << name;
                const auto* e = G_PARAM_SPEC_ENUM(spec);
                EXPECT_EQ(e->default_value, row.def);
                ASSERT_EQ(e->enum_class->n_values, row.popup.choices.size());
                for (const PopupChoice& choice : row.popup.choices) {
                    const GEnumValue* value = g_enum_get_value(e->enum_class, choice.value);
                    ASSERT_TRUE(value);
                    EXPECT_STREQ(value->value_name, choice.text);
                }
                break;
            }
            default:
                break;
        }
    }
    gst_object_unref(element);

    // gst-inspect shows the same element.
    const CommandResult inspect = RunProgram({GST_INSPECT_COMMAND, "halvory"}, env);
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_NE(inspect.out.find("Filter/Effect/Video"), std::string::npos);
    EXPECT_NE(inspect.out.find("max-objects"), std::string::npos);
}

// Values GStreamer's own checks refuse: a warning or an error line, the
// property unchanged, never a crash.
TEST_F(GStreamerElementTest, BadValuesAreRefusedByGStreamer) {
    WriteSource(kI420);
    struct BadValue {
        const char* assignment;
        int status;
        const char* says;
    };
    const BadValue cases[] = {
        {"max-objects=200", 0, "out of range for property 'max-objects'"},
        {"color-tolerance=-1", 0, "out of range for property 'color-tolerance'"},
        {"target-color=red", 1, "could not set property \"target-color\""},
        {"node-shape=hexagon", 1, "could not set property \"node-shape\""},
    };
    for (const BadValue& c : cases) {
        const CommandResult result =
            RunProgram(LaunchArgs(Parse(kI420) + " ! halvory " + c.assignment + " ! fakesink"), env, 60);
        EXPECT_EQ(result.status, c.status) << c.assignment << "\n" << result.err << result.out;
        EXPECT_NE((result.err + result.out).find(c.says), std::string::npos) << c.assignment << "\n" << result.err;
    }
}

}  // namespace
}  // namespace halvory::fixtures

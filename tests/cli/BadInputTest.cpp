// Every way a render can be asked wrongly or fail: one line on stderr, the
// right exit status, and nothing left in the output's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/CommandFixtures.h"

namespace halvory::fixtures {
namespace {

// Exit statuses the tables tell apart. 1 means the request was understood but a file, a module or
// the effect stopped it; 2 means the request itself was refused. A preset shows both: a missing
// one expects 1, one that is not valid JSON expects 2.
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Rows fill this by position, so the order of the members is part of every table below. The
// environment comes last and has a default, which lets rows without one leave it out.
struct BadCase {
    const char* what;
    std::vector<std::string> args;  // after "render"; "@/" stands for the test folder
    int status;
    // Searched for anywhere in stderr, so an empty text would match whatever was printed and check
    // nothing.
    std::string message;  // a part of the one line on stderr
    std::map<std::string, std::string> env = {};
};

// All tests share one folder of inputs, built once because encoding the clips is slow. Sharing
// works because Check expects each command to leave the folder exactly as it found it, so no case
// depends on the one before and the tests can run in any order.
class BadInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const TempDir& dir = *dir_;
        std::filesystem::create_directory(dir / "seq");
        // Unpadded names, 1.png to 4.png, are what the pattern seq/%d.png finds. Four frames leave
        // some to be rendered before a failure asked for at frame 2 or 3.
        for (int k = 1; k <= 4; ++k) {
            WritePng(dir / ("seq/" + std::to_string(k) + ".png"), SceneWithObjects(32, 24), false);
        }
        // Odd in both directions, which 4:2:0 cannot code because it halves the colour planes each
        // way. The same picture also lies below the 256x120 minimum that the DNxHR row expects.
        WritePng(dir / "odd.png", SceneWithObjects(33, 25), false);
        // An even size, so 4:2:0 itself is no obstacle, and three frames, so that writing the clip
        // to a single image has to be refused.
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                dir / "clip.mp4"});
        // A well-formed media file with sound only, so the complaint has to be about the missing
        // video stream and not about reading the file.
        Ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "aac", dir / "sound.m4a"});
        // Exists and can be opened, so only its content can be at fault. It serves twice: as an
        // unreadable video and as a file that is no loadable module.
        std::ofstream(dir / "junk.mp4") << std::string(4000, '\x5a') << "not a video";
        WriteTextFile(dir / "broken.json", "{\"Max Objects\": ");
        // The first name is valid, so the refusal has to come from the second.
        WriteTextFile(dir / "unknown.json", R"({"Max Objects": 3, "Frobnicate": 1})");
        WriteTextFile(dir / "range.json", R"({"Max Objects": 300})");
        // Stands in the way of an output given without -y. Its text must survive, which the
        // comparison of contents in Check confirms.
        WriteTextFile(dir / "taken.mp4", "already here");
        // Stays empty, as the destination of the commands that must fail. It also plays the folder
        // given by mistake as a preset or as an output.
        std::filesystem::create_directory(dir / "out");
        // Hostile presets: nested 100,000 deep, larger than any preset, tens
        // of thousands of names, a link to an endless device.
        WriteTextFile(dir / "deep.json", "{\"Max Objects\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
        // 2 << 20 is 2097152 spaces, twice the 1048576 bytes allowed. The JSON is otherwise valid,
        // so size alone can refuse it.
        WriteTextFile(dir / "large.json", "{\"Max Objects\": 3" + std::string(2 << 20, ' ') + "}");
        std::string many = "{";
        // The count is bounded by the size limit. Each entry takes 8 characters plus its digits,
        // so 80000 entries come to 1028890 bytes and the whole file to 1028908, just under
        // 1048576. Some 1600 more entries would have it refused for its size, with status 1,
        // before any name was looked at.
        for (int k = 0; k < 80000; ++k) many += "\"k" + std::to_string(k) + "\": 1, ";
        WriteTextFile(dir / "many.json", many + "\"Max Objects\": 3}");
        std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
        // Outputs that are an input under another name, or no file at all.
        std::filesystem::create_hard_link(dir / "clip.mp4", dir / "again.mp4");
        // Opening a FIFO to write normally blocks until a reader comes, so a command that did not
        // check the kind of file first could hang here. Without the FIFO its cases would test
        // something else, hence the abort.
        if (mkfifo((dir / "fifo.mp4").c_str(), 0600) != 0) std::abort();
    }
    static void TearDownTestSuite() { delete dir_; }

    // Puts the folder's path in place of a leading "@", since the path is known only at run time.
    // Arguments that do not start with "@/", such as option names and module paths, pass
    // unchanged.
    static std::vector<std::string> Resolve(const std::vector<std::string>& args) {
        std::vector<std::string> resolved;
        for (std::string arg : args) {
            // rfind with position 0 tests the start only. substr(1) drops the "@" but keeps the
            // slash, so "@/clip.mp4" becomes the folder's path followed by "/clip.mp4".
            if (arg.rfind("@/", 0) == 0) arg = dir_->Path() + arg.substr(1);
            resolved.push_back(arg);
        }
        return resolved;
    }

    // Runs one case and compares the folder before and after. The checks are EXPECTs, so one run
    // reports everything wrong with a case and the remaining rows still run.
    static void Check(const BadCase& c, const char* command = "render") {
        // Names the row in each failure reported below, which would otherwise show only a line
        // shared by all rows.
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so a file left behind by one failing case is not also counted
        // against the next.
        const std::map<std::string, std::string> before = dir_->Contents();
        std::vector<std::string> args{command};
        for (const std::string& arg : Resolve(c.args)) args.push_back(arg);
        const CommandResult result = RunHalvory(args, c.env);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err.rfind("halvory: ", 0), 0u) << result.err;
        // Exactly one newline, the one that ends the message. A file name containing a newline
        // must therefore be printed escaped, which the "no\nne.json" row relies on.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        // Every file the case started with is still there, byte for byte, and nothing else is.
        EXPECT_TRUE(dir_->Contents() == before);
    }

    // Null until SetUpTestSuite has run, so nothing that uses it may be evaluated earlier, such as
    // in a table at namespace scope.
    static TempDir* dir_;
};

TempDir* BadInputTest::dir_ = nullptr;

// Each row names a usable output, so the input alone decides the result.
TEST_F(BadInputTest, InputsThatCannotBeRead) {
    const BadCase cases[] = {
        {"missing file", {"@/missing.mp4", "-o", "@/out/a.mp4"}, kFailure, "cannot read"},
        {"missing sequence", {"@/seq/x%03d.png", "-o", "@/out/a.mp4"}, kFailure, "no file matches the pattern"},
        {"corrupt file", {"@/junk.mp4", "-o", "@/out/a.mp4"}, kFailure, "cannot read"},
        {"no video stream", {"@/sound.m4a", "-o", "@/out/a.mp4"}, kFailure, "has no video stream"},
    };
    for (const BadCase& c : cases) Check(c);
}

TEST_F(BadInputTest, ControlsThatDoNotExistOrDoNotFit) {
    // Built inside the test because some expected messages contain the folder's path, which exists
    // only after set-up. Range rows can sit right at the edge: -51 is one below the lowest padding
    // of -50.
    const BadCase cases[] = {
        {"unknown name", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Trackng Speed %=50"}, kUsage,
         "unknown control \"Trackng Speed %\"; did you mean \"Tracking Speed %\"?"},
        {"above range", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Max Objects=500"}, kUsage,
         "\"Max Objects\" takes a whole number from 1 to 100, not \"500\""},
        {"below range", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Box Padding %=-51"}, kUsage,
         "a number from -50 to 200"},
        {"not a choice", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Node Shape=Hexagon"}, kUsage,
         "one of Filled Circle, Circle Outline, Filled Box, Outlined Box, Text Only, None (or 1 to 6)"},
        {"not a colour", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Target Color=red"}, kUsage,
         "R,G,B (each 0 to 255) or #RRGGBB"},
        {"not a checkbox value", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Show Lines=maybe"}, kUsage,
         "on, off, 1 or 0"},
        {"no value", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Max Objects"}, kUsage, "NAME=VALUE"},
        {"preset not JSON", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/broken.json"}, kUsage,
         "broken.json: preset is not valid JSON"},
        {"preset unknown name", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/unknown.json"}, kUsage,
         "unknown.json: unknown control \"Frobnicate\""},
        {"preset out of range", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/range.json"}, kUsage,
         "from 1 to 100"},
        {"preset missing", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/none.json"}, kFailure,
         "cannot read preset"},
        {"preset a folder", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/out"}, kFailure,
         "cannot read preset " + dir_->Path() + "/out: it is a folder"},
        {"preset a device", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/zero.json"}, kFailure,
         "zero.json: it is not a regular file"},
        {"preset too large", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/large.json"}, kFailure,
         "large.json is larger than any valid one can be (over 1048576 bytes)"},
        {"preset nested deep", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/deep.json"}, kUsage,
         "deep.json: preset value of \"Max Objects\" must be a number, text, true/false or [R, G, B], not a list "
         "within a list"},
        // Read in one pass: refused at its first name, not after minutes of lookups.
        {"preset of many names", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/many.json"}, kUsage,
         "many.json: unknown control \"k0\""},
        {"a name with a newline", {"@/clip.mp4", "-o", "@/out/a.mp4", "--preset", "@/no\nne.json"}, kFailure,
         "cannot read preset " + dir_->Path() + "/no\\nne.json: No such file or directory"},
        {"signed hex colour", {"@/clip.mp4", "-o", "@/out/a.mp4", "--set", "Target Color=#-F-0-0"}, kUsage,
         "\"Target Color\" takes R,G,B (each 0 to 255) or #RRGGBB, not \"#-F-0-0\""},
    };
    for (const BadCase& c : cases) Check(c);
}

TEST_F(BadInputTest, CommandLinesThatMakeNoSense) {
    // Nearly all rows expect 2, as the arguments alone, or with the kind of input, settle them.
    // The last two expect 1, because the fault shows only once the picture's 33x25 size is known.
    const BadCase cases[] = {
        {"no output", {"@/clip.mp4"}, kUsage, "no output given"},
        {"unknown option", {"@/clip.mp4", "-o", "@/out/a.mp4", "--colour"}, kUsage, "unknown option --colour"},
        {"option without value", {"@/clip.mp4", "-o"}, kUsage, "-o needs a value"},
        {"two inputs", {"@/clip.mp4", "@/clip.mp4", "-o", "@/out/a.mp4"}, kUsage, "more than one input"},
        {"bad rate", {"@/seq/%d.png", "-o", "@/out/a.mp4", "--fps", "29.97"}, kUsage, "30000/1001"},
        {"bad quality", {"@/clip.mp4", "-o", "@/out/a.mp4", "--crf", "60"}, kUsage, "--crf for h264 takes a number from 0 to 51, not 60"},
        {"unknown output kind", {"@/clip.mp4", "-o", "@/out/a.avi"}, kUsage, "name the output .mp4, .mov, .mkv, .mxf, .webm"},
        {"rate for a video", {"@/clip.mp4", "-o", "@/out/a.mp4", "--fps", "30"}, kUsage, "a video keeps its own rate"},
        {"time for a video", {"@/clip.mp4", "-o", "@/out/a.mp4", "--time", "2"}, kUsage, "--time applies to still"},
        {"many frames into one image", {"@/clip.mp4", "-o", "@/out/a.png"}, kUsage, "is a single image"},
        // The command line is sound; the input is a size the codec cannot code.
        {"odd size in 4:2:0", {"@/odd.png", "-o", "@/out/a.mp4"}, kFailure, "to keep its size, use --chroma 444"},
        {"too small for DNxHR", {"@/odd.png", "-o", "@/out/a.mxf"}, kFailure, "dnxhr codes pictures of at least 256x120"},
    };
    for (const BadCase& c : cases) Check(c);
}

TEST_F(BadInputTest, OutputsThatCannotBeWritten) {
    // Rows aimed at an existing file pass -y, except the one that tests for its absence; otherwise
    // "already exists" could hide the refusal meant. again.mp4 is a hard link to clip.mp4, so
    // comparing paths would miss that both are one file. The start number 1000000000000000000 is
    // one past the highest accepted.
    const BadCase cases[] = {
        {"missing folder", {"@/clip.mp4", "-o", "@/nowhere/a.mp4"}, kFailure, "cannot write"},
        {"missing folder for a sequence", {"@/clip.mp4", "-o", "@/nowhere/%03d.png"}, kFailure, "cannot write"},
        {"exists", {"@/clip.mp4", "-o", "@/taken.mp4"}, kFailure, "already exists (add -y to replace it)"},
        {"is the input", {"@/clip.mp4", "-o", "@/clip.mp4", "-y"}, kFailure, "it is the input"},
        {"is a folder", {"@/clip.mp4", "-o", "@/out", "-y"}, kUsage, "name the output"},
        {"is the input by inode", {"@/clip.mp4", "-o", "@/again.mp4", "-y"}, kFailure,
         "again.mp4: it is the input"},
        {"is a FIFO", {"@/clip.mp4", "-o", "@/fifo.mp4", "-y"}, kFailure, "fifo.mp4: it is not a regular file"},
        {"numbers FFmpeg would cut", {"@/clip.mp4", "-o", "@/out/%020d.png"}, kUsage,
         "pads its numbers to at most 18 digits"},
        {"a width no number needs", {"@/clip.mp4", "-o", "@/out/%0999999d.png"}, kUsage,
         "pads its numbers to at most 18 digits"},
        {"start number past 18 digits", {"@/clip.mp4", "-o", "@/out/%d.png", "--start-number", "1000000000000000000"},
         kUsage, "--start-number takes a whole number from 0 to 999999999999999999"},
    };
    for (const BadCase& c : cases) Check(c);
    // The track file goes where the input is read from no more than a render's output does.
    Check({"track over its input", {"@/clip.mp4", "-o", "@/again.mp4", "-y"}, kFailure, "again.mp4: it is the input"},
          "track");
    Check({"track into a FIFO", {"@/clip.mp4", "-o", "@/fifo.mp4", "-y"}, kFailure, "it is not a regular file"},
          "track");
}

TEST_F(BadInputTest, ModulesThatCannotHostTheRender) {
    // The rows go through a module's life in order: open, load, find the entry point, global
    // set-up, parameter set-up, render. In the last two, rendering has already begun when the
    // effect fails, so the folder comparison also shows that a partial video or the finished
    // images of a sequence are gone.
    const BadCase cases[] = {
        {"missing module", {"@/clip.mp4", "-o", "@/out/a.mp4", "--plugin", "@/none.so"}, kFailure,
         "cannot open the effect module"},
        {"not a module", {"@/clip.mp4", "-o", "@/out/a.mp4", "--plugin", "@/junk.mp4"}, kFailure,
         "cannot load the effect module"},
        {"no entry point", {"@/clip.mp4", "-o", "@/out/a.mp4", "--plugin", NO_ENTRY_MODULE}, kFailure,
         "has no EffectMain entry point"},
        {"refuses global set-up", {"@/clip.mp4", "-o", "@/out/a.mp4", "--plugin", FAKE_EFFECT_MODULE}, kFailure,
         "refused global set-up (code 7)", {{"HALVORY_FAKE_MODE", "refuse-global"}}},
        {"refuses parameter set-up", {"@/clip.mp4", "-o", "@/out/a.mp4", "--plugin", FAKE_EFFECT_MODULE}, kFailure,
         "refused parameter set-up (code 9)", {{"HALVORY_FAKE_MODE", "refuse-params"}}},
        {"render fails into a video", {"@/seq/%d.png", "-o", "@/out/a.mp4", "--plugin", FAKE_EFFECT_MODULE}, kFailure,
         "the effect failed with code 512 at frame 2", {{"HALVORY_FAKE_MODE", "fail-render-at=2"}}},
        {"render fails into a sequence", {"@/seq/%d.png", "-o", "@/out/%03d.png", "--plugin", FAKE_EFFECT_MODULE},
         kFailure, "the effect failed with code 512 at frame 3", {{"HALVORY_FAKE_MODE", "fail-render-at=3"}}},
    };
    for (const BadCase& c : cases) Check(c);
}

TEST_F(BadInputTest, ParamsRefusesWhatItCannotDo) {
    Check({"unknown option", {"--colour"}, kUsage, "unknown option --colour"}, "params");
    Check({"stray argument", {"extra"}, kUsage, "params takes no argument"}, "params");
    Check({"missing module", {"--plugin", "@/none.so"}, kFailure, "cannot open the effect module"}, "params");
    // Here the command itself is the mistake, so it goes in as the second argument of Check and
    // the row has no arguments.
    Check({"unknown command", {}, kUsage, "unknown command \"frobnicate\""}, "frobnicate");
}

// The join reads its options from the one table: another command's option,
// a value missing or given to a switch, and what the join alone refuses.
TEST_F(BadInputTest, JoinRefusesOptionsItDoesNotTake) {
    // Set-up never creates part.mkv, so each refusal has to come from the options before any part
    // is read. The codec message is matched only up to its first name, leaving the rest of the
    // list free to change.
    const BadCase cases[] = {
        {"a render's option", {"@/clip.mp4", "@/part.mkv", "-o", "@/out/a.mkv", "--set", "Max Objects=3"}, kUsage,
         "unknown option --set (see halvory join --help)"},
        {"params' option", {"@/clip.mp4", "@/part.mkv", "-o", "@/out/a.mkv", "--json"}, kUsage, "unknown option --json"},
        {"no list named", {"@/clip.mp4", "-o", "@/out/a.mkv", "--parts-from"}, kUsage, "--parts-from needs a value"},
        {"a value for a switch", {"@/clip.mp4", "@/part.mkv", "-o", "@/out/a.mkv", "--overwrite=yes"}, kUsage,
         "--overwrite takes no value"},
        {"no output", {"@/clip.mp4", "@/part.mkv"}, kUsage, "no output given: add -o OUTPUT (see halvory join --help)"},
        {"no part", {"@/clip.mp4", "-o", "@/out/a.mkv"}, kUsage, "at least one PART or --parts-from LIST"},
        {"quality without a codec", {"@/clip.mp4", "@/part.mkv", "-o", "@/out/a.mkv", "--crf", "18"}, kUsage,
         "apply when the join encodes: add --codec NAME"},
        {"a codec that is none", {"@/clip.mp4", "@/part.mkv", "-o", "@/out/a.mkv", "--codec", "mpeg1"}, kUsage,
         "--codec takes h264, "},
    };
    // Without "join" these rows would run as renders, where a second file is refused as more than
    // one input.
    for (const BadCase& c : cases) Check(c, "join");
}

}  // namespace
}  // namespace halvory::fixtures

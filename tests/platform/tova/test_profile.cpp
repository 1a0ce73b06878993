// Profile files: the keys, their checks and the one-line error messages.
#include <gtest/gtest.h>

#include "settings.h"
#include "temp_dir.h"
#include "tova.h"

using tova::SceneKind;

namespace {

const char *kBase = "width = 64\nheight = 48\nfps = 100\n";

TEST(Profile, ReadsEveryKey) {
    TempDir dir;
    // The parser looks at the raw file itself, so it must exist and hold width x height x 2 bytes,
    // here 6144.
    std::string raw = dir.write("frame.raw", std::string(64 * 48 * 2, '\0'));
    // Besides the values, this text covers the loose syntax: whole-line and trailing comments,
    // blank lines, and spaces or none around the equals sign and after commas.
    auto r = tova::parse_profile("# a comment line\n"
                                 "width=64\n"
                                 "  height =48   # trailing comment\n"
                                 "\n"
                                 "fps = 25\nbits = 12\nsensor = IMX408\n"
                                 "scene = raw:" +
                                     raw +
                                     "\n"
                                     "seed = -7\nframes = 9\ndrift = 1.5, -0.25\n"
                                     "register_log = /tmp/x.log\n"
                                     "fail.initialize = 0x101\nfail.start = 18\nfail.stop = 0x0\n"
                                     "fail.finalize = -3\nfail.registers = 0x0157, 346,0xffff\n"
                                     "fail.frame_size = 4\ndrop.camera = 0x10\n",
                                 "cam.profile");
    // Stops on a refused profile, whose settings would say nothing about the single keys.
    ASSERT_TRUE(r.ok) << r.error;
    const tova::Settings &s = r.settings;
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 48);
    EXPECT_EQ(s.fps, 25);
    EXPECT_EQ(s.bits, 12);
    EXPECT_EQ(s.sensor, "IMX408");
    EXPECT_EQ(s.scene, SceneKind::Raw);
    EXPECT_EQ(s.raw_path, raw);
    EXPECT_EQ(s.seed, -7);
    EXPECT_EQ(s.frames, 9);
    EXPECT_DOUBLE_EQ(s.drift_x, 1.5);
    EXPECT_DOUBLE_EQ(s.drift_y, -0.25);
    EXPECT_EQ(s.register_log, "/tmp/x.log");
    EXPECT_EQ(s.fail_initialize, 0x101);
    EXPECT_EQ(s.fail_start, 18);
    EXPECT_EQ(s.fail_stop, 0);
    EXPECT_EQ(s.fail_finalize, -3);
    // One list may mix hexadecimal and decimal, and the order of the entries is kept.
    EXPECT_EQ(s.fail_registers, (std::vector<int>{0x0157, 346, 0xffff}));
    EXPECT_EQ(s.fail_frame_size, 4);
    EXPECT_EQ(s.drop_camera, 16);
}

// Parses the required keys alone, so each value checked on this result is what a user gets by
// leaving the key out.
TEST(Profile, Defaults) {
    auto r = tova::parse_profile(kBase, "p");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.settings.sensor, "IMX219");
    EXPECT_EQ(r.settings.scene, SceneKind::Stars);
    EXPECT_EQ(r.settings.seed, 1);
    EXPECT_EQ(r.settings.bits, 10);
    EXPECT_EQ(r.settings.frames, 0);
    EXPECT_TRUE(r.settings.fail_registers.empty());

    EXPECT_FALSE(r.settings.seeing);
    EXPECT_TRUE(r.settings.seeing_log.empty());

    // 1023 is the highest level accepted; 1024 is refused in the table of bad profiles.
    auto flat = tova::parse_profile(std::string(kBase) + "scene = flat:1023\n", "p");
    ASSERT_TRUE(flat.ok) << flat.error;
    EXPECT_EQ(flat.settings.scene, SceneKind::Flat);
    EXPECT_EQ(flat.settings.flat_level, 1023);
}

TEST(Profile, PlanetAndSeeing) {
    auto r =
        tova::parse_profile(std::string(kBase) + "scene = planet\nplanet = 30.5, 20, 12\nplanet.moons = 1\n"
                                                 "seeing = 0.5, 3\nseeing_log = see.log\n",
                            "p");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.settings.scene, SceneKind::Planet);
    EXPECT_DOUBLE_EQ(r.settings.planet_x, 30.5);
    EXPECT_DOUBLE_EQ(r.settings.planet_y, 20);
    EXPECT_DOUBLE_EQ(r.settings.planet_radius, 12);
    EXPECT_EQ(r.settings.planet_moons, 1);
    EXPECT_TRUE(r.settings.seeing);
    EXPECT_DOUBLE_EQ(r.settings.seeing_min, 0.5);
    EXPECT_DOUBLE_EQ(r.settings.seeing_max, 3);
    EXPECT_DOUBLE_EQ(r.settings.seeing_jitter, 0.5); // the default jitter
    EXPECT_EQ(r.settings.seeing_log, "see.log");

    // Equal sigmas are allowed, and an explicit jitter of 0 replaces the default of 0.5. Seeing
    // stays on because the sigma itself is not zero.
    r = tova::parse_profile(std::string(kBase) + "seeing = 1,1,0\n", "p");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.settings.seeing);
    EXPECT_DOUBLE_EQ(r.settings.seeing_jitter, 0);
    // Writing the key is not enough to switch seeing on: with both sigmas and the jitter at 0
    // there is nothing to apply, so the flag stays false.
    r = tova::parse_profile(std::string(kBase) + "seeing = 0,0,0\n", "p"); // a still sky
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.settings.seeing);
}

// Codes are printed in hexadecimal by the programs, so every 32-bit code
// can be written so, the top bit set included.
TEST(Profile, FaultCodesInDecimalAndEveryHexadecimal32BitValue) {
    // Hexadecimal text covers all 32 bits and is stored as the int with the same bits: 0x80000002
    // becomes -2147483646 and 0xFFFFFFFF becomes -1. Decimal text must fit a signed int, so
    // 2147483647 is the largest. A minus sign also works before hexadecimal.
    struct Case {
        const char *text;
        int code;
    };
    for (const Case &c : std::vector<Case>{
             {"0x80000002", int(0x80000002u)},
             {"0xFFFFFFFF", -1},
             {"0xffffffff", -1},
             {"0x7fffffff", 0x7fffffff},
             {"0x00000012", 0x12},
             {"-2147483646", int(0x80000002u)},
             {"-0x1", -1},
             {"2147483647", 0x7fffffff},
         }) {
        // The four keys must accept the same texts, so each text is tried with each key.
        for (const char *key : {"fail.initialize", "fail.start", "fail.stop", "fail.finalize"}) {
            auto r = tova::parse_profile(std::string(kBase) + key + " = " + c.text + "\n", "p");
            ASSERT_TRUE(r.ok) << key << " " << c.text << ": " << r.error;
            const tova::Settings &s = r.settings;
            // Finds the field belonging to the key. The last branch takes whatever is left, so a
            // key added to the list above needs its own branch here or it would be compared with
            // fail_finalize.
            const int got = std::string(key) == "fail.initialize" ? s.fail_initialize
                            : std::string(key) == "fail.start"    ? s.fail_start
                            : std::string(key) == "fail.stop"     ? s.fail_stop
                                                                  : s.fail_finalize;
            EXPECT_EQ(got, c.code) << key << " " << c.text;
        }
    }
}

// Compares whole messages, so a change of wording in the parser has to be repeated here. Most
// profiles also lack required keys, yet the bad line is what gets reported: missing keys are only
// named when every line could be read.
TEST(Profile, BadProfilesGiveOneLineNamingTheFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The quoted value is the part that failed, not always the whole text: flat:1024 reports
    // '1024', while 10,20 for planet is quoted in full. Missing keys and an oversized frame carry
    // no line number, since no single line is at fault. In the oversized case 65536 is allowed for
    // width and for height, and only their product is refused. 2147483648 is refused in decimal
    // although the same bits are accepted as 0x80000000.
    const std::vector<Case> cases = {
        {"width = 64\nheight = 48\ncolour = red\n", "tova: cam.profile: line 3: unknown key 'colour'"},
        {"width = 66\n", "tova: cam.profile: line 1: bad value '66' for width (must be a multiple of 4)"},
        {"width = 0\n", "tova: cam.profile: line 1: bad value '0' for width (a positive number up to 65536)"},
        {"width = abc\n", "tova: cam.profile: line 1: bad value 'abc' for width (not a number)"},
        {"width = 64x\n", "tova: cam.profile: line 1: bad value '64x' for width (not a number)"},
        {"height = -4\n",
         "tova: cam.profile: line 1: bad value '-4' for height (a positive number up to 65536)"},
        {"fps = 0\n", "tova: cam.profile: line 1: bad value '0' for fps (a positive number up to 100000)"},
        {"fps\n", "tova: cam.profile: line 1: expected 'key = value', got 'fps'"},
        {"sensor = imx219\n", "tova: cam.profile: line 1: bad value 'imx219' for sensor (one of IMX219 "
                              "IMX408 IU233 IMX378 IMX397)"},
        {"scene = flat:1024\n",
         "tova: cam.profile: line 1: bad value '1024' for scene (flat level 0 to 1023)"},
        {"scene = flat:\n", "tova: cam.profile: line 1: bad value '' for scene (not a number)"},
        {"scene = galaxy\n",
         "tova: cam.profile: line 1: bad value 'galaxy' for scene (stars, planet, flat:N or raw:PATH)"},
        {"planet = 10,20\n", "tova: cam.profile: line 1: bad value '10,20' for planet (expected x,y,radius)"},
        {"planet = 10,20,0.5\n",
         "tova: cam.profile: line 1: bad value '10,20,0.5' for planet (radius 1 to 65536)"},
        {"planet.moons = 3\n", "tova: cam.profile: line 1: bad value '3' for planet.moons (0, 1 or 2)"},
        {"seeing = 1\n",
         "tova: cam.profile: line 1: bad value '1' for seeing (expected min,max or min,max,jitter)"},
        {"seeing = 2,1\n",
         "tova: cam.profile: line 1: bad value '2,1' for seeing (sigmas 0 <= min <= max <= 20)"},
        {"seeing = -1,1\n",
         "tova: cam.profile: line 1: bad value '-1,1' for seeing (sigmas 0 <= min <= max <= 20)"},
        {"seeing = 0.5,3,-1\n",
         "tova: cam.profile: line 1: bad value '0.5,3,-1' for seeing (jitter 0 to 20)"},
        {"seeing = 0.5,3,1,2\n",
         "tova: cam.profile: line 1: bad value '0.5,3,1,2' for seeing (expected min,max or min,max,jitter)"},
        {"seeing_log =\n", "tova: cam.profile: line 1: bad value '' for seeing_log (a file name)"},
        {"drift = 1\n", "tova: cam.profile: line 1: bad value '1' for drift (expected dx,dy)"},
        {"drift = 1,nan\n", "tova: cam.profile: line 1: bad value '1,nan' for drift (expected dx,dy)"},
        {"frames = -1\n", "tova: cam.profile: line 1: bad value '-1' for frames (0 or more)"},
        {"fail.start = 0x\n", "tova: cam.profile: line 1: bad value '0x' for fail.start (not a number)"},
        {"fail.stop = 0x100000000\n", "tova: cam.profile: line 1: bad value '0x100000000' for fail.stop (a "
                                      "32-bit code: decimal int or hexadecimal up to 0xffffffff)"},
        {"fail.stop = 2147483648\n", "tova: cam.profile: line 1: bad value '2147483648' for fail.stop (a "
                                     "32-bit code: decimal int or hexadecimal up to 0xffffffff)"},
        {"fail.registers = 0x0157,,2\n",
         "tova: cam.profile: line 1: bad value '' for fail.registers (not a number)"},
        {"fail.registers = 0x10000\n", "tova: cam.profile: line 1: bad value '0x10000' for fail.registers "
                                       "(register addresses 0 to 0xffff)"},
        {"height = 48\nfps = 30\n", "tova: cam.profile: missing key 'width'"},
        {"width = 64\nfps = 30\n", "tova: cam.profile: missing key 'height'"},
        {"width = 64\nheight = 48\n", "tova: cam.profile: missing key 'fps'"},
        {"width = 65536\nheight = 65536\nfps = 1\n",
         "tova: cam.profile: frame of 65536 x 65536 is too large"},
        {"width = 64\nheight = 48\nfps = 1\nscene = raw:/nonexistent/dir\n",
         "tova: cam.profile: line 4: raw scene '/nonexistent/dir': No such file or directory"},
    };
    for (const Case &c : cases) {
        auto r = tova::parse_profile(c.text, "cam.profile");
        EXPECT_FALSE(r.ok) << c.text;
        // The message has no newline of its own; tova_read_profile prints it with one, as its test
        // below expects.
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

// Two ways a raw path can exist and still be refused: a file of the wrong length, and a directory
// with nothing usable in it.
TEST(Profile, RawSceneChecksFileSizes) {
    TempDir dir;
    dir.write("short.raw", std::string(100, '\0'));
    auto r = tova::parse_profile(std::string(kBase) + "scene = raw:" + dir.file("short.raw") + "\n", "p");
    // 64 x 48 x 2 = 6144 is what the file should hold, and the message gives both sizes.
    EXPECT_EQ(r.error, "tova: p: line 4: raw scene '" + dir.file("short.raw") +
                           "': 100 bytes, expected 6144 (width x height x 2)");

    // Made first because TempDir::write opens the file but creates no folders. The text file put
    // inside shows that only names ending in .raw count, so the directory is treated as having no
    // frames.
    std::filesystem::create_directory(dir.file("empty"));
    dir.write("empty/notes.txt", "x");
    r = tova::parse_profile(std::string(kBase) + "scene = raw:" + dir.file("empty") + "\n", "p");
    EXPECT_EQ(r.error,
              "tova: p: line 4: raw scene '" + dir.file("empty") + "': no .raw files in the directory");
}

// The function reports failure in two ways only: one line on standard output and a record whose
// width, height, fps and bits are all 0. The pointer is set in either case, so callers may read
// the record without a null check but must look at its values.
TEST(Profile, ReadProfileAlwaysGivesARecord) {
    TempDir dir;
    std::string good = dir.write("good.profile", "width = 640\nheight = 480\nfps = 30\nbits = 10\n");
    std::string bad = dir.write("bad.profile", "width = 640\nheight = 480\ncolour = red\n");
    std::string missing = dir.file("missing.profile");
    struct Case {
        std::string path;
        std::string output;
        // Filled by position; the first number belongs to a field that the loop does not compare.
        SensorProfile expect;
    };
    // The last two cases fail at different stages. A missing file cannot be opened, while a
    // directory opens for reading on Linux and fails at the first read, hence the two wordings.
    const std::vector<Case> cases = {
        {good, "", {0, 640, 480, 30, 10}},
        {bad, "tova: " + bad + ": line 3: unknown key 'colour'\n", {0, 0, 0, 0, 0}},
        {missing, "tova: " + missing + ": cannot open: No such file or directory\n", {0, 0, 0, 0, 0}},
        {dir.path(), "tova: " + dir.path() + ": cannot read: Is a directory\n", {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // Starts as null, so the check after the call proves that the function set it.
        SensorProfile *p = nullptr;
        testing::internal::CaptureStdout();
        tova_read_profile(c.path.c_str(), &p);
        // Ends the capture before the fatal check below, so that it is not left open if that check
        // leaves the test.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
        ASSERT_NE(p, nullptr) << c.path;
        EXPECT_EQ(p->width, c.expect.width);
        EXPECT_EQ(p->height, c.expect.height);
        EXPECT_EQ(p->fps, c.expect.fps);
        EXPECT_EQ(p->bits, c.expect.bits);
    }
    // each read is its own record
    SensorProfile *a = nullptr, *b = nullptr;
    tova_read_profile(good.c_str(), &a);
    tova_read_profile(good.c_str(), &b);
    EXPECT_NE(a, b);
}

} // namespace

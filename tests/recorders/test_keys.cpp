// The recorders' key handler against the simulated sensor: the full set
// (reelCap, reelCapZoom, reelCapPace) and reelCap2's reduced one, which is
// the same handler with the digital gain mode and the window keys left out
// and shutter as mode 1.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cci.h"
#include "isreg.h"
#include "keys.h"
#include "lifecycle.h"
#include "recorder_keys.h"
#include "say.h"
#include "session.h"

namespace {
const RecorderKeySet kReduced{.digital_gain = false, .window_keys = false, .shutter_mode = 1};

// Returns what the handler said for one key; the tests take an empty string as "key ignored". st
// is changed in place, so the mode set by one press governs the next.
std::string press(SimSession &s, int key, RecorderKeyState &st, const RecorderKeySet &set) {
    say_capture_begin();
    recorder_key(s.context(), key, st, set);
    return say_capture_end();
}
} // namespace

TEST(RecorderKeys, ReducedSetStepsShutterAsModeOneAndIgnoresTheRest) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap &m = s.regs();
    // A known start value: the +10 step of 'u' must then give exactly 510.
    CCIRegWriteW(s.handle(), m.coarse_integration_time.hi, m.coarse_integration_time.lo, 500);
    RecorderKeyState st;
    s.accesses();

    EXPECT_EQ(press(s, 's', st, kReduced), "Setting Mode is set to Shutter Speed Mode.\n");
    EXPECT_EQ(st.SettingMode, 1);
    EXPECT_EQ(press(s, 'u', st, kReduced), "Shutter Speed Set (coarse_integration_time) to 510\n");
    EXPECT_EQ(cam.coarse_integration_time, 510);

    // Reading the log also empties it, so the check after the loop sees only what these four keys
    // did.
    s.accesses();
    // Digital gain, Left, Right with Control, and 'T', which is the low byte of Down (0xff54).
    for (int k : {int('d'), 0xff51, 0xff53 | (4 << 16), int('T')})
        EXPECT_EQ(press(s, k, st, kReduced), "") << k;
    EXPECT_TRUE(s.accesses().empty()); // no register touched
    EXPECT_EQ(st.SettingMode, 1);

    EXPECT_EQ(press(s, 'g', st, kReduced), "Setting Mode is set to Analog Gain Mode.\n");
    // rfind from position 0 is a "starts with" test; the gain value itself is left open.
    EXPECT_EQ(press(s, 'y', st, kReduced).rfind("Analog Gain Set to ", 0), 0u);
    EXPECT_EQ(press(s, ' ', st, kReduced), "Exposure\n");
    EXPECT_EQ(st.ExpStatus, 0);
    // cam is shared by all tests, so the flag is cleared before 'q' to prove that this key sets
    // it, and again afterwards so that no later test starts with a stop pending.
    cam.stop_process = 0;
    EXPECT_EQ(press(s, 'q', st, kReduced), "Quit\n");
    EXPECT_EQ(cam.stop_process.load(), 1);
    cam.stop_process = 0;
}

TEST(RecorderKeys, FullSetHasDigitalGainShutterAsModeTwoAndTheWindowKeys) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap &m = s.regs();
    // The window starts one pixel from the left edge, so a step of 2 can move it by 1 only. Both
    // ends must move alike to keep the distance of 100.
    CCIRegWriteW(s.handle(), m.x_start.hi, m.x_start.lo, 1);
    CCIRegWriteW(s.handle(), m.x_end.hi, m.x_end.lo, 101);
    RecorderKeyState st;

    // An empty set means the defaults: digital gain is mode 1 here and shutter moves to mode 2.
    EXPECT_EQ(press(s, 'd', st, {}), "Setting Mode is set to Digital Gain Mode.\n");
    EXPECT_EQ(st.SettingMode, 1);
    EXPECT_EQ(press(s, 'y', st, {}).rfind("Digital Gain Set to ", 0), 0u);
    EXPECT_EQ(press(s, 's', st, {}), "Setting Mode is set to Shutter Speed Mode.\n");
    EXPECT_EQ(st.SettingMode, 2);
    EXPECT_EQ(press(s, 0xff51, st, {}), "xPos:1,101 -> 0,100\n"); // Left, step 2, pushed against the edge
    EXPECT_EQ(press(s, 'S' | (4 << 16), st, {}), "xPos:0,100 -> 50,150\n"); // S is Right; Control steps 50
    EXPECT_EQ(press(s, '0', st, {}), "Gamma Correction is Enabled.\n");
    EXPECT_EQ(press(s, '0' | (2 << 16), st, {}), "Gamma Correction is Disabled.\n"); // low 8 bits decide
}

TEST(RecorderKeys, KeyHelpListsExactlyTheKeysTheHandlerAnswers) {
    using Help = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        RecorderKeySet set;
        Help help;
    };
    const Case cases[] = {
        {{},
         {{"g d s", "set analog gain, digital gain, exposure"},
          {"y u i o p", "step +1 +10 +100 +1000 +10000"},
          {"h j k l ;", "step -1 -10 -100 -1000 -10000"},
          {"arrows", "readout window 2 (Shift 10, Ctrl 50, Alt 250)"},
          {"0", "gamma curve on / off"},
          {"space", "record a clip"},
          {"q", "quit"}}},
        {kReduced,
         {{"g s", "set analog gain, exposure"},
          {"y u i o p", "step +1 +10 +100 +1000 +10000"},
          {"h j k l ;", "step -1 -10 -100 -1000 -10000"},
          {"0", "gamma curve on / off"},
          {"space", "record a clip"},
          {"q", "quit"}}},
    };
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set.digital_gain);
        const Help help = recorder_key_table(c.set);
        EXPECT_EQ(help, c.help);
        // Each key gets a fresh state, so a mode or gamma toggle from a key tried earlier can not
        // change the answer to a later one.
        const std::set<int> answered = keys_answered([&](int k) {
            RecorderKeyState st;
            return press(s, k, st, c.set);
        });
        // Comparing sets works both ways: a key that answers but is not listed fails, and so does
        // a listed key that stays silent.
        EXPECT_EQ(answered, keys_named(help));
        // 'q' is among the keys tried and has raised the stop flag.
        cam.stop_process = 0;
    }
}

TEST(RecorderKeys, ShutterUsesTheMapItIsGivenNotTheSelectedOne) {
    SimSession s("IMX219"); // exposure 0x015a/0x015b, frame length 0x0160/0x0161
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap *selected = isregp;
    // The global selection now points at another sensor's map, while the session keeps the IMX219
    // one. A handler that read the global would be caught by the addresses in the log.
    isregp = check_name("IMX408");
    RecorderKeyState st;
    press(s, 's', st, {});
    // Drops the accesses made so far, so that only the shutter step is examined.
    s.accesses();
    EXPECT_EQ(press(s, ';', st, {}).rfind("Shutter Speed Set (coarse_integration_time) to ", 0), 0u);
    const std::vector<std::string> log = s.accesses();
    ASSERT_FALSE(log.empty());
    for (const std::string &line : log) {
        // Base 16 accepts the 0x prefix, and stoi stops at the first character that is not a hex
        // digit, so the rest of the log line does no harm.
        const int address = std::stoi(line.substr(line.find("0x")), nullptr, 16);
        // From the high byte of the exposure to the low byte of the frame length.
        EXPECT_TRUE(address >= 0x015a && address <= 0x0161) << line;
    }
    // The selection is global and outlives the test, so it is put back.
    isregp = selected;
}

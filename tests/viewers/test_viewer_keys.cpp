// The viewers' key commands on the simulated sensor's register file.
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cci.h"
#include "isreg.h"
#include "keys.h"
#include "lifecycle.h"
#include "say.h"
#include "session.h"
#include "viewer_aids.h"
#include "viewer_keys.h"

namespace {

using Lines = std::vector<std::string>;

// Both helpers go through the same CCI calls as the keys, so their accesses land in the session's
// log too. Tests that look at the log empty it with accesses() after setting up.
int get(SimSession &s, const RegPair &p) { return CCIRegReadW(s.handle(), p.hi, p.lo); }
void set(SimSession &s, const RegPair &p, int v) { CCIRegWriteW(s.handle(), p.hi, p.lo, v); }

// Presses the keys one after the other; returns what they printed.
std::string press(SimSession &s, ViewerKeyState &state, std::initializer_list<int> keys,
                  bool r_resets = true) {
    say_capture_begin();
    for (int k : keys)
        viewer_key(s.context(), k, state, r_resets);
    return say_capture_end();
}

// The modifier bits sit above the low 16 bits of a key code, so they can be or-ed onto a letter or
// an arrow without changing it.
constexpr int kAlt = kKeyAlt << 16, kControl = kKeyControl << 16, kShift = kKeyShift << 16;

} // namespace

// The range is 0 to 232 with both ends included: a step up from 232 gives 0, and a step down from
// 0 gives 232.
TEST(ViewerKeys, AnalogGainWrapsAroundTheRange) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    ViewerKeyState state; // analog gain mode at start
    set(s, s.regs().analog_gain, 230);
    EXPECT_EQ(press(s, state, {'y', 'y', 'y'}),
              "Analog Gain Set to 231\nAnalog Gain Set to 232\nAnalog Gain Set to 0\n");
    // The setting in cam is kept in step with the register, also across the wrap.
    EXPECT_EQ(cam.aGain, 0);
    EXPECT_EQ(press(s, state, {'h'}), "Analog Gain Set to 232\n");
    EXPECT_EQ(get(s, s.regs().analog_gain), 232);
}

TEST(ViewerKeys, DigitalGainStepsEveryPairFromItsOwnValue) {
    SimSession s("IMX408"); // four full pairs, 256..511
    ASSERT_EQ(s.status(), 0);
    ViewerKeyState state;
    const int start[4] = {300, 400, 500, 511};
    for (int i = 0; i < 4; ++i)
        set(s, s.regs().digital_gain[i], start[i]);
    EXPECT_EQ(press(s, state, {'d'}), "Setting Mode is set to Digital Gain Mode.\n");
    // Empties the log of the setup writes, so that its first line below comes from the y key.
    s.accesses();
    EXPECT_EQ(press(s, state, {'y'}), "Digital Gain Set to 301\n");
    EXPECT_EQ(cam.dGain, 301);
    const int want[4] = {301, 401, 501, 256}; // pair 3 wrapped to the minimum
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(get(s, s.regs().digital_gain[i]), want[i]) << i;
    const Lines log = s.accesses();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().substr(0, 11), "read 0x0214"); // index 3 first
}

// The frame stays at least 5 lines longer than the exposure. In exposure mode the frame gives way:
// 996 + 1 = 997 needs 1002 lines, more than the 1000 set. In frame length mode the exposure gives
// way: 410 - 10 = 400 leaves room for 395, so 500 is cut and 300 is kept.
TEST(ViewerKeys, ExposureAndFrameLengthKeepTheirRules) {
    struct Case {
        int mode;             // 2 exposure, 3 frame length
        int exposure, length; // registers before the key
        int exposure_global;  // coarse_integration_time before the key
        int key;
        int want_exposure, want_length;
        const char *line;
    };
    // The limits come from the 16-bit registers and the 5-line margin. 60000 + 10000 stops at
    // 65530, which leaves 65535 for the frame; 65000 + 1000 stops at 65535. Downwards, the
    // exposure key stops at 1, while the shortest frame of 5 lines takes the exposure to 0.
    const Case cases[] = {
        {2, 990, 1000, 990, 'y', 991, 1000, "Shutter Speed Set (coarse_integration_time) to 991\n"},
        {2, 996, 1000, 996, 'y', 997, 1002, "Shutter Speed Set (coarse_integration_time) to 997\n"},
        {2, 60000, 60005, 60000, 'p', 65530, 65535, "Shutter Speed Set (coarse_integration_time) to 65530\n"},
        {2, 5, 1000, 5, ';', 1, 1000, "Shutter Speed Set (coarse_integration_time) to 1\n"},
        {3, 100, 10, 100, ';', 0, 5, "Frame Rate Set (frame_length_lines) to 5\n"},
        {3, 500, 410, 500, 'j', 395, 400, "Frame Rate Set (frame_length_lines) to 400\n"},
        {3, 300, 410, 300, 'j', 300, 400, "Frame Rate Set (frame_length_lines) to 400\n"},
        {3, 300, 65000, 300, 'o', 300, 65535, "Frame Rate Set (frame_length_lines) to 65535\n"},
    };
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap &m = s.regs();
    cam.frame_length_lines_init = 1000;
    for (const Case &c : cases) {
        ViewerKeyState state;
        state.SettingMode = c.mode;
        set(s, m.coarse_integration_time, c.exposure);
        set(s, m.frame_length_lines, c.length);
        // The global copy starts equal to the register, as it would be after an earlier key, and
        // is compared again after the press.
        cam.coarse_integration_time = c.exposure_global;
        EXPECT_EQ(press(s, state, {c.key}), c.line) << c.exposure << " " << char(c.key);
        EXPECT_EQ(get(s, m.coarse_integration_time), c.want_exposure) << c.exposure << " " << char(c.key);
        EXPECT_EQ(get(s, m.frame_length_lines), c.want_length) << c.exposure << " " << char(c.key);
        EXPECT_EQ(cam.coarse_integration_time, c.want_exposure);
        EXPECT_GE(get(s, m.frame_length_lines), get(s, m.coarse_integration_time) + 5);
    }
}

// The exposure is lowered before the frame is shortened. The other way round, the sensor would for
// a moment hold a frame of 400 lines with an exposure of 500.
TEST(ViewerKeys, FrameLengthWritesTheExposureFirst) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    ViewerKeyState state;
    state.SettingMode = 3;
    set(s, s.regs().coarse_integration_time, 500);
    set(s, s.regs().frame_length_lines, 410);
    cam.coarse_integration_time = 500;
    // Drops the setup writes to these same registers, which would otherwise show up in the exact
    // list below.
    s.accesses();
    press(s, state, {'j'});
    Lines writes;
    for (const std::string &line : s.accesses())
        if (line.rfind("write", 0) == 0) writes.push_back(line);
    // 395 to 0x015A/0x015B, then 400 to 0x0160/0x0161.
    EXPECT_EQ(writes, (Lines{"write 0x015a 0x01 ok", "write 0x015b 0x8b ok", "write 0x0160 0x01 ok",
                             "write 0x0161 0x90 ok"}));
}

// Both ends of the window move by the same amount, so its size is kept even at the border. Alt and
// left asks for 250 from a start of 100, but only 100 are left: 100,739 becomes 0,639, still 640
// columns.
TEST(ViewerKeys, ReadoutWindowArrowsAndModifiers) {
    struct Case {
        int key;
        int start, end;
        const char *line;
        int want_start, want_end;
    };
    const Case cases[] = {
        {kKeyLeft | kAlt, 100, 739, "xPos:100,739 -> 0,639\n", 0, 639},
        {kKeyLeft | kControl, 100, 739, "xPos:100,739 -> 50,689\n", 50, 689},
        {kKeyRight, 100, 739, "xPos:100,739 -> 102,741\n", 102, 741},
        {'Q' | kShift, 100, 739, "xPos:100,739 -> 90,729\n", 90, 729}, // Q shares the left arrow's byte
        {0xff53 | (kShift | kControl) << 16, 100, 739, "xPos:100,739 -> 102,741\n", 102,
         741}, // a combination: 2
        {kKeyUp | kShift, 20, 499, "yPos:20,499 -> 10,489\n", 10, 489},
        {0xff54 | kAlt, 20, 499, "yPos:20,499 -> 270,749\n", 270, 749},
        {'T', 20, 499, "yPos:20,499 -> 22,501\n", 22, 501},
    };
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap &m = s.regs();
    for (const Case &c : cases) {
        ViewerKeyState state;
        // The axis is taken from the expected line, so a new case needs its text to begin with
        // xPos or yPos.
        bool horizontal = c.line[0] == 'x';
        const RegPair &rs = horizontal ? m.x_start : m.y_start, &re = horizontal ? m.x_end : m.y_end;
        set(s, rs, c.start);
        set(s, re, c.end);
        EXPECT_EQ(press(s, state, {c.key}), c.line) << std::hex << c.key;
        EXPECT_EQ(get(s, rs), c.want_start) << std::hex << c.key;
        EXPECT_EQ(get(s, re), c.want_end) << std::hex << c.key;
    }
}

TEST(ViewerKeys, CommandKeys) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    ViewerKeyState state;
    EXPECT_EQ(press(s, state, {'s'}), "Setting Mode is set to Shutter Speed Mode.\n");
    EXPECT_EQ(state.SettingMode, 2);
    EXPECT_EQ(press(s, state, {'f'}), "Setting Mode is set to Frame Rate Mode.\n");
    EXPECT_EQ(state.SettingMode, 3);
    EXPECT_EQ(press(s, state, {'g'}), "Setting Mode is set to  Analog Gain Mode.\n");
    // Analog gain is mode 0, which is also the mode of a fresh state.
    EXPECT_EQ(state.SettingMode, 0);
    EXPECT_EQ(press(s, state, {'0', '0'}), "Gamma Correction is Enabled.\nGamma Correction is Disabled.\n");
    EXPECT_EQ(state.GammaEnable, 0);
    // No key, and keys without a command, do nothing.
    EXPECT_EQ(press(s, state, {-1, 'x', 'z', 0xff0d}), "");

    // Calls the handler directly from here on, because press() drops the KeyAction that it
    // returns.
    say_capture_begin();
    // With r_resets false the r key prints nothing either: the captured text holds a single zoom
    // line, from the second call.
    EXPECT_EQ(viewer_key(s.context(), 'r', state, false), KeyAction::None);
    EXPECT_EQ(viewer_key(s.context(), 'r', state, true), KeyAction::ResetZoom);
    cam.stop_process = 0;
    // Num Lock is ignored, so q still quits while it is on.
    EXPECT_EQ(viewer_key(s.context(), 'q' | (kKeyNumLock << 16), state, true), KeyAction::Quit);
    EXPECT_EQ(say_capture_end(), "Initialize Zoom Mode.\nQuit\n");
    EXPECT_EQ(cam.stop_process.load(), 1);
    // stop_process belongs to the global settings and outlives this test, so it is cleared again.
    cam.stop_process = 0;
}

// The failing address is part of the analog gain. The three messages are the steps of one key:
// read the old value, write the new one, read it back. No step ends the key early, and the gain
// reported is 0.
TEST(ViewerKeys, RegisterFailuresAreReportedAndTheKeyGoesOn) {
    SimSession s("IMX219", "fail.registers = 0x0157\n");
    ASSERT_EQ(s.status(), 0);
    ViewerKeyState state;
    EXPECT_EQ(
        press(s, state, {'u'}),
        "Reading register error.\nWriting register error.\nReading register error.\nAnalog Gain Set to 0\n");
    EXPECT_EQ(cam.aGain, 0);
}

// Compares the help with the handler in both directions: a key that answers but is not listed
// fails the test, and so does a listed key that does nothing. The lines are also compared in
// order, so r comes before q.
TEST(ViewerKeys, KeyHelpListsExactlyTheKeysTheHandlerAnswers) {
    using Help = std::vector<std::pair<std::string, std::string>>;
    const Help common = {
        {"g d s f", "set analog/digital gain, exposure, frame length"},
        {"y u i o p", "step +1 +10 +100 +1000 +10000"},
        {"h j k l ;", "step -1 -10 -100 -1000 -10000"},
        {"arrows", "readout window 2 (Shift 10, Ctrl 50, Alt 250)"},
        {"0", "gamma curve on / off"},
    };
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    for (bool r_resets : {false, true}) {
        SCOPED_TRACE(r_resets);
        Help want = common;
        if (r_resets) want.push_back({"r", "close the zoom, stop tracking"});
        want.push_back({"q", "quit"});
        want.push_back({"drag", "track an object, short of the edges"});
        Help help;
        for (const auto &h : viewer_key_help({Geometry::Inner, Follow::EdgeLimited}, r_resets))
            help.push_back({h.key, h.what});
        EXPECT_EQ(help, want);
        // Each key gets a fresh state, so a mode key tried earlier can't change what a later one
        // does.
        const std::set<int> answered = keys_answered([&](int k) {
            ViewerKeyState state;
            return press(s, state, {k}, r_resets);
        });
        EXPECT_EQ(answered, keys_named(help));
        // The q key is among those tried and sets the global stop flag.
        cam.stop_process = 0;
    }
}

// The session is made for one sensor before isregp is pointed at another whose addresses don't
// overlap. Any rule that used the global map instead of the one in its context would show up in
// the log as an address outside the range.
TEST(ViewerKeys, RulesUseTheMapAndSettingsTheyAreGiven) {
    SimSession s("IMX219"); // registers 0x0157..0x016b
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap *selected = isregp;
    isregp = check_name("IMX408"); // 0x0202.. and 0x0340..: none of them IMX219's
    CameraState settings;
    settings.frame_length_lines_init = 1000;
    set(s, s.regs().analog_gain, 100);
    // The -7 is a marker: no key should leave it behind in settings it writes, so a rule that
    // wrote to cam instead of the given settings would replace it.
    cam.aGain = cam.dGain = cam.coarse_integration_time = cam.frame_length_lines = -7;
    ViewerKeyState state;
    s.accesses();
    say_capture_begin();
    // Steps once in each of the four modes, then moves the window along both axes and quits, so
    // that each kind of rule runs with the given context.
    for (int k : std::initializer_list<int>{'y', 'd', 'y', 's', 'y', 'f', 'y', kKeyRight, kKeyDown, 'q'})
        viewer_key(s.context(settings), k, state, true);
    say_capture_end();
    EXPECT_GT(settings.aGain, 0);
    EXPECT_GT(settings.dGain, 0);
    EXPECT_GT(settings.coarse_integration_time, 0);
    EXPECT_GT(settings.frame_length_lines, 0);
    EXPECT_EQ(settings.stop_process.load(), 1);
    for (int v : {cam.aGain, cam.dGain, cam.coarse_integration_time, cam.frame_length_lines})
        EXPECT_EQ(v, -7) << "the global settings are not the keys'";
    EXPECT_EQ(cam.stop_process.load(), 0);
    const Lines log = s.accesses();
    // Without this, an empty log would pass the address loop below unnoticed.
    EXPECT_GE(log.size(), 20u);
    for (const std::string &line : log) {
        // The first 0x on a log line begins the address; stoi stops at the space after it, so the
        // data byte is not read.
        const int address = std::stoi(line.substr(line.find("0x")), nullptr, 16);
        EXPECT_TRUE(address >= 0x0157 && address <= 0x016b) << line;
    }
    // Puts the global map back, since later tests in the same program may use it.
    isregp = selected;
    cam.aGain = cam.dGain = cam.coarse_integration_time = cam.frame_length_lines = 0;
}

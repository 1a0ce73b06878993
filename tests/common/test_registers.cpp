// The register table, the 16-bit access functions and the shared key rules,
// run against the simulated sensor's register file.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cci.h"
#include "isreg.h"
#include "keys.h"
#include "say.h"
#include "session.h"

using Lines = std::vector<std::string>;

// Results are compared by address, so check_name must return the entry inside isreg, not a copy.
// The loop also rules out duplicate names, since one of two equal entries would then fail.
TEST(CheckName, FindsExactNamesOnly) {
    EXPECT_EQ(check_name("IMX219"), &isreg[0]);
    for (int i = 0; i < ArrySize; ++i)
        EXPECT_EQ(check_name(isreg[i].name), &isreg[i]);
    // The misses cover wrong case, a trailing space, the empty name, a bare prefix and one digit
    // too many, so neither a prefix match nor a shortened comparison would pass.
    for (const char *bad : {"imx219", "IMX219 ", "", "IMX", "IMX2190"})
        EXPECT_EQ(check_name(bad), nullptr) << bad;
    EXPECT_EQ(ArrySize, 5);
}

TEST(CheckName, TableHoldsTheModelsQuirks) {
    const SensorRegMap *imx219 = check_name("IMX219"), *iu233 = check_name("IU233"),
                       *imx408 = check_name("IMX408"), *imx378 = check_name("IMX378");
    // A half of -1 means that the pair has no register for that byte. Here analog gain lives in
    // the single low-byte register 0x0157.
    EXPECT_EQ(imx219->analog_gain.hi, -1);
    EXPECT_EQ(imx219->analog_gain.lo, 0x0157);
    EXPECT_EQ(imx219->digital_gain[1].hi, -1);
    EXPECT_EQ(imx219->digital_gain[3].lo, -1);
    // With no low-byte register, this model's digital gain can only hold multiples of 256.
    for (const RegPair &p : iu233->digital_gain)
        EXPECT_EQ(p.lo, -1);
    EXPECT_EQ(iu233->digital_gain[3].hi, 0x0214);
    EXPECT_EQ(imx408->digital_gain_max, 511);
    EXPECT_EQ(imx378->digital_gain_max, 4057);
    EXPECT_EQ(imx378->analog_gain_max, 978);
    EXPECT_EQ(check_name("IMX397")->width, 648);
}

// The value is split into two bytes: 300 is 0x012c, so 0x01 goes to the high register and then
// 0x2c to the low one. Bits above the sixteenth are dropped, which makes 65536 + 300 store the
// same bytes and -1 read back as 65535. A pair with one half loses the other byte: 300 on IU233
// sends only 0x01 and reads back as 256.
TEST(RegisterAccess, WritesHighByteFirstAndReadsBack) {
    struct Case {
        const char *model;
        int field; // 0 analog gain, 1 exposure, 2 digital gain[0]
        int value;
        Lines writes;
        int readback;
    };
    const Case cases[] = {
        {"IMX219", 0, 200, {"write 0x0157 0xc8 ok"}, 200},
        {"IMX408", 1, 300, {"write 0x0202 0x01 ok", "write 0x0203 0x2c ok"}, 300},
        {"IMX408", 1, 65536 + 300, {"write 0x0202 0x01 ok", "write 0x0203 0x2c ok"}, 300},
        {"IMX408", 1, -1, {"write 0x0202 0xff ok", "write 0x0203 0xff ok"}, 65535},
        {"IU233", 2, 256, {"write 0x020e 0x01 ok"}, 256},
        {"IU233", 2, 300, {"write 0x020e 0x01 ok"}, 256},
    };
    for (const Case &c : cases) {
        SimSession s(c.model);
        ASSERT_EQ(s.status(), 0) << c.model;
        const SensorRegMap &m = *isregp;
        RegPair r = c.field == 0   ? m.analog_gain
                    : c.field == 1 ? m.coarse_integration_time
                                   : m.digital_gain[0];
        // Taking the log also empties it, so the next call to accesses() shows just the write
        // under test.
        s.accesses();
        // The return value is the argument unchanged, even where fewer bits reach the sensor, so
        // only a read tells what was stored.
        EXPECT_EQ(CCIRegWriteW(s.handle(), r.hi, r.lo, c.value), c.value);
        EXPECT_EQ(s.accesses(), c.writes) << c.model << " " << c.value;
        EXPECT_EQ(CCIRegReadW(s.handle(), r.hi, r.lo), c.readback) << c.model << " " << c.value;
    }
}

// With both halves absent a read gives 0 and a write still returns its argument, 1234, though
// nothing goes over the bus. Callers can therefore loop over all four gain pairs without checking
// for missing ones.
TEST(RegisterAccess, AbsentPairsTouchNothing) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    s.accesses();
    const RegPair &absent = isregp->digital_gain[2];
    EXPECT_EQ(CCIRegReadW(s.handle(), absent.hi, absent.lo), 0);
    EXPECT_EQ(CCIRegWriteW(s.handle(), absent.hi, absent.lo, 1234), 1234);
    EXPECT_TRUE(s.accesses().empty());
}

TEST(RegisterAccess, IU233GainWritesEveryHighByteRegister) {
    SimSession s("IU233");
    ASSERT_EQ(s.status(), 0);
    s.accesses();
    for (const RegPair &p : isregp->digital_gain)
        CCIRegWriteW(s.handle(), p.hi, p.lo, 256);
    EXPECT_EQ(s.accesses(), (Lines{"write 0x020e 0x01 ok", "write 0x0210 0x01 ok", "write 0x0212 0x01 ok",
                                   "write 0x0214 0x01 ok"}));
    EXPECT_EQ(CCIRegReadW(s.handle(), isregp->digital_gain[2].hi, isregp->digital_gain[2].lo), 256);
}

// Each byte is transferred on its own, so a failure on 0x0202 does not stop 0x0203. Of 300
// (0x012c) only 0x2c arrives, and the read gives 44. The return values carry no sign of the
// failure; the printed line is the only notice.
TEST(RegisterAccess, FailedBytesAreReportedAndTheOtherByteStillGoes) {
    SimSession s("IMX408", "fail.registers = 0x0202\n");
    ASSERT_EQ(s.status(), 0);
    const RegPair &r = isregp->coarse_integration_time;
    say_capture_begin();
    int written = CCIRegWriteW(s.handle(), r.hi, r.lo, 300);
    int read = CCIRegReadW(s.handle(), r.hi, r.lo);
    std::string out = say_capture_end();
    EXPECT_EQ(written, 300);
    EXPECT_EQ(read, 44); // the failed high byte reads as 0
    EXPECT_EQ(out, "Writing register error.\nReading register error.\n");
}

TEST(KeyRules, StepKeysAndWrap) {
    const std::pair<char, int> steps[] = {{'y', 1},  {'u', 10},  {'i', 100},  {'o', 1000},  {'p', 10000},
                                          {'h', -1}, {'j', -10}, {'k', -100}, {'l', -1000}, {';', -10000}};
    for (auto [c, want] : steps) {
        int step = 0;
        EXPECT_TRUE(step_of_key(c, &step));
        EXPECT_EQ(step, want) << c;
    }
    int step = 0;
    for (char c : {'q', 'Y', 'a', ' '})
        EXPECT_FALSE(step_of_key(c, &step)) << c;
    // One past either end lands on the opposite end, and a value inside the range is left alone.
    EXPECT_EQ(wrap_range(233, 0, 232), 0);
    EXPECT_EQ(wrap_range(-1, 0, 232), 232);
    EXPECT_EQ(wrap_range(100, 0, 232), 100);
}

// Modifier bits sit above the low 16 bits of the key. Exactly one of 1, 4 or 8 there selects 10,
// 50 or 250; a combination, even with a lock bit such as 16, falls back to 2.
TEST(KeyRules, ModifierSteps) {
    const std::pair<int, int> cases[] = {{0xff51, 2},
                                         {0x1ff51, 10},
                                         {0x4ff51, 50},
                                         {0x8ff51, 250},
                                         {(1 | 2) << 16 | 0xff51, 2},
                                         {(1 | 16) << 16 | 0xff51, 2},
                                         {0x10051, 10},
                                         {(4 | 1) << 16 | 0xff53, 2}};
    for (auto [key, want] : cases)
        EXPECT_EQ(modifier_step(key), want) << std::hex << key;
    // Arrow codes 0xff51 to 0xff54 and the capitals Q to T share the low bytes 0x51 to 0x54. The
    // rejected keys lie just outside: 0xff50, 0xff55 and 'U' (0x55), while lower-case 'q' is 0x71.
    for (int key : {0xff51, 0xff54, int('Q'), int('T'), 0x10052})
        EXPECT_TRUE(is_window_key(key)) << key;
    for (int key : {0xff50, 0xff55, int('q'), int('U')})
        EXPECT_FALSE(is_window_key(key)) << key;
}

TEST(KeyRules, AnalogGainWrapsOnTheSensor) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const RegPair &g = isregp->analog_gain;
    // Starting two below the maximum of 232 shows that the maximum itself is reachable before the
    // wrap. No current value is passed in, so each step builds on what the sensor's register
    // holds.
    CCIRegWriteW(s.handle(), g.hi, g.lo, 230);
    say_capture_begin();
    EXPECT_EQ(step_analog_gain(s.handle(), s.regs(), 1), 231);
    EXPECT_EQ(step_analog_gain(s.handle(), s.regs(), 1), 232);
    EXPECT_EQ(step_analog_gain(s.handle(), s.regs(), 1), 0);
    EXPECT_EQ(step_analog_gain(s.handle(), s.regs(), -1), 232);
    // 232 + 10000 is far past the end and still gives 0: the overshoot is discarded, not carried
    // round as a remainder.
    EXPECT_EQ(step_analog_gain(s.handle(), s.regs(), 10000), 0);
    EXPECT_EQ(say_capture_end(), "Analog Gain Set to 231\nAnalog Gain Set to 232\nAnalog Gain Set to 0\n"
                                 "Analog Gain Set to 232\nAnalog Gain Set to 0\n");
}

TEST(KeyRules, DigitalGainStepsEveryPairFromItsOwnValue) {
    SimSession s("IMX408");
    ASSERT_EQ(s.status(), 0);
    const RegPair *dg = isregp->digital_gain;
    const int start[4] = {256, 300, 510, 400};
    for (int i = 0; i < 4; ++i)
        CCIRegWriteW(s.handle(), dg[i].hi, dg[i].lo, start[i]);
    // Clears out the writes of the starting values, so that the front of the log, checked at the
    // end, is the first access made by the step itself.
    s.accesses();
    say_capture_begin();
    // The four pairs may differ, but one value is returned and printed: that of pair 0, 256 + 10.
    EXPECT_EQ(step_digital_gain(s.handle(), s.regs(), 10), 266);
    EXPECT_EQ(say_capture_end(), "Digital Gain Set to 266\n");
    const int want[4] = {266, 310, 256, 410}; // 520 wraps to the minimum
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(CCIRegReadW(s.handle(), dg[i].hi, dg[i].lo), want[i]) << i;
    // pair 3 first
    EXPECT_EQ(s.accesses().front().substr(0, 11), "read 0x0214");
}

// Start and end move by the same amount, and that amount is cut when the start would go below 0.
// From 1,2000 a step of 2 left becomes 1, giving 0,1999; from 100,2000 a step of 250 becomes 100,
// giving 0,1900. Clamping the start alone would stretch the window.
TEST(KeyRules, WindowMovesKeepTheWindowSize) {
    struct Case {
        int key, start, end;
        const char *line;
        int new_start, new_end;
    };
    const Case cases[] = {
        {0xff51, 1, 2000, "xPos:1,2000 -> 0,1999\n", 0, 1999},          // left, step 2: pushed to the edge
        {0x8ff51, 100, 2000, "xPos:100,2000 -> 0,1900\n", 0, 1900},     // Alt: 250
        {0x4ff51, 100, 2000, "xPos:100,2000 -> 50,1950\n", 50, 1950},   // Control: 50
        {0x4ff53, 100, 2000, "xPos:100,2000 -> 150,2050\n", 150, 2050}, // right
        {0x10053, 100, 2000, "xPos:100,2000 -> 110,2010\n", 110, 2010}, // Shift+s = 'S'
        {0x1ff52, 40, 900, "yPos:40,900 -> 30,890\n", 30, 890},         // up with Shift
        {0xff54, 40, 900, "yPos:40,900 -> 42,902\n", 42, 902},          // down
        {(1 | 16) << 16 | 0xff54, 40, 900, "yPos:40,900 -> 42,902\n", 42, 902}, // Num Lock: step 2
    };
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap &m = *isregp;
    for (const Case &c : cases) {
        // The low byte alone picks the axis, so 'S' (0x53) counts as the right arrow 0xff53 and
        // modifier bits have no influence.
        int low = c.key & 0xFF;
        bool x = low == kKeyLeft || low == kKeyRight;
        const RegPair &rs = x ? m.x_start : m.y_start, &re = x ? m.x_end : m.y_end;
        // The session is shared by all cases, so both ends are set afresh; otherwise a case would
        // start from the window the previous one moved.
        CCIRegWriteW(s.handle(), rs.hi, rs.lo, c.start);
        CCIRegWriteW(s.handle(), re.hi, re.lo, c.end);
        say_capture_begin();
        move_window(s.handle(), s.regs(), c.key);
        EXPECT_EQ(say_capture_end(), c.line) << std::hex << c.key;
        EXPECT_EQ(CCIRegReadW(s.handle(), rs.hi, rs.lo), c.new_start);
        EXPECT_EQ(CCIRegReadW(s.handle(), re.hi, re.lo), c.new_end);
    }
}

/*
 * Runs the jog console against a simulated PWM and checks its exit status, its printed text and
 * the exact list of hardware calls. The helper jog() resets the simulation, feeds scripted keys
 * and gathers all three into a JogRun. The simulation's log and the output capture are shared
 * state, so each run resets the one and begins the other before calling run_jog. Set-up failure
 * and bad arguments are checked by how far the call log got.
 */
#include "jog.h"
#include "pwm_sim.h"
#include "say.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const JogProgram kAimpad{"aimpad", NumberForm::integer};
const JogProgram kAimpad2{"aimpad2", NumberForm::single};

struct JogRun {
    int status;
    std::string output;
    std::vector<std::string> calls;
};

// Runs a console on the simulated PWM with a scripted keyboard; the script
// ends in 'q' so that the loop always ends.
JogRun jog(const JogProgram &p, std::vector<std::string> args, std::string keys) {
    pwm_sim::reset();
    keys += 'q';
    // Both callbacks hold these locals by reference. Polling leaves next alone; only reading a key
    // advances it.
    size_t next = 0;
    int polls = 0;
    // Every other poll finds no key, as a real keyboard mostly does.
    KeySource source{[&] { return (++polls % 2 == 0 && next < keys.size()) ? 1 : 0; },
                     [&] { return int((unsigned char)keys[next++]); }};
    // The name takes the place of argv[0], so the clock divisor, ra and dec follow as arguments 1
    // to 3. This insertion must come before the pointers are taken, because it moves the strings.
    args.insert(args.begin(), p.name);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    say_capture_begin();
    int status = run_jog(int(args.size()), argv.data(), p, &source);
    // Braced initialisers are evaluated left to right, so the capture ends before the call log is
    // copied.
    return {status, say_capture_end(), pwm_sim::calls()};
}

// The min keeps the start iterator inside the vector when fewer than n calls were logged, so a
// short log shows up as a mismatch.
std::vector<std::string> tail(const std::vector<std::string> &v, size_t n) {
    return {v.end() - std::min(n, v.size()), v.end()};
}

TEST(Jog, SetUpOrderAndStartPulses) {
    JogRun r = jog(kAimpad, {"96", "0", "-90"}, "");
    // 113 is the character code of 'q', the key that ended the loop.
    EXPECT_EQ(r.status, 113);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"wiringPiSetupGpio 0", "pinMode 13 PWM_OUTPUT",
                                        "pinMode 18 PWM_OUTPUT", "pwmSetMode PWM_MODE_MS", "pwmSetClock 96",
                                        "pwmSetRange 4000", "pwmWrite 18 486", "pwmWrite 13 306"}));
    // q leaves both pins driving their last pulse.
    EXPECT_EQ(pwm_sim::pin(13).mode, 2);
    EXPECT_EQ(pwm_sim::pin(18).mode, 2);
}

// In aimpad a degree is 2 counts down from 306, so ra 10 gives 286 and dec 190 gives -74. It drops
// the fraction of 12.7 before driving, while aimpad2 keeps it: -0.5 prints as 0 but drives 314,
// not the 313 of a true zero.
TEST(Jog, KeysLinesAndPulses) {
    struct Case {
        const JogProgram *program;
        std::vector<std::string> args;
        std::string keys;
        std::string last_line;
        int ra_pulse, dec_pulse; // last values written to pins 13 and 18
    } cases[] = {
        {&kAimpad, {"96", "0", "0"}, "L", "L(4c): ra:-10, dec:0\n", 326, 306},
        {&kAimpad, {"96", "0", "0"}, "R", "R(52): ra:10, dec:0\n", 286, 306},
        {&kAimpad, {"96", "0", "0"}, "UD", "D(44): ra:0, dec:0\n", 306, 306},
        {&kAimpad, {"96", "5", "5"}, "lrrud", "d(64): ra:6, dec:5\n", 294, 296},
        {&kAimpad, {"96", "12.7", "0"}, "x", "x(78): ra:12, dec:0\n", 282, 306},
        {&kAimpad, {"96", "0", "0"}, "\n", "\n(a): ra:0, dec:0\n", 306, 306},
        // Nineteen presses of U: 190 degrees, no limit.
        {&kAimpad, {"96", "0", "0"}, std::string(19, 'U'), "U(55): ra:0, dec:190\n", 306, -74},
        // aimpad2 shows integer parts but drives the float angle (13.7).
        {&kAimpad2, {"96", "12.7", "0"}, "r", "r(72): ra:13, dec:0\n", 284, 313},
        {&kAimpad2, {"96", "-0.5", "0"}, "x", "x(78): ra:0, dec:0\n", 314, 313},
        {&kAimpad2, {"96", "0", "0"}, std::string(19, 'U'), "U(55): ra:0, dec:190\n", 313, -81},
        {&kAimpad2, {"100", "0", "0"}, "L", "L(4c): ra:-10, dec:0\n", 320, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program->name) + " keys '" + c.keys + "'");
        JogRun r = jog(*c.program, c.args, c.keys);
        EXPECT_EQ(r.status, 113);
        // Must stop the test here: with shorter output the unsigned subtraction below would wrap
        // and substr would throw.
        ASSERT_GE(r.output.size(), c.last_line.size());
        EXPECT_EQ(r.output.substr(r.output.size() - c.last_line.size()), c.last_line);
        // One line per key, and each key writes pin 18 then pin 13.
        size_t lines = 0;
        // Counts this marker and not newlines, because the Enter key is echoed as a newline itself
        // and would add one.
        for (size_t i = r.output.find("): ra:"); i != std::string::npos; i = r.output.find("): ra:", i + 1))
            ++lines;
        EXPECT_EQ(lines, c.keys.size());
        // Eight calls are the six of set-up and the two start pulses. The 'q' added by jog() is
        // not in c.keys, and it neither prints nor writes.
        EXPECT_EQ(r.calls.size(), 8 + 2 * c.keys.size());
        EXPECT_EQ(tail(r.calls, 2), (std::vector<std::string>{"pwmWrite 18 " + std::to_string(c.dec_pulse),
                                                              "pwmWrite 13 " + std::to_string(c.ra_pulse)}));
    }
}

TEST(Jog, GpioFailureTouchesNoPin) {
    for (const JogProgram *p : {&kAimpad, &kAimpad2}) {
        pwm_sim::reset();
        // The failure is set after the reset, which is why jog(), with its own reset just before
        // the run, is not used here.
        pwm_sim::set_fail(true);
        say_capture_begin();
        std::string a0 = p->name, a1 = "96", a2 = "0", a3 = "0";
        char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        KeySource never{[] { return 0; }, [] { return 'q'; }};
        EXPECT_EQ(run_jog(4, argv, *p, &never), 1);
        EXPECT_EQ(say_capture_end(), "cannot setup gpio.");
        EXPECT_EQ(pwm_sim::calls(), (std::vector<std::string>{"wiringPiSetupGpio -1"}));
    }
}

TEST(Jog, BadArgumentsStopBeforeAnyPin) {
    struct {
        std::vector<std::string> args;
        std::string begins;
    } cases[] = {
        {{}, "usage: aimpad"},
        {{"96", "0"}, "usage: aimpad"},
        {{"0", "0", "0"}, "aimpad: clock divisor 0 "},
        {{"-96", "0", "0"}, "aimpad: clock divisor -96 "},
        {{"ninety", "0", "0"}, "aimpad: clock divisor 'ninety' is not a whole number"},
        {{"50000", "0", "0"}, "aimpad: clock divisor 50000 is too large"},
    };
    for (const auto &c : cases) {
        JogRun r = jog(kAimpad, c.args, "");
        EXPECT_EQ(r.status, 2) << c.begins;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(r.output.rfind(c.begins, 0), 0u) << r.output;
        EXPECT_EQ(r.output.back(), '\n');
        // Even a failed GPIO set-up leaves an entry in the log, so an empty one proves that the
        // arguments are checked before it.
        EXPECT_TRUE(r.calls.empty()) << c.begins;
    }
}

} // namespace

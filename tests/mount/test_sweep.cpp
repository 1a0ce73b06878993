/*
 * Drives run_sweep on a simulated PWM and checks its exit status, printed lines, recorded GPIO
 * calls and pauses. The helper sweep resets the simulator, passes in a clock that adds up the
 * pauses instead of waiting, captures the output and returns it all in one SweepRun, so a
 * twelve-hour travel is checked at once. The simulator's call list and the output capture are
 * shared state, so each run starts with a reset and ends its own capture. The GPIO failure test
 * calls run_sweep directly, because the reset inside sweep would clear the failure it sets up.
 */
#include "pwm_sim.h"
#include "say.h"
#include "sweep.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What one run left behind. The status is 0 for a completed sweep, even one without steps, and 2
// for refused arguments.
struct SweepRun {
    int status;
    std::vector<std::string> lines;
    // Text of the GPIO calls in order. After a successful set-up, 0 to 5 are the set-up, 6 is the
    // declination write and 7 is the first ra write, or the first release if there are no steps.
    std::vector<std::string> calls;
    uint64_t sleeps = 0;
    uint64_t sleep_us = 0; // the pause of every step
    bool equal_pauses = true;
    uint64_t total_us = 0;
};

// Runs a build on the simulated PWM with a clock that only counts.
SweepRun sweep(const SweepBuild &b, std::vector<std::string> args) {
    pwm_sim::reset();
    SweepRun r{};
    // Captures r by reference, so the clock may only be called while this function runs. The first
    // pause becomes the reference and each later one is compared with it; one deviation leaves
    // equal_pauses false for good.
    SleepMicros clock = [&r](uint64_t us) {
        if (r.sleeps++ == 0) r.sleep_us = us;
        r.equal_pauses = r.equal_pauses && us == r.sleep_us;
        r.total_us += us;
    };
    args.insert(args.begin(), b.name);
    // These pointers lead into the strings of args, so they are taken only after the insert above,
    // which may move the strings. args must not change again until run_sweep returns.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    say_capture_begin();
    // argc leaves out the closing null: {"96", "-90", "0"} plus the build name gives 4.
    r.status = run_sweep(int(args.size()), argv.data(), b, clock);
    std::string out = say_capture_end();
    // Only text ended by a newline becomes a line; an unfinished tail is dropped.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        r.lines.push_back(out.substr(start, end - start));
    r.calls = pwm_sim::calls();
    return r;
}

// The calls before the first pulse at divisor 96, in the order they must come. The number after
// wiringPiSetupGpio is its result, so 0 means success.
const std::vector<std::string> kSetUp96{"wiringPiSetupGpio 0",   "pinMode 13 PWM_OUTPUT",
                                        "pinMode 18 PWM_OUTPUT", "pwmSetMode PWM_MODE_MS",
                                        "pwmSetClock 96",        "pwmSetRange 4000"};

TEST(Sweep, EveryBuildAtDivisor96) {
    struct Case {
        const SweepBuild *build;
        const char *start;
        // Counts printed lines, pauses and ra writes alike. The integer builds go down by 1 and
        // include both ends: 486 to 126 is 361 steps.
        size_t steps;
        uint64_t sleep_us;
        std::string first, last;
        // The pulse written is the printed ra cut to its integer part, so 126.077332 is written as
        // 126.
        int first_pulse, last_pulse;
    } cases[] = {
        // 43200 / 374 x 1000000 / 10 in floats: about 11.55 s a step, 12 hours in all.
        {&kSidereal12h, "-90", 3740, 11550802, "ra:500.000000, dec:313.000000",
         "ra:126.077332, dec:313.000000", 500, 126},
        {&kSidereal12h, "0", 1870, 11550802, "ra:313.000000, dec:313.000000", "ra:126.088745, dec:313.000000",
         313, 126},
        {&kSidereal432s, "-90", 3740, 115508, "ra:500.000000, dec:313.000000",
         "ra:126.077332, dec:313.000000", 500, 126},
        // Steps of 0.01 rounded to floats: near 500 each is a little longer,
        // near 126 a little shorter, 37384 steps rather than 37400.
        {&kSidereal43s, "-90", 37384, 1155, "ra:500.000000, dec:313.000000", "ra:126.001877, dec:313.000000",
         500, 126},
        {&kSidereal43s, "0", 18702, 1155, "ra:313.000000, dec:313.000000", "ra:126.004318, dec:313.000000",
         313, 126},
        // 43200 / 374 = 115 first, then x 1000000: 115 s a step, 486 down to 126.
        {&kEquatorial12h, "-90", 361, 115000000, "ra:486, dec:306", "ra:126, dec:306", 486, 126},
        {&kEquatorial12h, "0", 181, 115000000, "ra:306, dec:306", "ra:126, dec:306", 306, 126},
        {&kEquatorial43s, "-90", 361, 115000, "ra:486, dec:306", "ra:126, dec:306", 486, 126},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.build->name) + " from " + c.start);
        SweepRun r = sweep(*c.build, {"96", c.start, "0"});
        EXPECT_EQ(r.status, 0);
        // Stops here on a mismatch, since front and back below need at least one line.
        ASSERT_EQ(r.lines.size(), c.steps);
        EXPECT_EQ(r.sleeps, c.steps);
        EXPECT_EQ(r.sleep_us, c.sleep_us);
        EXPECT_TRUE(r.equal_pauses);
        EXPECT_EQ(r.lines.front(), c.first);
        EXPECT_EQ(r.lines.back(), c.last);

        // Set-up, the declination once, one ra write per step, then release.
        ASSERT_EQ(r.calls.size(), kSetUp96.size() + 1 + c.steps + 2);
        EXPECT_EQ(std::vector<std::string>(r.calls.begin(), r.calls.begin() + 6), kSetUp96);
        // Declination 0 is 126 + 2 x 90 = 306 with the integer step, and the middle of 126 and
        // 500, 313, in floats.
        EXPECT_EQ(r.calls[6], c.build->form == NumberForm::integer ? "pwmWrite 18 306" : "pwmWrite 18 313");
        EXPECT_EQ(r.calls[7], "pwmWrite 13 " + std::to_string(c.first_pulse));
        // The last ra write comes just before the two releases, hence third from the end.
        EXPECT_EQ(r.calls[r.calls.size() - 3], "pwmWrite 13 " + std::to_string(c.last_pulse));
        EXPECT_EQ(r.calls[r.calls.size() - 2], "pinMode 13 INPUT");
        EXPECT_EQ(r.calls.back(), "pinMode 18 INPUT");
    }
}

TEST(Sweep, NominalTravelTimes) {
    // From -90 to +90 with the counted clock.
    EXPECT_EQ(sweep(kSidereal12h, {"96", "-90", "0"}).total_us, 3740ull * 11550802);   // 43199.9995 s
    EXPECT_EQ(sweep(kSidereal43s, {"96", "-90", "0"}).total_us, 37384ull * 1155);      // 43.18 s
    // Shorter than 43200 s for two reasons: the integer division cuts 115.5 s to 115 s, and the
    // integer travel takes 361 steps where the full span has 374 counts.
    EXPECT_EQ(sweep(kEquatorial12h, {"96", "-90", "0"}).total_us, 361ull * 115000000); // 41515 s
}

// 45 degrees lie 45 x 374 / 180 = 93.5 above 126, which gives 219.5. The fraction shows in the
// printed line but not in the pulse.
TEST(Sweep, DeclinationWrittenAsIntegerPartPrintedInFull) {
    SweepRun r = sweep(kSidereal432s, {"96", "89", "45"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.calls[6], "pwmWrite 18 219"); // 219.5
    EXPECT_EQ(r.lines.front(), "ra:128.077774, dec:219.500000");
    EXPECT_EQ(r.calls[7], "pwmWrite 13 128");
}

// At 100 degrees the pulse is 106 in integers and 105 in floats, already below the end value 126.
// No step runs, yet the declination is still written and both pins are released.
TEST(Sweep, StartBeyondPlus90ReleasesAtOnce) {
    for (const SweepBuild *b : {&kEquatorial43s, &kSidereal43s}) {
        SweepRun r = sweep(*b, {"96", "100", "0"});
        EXPECT_EQ(r.status, 0) << b->name;
        EXPECT_TRUE(r.lines.empty());
        EXPECT_EQ(r.sleeps, 0u);
        std::vector<std::string> expected = kSetUp96;
        expected.push_back(b->form == NumberForm::integer ? "pwmWrite 18 306" : "pwmWrite 18 313");
        expected.push_back("pinMode 13 INPUT");
        expected.push_back("pinMode 18 INPUT");
        EXPECT_EQ(r.calls, expected) << b->name;
    }
}

TEST(Sweep, GpioFailure) {
    for (const SweepBuild *b : {&kEquatorial12h, &kSidereal12h}) {
        pwm_sim::reset();
        // Must follow the reset, which switches the failure off again.
        pwm_sim::set_fail(true);
        std::string a0 = b->name, a1 = "96", a2 = "0", a3 = "0";
        char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        say_capture_begin();
        // The clock fails the test if it is called: without GPIO there must be no pause at all.
        EXPECT_EQ(run_sweep(4, argv, *b, [](uint64_t) { FAIL() << "slept"; }), 1);
        // The message has no newline, so the whole capture is compared rather than split lines.
        EXPECT_EQ(say_capture_end(), "cannot setup gpio.");
        EXPECT_EQ(pwm_sim::calls(), (std::vector<std::string>{"wiringPiSetupGpio -1"}));
    }
}

// Divisors whose span or sleep formula would divide by zero or overflow
// are refused before any pin is touched; the last usable ones still run.
TEST(Sweep, DivisorLimits) {
    // The integer sleep is checked against the signed 32-bit limit 2147483647. Divisor 1715 gives
    // limits 7 and 27, span 20, and 2160 x 1000000 is above it; 1714 gives 7 and 28, span 21, and
    // 2057 x 1000000 fits.
    struct Case {
        const SweepBuild *build;
        std::vector<std::string> args;
        int status;
        std::string says; // start of the only line, for refusals
    } cases[] = {
        {&kEquatorial12h, {"96", "0"}, 2, "usage: equatorial_12h <clock divisor>"},
        {&kSidereal43s, {}, 2, "usage: sidereal_43s"},
        {&kEquatorial12h, {"0", "0", "0"}, 2, "equatorial_12h: clock divisor 0 is not allowed"},
        {&kSidereal12h, {"x", "0", "0"}, 2, "sidereal_12h: clock divisor 'x' is not a whole number"},
        {&kSidereal432s, {"-3", "0", "0"}, 2, "sidereal_432s: clock divisor -3 is not allowed"},
        {&kEquatorial43s, {"48001", "0", "0"}, 2, "equatorial_43s: clock divisor 48001 is too large"},
        // span 20: (43200 / 20) x 1000000 does not fit 32 bits; span 21 does.
        {&kEquatorial12h,
         {"1715", "0", "0"},
         2,
         "equatorial_12h: clock divisor 1715 is too large: the sleep"},
        {&kEquatorial12h, {"1714", "0", "0"}, 0, ""},
        {&kEquatorial43s, {"1715", "0", "0"}, 0, ""},
        // span 2: 43200 / 2 x 1000000 / 10 is beyond a signed 32-bit pause; span 3 is not.
        {&kSidereal12h, {"12001", "0", "0"}, 2, "sidereal_12h: clock divisor 12001 is too large: the sleep"},
        {&kSidereal12h, {"12000", "0", "0"}, 0, ""},
        {&kSidereal43s, {"48000", "0", "0"}, 0, ""},
        // A float step too small to change the start pulse would never end.
        {&kSidereal43s, {"96", "-200000", "0"}, 2, "sidereal_43s: start angle -200000 is too far"},
        {&kSidereal12h, {"96", "-2000", "0"}, 0, ""},
    };
    // The start angle is refused when the float step is lost in rounding. At -200000 the pulse is
    // near 415868, where neighbouring floats are 0.03125 apart, so taking away 0.01 changes
    // nothing. At -2000 it is near 4469 and steps of 0.1 still count.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.build->name) + " " + (c.args.empty() ? "" : c.args[0]));
        SweepRun r = sweep(*c.build, c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 2) {
            ASSERT_EQ(r.lines.size(), 1u);
            // rfind from position 0 can only match at the start, so this is a prefix test and the
            // rest of the message is free to change.
            EXPECT_EQ(r.lines[0].rfind(c.says, 0), 0u) << r.lines[0];
            EXPECT_TRUE(r.calls.empty());
            EXPECT_EQ(r.sleeps, 0u);
        } else {
            EXPECT_EQ(r.calls.back(), "pinMode 18 INPUT");
            EXPECT_GT(r.sleeps, 0u);
        }
    }
}

} // namespace

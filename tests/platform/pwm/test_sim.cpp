// The simulated backend's trace file and failure switch, as the programs
// and end-to-end tests use them.
#include "pwm_sim.h"
#include "wiringpi.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "temp_dir.h"

namespace {

TEST(PwmSim, TraceFileAndState) {
    const TempDir dir("pwm-sim");
    const std::string path = dir.file("pwm.trace");
    // Set before the reset, so that the trace holds the calls from the set-up onwards.
    setenv("PWM_SIM_TRACE", path.c_str(), 1);
    pwm_sim::reset();
    EXPECT_EQ(wiringPiSetupGpio(), 0);
    pinMode(13, PWM_OUTPUT);
    pwmSetMode(PWM_MODE_MS);
    pwmSetClock(96);
    pwmSetRange(4000);
    // A negative pulse is recorded as given, with no limit applied.
    pwmWrite(13, -234);
    pinMode(13, INPUT);
    pinMode(5, 7);

    // Read while the simulator is still in use, so each call must have reached the file by the
    // time it returns.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "wiringPiSetupGpio 0\npinMode 13 PWM_OUTPUT\npwmSetMode PWM_MODE_MS\npwmSetClock 96\n"
                       "pwmSetRange 4000\npwmWrite 13 -234\npinMode 13 INPUT\npinMode 5 7\n");
    EXPECT_TRUE(pwm_sim::setup_done());
    EXPECT_EQ(pwm_sim::clock(), 96);
    EXPECT_EQ(pwm_sim::range(), 4000u);
    EXPECT_EQ(pwm_sim::mode(), PWM_MODE_MS);
    EXPECT_EQ(pwm_sim::pin(13).mode, INPUT);
    // Going back to INPUT changes the mode but keeps the last pulse.
    EXPECT_EQ(pwm_sim::pin(13).pulse, -234);
    EXPECT_TRUE(pwm_sim::pin(13).written);
    EXPECT_FALSE(pwm_sim::pin(18).written);

    // Unset first, so that later tests do not trace into a folder that is about to be removed.
    unsetenv("PWM_SIM_TRACE");
    pwm_sim::reset();
    EXPECT_TRUE(pwm_sim::calls().empty());
    // -1 means that no mode has been set since the reset.
    EXPECT_EQ(pwm_sim::pin(13).mode, -1);
}

TEST(PwmSim, FailSwitch) {
    struct {
        const char *value;
        int result;
    } cases[] = {{"1", -1}, {"yes", -1}, {"0", 0}, {"", 0}, {nullptr, 0}};
    for (const auto &c : cases) {
        if (c.value)
            setenv("PWM_SIM_FAIL", c.value, 1);
        else
            unsetenv("PWM_SIM_FAIL");
        pwm_sim::reset();
        EXPECT_EQ(wiringPiSetupGpio(), c.result) << (c.value ? c.value : "unset");
        EXPECT_EQ(pwm_sim::setup_done(), c.result == 0);
    }
    unsetenv("PWM_SIM_FAIL");
    pwm_sim::reset();
    // set_fail works without the environment and lasts until the next reset, as the final two
    // lines show.
    pwm_sim::set_fail(true);
    EXPECT_EQ(wiringPiSetupGpio(), -1);
    pwm_sim::reset();
    EXPECT_EQ(wiringPiSetupGpio(), 0);
}

} // namespace

// SkyChase's servo follower on the simulated PWM layer.
#include <gtest/gtest.h>

#include "pwm_sim.h"
#include "say.h"
#include "servo_follow.h"
#include "wiringpi.h"

// Each call of direction() adds its displacement to the running cx and cy, and the pulse follows
// from the sum: 300 - cx / 15 for pan, 300 - cy / 15 for tilt. One follower therefore serves the
// whole table.
TEST(ServoFollow, CentresThenFollowsTheDisplacement) {
    pwm_sim::reset();
    pwm_sim::set_fail(false);
    ServoFollower s;
    say_capture_begin();
    s.servoinit();
    EXPECT_EQ(pwm_sim::pin(13).pulse, 300);
    EXPECT_EQ(pwm_sim::pin(18).pulse, 300);
    EXPECT_EQ(pwm_sim::pin(13).mode, PWM_OUTPUT);
    EXPECT_EQ(pwm_sim::clock(), 100);
    EXPECT_EQ(pwm_sim::range(), 4000u);
    EXPECT_EQ(pwm_sim::mode(), PWM_MODE_MS);

    struct Step {
        float dx, dy;
        int pan, tilt;
    };
    const Step steps[] = {
        {30, 0, 298, 300},   // 30 pixels to the right: one degree
        {0, -60, 298, 304},  // 60 pixels down
        {-16, 0, 299, 304},  // cx 14: 299.07 truncated
        {-44, 60, 302, 300}, // cx -30, cy 0
    };
    // The order of the steps matters, since each starts from the last sum. cx goes 30, 30, 14, -30
    // and cy 0, -60, -60, 0, so the third step expects 299 from a total of 14, not from its own
    // -16.
    for (const Step &st : steps) {
        s.direction(st.dx, st.dy);
        EXPECT_EQ(pwm_sim::pin(13).pulse, st.pan) << s.cx;
        EXPECT_EQ(pwm_sim::pin(18).pulse, st.tilt) << s.cy;
    }
    EXPECT_EQ(say_capture_end(), "cx:30.000000, cy:0.000000\ncx:30.000000, cy:-60.000000\n"
                                 "cx:14.000000, cy:-60.000000\ncx:-30.000000, cy:0.000000\n");
    // Tilt is written before pan.
    const auto &calls = pwm_sim::calls();
    // Stops here on a short log, where size() - 2 would wrap round as an unsigned number.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "pwmWrite 18 300");
    EXPECT_EQ(calls.back(), "pwmWrite 13 302");
    EXPECT_NEAR(follow_pulse(14), 299.0667f, 1e-3);
}

TEST(ServoFollow, GpioFailureLeavesTheServosAlone) {
    pwm_sim::reset();
    pwm_sim::set_fail(true);
    ServoFollower s;
    say_capture_begin();
    s.servoinit();
    s.direction(30, 0);
    // The displacement is still summed and printed when the GPIO setup fails; only the writes to
    // the pins are left out.
    EXPECT_EQ(say_capture_end(), "cannot setup gpio.cannot setup gpio.cx:30.000000, cy:0.000000\n");
    EXPECT_FALSE(pwm_sim::pin(13).written);
    EXPECT_FALSE(pwm_sim::pin(18).written);
    // The simulated layer is shared by the whole test program, so the failure switch is put back
    // for whatever runs next.
    pwm_sim::set_fail(false);
    pwm_sim::reset();
}

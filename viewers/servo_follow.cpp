/*
 * Turns accumulated picture displacement into PWM values for the two servos. Call servoinit before
 * direction: direction repeats the GPIO setup on each call, but not the pin modes, clock or range.
 */
#include "servo_follow.h"

#include "say.h"
#include "servo_model.h"
#include "wiringpi.h"

float follow_pulse(float c) {
    static const servo::FloatModel model = servo::float_model(kFollowClock); // 120 .. 480, 2 counts a degree
    return servo::pulse(model, c / 30.0f);
}

void ServoFollower::servoinit() {
    cx = cy = 0;
    if (wiringPiSetupGpio() == -1) {
        say("cannot setup gpio.");
        return;
    }
    pinMode(kPanPin, PWM_OUTPUT);
    pinMode(kTiltPin, PWM_OUTPUT);
    pwmSetMode(PWM_MODE_MS);
    pwmSetClock(kFollowClock);
    pwmSetRange(kFollowRange);
    pwmWrite(kTiltPin, servo::pwm_value(follow_pulse(0)));
    pwmWrite(kPanPin, servo::pwm_value(follow_pulse(0)));
}

void ServoFollower::direction(float dx, float dy) {
    // The totals grow before the GPIO check, so a displacement whose write fails still counts in
    // the next successful one.
    cx = cx + dx;
    cy = cy + dy;
    const float pan = follow_pulse(cx), tilt = follow_pulse(cy);
    if (wiringPiSetupGpio() == -1) {
        say("cannot setup gpio.");
    } else {
        pwmWrite(kTiltPin, servo::pwm_value(tilt));
        pwmWrite(kPanPin, servo::pwm_value(pan));
    }
    say("cx:%f, cy:%f\n", double(cx), double(cy));
}

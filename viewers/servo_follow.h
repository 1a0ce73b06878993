// SkyChase's pan/tilt follower: the accumulated displacement of the tracked
// object turns the servos one degree per 30 picture pixels.
#pragma once

// Pins (BCM): pan (horizontal) on 13, tilt (vertical) on 18.
constexpr int kPanPin = 13, kTiltPin = 18;
constexpr int kFollowClock = 100, kFollowRange = 4000;

// Pulse for an accumulated displacement of c picture pixels (angle c / 30
// degrees), in single precision, before truncation.
float follow_pulse(float c);

class ServoFollower {
  public:
    // Sets the PWM up and centres both servos; a GPIO failure prints
    // "cannot setup gpio." (no line end) and leaves the servos alone.
    void servoinit();
    // Adds (dx, dy) to the totals and drives both servos to match.
    void direction(float dx, float dy);

    float cx = 0, cy = 0; // grows when the object moves right / up
};

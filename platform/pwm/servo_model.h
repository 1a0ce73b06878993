// The servo angle model: how the PWM unit is set up for two hobby servos
// and how an angle in degrees becomes a pulse in PWM counts.
//
// The PWM base clock is 19.2 MHz; one count lasts pwm_clock / 19.2 us. With
// a range of 4000 counts per period, pwm_min (120960 / (pwm_clock x 10))
// stands for a 0.63 ms pulse and pwm_max (480000 / (pwm_clock x 10)) for
// 2.5 ms whatever the divisor. +90 degrees gives pwm_min, 0 the middle,
// -90 pwm_max; angles are not limited, the mapping simply continues.
//
// Two number forms: integer (whole degrees, integer step per degree) and
// single precision (float angles and pulses, pwm_min/pwm_max holding the
// integer divisions' results). Both are used by the mount programs; the
// pan/tilt follower uses the single-precision form at divisor 100.
#pragma once

#include <cstdint>
#include <string>

namespace servo {

constexpr int32_t kPwmRange = 4000;
constexpr int kDecPin = 18; // BCM: declination (tilt)
constexpr int kRaPin = 13;  // BCM: right ascension (pan)

struct IntModel {
    int32_t pwm_min;
    int32_t pwm_max;
};

struct FloatModel {
    float pwm_min;
    float pwm_max;
};

// Empty when the divisor gives a usable model: at least 1, and small enough
// that pwm_max stays above pwm_min (the products and divisions stay defined).
// Otherwise a message for the user.
std::string divisor_error(int64_t pwm_clock);

// Reads a whole decimal number (surrounding blanks allowed) and checks it
// with divisor_error; false with the message when it is unusable.
bool parse_divisor(const char *text, int32_t &pwm_clock, std::string &error);

// Both need a divisor that divisor_error accepts.
IntModel int_model(int32_t pwm_clock);
FloatModel float_model(int32_t pwm_clock);

// Integer form: (90 - angle) x ((pwm_max - pwm_min) / 180) + pwm_min with a
// truncating step. Results beyond the 32-bit range are held at its ends.
int32_t pulse(const IntModel &m, int32_t angle);

// Single-precision form: (pwm_max - pwm_min) / 180 x (90 - angle) + pwm_min,
// in that order, in floats.
float pulse(const FloatModel &m, float angle);

// The value handed to pwmWrite for a float pulse: its integer part
// (truncated toward zero), held within the 32-bit range; NaN gives 0.
int32_t pwm_value(float pulse);

// Command-line angles: atoi's reading (leading number, 12.7 reads 12,
// junk reads 0) held within the 32-bit range, and atof's.
int32_t parse_angle_int(const char *text);
float parse_angle_float(const char *text);

// Angle changes of the integer form, held within the 32-bit range.
int32_t add_angle(int32_t angle, int32_t delta);

} // namespace servo

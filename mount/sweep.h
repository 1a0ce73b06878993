// The equatorial sweep: holds the declination servo and turns the right
// ascension servo at a constant rate towards +90 degrees, so that the whole
// 180-degree travel (pwm_max down to pwm_min) takes the build's time. The
// builds differ only in the sleep formula and the pulse step, given here
// as data.
#pragma once

#include <cstdint>
#include <functional>

#include "jog.h" // NumberForm

struct SweepBuild {
    const char *name; // the executable, for usage and error lines
    NumberForm form;
    // Sleep per step in microseconds: 43200 / span x sleep_mul / sleep_div,
    // left to right, in the form's arithmetic (32-bit integers with the
    // quotient truncated first, or floats). Integer builds have sleep_div 1.
    int32_t sleep_mul;
    int32_t sleep_div;
    double pulse_step; // 1 in the integer builds
};

// The builds, one executable each.
extern const SweepBuild kSidereal43s;
extern const SweepBuild kSidereal12h;
extern const SweepBuild kSidereal432s;
extern const SweepBuild kEquatorial12h;
extern const SweepBuild kEquatorial43s;

using SleepMicros = std::function<void(uint64_t micros)>;

// The real pause: the whole time, also across interruptions by signals.
void sleep_micros(uint64_t micros);

// Arguments: clock divisor, start right ascension, declination (whole
// numbers). Returns 0 at the end of the sweep, 1 when the GPIO set-up
// fails, 2 for bad arguments (nothing is touched then). --help (or -h)
// first prints the summary and returns 0.
int run_sweep(int argc, char **argv, const SweepBuild &build, const SleepMicros &sleep = sleep_micros);

/*
 * Lowers the right ascension pulse step by step to pwm_min, pausing after each write, while the
 * declination pulse is written once and held. run_sweep reads the arguments and hands the build's
 * numbers to the integer or the float sweep. Both work out pause and pulses first and refuse
 * unusable ones before setup_gpio, then loop and release the pins.
 */
#include "sweep.h"

#include "mount_args.h"
#include "say.h"
#include "servo_model.h"
#include "wiringpi.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <time.h>

// The last three numbers are sleep_mul, sleep_div and pulse_step. Span cancels out of the travel
// time, apart from rounding: at divisor 100 it is 360, so the pause is 43200 / 360 x 1000 / 100 =
// 1200 us, and 360 / 0.01 = 36000 steps take 43.2 s. Changing one number alone changes the travel
// time.
const SweepBuild kSidereal43s{"sidereal_43s", NumberForm::single, 1000, 100, 0.01};
const SweepBuild kSidereal12h{"sidereal_12h", NumberForm::single, 1000000, 10, 0.1};
const SweepBuild kSidereal432s{"sidereal_432s", NumberForm::single, 1000, 1, 0.1};
const SweepBuild kEquatorial12h{"equatorial_12h", NumberForm::integer, 1000000, 1, 1};
const SweepBuild kEquatorial43s{"equatorial_43s", NumberForm::integer, 1000, 1, 1};

void sleep_micros(uint64_t micros) {
    // The nanosecond field must stay below one second, hence the split. On a signal nanosleep
    // stores the remaining time in left, and the loop sleeps just that.
    timespec left{time_t(micros / 1000000), long(micros % 1000000) * 1000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

namespace {

// Set-up as the servo model says; the sweep drives pin 13 in its loop.
bool setup_gpio(int32_t pwm_clock, int32_t dec_pulse) {
    if (wiringPiSetupGpio() == -1) {
        say("cannot setup gpio.");
        return false;
    }
    pinMode(servo::kRaPin, PWM_OUTPUT);
    pinMode(servo::kDecPin, PWM_OUTPUT);
    pwmSetMode(PWM_MODE_MS);
    pwmSetClock(pwm_clock);
    pwmSetRange(unsigned(servo::kPwmRange));
    pwmWrite(servo::kDecPin, dec_pulse);
    return true;
}

// Stops driving both servos; reached only after a finished sweep.
void release() {
    pinMode(servo::kRaPin, INPUT);
    pinMode(servo::kDecPin, INPUT);
}

int sweep_integer(const SweepBuild &b, int32_t pwm_clock, int32_t ra_angle, int32_t dec_angle,
                  const SleepMicros &sleep) {
    servo::IntModel m = servo::int_model(pwm_clock);
    // Never 0, since parse_divisor accepts only divisors that leave pwm_max above pwm_min. With
    // sleep_mul 1000000 a span of 20 gives 2160 s and is refused, while 21 gives 2057 s and fits.
    int32_t span = m.pwm_max - m.pwm_min;
    // (43200 / span) x mul in 32 bits: checked before anything is touched.
    int64_t sleep_us = int64_t(43200 / span) * b.sleep_mul / b.sleep_div;
    if (sleep_us > INT32_MAX) {
        say("%s: clock divisor %d is too large: the sleep per step (%lld us) overflows\n", b.name, pwm_clock,
            (long long)sleep_us);
        return 2;
    }
    int32_t ra = servo::pulse(m, ra_angle);
    int32_t dec = servo::pulse(m, dec_angle);
    if (!setup_gpio(pwm_clock, dec)) return 1;
    int32_t step = int32_t(b.pulse_step);
    // The end value is included: from 300 down to 120 there are 181 writes. A start beyond +90
    // degrees can lie below pwm_min; then nothing is written to this pin and the result is still
    // 0.
    while (ra >= m.pwm_min) {
        pwmWrite(servo::kRaPin, ra);
        say("ra:%d, dec:%d\n", ra, dec);
        sleep(uint64_t(sleep_us));
        ra -= step;
    }
    release();
    return 0;
}

int sweep_single(const SweepBuild &b, int32_t pwm_clock, int32_t ra_angle, int32_t dec_angle,
                 const SleepMicros &sleep) {
    servo::FloatModel m = servo::float_model(pwm_clock);
    float span = m.pwm_max - m.pwm_min;
    float sleep_us = 43200 / span * float(b.sleep_mul) / float(b.sleep_div);
    // Its integer part is the pause: it has to fit a signed 32-bit value.
    if (!(sleep_us < 2147483648.0f)) {
        say("%s: clock divisor %d is too large: the sleep per step (%f us) overflows\n", b.name, pwm_clock,
            double(sleep_us));
        return 2;
    }
    float ra = servo::pulse(m, float(ra_angle));
    float dec = servo::pulse(m, float(dec_angle));
    // Far from the end a float no longer changes by one step: such a sweep
    // would never end. The step only gets more exact as the pulse falls.
    if (ra >= m.pwm_min && float(double(ra) - b.pulse_step) == ra) {
        say("%s: start angle %d is too far from +90: a step of %g does not change pulse %f\n", b.name,
            ra_angle, b.pulse_step, double(ra));
        return 2;
    }
    if (!setup_gpio(pwm_clock, servo::pwm_value(dec))) return 1;
    int32_t pause = int32_t(sleep_us);
    while (ra >= m.pwm_min) {
        // Only the integer part reaches the pin, so with a step of 0.1 about ten passes in a row
        // write the same count.
        pwmWrite(servo::kRaPin, servo::pwm_value(ra));
        say("ra:%f, dec:%f\n", double(ra), double(dec));
        sleep(uint64_t(pause));
        // Keep this the same expression as in the progress check above, which otherwise no longer
        // shows that the loop can end.
        ra = float(double(ra) - b.pulse_step);
    }
    release();
    return 0;
}

} // namespace

int run_sweep(int argc, char **argv, const SweepBuild &build, const SleepMicros &sleep) {
    int32_t divisor = 0;
    if (const auto end =
            read_mount_args(argc, argv, build.name, "<start right ascension> <declination>", divisor))
        return *end;
    // Whole degrees even for the float builds: 12.7 is read as 12.
    int32_t ra = servo::parse_angle_int(argv[2]);
    int32_t dec = servo::parse_angle_int(argv[3]);
    if (build.form == NumberForm::single) return sweep_single(build, divisor, ra, dec, sleep);
    return sweep_integer(build, divisor, ra, dec, sleep);
}

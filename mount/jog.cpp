/*
 * Turns single key presses into changes of two angles and writes both resulting pulses after each
 * one. run_jog checks the arguments, then picks the number form at run time and enters run with
 * int32_t or float, which fixes every later choice at compile time. The angles live in run;
 * JogConsole keeps only the pulse limits, so servo_init has to succeed before servo_set is called.
 */
#include "jog.h"

#include "kbhit.h"
#include "mount_args.h"
#include "say.h"
#include "servo_model.h"
#include "wiringpi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

template <typename Angle> Angle read_angle(const char *text) {
    if constexpr (std::is_same_v<Angle, float>)
        return servo::parse_angle_float(text);
    else
        return servo::parse_angle_int(text);
}

// The console's PWM values, kept under the model's names.
template <typename Angle> struct JogConsole {
    using Model = std::conditional_t<std::is_same_v<Angle, float>, servo::FloatModel, servo::IntModel>;
    using Pulse = std::conditional_t<std::is_same_v<Angle, float>, float, int32_t>;

    int32_t pwm_clock = 0;
    int32_t pwm_range = servo::kPwmRange;
    // Both limits stay 0 until servo_init fills them; before that, every finite angle would map to
    // pulse 0.
    Pulse pwm_min = 0;
    Pulse pwm_max = 0;

    Model model() const { return {pwm_min, pwm_max}; }

    static int32_t value(Pulse p) {
        if constexpr (std::is_same_v<Pulse, float>)
            return servo::pwm_value(p);
        else
            return p;
    }

    // Divisor and start angles from the command line (checked by run_jog).
    int servo_init(char **argv) {
        std::string error;
        servo::parse_divisor(argv[1], pwm_clock, error);
        if constexpr (std::is_same_v<Angle, float>) {
            servo::FloatModel m = servo::float_model(pwm_clock);
            pwm_min = m.pwm_min;
            pwm_max = m.pwm_max;
        } else {
            servo::IntModel m = servo::int_model(pwm_clock);
            pwm_min = m.pwm_min;
            pwm_max = m.pwm_max;
        }
        // Both pulses are computed before the GPIO set-up. At divisor 192 the limits are 63 and
        // 250: angle 0 gives 90 x 1 + 63 = 153 in integers, because 187 / 180 truncates to 1, but
        // 156.5 in floats, written as 156.
        int32_t ra_pulse = value(servo::pulse(model(), read_angle<Angle>(argv[2])));
        int32_t dec_pulse = value(servo::pulse(model(), read_angle<Angle>(argv[3])));

        if (wiringPiSetupGpio() == -1) {
            say("cannot setup gpio.");
            return 1;
        }
        pinMode(servo::kRaPin, PWM_OUTPUT);
        pinMode(servo::kDecPin, PWM_OUTPUT);
        pwmSetMode(PWM_MODE_MS);
        // The sysfs backend writes no period or pulse until the pin is an output and both divisor
        // and range are set, so the pulses come last.
        pwmSetClock(pwm_clock);
        pwmSetRange(unsigned(pwm_range));
        pwmWrite(servo::kDecPin, dec_pulse);
        pwmWrite(servo::kRaPin, ra_pulse);
        return 0;
    }

    // Declination first, then right ascension.
    int servo_set(Angle ra, Angle dec) {
        pwmWrite(servo::kDecPin, value(servo::pulse(model(), dec)));
        pwmWrite(servo::kRaPin, value(servo::pulse(model(), ra)));
        return 0;
    }
};

// The %d in the status line needs an integer; a float passed there would arrive as a double.
template <typename Angle> int32_t shown(Angle a) {
    if constexpr (std::is_same_v<Angle, float>)
        return servo::pwm_value(a); // integer part, truncated
    else
        return a;
}

template <typename Angle> int run(char **argv, const KeySource &keys) {
    Angle ra = read_angle<Angle>(argv[2]);
    Angle dec = read_angle<Angle>(argv[3]);
    JogConsole<Angle> console;
    if (console.servo_init(argv) == 1) return 1;
    for (;;) {
        if (keys.hit() != 1) continue;
        int c = keys.get();
        if (c == EOF) continue;
        // The key code itself becomes the exit status.
        if (c == 'q') return c;
        jog_key(c, ra, dec);
        // Keys without a table entry also get here: they print the unchanged angles and write the
        // same pulses again.
        say("%c(%x): ra:%d, dec:%d\n", c, unsigned(c), shown(ra), shown(dec));
        console.servo_set(ra, dec);
    }
}

} // namespace

template <typename Angle> void jog_key(int c, Angle &ra, Angle &dec) {
    // The integer form stops at the ends of the 32-bit range instead of overflowing.
    auto add = [](Angle a, int delta) -> Angle {
        if constexpr (std::is_same_v<Angle, float>)
            return a + Angle(delta);
        else
            return servo::add_angle(a, delta);
    };
    switch (c) {
    case 'L':
        ra = add(ra, -10);
        break;
    case 'R':
        ra = add(ra, 10);
        break;
    case 'U':
        dec = add(dec, 10);
        break;
    case 'D':
        dec = add(dec, -10);
        break;
    case 'l':
        ra = add(ra, -1);
        break;
    case 'r':
        ra = add(ra, 1);
        break;
    case 'u':
        dec = add(dec, 1);
        break;
    case 'd':
        dec = add(dec, -1);
        break;
    default:
        break;
    }
}

// The header only declares the template, so other source files can link against just these two
// forms.
template void jog_key<int32_t>(int, int32_t &, int32_t &);
template void jog_key<float>(int, float &, float &);

int run_jog(int argc, char **argv, const JogProgram &program, const KeySource *keys) {
    int32_t divisor = 0;
    if (const auto end =
            read_mount_args(argc, argv, program.name, "<right ascension> <declination>", divisor))
        return *end;
    // kbhit pushes the character back into stdin, so the default reader has to use that same stdio
    // stream.
    KeySource terminal{kbhit, [] { return std::getchar(); }};
    const KeySource &source = keys ? *keys : terminal;
    if (program.form == NumberForm::single) return run<float>(argv, source);
    return run<int32_t>(argv, source);
}

// The keyboard jog console: moves the two mount servos by 1 or 10 degrees a
// key press, without waiting for Enter. One implementation for both number
// forms (whole degrees in aimpad, float degrees in aimpad2).
#pragma once

#include <cstdint>
#include <functional>

enum class NumberForm { integer, single };

struct JogProgram {
    const char *name; // for the usage and error lines
    NumberForm form;
};

// Where the console's keys come from: kbhit() and getchar() by default.
struct KeySource {
    std::function<int()> hit; // 1 when a key is waiting
    std::function<int()> get; // reads it
};

// Changes the angles for a key as the jog table says; other keys change nothing.
template <typename Angle> void jog_key(int c, Angle &ra, Angle &dec);

// Arguments: clock divisor, start right ascension, start declination.
// --help (or -h) first prints the summary and returns 0.
// Returns 113 ('q'), 1 when the GPIO set-up fails, 2 for bad arguments
// (nothing is touched then).
int run_jog(int argc, char **argv, const JogProgram &program, const KeySource *keys = nullptr);

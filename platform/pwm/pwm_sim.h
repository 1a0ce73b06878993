// The simulated PWM backend: keeps each pin's mode and pulse and logs every
// call, for the programs on machines without PWM hardware and for tests.
//
// Environment:
//   PWM_SIM_TRACE=FILE  each call is appended to FILE as one line, e.g.
//                       "pinMode 13 PWM_OUTPUT", "pwmWrite 18 300".
//   PWM_SIM_FAIL=1      wiringPiSetupGpio() returns -1 (any value but "" and "0").
#pragma once

#include <string>
#include <vector>

namespace pwm_sim {

struct PinState {
    int mode = -1;        // last pinMode, -1 before any
    bool written = false; // pwmWrite seen
    int pulse = 0;        // last pwmWrite value, unchanged (may be negative)
};

PinState pin(int bcm);
// Every call since start (or reset()), in the trace file's form.
const std::vector<std::string> &calls();
int clock();       // last pwmSetClock, 0 before any
unsigned range();  // last pwmSetRange, 0 before any
int mode();        // last pwmSetMode, -1 before any
bool setup_done(); // wiringPiSetupGpio succeeded

// Forgets every pin and call; the environment is read again at the next call.
void reset();
// Overrides PWM_SIM_FAIL for in-process tests.
void set_fail(bool fail);

} // namespace pwm_sim

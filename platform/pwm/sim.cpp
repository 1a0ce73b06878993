// Simulated PWM: the state a real PWM unit would hold, plus a log of calls.
#include "pwm_sim.h"
#include "wiringpi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace {

struct Sim {
    bool env_read = false;
    bool fail = false;
    // Empty means that the environment decides.
    std::optional<bool> fail_override;
    std::FILE *trace = nullptr;
    bool setup = false;
    int clock = 0;
    unsigned range = 0;
    int mode = -1;
    std::map<int, pwm_sim::PinState> pins;
    std::vector<std::string> calls;

    // Runs once per Sim, so the trace file is opened a single time, in append mode. If it cannot
    // be opened, that is reported and calls are still kept in memory.
    void read_env() {
        if (env_read) return;
        env_read = true;
        const char *f = std::getenv("PWM_SIM_FAIL");
        fail = f && *f && std::strcmp(f, "0") != 0;
        const char *t = std::getenv("PWM_SIM_TRACE");
        if (t && *t) {
            trace = std::fopen(t, "a");
            if (!trace) std::fprintf(stderr, "pwm: cannot open trace file %s\n", t);
        }
    }

    void log(const std::string &line) {
        // Any PWM call may be the first one, so the trace has to be opened here too and not just
        // at set-up.
        read_env();
        calls.push_back(line);
        if (trace) {
            // One flushed line per call: the trace stays complete when the
            // program is killed (the jog consoles never end by themselves).
            std::fprintf(trace, "%s\n", line.c_str());
            std::fflush(trace);
        }
    }
};

// One state for the whole process, built on first use.
Sim &sim() {
    static Sim s;
    return s;
}

std::string mode_name(int mode) {
    switch (mode) {
    case INPUT:
        return "INPUT";
    case OUTPUT:
        return "OUTPUT";
    case PWM_OUTPUT:
        return "PWM_OUTPUT";
    default:
        // Unknown modes are logged as their number instead of being rejected.
        return std::to_string(mode);
    }
}

std::string pwm_mode_name(int mode) {
    switch (mode) {
    case PWM_MODE_MS:
        return "PWM_MODE_MS";
    case PWM_MODE_BAL:
        return "PWM_MODE_BAL";
    default:
        return std::to_string(mode);
    }
}

} // namespace

extern "C" int wiringPiSetupGpio(void) {
    Sim &s = sim();
    s.read_env();
    // An override wins in both directions: false lets set-up succeed even with PWM_SIM_FAIL=1. A
    // failed set-up is logged as well, and later calls are still recorded.
    bool fail = s.fail_override.value_or(s.fail);
    int result = fail ? -1 : 0;
    s.setup = !fail;
    s.log("wiringPiSetupGpio " + std::to_string(result));
    return result;
}

extern "C" void pinMode(int pin, int mode) {
    // Creates the pin's entry on first use and leaves an earlier pulse as it was.
    sim().pins[pin].mode = mode;
    sim().log("pinMode " + std::to_string(pin) + " " + mode_name(mode));
}

extern "C" void pwmSetMode(int mode) {
    sim().mode = mode;
    sim().log("pwmSetMode " + pwm_mode_name(mode));
}

extern "C" void pwmSetClock(int divisor) {
    sim().clock = divisor;
    sim().log("pwmSetClock " + std::to_string(divisor));
}

extern "C" void pwmSetRange(unsigned int range) {
    sim().range = range;
    sim().log("pwmSetRange " + std::to_string(range));
}

extern "C" void pwmWrite(int pin, int value) {
    // The pulse is stored whatever the pin's mode or the range.
    pwm_sim::PinState &p = sim().pins[pin];
    p.written = true;
    p.pulse = value;
    sim().log("pwmWrite " + std::to_string(pin) + " " + std::to_string(value));
}

namespace pwm_sim {

PinState pin(int bcm) {
    // Uses find because indexing would add an entry for a pin that was merely looked up.
    auto it = sim().pins.find(bcm);
    return it == sim().pins.end() ? PinState{} : it->second;
}

// Refers to the live log: it grows with later calls and is emptied by reset().
const std::vector<std::string> &calls() { return sim().calls; }
int clock() { return sim().clock; }
unsigned range() { return sim().range; }
int mode() { return sim().mode; }
bool setup_done() { return sim().setup; }

void reset() {
    Sim &s = sim();
    // Close the trace first, as the assignment below drops its handle. That assignment also clears
    // the override, so set_fail() has to follow reset(), not precede it.
    if (s.trace) std::fclose(s.trace);
    s = Sim{};
}

void set_fail(bool fail) { sim().fail_override = fail; }

} // namespace pwm_sim

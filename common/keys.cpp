/*
 * Reads the current register value, applies a key's step and writes the result back, so the sensor
 * itself holds the state and nothing is cached here. The gain steps share step_pair, which wraps
 * at the limits through wrap_range; move_window shifts a start and end pair together and stops at
 * 0 instead of wrapping.
 */
#include "keys.h"

#include "cci.h"
#include "say.h"

bool step_of_key(int c, int *step) {
    switch (c) {
    case 'y':
        *step = 1;
        return true;
    case 'u':
        *step = 10;
        return true;
    case 'i':
        *step = 100;
        return true;
    case 'o':
        *step = 1000;
        return true;
    case 'p':
        *step = 10000;
        return true;
    case 'h':
        *step = -1;
        return true;
    case 'j':
        *step = -10;
        return true;
    case 'k':
        *step = -100;
        return true;
    case 'l':
        *step = -1000;
        return true;
    case ';':
        *step = -10000;
        return true;
    default:
        return false;
    }
}

// A jump, not a modulo: with limits 0 and 232, 230 plus 10 gives 0, not 7.
int wrap_range(int v, int lo, int hi) {
    if (v > hi) return lo;
    if (v < lo) return hi;
    return v;
}

namespace {
int step_pair(tova_handle_t handle, const RegPair &r, int step, int lo, int hi) {
    int v = wrap_range(CCIRegReadW(handle, r.hi, r.lo) + step, lo, hi);
    CCIRegWriteW(handle, r.hi, r.lo, v);
    // Reads again so that the caller reports what the register holds, not what was asked for.
    return CCIRegReadW(handle, r.hi, r.lo);
}
} // namespace

int step_analog_gain(tova_handle_t handle, const SensorRegMap &m, int step) {
    int g = step_pair(handle, m.analog_gain, step, m.analog_gain_min, m.analog_gain_max);
    say("Analog Gain Set to %d\n", g);
    return g;
}

int step_digital_gain(tova_handle_t handle, const SensorRegMap &m, int step) {
    int g = 0;
    // Counts down so that g ends with pair 0, the one pair no row of isreg leaves as kNone.
    for (int i = 3; i >= 0; --i)
        g = step_pair(handle, m.digital_gain[i], step, m.digital_gain_min, m.digital_gain_max);
    say("Digital Gain Set to %d\n", g);
    return g;
}

void move_window(tova_handle_t handle, const SensorRegMap &m, int key) {
    int c = key & 0xFF;
    int step = modifier_step(key);
    if (c == kKeyLeft || c == kKeyUp) step = -step;
    bool horizontal = c == kKeyLeft || c == kKeyRight;
    const RegPair &rs = horizontal ? m.x_start : m.y_start;
    const RegPair &re = horizontal ? m.x_end : m.y_end;
    int s = CCIRegReadW(handle, rs.hi, rs.lo);
    int e = CCIRegReadW(handle, re.hi, re.lo);
    say(horizontal ? "xPos:%d,%d -> " : "yPos:%d,%d -> ", s, e);
    int s2 = s + step, e2;
    if (s2 < 0) {
        s2 = 0;
        // The end becomes the old distance, so 5 to 100 moved by -10 gives 0 to 95.
        e2 = e - s;
    } else {
        e2 = e + step;
    }
    CCIRegWriteW(handle, rs.hi, rs.lo, s2);
    CCIRegWriteW(handle, re.hi, re.lo, e2);
    say("%d,%d\n", s2, e2);
}

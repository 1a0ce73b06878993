// Key rules that the viewers, the recorders, snapDuo and Dwell share: the
// ten step keys, the wrapping gain steps over the selected register map and
// the readout-window arrows. Each works on the sensor through CCIRegReadW /
// CCIRegWriteW over the register map it is given and prints its own
// message. The key tables that use them are in key_engine.h.
#pragma once

#include "isreg.h"
#include "tova.h"

// What the step keys change (a program's SettingMode). The numbers are the
// ones the programs have always used; a family without a quantity simply
// never selects it (Dwell's Shutter is its exposure plan).
namespace setting_mode {
enum Value : int { AnalogGain = 0, DigitalGain = 1, Shutter = 2, FrameLength = 3 };
} // namespace setting_mode

// Key codes as the window layer reports them: key value | modifiers << 16.
constexpr int kKeyShift = 1, kKeyLock = 2, kKeyControl = 4, kKeyAlt = 8, kKeyNumLock = 16;
constexpr int kKeyLeft = 0x51, kKeyUp = 0x52, kKeyRight = 0x53, kKeyDown = 0x54; // low bytes

// y u i o p: +1 .. +10000; h j k l ;: -1 .. -10000. False for other keys.
bool step_of_key(int c, int *step);

// Past the top gives the minimum, below the bottom the maximum.
int wrap_range(int v, int lo, int hi);

// Reads analog_gain, adds step, wraps, writes, reads back and prints
// "Analog Gain Set to %d". Returns the read-back value.
int step_analog_gain(tova_handle_t handle, const SensorRegMap &regs, int step);

// The four digital_gain pairs, index 3 down to 0, each from its own value;
// prints "Digital Gain Set to %d" with pair 0's read-back and returns it.
int step_digital_gain(tova_handle_t handle, const SensorRegMap &regs, int step);

// Arrow step from the modifier state k / 65536: Shift 10, Control 50,
// Alt 250, anything else 2 (also Shift with Caps Lock or Num Lock on).
// Inline: the stacking programs use it without the sensor access.
inline int modifier_step(int key) {
    switch (key / 65536) {
    case kKeyShift:
        return 10;
    case kKeyControl:
        return 50;
    case kKeyAlt:
        return 250;
    default:
        return 2;
    }
}

// Low byte 0x51..0x54 (arrows, and Q R S T).
inline bool is_window_key(int key) {
    int c = key & 0xFF;
    return c >= kKeyLeft && c <= kKeyDown;
}

// Moves the readout window one step, keeping its size; a start that would
// go below 0 is pushed against the edge. Prints "xPos:s,e -> s',e'".
void move_window(tova_handle_t handle, const SensorRegMap &regs, int key);

#include "keycode.h"

namespace ui {

namespace {
// X keysym values (the same numbers GDK uses for its key values).
constexpr unsigned kBackSpace = 0xff08, kTab = 0xff09, kReturn = 0xff0d, kEscape = 0xff1b;
constexpr unsigned kKpEnter = 0xff8d, kIsoLeftTab = 0xfe20;
constexpr unsigned kModeSwitch = 0xff7e, kNumLock = 0xff7f;
constexpr unsigned kShiftL = 0xffe1,
                   kHyperR = 0xffee; // Shift, Control, Caps/Shift Lock, Meta, Alt, Super, Hyper
constexpr unsigned kIsoLockFirst = 0xfe01, kIsoLockLast = 0xfe0f; // ISO_Lock .. ISO_Last_Group_Lock
constexpr unsigned kUnicodeBase = 0x01000000;                     // keysyms for code points outside Latin-1
} // namespace

bool is_modifier_keyval(unsigned keyval) {
    return (keyval >= kShiftL && keyval <= kHyperR) || keyval == kNumLock || keyval == kModeSwitch ||
           (keyval >= kIsoLockFirst && keyval <= kIsoLockLast);
}

int key_code(unsigned keyval, unsigned state, bool hardware_modifier) {
    if (hardware_modifier || is_modifier_keyval(keyval)) return -1;
    unsigned value;
    switch (keyval) {
    case kEscape:
        value = 27;
        break;
    case kReturn:
    case kKpEnter:
        value = '\n';
        break;
    case kTab:
    case kIsoLeftTab:
        value = '\t';
        break;
    case kBackSpace:
        value = 8;
        break;
    default:
        value = keyval;
        if (value >= kUnicodeBase) value -= kUnicodeBase;
        break;
    }
    // The modifier state sits above bit 16: a wider value would corrupt it.
    if (value == 0 || value > 0xffff) return -1;
    return static_cast<int>(value | (state & kModifierMask) << 16);
}

int mouse_event(unsigned button, bool press) {
    switch (button) {
    case 1:
        return press ? 1 : 4;
    case 2:
        return press ? 3 : 6;
    case 3:
        return press ? 2 : 5;
    default:
        return -1;
    }
}

int mouse_flags(unsigned state) {
    constexpr unsigned kButton1 = 1u << 8, kButton2 = 1u << 9, kButton3 = 1u << 10;
    int f = 0;
    if (state & kButton1) f |= 1;
    if (state & kButton3) f |= 2;
    if (state & kButton2) f |= 4;
    if (state & MOD_CONTROL) f |= 8;
    if (state & MOD_SHIFT) f |= 16;
    if (state & MOD_ALT) f |= 32;
    return f;
}

} // namespace ui

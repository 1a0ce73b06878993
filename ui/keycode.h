// Key codes of the window layer, computed from what GDK reports for a key
// press. Kept free of GTK so that the rules can be tested on their own.
#pragma once

namespace ui {

// Modifier bits carried above the key value (GDK's own state bits).
enum KeyModifier : unsigned {
    MOD_SHIFT = 1,
    MOD_LOCK = 2,
    MOD_CONTROL = 4,
    MOD_ALT = 8,
    MOD_NUMLOCK = 16,
};
constexpr unsigned kModifierMask = MOD_SHIFT | MOD_LOCK | MOD_CONTROL | MOD_ALT | MOD_NUMLOCK;

// True for keys that only change the modifier state (Shift_L, Control_R,
// Caps_Lock, Num_Lock, AltGr, ...): pressing one is not a key of its own.
bool is_modifier_keyval(unsigned keyval);

// Key code for a press of keyval with the given modifier state:
// translated key value | (state & kModifierMask) << 16, or -1 when the
// press is not a key (a pure modifier, or a value that does not fit in
// the 16 bits below the modifiers). hardware_modifier is GDK's own view
// of the key (its is_modifier flag).
int key_code(unsigned keyval, unsigned state, bool hardware_modifier = false);

// Mouse event number (window.h's MouseEvent) for a press or release of GDK
// button 1 (left), 2 (middle) or 3 (right); -1 for other buttons.
int mouse_event(unsigned button, bool press);

// The flags argument of a mouse callback (window.h's EVENT_FLAG_*) from a
// GDK modifier state.
int mouse_flags(unsigned state);

} // namespace ui

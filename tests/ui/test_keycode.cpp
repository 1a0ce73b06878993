/*
 * Checks how GDK key values, state bits and button numbers become the integers that OpenCV-style
 * key and mouse handlers expect. A key code holds the key in its low 16 bits and the modifier
 * state above them, and -1 means there is nothing to report. The tables pair raw input with the
 * expected code, then modifier keys, oversized values and mouse buttons are tried separately.
 */
#include "keycode.h"
#include "window.h"

#include <gtest/gtest.h>

namespace {

// GDK state bits as they arrive from the X server.
constexpr unsigned Shift = 1, Lock = 2, Ctrl = 4, Alt = 8, NumLock = 16;
// State bits that must not reach a key code; Button1 does count for the mouse flags.
constexpr unsigned Button1 = 1u << 8, Super = 1u << 6, MetaVirtual = 1u << 28;

struct KeyCase {
    const char *what;
    unsigned keyval, state;
    int code;
};

TEST(KeyCode, TranslatesValuesAndCarriesModifiers) {
    // The state is shifted left by 16 and joined to the key: 'Q' (0x51) with Shift (1) gives
    // 0x10051, and Down (0xff54) with Num Lock (16) gives 0x10ff54. Some keys change value first,
    // such as Escape from 0xff1b to 27, and still carry their modifiers.
    const KeyCase cases[] = {
        {"plain letter", 'y', 0, 'y'},
        {"semicolon", ';', 0, ';'},
        {"space", ' ', 0, ' '},
        {"Shift+q is upper-case Q with Shift", 'Q', Shift, 0x10051},
        {"Caps Lock q", 'Q', Lock, 0x20051},
        {"Ctrl+letter keeps the letter", 'a', Ctrl, 0x40061},
        {"left arrow", 0xff51, 0, 0xff51},
        {"Shift+Left", 0xff51, Shift, 0x1ff51},
        {"Ctrl+Right", 0xff53, Ctrl, 0x4ff53},
        {"Alt+Up", 0xff52, Alt, 0x8ff52},
        {"Num Lock on, Down", 0xff54, NumLock, 0x10ff54},
        {"Shift with Num Lock is not plain Shift", 0xff51, Shift | NumLock, 0x11ff51},
        {"Escape", 0xff1b, 0, 27},
        {"Return", 0xff0d, 0, '\n'},
        {"keypad Enter", 0xff8d, 0, '\n'},
        {"Tab", 0xff09, 0, '\t'},
        {"Shift+Tab arrives as ISO_Left_Tab", 0xfe20, Shift, 0x10009},
        {"BackSpace", 0xff08, 0, 8},
        {"Ctrl+Escape", 0xff1b, Ctrl, 0x4001b},
        {"function key passes through", 0xffbe, 0, 0xffbe},
        {"button, Super and virtual bits are not carried", 'q', Button1 | Super | MetaVirtual, 'q'},
        {"Unicode key value becomes its code point", 0x01000416, 0, 0x416},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(ui::key_code(c.keyval, c.state), c.code) << c.what;
}

TEST(KeyCode, ModifierPressesAreNotKeys) {
    // Shift_L, Shift_R, Control_L, Control_R, Caps_Lock, Shift_Lock,
    // Meta_L, Alt_L, Alt_R, Super_L, Hyper_R, Num_Lock, AltGr, Mode_switch.
    const unsigned modifiers[] = {0xffe1, 0xffe2, 0xffe3, 0xffe4, 0xffe5, 0xffe6, 0xffe7,
                                  0xffe9, 0xffea, 0xffeb, 0xffee, 0xff7f, 0xfe03, 0xff7e};
    // Shift is passed as held, and the result must still be plain -1 with no modifier bits mixed
    // in.
    for (unsigned k : modifiers)
        EXPECT_EQ(ui::key_code(k, Shift), -1) << std::hex << k;
    // GDK's own verdict counts too (keymaps may bind modifiers elsewhere).
    EXPECT_EQ(ui::key_code('a', 0, true), -1);
    // Neighbours of the modifier block are keys.
    EXPECT_EQ(ui::key_code(0xffe0, 0), 0xffe0);
    EXPECT_EQ(ui::key_code(0xffef, 0), 0xffef);
}

TEST(KeyCode, ValuesThatWouldReachTheModifierBitsAreDropped) {
    EXPECT_EQ(ui::key_code(0, 0), -1);             // VoidSymbol-like
    // Without its 0x01000000 marker this is 0x1f600, whose bit 16 would read as Shift held.
    EXPECT_EQ(ui::key_code(0x0101f600, 0), -1);    // code point above 0xffff
    // Bit 19 is set in this value, the place where Alt is carried.
    EXPECT_EQ(ui::key_code(0x10081000, Ctrl), -1); // vendor key value
}

// Buttons count 1 left, 2 middle, 3 right, and their state bits follow the same order from bit 8,
// so bit 9 is the middle button and bit 10 the right.
TEST(MouseCodes, ButtonsAndFlagsUseOpenCvNumbers) {
    EXPECT_EQ(ui::mouse_event(1, true), ui::EVENT_LBUTTONDOWN);
    EXPECT_EQ(ui::mouse_event(1, false), ui::EVENT_LBUTTONUP);
    EXPECT_EQ(ui::mouse_event(3, true), ui::EVENT_RBUTTONDOWN);
    EXPECT_EQ(ui::mouse_event(3, false), ui::EVENT_RBUTTONUP);
    EXPECT_EQ(ui::mouse_event(2, true), ui::EVENT_MBUTTONDOWN);
    EXPECT_EQ(ui::mouse_event(2, false), ui::EVENT_MBUTTONUP);
    EXPECT_EQ(ui::mouse_event(4, true), -1); // wheel
    EXPECT_EQ(ui::mouse_flags(0), 0);
    EXPECT_EQ(ui::mouse_flags(Button1), ui::EVENT_FLAG_LBUTTON);
    EXPECT_EQ(ui::mouse_flags(1u << 10), ui::EVENT_FLAG_RBUTTON);
    EXPECT_EQ(ui::mouse_flags(1u << 9), ui::EVENT_FLAG_MBUTTON);
    // Held buttons and modifiers combine into one set of flags, while Num Lock adds nothing.
    EXPECT_EQ(ui::mouse_flags(Button1 | Ctrl | Shift | Alt | NumLock),
              ui::EVENT_FLAG_LBUTTON | ui::EVENT_FLAG_CTRLKEY | ui::EVENT_FLAG_SHIFTKEY |
                  ui::EVENT_FLAG_ALTKEY);
}

} // namespace

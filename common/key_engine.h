// One key engine for every program's own keys. A family's keys are a table
// (KeyTable): which keys exist, the line each prints, the mode it selects or
// the action it takes, in which states it is answered and the line of the
// key help it belongs to. The step keys run the step rule of the selected
// mode. The handler and the key help are both read from the table, so a key
// is in both or in neither.
//
// The rules reach the sensor and the camera settings only through the
// KeyContext the caller passes, and the family's own state only through
// KeyTarget.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "isreg.h"
#include "tova.h"

struct CameraState;

// The sensor (handle + register map) and the camera settings the keys
// change (aGain, dGain, coarse_integration_time, frame_length_lines,
// stop_process; frame_length_lines_init is read).
struct KeyContext {
    tova_handle_t handle;
    const SensorRegMap *regs; // null only for keys that never touch the sensor
    CameraState &cam;
};

// What a key asks of its caller beyond what the engine did.
enum class KeyAction { None, Quit, ResetZoom };

// The fields of a family's state the keys change; null where the family has
// none. Without a status every key is answered as in status 0.
struct KeyTarget {
    int *mode = nullptr;         // SettingMode
    int *gamma = nullptr;        // GammaEnable
    int *status = nullptr;       // ExpStatus
    int *plan = nullptr;         // ExpTimePlan
    int *wait = nullptr;         // WaitCount
    const int *frames = nullptr; // frame_count
};

enum class KeyDoes {
    Mode,        // mode = value; prints line
    Gamma,       // gamma toggles; "Gamma Correction is Enabled." / "... Disabled."
    Status,      // status = value; prints line
    Quit,        // cam.stop_process = 1; prints line; KeyAction::Quit
    ResetZoom,   // prints line; KeyAction::ResetZoom
    Extend,      // plan and wait one more; "Extend to N"
    Shorten,     // plan and wait one less; "Shorten to N"
    EndExposure, // wait = frames (the exposure is complete now); prints line
    StepUp,      // y u i o p: +1 .. +10000 on the selected mode's step rule
    StepDown,    // h j k l ;: -1 .. -10000
    Window,      // the arrows (low bytes 0x51..0x54, also Q R S T): the readout window
};

// A set of status values, one bit each.
constexpr unsigned in_status(int status) { return 1u << status; }
constexpr unsigned kEveryStatus = ~0u;

struct KeyRule {
    int key; // the key code it answers to; 0 for StepUp, StepDown and Window
    KeyDoes does;
    const char *help;             // its key help line; rules with the same text share one
    const char *line = nullptr;   // what it prints (Mode, Status, Quit, ResetZoom, EndExposure)
    int value = 0;                // Mode: the SettingMode; Status: the ExpStatus
    unsigned when = kEveryStatus; // the statuses in which it is answered
};

// The rules several families share, as they print and help.
namespace key_rules {
inline constexpr KeyRule StepUp{0, KeyDoes::StepUp, "step +1 +10 +100 +1000 +10000"};
inline constexpr KeyRule StepDown{0, KeyDoes::StepDown, "step -1 -10 -100 -1000 -10000"};
inline constexpr KeyRule Window{0, KeyDoes::Window, "readout window 2 (Shift 10, Ctrl 50, Alt 250)"};
inline constexpr KeyRule Gamma{'0', KeyDoes::Gamma, "gamma curve on / off"};
inline constexpr KeyRule Quit{'q', KeyDoes::Quit, "quit", "Quit"};

// g d s f selecting mode, with the line each prints ("Setting Mode is set
// to Analog Gain Mode.", ... "Frame Rate Mode.").
KeyRule mode_key(int key, int mode, const char *help);

// The rule answered only in the statuses of when.
constexpr KeyRule only_in(KeyRule rule, unsigned when) {
    rule.when = when;
    return rule;
}
} // namespace key_rules

// How the step keys change the quantity of one SettingMode.
struct StepRule {
    int mode;
    void (*step)(const KeyContext &ctx, KeyTarget &target, int step);
};

struct KeyTable {
    std::vector<KeyRule> keys;   // in the order of the key help
    std::vector<StepRule> steps; // modes without a rule step nothing
    bool whole_code = false;     // keys compare the whole code (modifiers included), not its low byte
};

// Applies key code k (-1: no key): every rule that answers to it in the
// current status runs, in table order. ctx may be null only for a table
// whose rules touch neither the sensor nor the camera settings.
KeyAction press_key(const KeyTable &table, int k, KeyTarget target, const KeyContext *ctx);

// The key help of a table: (keys, what) a line, in table order.
using KeyHelpLines = std::vector<std::pair<std::string, std::string>>;
KeyHelpLines key_help(const KeyTable &table);

// The shared step rules: the gains over the context's register map, into
// cam.aGain and cam.dGain.
void analog_gain_rule(const KeyContext &ctx, KeyTarget &, int step);
void digital_gain_rule(const KeyContext &ctx, KeyTarget &, int step);

// The keys the recorders and snapDuo share (reelCap2 has fewer), as one
// table over the key engine: the handler and the key help both come from
// it. It reads nothing itself: the caller passes the key code from its 2 ms
// key wait and the sensor and camera settings in a KeyContext.
#pragma once

#include "key_engine.h"
#include "keys.h"
#include "tova.h"

// ExpStatus of a recorder (and of snapDuo): recording (a capture pending)
// or previewing.
namespace rec_status {
enum Value : int { Recording = 0, Previewing = 1 };
} // namespace rec_status

// The shutter mode's number in a set without the digital gain mode
// (reelCap2): the s key selects mode 1 there.
constexpr int kReducedShutterMode = 1;

struct RecorderKeyState {
    int SettingMode = setting_mode::AnalogGain; // s selects the set's shutter_mode
    int GammaEnable = 0;
    int ExpStatus = rec_status::Previewing; // the space key sets Recording
};

struct RecorderKeySet {
    bool digital_gain = true;                 // the d key and the digital gain mode
    bool window_keys = true;                  // the arrows (and Q R S T)
    int shutter_mode = setting_mode::Shutter; // the SettingMode value that s selects
    const char *space_help = "record a clip"; // what the space key does, for the key help
};

// The table of a set.
KeyTable recorder_keys(const RecorderKeySet &keys = {});

// Applies key code k (-1: no key) to the state, the sensor and the camera
// settings in ctx (aGain, dGain, coarse_integration_time, stop_process).
// Returns 0.
int recorder_key(const KeyContext &ctx, int k, RecorderKeyState &state, const RecorderKeySet &keys = {});

// The keys a set answers to and what each does, in the order a key help
// lists them: (keys, what).
KeyHelpLines recorder_key_table(const RecorderKeySet &keys = {});

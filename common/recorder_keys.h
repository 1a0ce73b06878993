// The key handler that the recorders and snapDuo share (reelCap2 uses it
// with fewer keys). It reads nothing itself: the caller passes the key code
// from its 2 ms key wait.
#pragma once

#include <string>
#include <utility>
#include <vector>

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
    int SettingMode = 0; // setting_mode: 0 analog gain, 1 digital gain, 2 shutter (reelCap2: 1 shutter)
    int GammaEnable = 0;
    int ExpStatus = rec_status::Previewing; // the space key sets Recording
};

struct RecorderKeySet {
    bool digital_gain = true;                 // the d key and the digital gain mode
    bool window_keys = true;                  // the arrows (and Q R S T)
    int shutter_mode = setting_mode::Shutter; // the SettingMode value that s selects
};

// Applies key code k (-1: no key) to the state, the sensor and the camera
// globals (aGain, dGain, coarse_integration_time, stop_process). Returns 0.
int recorder_key(tova_handle_t handle, int k, RecorderKeyState &state, const RecorderKeySet &keys = {});

// The keys a set answers to and what each does, in the order a key help
// lists them: (keys, what).
std::vector<std::pair<std::string, std::string>> recorder_key_table(const RecorderKeySet &keys = {});

// The viewers' key commands: setting modes, the step keys on the selected
// quantity, gamma, zoom reset, quit and the readout-window arrows, as one
// table over the key engine (the key help in viewer_aids.h reads the same
// table). Works on the sensor and the camera settings the caller passes.
#pragma once

#include "key_engine.h"
#include "keys.h"
#include "tova.h"

struct ViewerKeyState {
    int SettingMode = setting_mode::AnalogGain;
    int GammaEnable = 0;
};

// The viewers' table; r_resets: whether r resets the zoom.
const KeyTable &viewer_keys(bool r_resets);

// Applies key code k (-1: no key). r_resets: whether r resets the zoom (the
// caller then resets the zoom state and closes "Zoom").
KeyAction viewer_key(const KeyContext &ctx, int k, ViewerKeyState &state, bool r_resets);

// Exposure step: clamps to 1..65530, lets the frame length follow a long
// exposure (or fall back to the value found at start), writes, reads back.
int step_exposure(const KeyContext &ctx, int step);

// Frame length step: clamps to 5..65535 and pulls the exposure down first
// when it would no longer fit.
int step_frame_length(const KeyContext &ctx, int step);

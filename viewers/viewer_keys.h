// The viewers' key commands: setting modes, the step keys on the selected
// quantity, gamma, zoom reset, quit and the readout-window arrows. Works on
// the sensor through the selected register map and on the camera globals.
#pragma once

#include "tova.h"

struct ViewerKeyState {
    int SettingMode = 0; // setting_mode: 0 analog gain, 1 digital gain, 2 exposure, 3 frame length
    int GammaEnable = 0;
};

enum class KeyAction { None, Quit, ResetZoom };

// Applies key code k (-1: no key). r_resets: whether r resets the zoom (the
// caller then resets the zoom state and closes "Zoom").
KeyAction viewer_key(tova_handle_t handle, int k, ViewerKeyState &state, bool r_resets);

// Exposure step: clamps to 1..65530, lets the frame length follow a long
// exposure (or fall back to the value found at start), writes, reads back.
int step_exposure(tova_handle_t handle, int step);

// Frame length step: clamps to 5..65535 and pulls the exposure down first
// when it would no longer fit.
int step_frame_length(tova_handle_t handle, int step);

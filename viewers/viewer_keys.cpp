#include "viewer_keys.h"

#include "cci.h"
#include "isreg.h"
#include "keys.h"
#include "lifecycle.h"
#include "say.h"

int step_exposure(tova_handle_t handle, int step) {
    const SensorRegMap &m = *isregp;
    const RegPair &cit = m.coarse_integration_time, &fll = m.frame_length_lines;
    int v = CCIRegReadW(handle, cit.hi, cit.lo) + step;
    if (v < 0)
        v = 1;
    else if (v > 65535)
        v = 65530;
    cam.coarse_integration_time = v;
    if (v >= cam.frame_length_lines_init - 4)
        CCIRegWriteW(handle, fll.hi, fll.lo, v + 5);
    else
        CCIRegWriteW(handle, fll.hi, fll.lo, cam.frame_length_lines_init);
    CCIRegWriteW(handle, cit.hi, cit.lo, v);
    cam.coarse_integration_time = CCIRegReadW(handle, cit.hi, cit.lo);
    say("Shutter Speed Set (coarse_integration_time) to %d\n", cam.coarse_integration_time);
    return cam.coarse_integration_time;
}

int step_frame_length(tova_handle_t handle, int step) {
    const SensorRegMap &m = *isregp;
    const RegPair &cit = m.coarse_integration_time, &fll = m.frame_length_lines;
    int v = CCIRegReadW(handle, fll.hi, fll.lo) + step;
    if (v <= 4)
        v = 5;
    else if (v > 65535)
        v = 65535;
    cam.frame_length_lines = v;
    if (cam.coarse_integration_time >= v - 4) {
        CCIRegWriteW(handle, cit.hi, cit.lo, v - 5);
        cam.coarse_integration_time = CCIRegReadW(handle, cit.hi, cit.lo);
    }
    CCIRegWriteW(handle, fll.hi, fll.lo, v);
    say("Frame Rate Set (frame_length_lines) to %d\n", cam.frame_length_lines);
    return cam.frame_length_lines;
}

KeyAction viewer_key(tova_handle_t handle, int k, ViewerKeyState &state, bool r_resets) {
    if (k == -1) return KeyAction::None;
    const int c = k & 0xFF;
    switch (c) {
    case 'q':
        cam.stop_process = 1;
        sayln("Quit");
        return KeyAction::Quit;
    case 'r':
        if (!r_resets) return KeyAction::None;
        sayln("Initialize Zoom Mode.");
        return KeyAction::ResetZoom;
    case 's':
        state.SettingMode = setting_mode::Shutter;
        sayln("Setting Mode is set to Shutter Speed Mode.");
        return KeyAction::None;
    case 'g':
        state.SettingMode = setting_mode::AnalogGain;
        sayln("Setting Mode is set to  Analog Gain Mode.");
        return KeyAction::None;
    case 'd':
        state.SettingMode = setting_mode::DigitalGain;
        sayln("Setting Mode is set to Digital Gain Mode.");
        return KeyAction::None;
    case 'f':
        state.SettingMode = setting_mode::FrameLength;
        sayln("Setting Mode is set to Frame Rate Mode.");
        return KeyAction::None;
    case '0':
        state.GammaEnable = !state.GammaEnable;
        sayln(state.GammaEnable ? "Gamma Correction is Enabled." : "Gamma Correction is Disabled.");
        return KeyAction::None;
    default:
        break;
    }

    int step = 0;
    if (step_of_key(c, &step)) {
        switch (state.SettingMode) {
        case setting_mode::AnalogGain:
            cam.aGain = step_analog_gain(handle, step);
            break;
        case setting_mode::DigitalGain:
            cam.dGain = step_digital_gain(handle, step);
            break;
        case setting_mode::Shutter:
            step_exposure(handle, step);
            break;
        case setting_mode::FrameLength:
            step_frame_length(handle, step);
            break;
        default:
            break;
        }
    } else if (is_window_key(k)) {
        move_window(handle, k);
    }
    return KeyAction::None;
}

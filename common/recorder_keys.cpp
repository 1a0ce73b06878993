#include "recorder_keys.h"

#include "cci.h"
#include "isreg.h"
#include "keys.h"
#include "lifecycle.h"
#include "say.h"

namespace {
void step_shutter(tova_handle_t handle, int step) {
    const SensorRegMap &m = *isregp;
    int limit = CCIRegReadW(handle, m.frame_length_lines.hi, m.frame_length_lines.lo) - 5;
    int v = CCIRegReadW(handle, m.coarse_integration_time.hi, m.coarse_integration_time.lo) + step;
    if (v < 0 && v <= limit) v = limit; // no upper clamp
    cam.coarse_integration_time = v;
    CCIRegWriteW(handle, m.coarse_integration_time.hi, m.coarse_integration_time.lo, v);
    cam.coarse_integration_time =
        CCIRegReadW(handle, m.coarse_integration_time.hi, m.coarse_integration_time.lo);
    say("Shutter Speed Set (coarse_integration_time) to %d\n", cam.coarse_integration_time);
}
} // namespace

int recorder_key(tova_handle_t handle, int k, RecorderKeyState &st, const RecorderKeySet &keys) {
    if (k == -1) return 0;
    int c = k & 0xFF;
    int step = 0;
    switch (c) {
    case 'q':
        cam.stop_process = 1;
        sayln("Quit");
        return 0;
    case ' ':
        st.ExpStatus = rec_status::Recording;
        sayln("Exposure");
        return 0;
    case 's':
        st.SettingMode = keys.shutter_mode;
        sayln("Setting Mode is set to Shutter Speed Mode.");
        return 0;
    case 'g':
        st.SettingMode = setting_mode::AnalogGain;
        sayln("Setting Mode is set to Analog Gain Mode.");
        return 0;
    case '0':
        st.GammaEnable = st.GammaEnable == 0 ? 1 : 0;
        sayln(st.GammaEnable ? "Gamma Correction is Enabled." : "Gamma Correction is Disabled.");
        return 0;
    default:
        break;
    }
    if (c == 'd' && keys.digital_gain) {
        st.SettingMode = setting_mode::DigitalGain;
        sayln("Setting Mode is set to Digital Gain Mode.");
        return 0;
    }
    if (step_of_key(c, &step)) {
        if (st.SettingMode == setting_mode::AnalogGain)
            cam.aGain = step_analog_gain(handle, step);
        else if (st.SettingMode == keys.shutter_mode)
            step_shutter(handle, step);
        else if (keys.digital_gain && st.SettingMode == setting_mode::DigitalGain)
            cam.dGain = step_digital_gain(handle, step);
        return 0;
    }
    if (keys.window_keys && is_window_key(k)) move_window(handle, k);
    return 0;
}

std::vector<std::pair<std::string, std::string>> recorder_key_table(const RecorderKeySet &keys) {
    std::vector<std::pair<std::string, std::string>> t;
    if (keys.digital_gain)
        t.push_back({"g d s", "set analog gain, digital gain, exposure"});
    else
        t.push_back({"g s", "set analog gain, exposure"});
    t.push_back({"y u i o p", "step +1 +10 +100 +1000 +10000"});
    t.push_back({"h j k l ;", "step -1 -10 -100 -1000 -10000"});
    if (keys.window_keys) t.push_back({"arrows", "readout window 2 (Shift 10, Ctrl 50, Alt 250)"});
    t.push_back({"0", "gamma curve on / off"});
    t.push_back({"space", "record a clip"});
    t.push_back({"q", "quit"});
    return t;
}

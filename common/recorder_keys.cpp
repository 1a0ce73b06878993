/*
 * Builds the key table for a recorder from the features its set turns on, and uses that one table
 * both to act on a key and to list the help. recorder_key() hands the table, pointers into the
 * caller's state and the sensor context to press_key(); shutter_rule() is the exposure step
 * registered for the set's shutter mode.
 */
#include "recorder_keys.h"

#include "cci.h"
#include "lifecycle.h"
#include "say.h"

namespace {

// The recorders' exposure step: no upper clamp, and a negative value only
// moved (to the frame length less 5) when that is no larger.
void shutter_rule(const KeyContext &ctx, KeyTarget &, int step) {
    const RegPair &cit = ctx.regs->coarse_integration_time, &fll = ctx.regs->frame_length_lines;
    CameraState &settings = ctx.cam;
    int limit = CCIRegReadW(ctx.handle, fll.hi, fll.lo) - 5;
    int v = CCIRegReadW(ctx.handle, cit.hi, cit.lo) + step;
    // With a frame length of 1000, an exposure of 10 and a step of -20, v is -10 and becomes 995.
    if (v < 0 && v <= limit) v = limit; // no upper clamp
    settings.coarse_integration_time = v;
    CCIRegWriteW(ctx.handle, cit.hi, cit.lo, v);
    // Read back so that the settings and the message show what the register returns.
    settings.coarse_integration_time = CCIRegReadW(ctx.handle, cit.hi, cit.lo);
    say("Shutter Speed Set (coarse_integration_time) to %d\n", settings.coarse_integration_time);
}

} // namespace

KeyTable recorder_keys(const RecorderKeySet &set) {
    const char *modes =
        set.digital_gain ? "set analog gain, digital gain, exposure" : "set analog gain, exposure";
    using namespace key_rules;
    KeyTable t;
    t.keys.push_back(mode_key('g', setting_mode::AnalogGain, modes));
    if (set.digital_gain) t.keys.push_back(mode_key('d', setting_mode::DigitalGain, modes));
    t.keys.push_back(mode_key('s', set.shutter_mode, modes));
    t.keys.push_back(StepUp);
    t.keys.push_back(StepDown);
    if (set.window_keys) t.keys.push_back(Window);
    t.keys.push_back(Gamma);
    t.keys.push_back({' ', KeyDoes::Status, set.space_help, "Exposure", rec_status::Recording});
    t.keys.push_back(Quit);
    // The s key and this rule use the same shutter_mode, so a set that renumbers the mode stays
    // consistent.
    t.steps = {{setting_mode::AnalogGain, analog_gain_rule}, {set.shutter_mode, shutter_rule}};
    if (set.digital_gain) t.steps.push_back({setting_mode::DigitalGain, digital_gain_rule});
    return t;
}

int recorder_key(const KeyContext &ctx, int k, RecorderKeyState &st, const RecorderKeySet &keys) {
    if (k == -1) return 0;
    press_key(recorder_keys(keys), k,
              {.mode = &st.SettingMode, .gamma = &st.GammaEnable, .status = &st.ExpStatus}, &ctx);
    return 0;
}

KeyHelpLines recorder_key_table(const RecorderKeySet &keys) { return key_help(recorder_keys(keys)); }

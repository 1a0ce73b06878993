/*
 * Defines the viewers' key table and passes each key to the shared engine together with the
 * caller's mode and gamma fields. Exposure and frame length have step functions of their own
 * because the two registers depend on each other: a step on one may have to rewrite the other.
 * Both functions start from the register's present value and update the sensor and the camera
 * settings together.
 */
#include "viewer_keys.h"

#include "cci.h"
#include "lifecycle.h"
#include "say.h"

int step_exposure(const KeyContext &ctx, int step) {
    const RegPair &cit = ctx.regs->coarse_integration_time, &fll = ctx.regs->frame_length_lines;
    CameraState &settings = ctx.cam;
    int v = CCIRegReadW(ctx.handle, cit.hi, cit.lo) + step;
    if (v < 0)
        v = 1;
    else if (v > 65535)
        v = 65530;
    settings.coarse_integration_time = v;
    // With a start value of 3000, an exposure of 2996 writes a frame length of 3001, while 2995
    // writes 3000 again. Either branch replaces a frame length chosen with step_frame_length.
    if (v >= settings.frame_length_lines_init - 4)
        CCIRegWriteW(ctx.handle, fll.hi, fll.lo, v + 5);
    else
        CCIRegWriteW(ctx.handle, fll.hi, fll.lo, settings.frame_length_lines_init);
    CCIRegWriteW(ctx.handle, cit.hi, cit.lo, v);
    // The settings keep what the register reports, which may differ from the value requested.
    settings.coarse_integration_time = CCIRegReadW(ctx.handle, cit.hi, cit.lo);
    say("Shutter Speed Set (coarse_integration_time) to %d\n", settings.coarse_integration_time);
    return settings.coarse_integration_time;
}

int step_frame_length(const KeyContext &ctx, int step) {
    const RegPair &cit = ctx.regs->coarse_integration_time, &fll = ctx.regs->frame_length_lines;
    CameraState &settings = ctx.cam;
    int v = CCIRegReadW(ctx.handle, fll.hi, fll.lo) + step;
    // The minimum of 5 keeps v - 5 below from going negative.
    if (v <= 4)
        v = 5;
    else if (v > 65535)
        v = 65535;
    settings.frame_length_lines = v;
    // For v = 1000, an exposure of 996 is cut to 995 and one of 995 stays. Cutting it before the
    // frame length is written keeps the exposure from outlasting a shortened frame.
    if (settings.coarse_integration_time >= v - 4) {
        CCIRegWriteW(ctx.handle, cit.hi, cit.lo, v - 5);
        settings.coarse_integration_time = CCIRegReadW(ctx.handle, cit.hi, cit.lo);
    }
    CCIRegWriteW(ctx.handle, fll.hi, fll.lo, v);
    say("Frame Rate Set (frame_length_lines) to %d\n", settings.frame_length_lines);
    return settings.frame_length_lines;
}

namespace {

KeyTable make_viewer_keys(bool r_resets) {
    const char *modes = "set analog/digital gain, exposure, frame length";
    using namespace key_rules;
    KeyTable t;
    // Two spaces in the analog gain line: the viewers have always printed it so.
    t.keys = {
        {'g', KeyDoes::Mode, modes, "Setting Mode is set to  Analog Gain Mode.", setting_mode::AnalogGain},
        mode_key('d', setting_mode::DigitalGain, modes),
        mode_key('s', setting_mode::Shutter, modes),
        mode_key('f', setting_mode::FrameLength, modes),
        StepUp,
        StepDown,
        Window,
        Gamma,
    };
    if (r_resets)
        t.keys.push_back({'r', KeyDoes::ResetZoom, "close the zoom, stop tracking", "Initialize Zoom Mode."});
    t.keys.push_back(Quit);
    t.steps = {
        {setting_mode::AnalogGain, analog_gain_rule},
        {setting_mode::DigitalGain, digital_gain_rule},
        {setting_mode::Shutter,
         [](const KeyContext &ctx, KeyTarget &, int step) { step_exposure(ctx, step); }},
        {setting_mode::FrameLength,
         [](const KeyContext &ctx, KeyTarget &, int step) { step_frame_length(ctx, step); }},
    };
    return t;
}

} // namespace

const KeyTable &viewer_keys(bool r_resets) {
    // Both tables are built on the first call and are static, so the returned reference stays
    // valid.
    static const KeyTable with_reset = make_viewer_keys(true), without = make_viewer_keys(false);
    return r_resets ? with_reset : without;
}

KeyAction viewer_key(const KeyContext &ctx, int k, ViewerKeyState &state, bool r_resets) {
    return press_key(viewer_keys(r_resets), k, {.mode = &state.SettingMode, .gamma = &state.GammaEnable},
                     &ctx);
}

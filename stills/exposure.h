// The long-exposure rules as plain state and functions: which pass a frame
// runs, when an exposure is complete, and the keys. The frame callbacks of
// Dwell and DwellBayer are the glue that runs the passes and writes files.
#pragma once

#include <algorithm>

#include "key_engine.h"
#include "keys.h"
#include "say.h"
#include "still.h"
#include "tova.h"

// What a frame does to the sum and the 8-bit view.
enum class Pass {
    None,    // the view keeps its last picture
    Clear,   // first frame of an exposure: the sum becomes 0
    Add,     // the frame is added to the sum
    ShowSum, // paused: the view shows the sum
    Preview, // Dwell's live preview of the frame
};

// Dwell. ExpStatus: 0 preview, 1 exposing, 2 paused. SettingMode
// (setting_mode): 0 analog gain, 1 digital gain, 2 the exposure plan.
namespace dwell_status {
enum Value : int { Preview = 0, Exposing = 1, Paused = 2 };
} // namespace dwell_status

// The counters of a long exposure, the same in both programs: frames seen
// since it started, seconds summed, the plan and the frame that ends it.
struct ExposureCounters {
    int frame_count = 0;
    int ExpTime = 0;
    int ExpTimePlan = 0;
    int WaitCount = 2;
};

struct DwellState : ExposureCounters {
    int ExpStatus = dwell_status::Preview;
    int SettingMode = setting_mode::AnalogGain;
    int filecount = 0;
};

// DwellBayer. ExpStatus: 0 exposing (from the first frame), 1 paused.
namespace bayer_status {
enum Value : int { Exposing = 0, Paused = 1 };
} // namespace bayer_status

struct DwellBayerState : ExposureCounters {
    int ExpStatus = bayer_status::Exposing;
};

// An exposure completes when frame_count reaches the plan plus these frames
// (one frame clears the sum, one is passed over).
constexpr int kFramesBeforeTheSum = 2;

// The plan from the command line.
template <class State> void set_plan(State &s, int plan) {
    s.ExpTimePlan = plan;
    s.WaitCount = plan + kFramesBeforeTheSum;
}

// Dwell's step rule in the plan's mode: the plan in seconds, at least 1
// ("Shutter Speed Set to N").
inline void plan_step_rule(const KeyContext &, KeyTarget &t, int step) {
    *t.plan = std::max(1, *t.plan + step);
    *t.wait = *t.plan + kFramesBeforeTheSum;
    say("Shutter Speed Set to %d\n", *t.plan);
}

// The Exposure argument as the plan, refused below 1 (check_exposure_plan):
// kGoOn, else the exit status, for CaptureHooks::parsed.
template <class State> HookOutcome start_plan(State &s, int exposure) {
    set_plan(s, exposure);
    s.ExpTime = 0;
    return check_exposure_plan(s.ExpTimePlan);
}

template <class State> bool exposure_complete(const State &s) { return s.frame_count == s.WaitCount; }

// Advances the counters for one frame (printing "frame_count = n" while
// exposing) and returns the pass it runs.
Pass dwell_frame(DwellState &s);
Pass dwell_bayer_frame(DwellBayerState &s);

// After Dwell has written a finished exposure: back to the preview.
void dwell_finished(DwellState &s);

// The key tables of Dwell and DwellBayer; their key help (still_aids.h)
// reads the same tables. In the header: the aids' hook-up links the key
// engine but not these rules.
//
// Dwell: exposing, only q space s g d p; paused, u and d extend and shorten
// the plan (d also selects the digital gain mode); in the preview the steps
// change the gains or the plan (at least one second) and the arrows move
// the readout window.
inline const KeyTable &dwell_keys() {
    using namespace dwell_status;
    using namespace key_rules;
    static const KeyTable t = [] {
        const char *modes = "set analog gain, digital gain, seconds";
        const unsigned preview = in_status(Preview);
        KeyTable k;
        k.keys = {
            mode_key('g', setting_mode::AnalogGain, modes),
            mode_key('d', setting_mode::DigitalGain, modes),
            mode_key('s', setting_mode::Shutter, modes),
            only_in(StepUp, preview),
            only_in(StepDown, preview),
            only_in(Window, preview),
            {' ', KeyDoes::Status, "start an exposure", "Exposure", Exposing},
            {'p', KeyDoes::Status, "pause the exposure", "Pause", Paused, in_status(Exposing)},
            {'u', KeyDoes::Extend, "paused: one second more / less", nullptr, 0, in_status(Paused)},
            {'d', KeyDoes::Shorten, "paused: one second more / less", nullptr, 0, in_status(Paused)},
            Quit,
        };
        k.steps = {
            {setting_mode::AnalogGain, analog_gain_rule},
            {setting_mode::DigitalGain, digital_gain_rule},
            {setting_mode::Shutter, plan_step_rule},
        };
        return k;
    }();
    return t;
}

// DwellBayer: p s u d q, compared on the whole key code.
inline const KeyTable &dwell_bayer_keys() {
    using namespace bayer_status;
    static const KeyTable t{
        .keys =
            {
                {'p', KeyDoes::Status, "pause the exposure", "Pause", Paused},
                {'s', KeyDoes::Status, "go on with the exposure", "Start", Exposing},
                {'u', KeyDoes::Extend, "one second more / less"},
                {'d', KeyDoes::Shorten, "one second more / less"},
                {'q', KeyDoes::EndExposure, "save the sum so far and end", "Quit"},
            },
        .steps = {},
        .whole_code = true,
    };
    return t;
}

// Dwell's key handler on key code k (-1: none), on the sensor and camera
// settings in ctx. Returns 0.
int dwell_key(const KeyContext &ctx, int k, DwellState &s);

// DwellBayer's keys, compared on the whole key code (modifiers included);
// they touch neither the sensor nor the camera settings.
void dwell_bayer_key(int k, DwellBayerState &s);

// The long-exposure rules as plain state and functions: which pass a frame
// runs, when an exposure is complete, and the keys. The frame callbacks of
// Dwell and DwellBayer are the glue that runs the passes and writes files.
#pragma once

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

struct DwellState {
    int ExpStatus = dwell_status::Preview;
    int frame_count = 0;
    int ExpTime = 0;
    int ExpTimePlan = 0;
    int WaitCount = 2;
    int SettingMode = 0;
    int filecount = 0;
};

// DwellBayer. ExpStatus: 0 exposing (from the first frame), 1 paused.
namespace bayer_status {
enum Value : int { Exposing = 0, Paused = 1 };
} // namespace bayer_status

struct DwellBayerState {
    int ExpStatus = bayer_status::Exposing;
    int frame_count = 0;
    int ExpTime = 0;
    int ExpTimePlan = 0;
    int WaitCount = 2;
};

// The plan from the command line; the exposure completes when frame_count
// reaches plan + 2 (one frame clears the sum, one is passed over).
template <class State> void set_plan(State &s, int plan) {
    s.ExpTimePlan = plan;
    s.WaitCount = plan + 2;
}

// The Exposure argument as the plan, refused below 1 (check_exposure_plan):
// kGoOn, else the exit status, for CaptureHooks::parsed.
template <class State> HookOutcome start_plan(State &s, int exposure) {
    set_plan(s, exposure);
    s.ExpTime = 0;
    const int status = check_exposure_plan(s.ExpTimePlan);
    return status == -1 ? kGoOn : HookOutcome(status);
}

template <class State> bool exposure_complete(const State &s) { return s.frame_count == s.WaitCount; }

// Advances the counters for one frame (printing "frame_count = n" while
// exposing) and returns the pass it runs.
Pass dwell_frame(DwellState &s);
Pass dwell_bayer_frame(DwellBayerState &s);

// After Dwell has written a finished exposure: back to the preview.
void dwell_finished(DwellState &s);

// Dwell's key handler on key code k (-1: none): the exposure keys, and in
// the preview the gain and plan steps and the readout-window arrows on the
// sensor through handle. Returns 0.
int dwell_key(tova_handle_t handle, int k, DwellState &s);

// DwellBayer's keys, compared on the whole key code (modifiers included).
void dwell_bayer_key(int k, DwellBayerState &s);

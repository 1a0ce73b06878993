/*
 * Decides from the status and counters what a frame does to the sum, and hands key presses to the
 * key engine with pointers to the fields they may change. Paused frames leave the counters alone,
 * so a pause uses up none of the plan.
 */
#include "exposure.h"

#include "say.h"

namespace {

// First counted frame clears, the second is passed over, the rest are added.
Pass exposing_frame(int &frame_count, int &ExpTime) {
    ++frame_count;
    say("frame_count = %d\n", frame_count);
    if (frame_count == 1) return Pass::Clear;
    // With a plan of 3, WaitCount is 5: frames 3, 4 and 5 are added, and ExpTime ends at 3.
    if (frame_count >= 3) {
        ++ExpTime;
        return Pass::Add;
    }
    return Pass::None;
}

} // namespace

Pass dwell_frame(DwellState &s) {
    switch (s.ExpStatus) {
    case dwell_status::Exposing:
        return exposing_frame(s.frame_count, s.ExpTime);
    case dwell_status::Paused:
        return Pass::ShowSum;
    default:
        return Pass::Preview;
    }
}

Pass dwell_bayer_frame(DwellBayerState &s) {
    if (s.ExpStatus != bayer_status::Exposing) return Pass::ShowSum;
    return exposing_frame(s.frame_count, s.ExpTime);
}

void dwell_finished(DwellState &s) {
    s.ExpTime = 0;
    // Back at 0, so that the next exposure's first frame clears the old sum.
    s.frame_count = 0;
    s.ExpStatus = dwell_status::Preview;
}

int dwell_key(const KeyContext &ctx, int k, DwellState &s) {
    press_key(dwell_keys(), k,
              {.mode = &s.SettingMode, .status = &s.ExpStatus, .plan = &s.ExpTimePlan, .wait = &s.WaitCount},
              &ctx);
    return 0;
}

void dwell_bayer_key(int k, DwellBayerState &s) {
    press_key(
        dwell_bayer_keys(), k,
        {.status = &s.ExpStatus, .plan = &s.ExpTimePlan, .wait = &s.WaitCount, .frames = &s.frame_count},
        nullptr);
}

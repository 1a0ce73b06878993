// The preview still programs (snapDuo, Dwell, DwellBayer) as rows over one
// still run. The run owns the window, the sum and the JPEG rows (through
// run_still_preview) and the program's own state; a row names what its
// frames do, and the run calls those steps in one order for every frame:
//
//   the wait, the pass, the demosaic, the tone, the save (unless it comes
//   after the keys), the frame count, the overlay, the aids and the show,
//   the keys, the save after the keys.
//
// The frame is released when the callback returns, on every path.
#pragma once

#include <string>
#include <unistd.h>

#include "still_aids.h"
#include "still_fits.h"
#include "still_run.h"

// What the frames of the sum were: their byte length and picture, when the
// first one added arrived, and whether the sum has been saved.
struct StillSum {
    size_t bytes = 0;
    int width = 0, height = 0;
    StillTiming timing;
    bool saved = false;
};

// What the run holds beside the program's own state.
struct StillRunState {
    StillParts parts;              // window and images, JPEG rows, the sum, the aids
    StillSum sum;                  // what parts.sum was made of
    const char *program = nullptr; // the row's name, as written into the files
    double arrived = 0;            // when this frame arrived (now_seconds())
    int len = 0;                   // this frame's byte length, as the pass found it (0: unknown)
};

template <class State> struct StillRun : StillRunState {
    State state; // the program's keys and exposure
};

// One preview program: its row of values and its steps. pass, save,
// overlay and keys are required; the other steps may be left out.
template <class State> struct StillProgram {
    PreviewRow preview;         // title, life cycle, buffers, key help
    const char *name;           // the program, as written into its files
    unsigned frame_wait_us = 0; // a wait at the start of every frame's callback
    // After the numbers are read: kGoOn, or the exit status.
    HookOutcome (*parsed)(StillRun<State> &run) = nullptr;
    // What the frame does to the sum and the view (BayerImg); false: the
    // frame is not used further, nor shown.
    bool (*pass)(StillRun<State> &run, tova_handle_t handle, FrameRecord *frame) = nullptr;
    // After the demosaic, on BGRImg (snapDuo's gamma).
    void (*tone)(StillRun<State> &run) = nullptr;
    // Writes what is due now, under the names it makes.
    void (*save)(StillRun<State> &run, tova_handle_t handle, const FrameRecord *frame) = nullptr;
    // Saves after the keys (a key can complete the exposure of this frame),
    // not before the picture is shown.
    bool save_after_keys = false;
    // The value cam.frame_count takes after the save; null: the pass counts.
    int (*frame_count)(const StillRun<State> &run) = nullptr;
    // The overlay line, and the picture its origin is placed for: the
    // frame's size, or else the profile's.
    std::string (*overlay)(const StillRun<State> &run) = nullptr;
    bool overlay_at_frame_size = false;
    // The program's keys on this frame's key code (-1: none).
    void (*keys)(StillRun<State> &run, tova_handle_t handle, int key) = nullptr;
};

namespace still_program_detail {

// The run in progress (the library's callbacks carry no user data).
template <class State> struct Active {
    static inline StillRun<State> *run = nullptr;
    static inline const StillProgram<State> *row = nullptr;
};

template <class State> void frame(tova_handle_t handle, FrameRecord *raw) {
    const OwnedFrame owned = own_frame(raw);
    FrameRecord *frame = owned.get();
    StillRun<State> &run = *Active<State>::run;
    const StillProgram<State> &row = *Active<State>::row;
    run.arrived = now_seconds();
    if (row.frame_wait_us) usleep(row.frame_wait_us);
    if (!row.pass(run, handle, frame)) return;
    run.parts.view.demosaic();
    if (row.tone) row.tone(run);
    if (!row.save_after_keys) row.save(run, handle, frame);
    if (row.frame_count) cam.frame_count = row.frame_count(run);

    const int width = row.overlay_at_frame_size ? frame->width : cam.Width;
    const int height = row.overlay_at_frame_size ? frame->height : cam.Height;
    // The aids see this frame's own readings (the picture may show the sum).
    const aids::AidsFrame seen = raw16_aids_frame(frame, run.parts.view.BGRImg.size());
    row.keys(run, handle, show_and_wait(run.parts, row.overlay(run), width, height, seen));
    if (row.save_after_keys) row.save(run, handle, frame);
}

} // namespace still_program_detail

template <class State> int run_still_program(int argc, char **argv, const StillProgram<State> &row) {
    StillRun<State> run;
    run.program = row.name;
    still_program_detail::Active<State>::run = &run;
    still_program_detail::Active<State>::row = &row;
    CaptureHooks hooks;
    hooks.on_frame = still_program_detail::frame<State>;
    if (row.parsed) hooks.parsed = [&run, &row](int, char **) { return row.parsed(run); };
    return run_still_preview(argc, argv, row.preview, std::move(hooks), run.parts);
}

// The still programs without a window (snapBayer, snapPhoto3) as rows over
// one run: count the frames, save one of them, end once it is written. The
// run owns what the saver holds for the session; main never stops the
// stream while the frame is being written.
#pragma once

#include <memory>

#include "still.h"

// What a single-frame program does with its frame: what it sets up before
// the session, how it writes the frame, and (in its destructor) what it
// lets go once the session is closed.
class SnapSaver {
  public:
    virtual ~SnapSaver() = default;
    // Before the session: kGoOn, or the exit status to end with.
    virtual HookOutcome prepare() { return kGoOn; }
    // The frame, arrived at `arrived` (now_seconds()), written under the
    // name the saver was made with.
    virtual void save(tova_handle_t handle, FrameRecord *frame, double arrived) = 0;
};

struct SnapRow {
    StillRow still;             // title and life-cycle values
    const char *name;           // the program, as written into its files
    int frame = 1;              // the frame of the stream that is saved (from 1)
    int count_every = 1;        // "frame_count = n" at every n-th frame
    unsigned frame_wait_us = 0; // a wait in every frame's callback, after it is counted
    // Made before the session, for the output_file_name argument.
    std::unique_ptr<SnapSaver> (*saver)(const SnapRow &row, const char *output) = nullptr;
};

// The frame as a RAW16 file (and its FITS with --fits); a frame of unknown
// length writes nothing. In stills_fits.
std::unique_ptr<SnapSaver> raw16_snap_saver(const SnapRow &row, const char *output);
// The frame (R, G, B bytes) as a JPEG; the file is opened before the session
// and takes its name only once the image is complete. In stills_snap_jpeg.
std::unique_ptr<SnapSaver> jpeg_snap_saver(const SnapRow &row, const char *output);

int run_snap(int argc, char **argv, const SnapRow &row);

// The parts of the preview still programs (snapDuo, Dwell, DwellBayer)
// over one session: the run owns the window and its images, the JPEG rows
// and the running sum, makes them before the session and releases them
// after it; the row says which it needs. The programs' frames go through
// still_program.h, which runs their steps over these parts and ends each
// frame with show_and_wait. The run also holds the capture aids (all off
// at start): it counts the frames the library drops or cannot type, sets
// the aids up with the program's keys, draws them on the shown picture only
// and takes their keys before the program's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aids.h"
#include "jpeg_writer.h"
#include "still.h"
#include "still_aids.h"
#include "view.h"

struct StillParts {
    StillView view;               // the main window, BayerImg, BGRImg, the overlay font
    JpegRows jpeg;                // rows of the profile's size (PreviewRow::jpeg)
    std::vector<uint8_t> sum;     // the running sum, RAW16 layout
    aids::CaptureAids aids;       // over the shown picture, never over what is saved
    StillDrops drops;             // counted from the start of the run
    const char *output = nullptr; // output_file_name (run_still)
};

struct PreviewRow {
    StillRow still;
    bool jpeg = false; // JPEG rows of the profile's size before the session
    bool sum = false;  // a sum of the profile's RAW16 size before the session (else the program sizes it)
    std::vector<aids::KeyHelp> (*keys)() = nullptr; // the program's keys, for the aids' key help
};

// run_still with the parts: made after the program's own prepare hook (the
// window and images, then the sum, then the JPEG rows), the JPEG rows and
// the sum freed after the program's teardown, the window released after
// its release hook.
int run_still_preview(int argc, char **argv, const PreviewRow &row, CaptureHooks hooks, StillParts &parts);

// The end of every preview frame: the overlay line drawn for a picture of
// width x height, the aids drawn over it from frame (what the program has
// of this frame's samples), the picture shown, one key wait. Call it after
// anything is saved from the picture. Returns the key code (-1: none, or
// a key the aids took).
int show_and_wait(StillParts &parts, const std::string &text, int width, int height,
                  const aids::AidsFrame &frame);

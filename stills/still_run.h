// The preview still programs (snapDuo, Dwell, DwellBayer) as rows over one
// still run: the run owns the window and its images, the JPEG rows and the
// running sum, makes them before the session and releases them after it;
// the program's row says which it needs, and its frame callback keeps only
// its own rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_writer.h"
#include "still.h"
#include "view.h"

struct StillParts {
    StillView view;           // "Tova Viewer", BayerImg, BGRImg, the overlay font
    JpegRows jpeg;            // rows of the profile's size (PreviewRow::jpeg)
    std::vector<uint8_t> sum; // the running sum, RAW16 layout
};

struct PreviewRow {
    StillRow still;
    bool jpeg = false; // JPEG rows of the profile's size before the session
    bool sum = false;  // a sum of the profile's RAW16 size before the session (else the program sizes it)
};

// run_still with the parts: made after the program's own prepare hook (the
// window and images, then the sum, then the JPEG rows), the JPEG rows and
// the sum freed after the program's teardown, the window released after
// its release hook.
int run_still_preview(int argc, char **argv, const PreviewRow &row, CaptureHooks hooks, StillParts &parts);

// The end of every preview frame: the overlay line drawn for a picture of
// width x height, the picture shown, one key wait. Returns the key code
// (-1: none).
int show_and_wait(StillParts &parts, const std::string &text, int width, int height);

// Runs the pass that the exposure rules chose for a frame.
#pragma once

#include "exposure.h"
#include "exposure_passes.h"

// Maps the chosen pass to a single call on the sum buffer, the frame or the picture; Clear and
// ShowSum do not use the frame, and None leaves the buffers as they were.
inline void run_pass(Pass pass, uint8_t *acc, const void *frame, size_t size, uint8_t *bayer) {
    const auto *f = static_cast<const uint8_t *>(frame);
    switch (pass) {
    case Pass::Clear:
        acc_clear(acc, size);
        break;
    case Pass::Add:
        acc_add(acc, f, size, bayer);
        break;
    case Pass::ShowSum:
        acc_show(acc, size, bayer);
        break;
    case Pass::Preview:
        preview_pass(f, size, bayer);
        break;
    case Pass::None:
        break;
    }
}

// snapDuo: a live colour preview with the recorders' keys; each Space saves
// the next frame as a RAW16 file and a JPEG of what the window shows.
#include "capture_steps.h"

namespace {
const StillProgram<CaptureState> kSnapDuo{
    .preview = {.still = {.title = "Tova library still sample program in RAW16 and JPEG", .fits = true},
                .jpeg = true,
                .keys = snapduo_key_help},
    .name = "snapDuo",
    .pass = capture_preview_pass,
    .tone = capture_gamma,
    .save = capture_save,
    .overlay = capture_overlay,
    .overlay_at_frame_size = true,
    .keys = capture_keys,
};
} // namespace

int main(int argc, char **argv) { return run_still_program(argc, argv, kSnapDuo); }

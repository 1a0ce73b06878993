// Dwell: a live preview in which Space starts a long exposure summed from
// many frames; each finished exposure is saved as a RAW16 file and a JPEG.
#include "exposure_steps.h"

namespace {
const StillProgram<DwellState> kDwell{
    .preview = {.still = {.title = "Tova library still sample program in RAW16 and JPEG",
                          .write_exposure = false,
                          .fits = true},
                .jpeg = true,
                .sum = true,
                .keys = dwell_key_help},
    .name = "Dwell",
    .parsed = exposure_plan<DwellState>,
    .pass = dwell_pass,
    .save = dwell_save,
    .frame_count = exposure_frame_count<DwellState>,
    .overlay = exposure_overlay<DwellState>,
    .keys = dwell_keys,
};
} // namespace

int main(int argc, char **argv) { return run_still_program(argc, argv, kDwell); }

// DwellBayer: one long exposure summed from many frames from the start,
// saved as one RAW16 file; then the program ends.
#include "exposure_steps.h"

namespace {
const StillProgram<DwellBayerState> kDwellBayer{
    .preview = {.still = {.title = "Tova library still sample program in RAW16",
                          .write_exposure = false,
                          .fits = true},
                .keys = dwell_bayer_key_help},
    .name = "DwellBayer",
    .frame_wait_us = 10000,
    .parsed = exposure_plan<DwellBayerState>,
    .pass = dwell_bayer_pass,
    .save = dwell_bayer_save,
    .save_after_keys = true, // q completes the exposure on the frame it comes in
    .frame_count = exposure_frame_count<DwellBayerState>,
    .overlay = exposure_overlay<DwellBayerState>,
    .keys = dwell_bayer_keys,
};
} // namespace

int main(int argc, char **argv) { return run_still_program(argc, argv, kDwellBayer); }

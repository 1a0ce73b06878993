// snapBayer: the fifth frame of the stream as one RAW16 file.
#include "snap.h"

namespace {
const SnapRow kSnapBayer{
    .still = {.title = "Tova library still sample program in RAW16",
              .use_atoi = true,
              .word0 = 16,
              .fits = true},
    .name = "snapBayer",
    .frame = 5,
    .count_every = 10,
    .frame_wait_us = 1000,
    .saver = raw16_snap_saver,
};
} // namespace

int main(int argc, char **argv) { return run_snap(argc, argv, kSnapBayer); }

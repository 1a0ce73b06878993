// snapPhoto3: the first frame of the stream, delivered as R, G, B bytes, as
// one JPEG file.
#include "snap.h"

namespace {
const SnapRow kSnapPhoto3{
    .still = {.title = "Tova library still sample program in JPEG",
              .use_atoi = true,
              .frame_format = TOVA_FORMAT_RGB24,
              .drain_sync = false},
    .name = "snapPhoto3",
    .saver = jpeg_snap_saver,
};
} // namespace

int main(int argc, char **argv) { return run_snap(argc, argv, kSnapPhoto3); }

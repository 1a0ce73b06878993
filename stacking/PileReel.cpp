// PileReel: the running maximum of a directory of frames as a Motion-JPEG
// clip, one video frame per input frame and the last one twice.
#include "variants.h"

namespace {
const StackProgram kPileReel{.name = "PileReel",
                             .usage = kUsageReel,
                             .min_args = 5,
                             .dark_arg = 6,
                             .views = Views::Stack,
                             .announce_read = false};
}

int main(int argc, char **argv) { return run_stack(argc, argv, kPileReel, reel_hooks()); }

// PileBatch: the running maximum of a directory of frames, saved after
// every frame, without windows.
#include "variants.h"

namespace {
const StackProgram kPileBatch{
    .name = "PileBatch",
    .usage = kUsageStack,
    .min_args = 3,
    .dark_arg = 4,
    .views = Views::None,
    .announce_read = false,
    .read_ahead = true,
    .options = {kFitsOption,
                {"sum", nullptr, "write one sum of every frame (PileUp_NNNN.raw) instead of the maximum"},
                {"align", "X,Y,W,H", "with --sum: align every frame on the star box of the first one"}}};
}

int main(int argc, char **argv) { return run_stack(argc, argv, kPileBatch, batch_hooks()); }

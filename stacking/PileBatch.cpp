// PileBatch: the running maximum of a directory of frames, saved after
// every frame, without windows.
#include "variants.h"

namespace {
const StackProgram kPileBatch{.usage = kUsageStack,
                              .min_args = 3,
                              .dark_arg = 4,
                              .views = Views::None,
                              .announce_read = false,
                              .read_ahead = true};
}

int main(int argc, char **argv) { return run_stack(argc, argv, kPileBatch, batch_hooks()); }

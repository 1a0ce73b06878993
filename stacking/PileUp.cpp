// PileUp: interactive review with template alignment; the stack is the sum
// of the accepted frames, held at 65535.
#include "variants.h"

namespace {
const StackProgram kPileUp{.name = "PileUp",
                           .usage = kUsageStack,
                           .min_args = 3,
                           .dark_arg = 4,
                           .views = Views::ReadAndStack,
                           .announce_read = true,
                           .options = {kFitsOption}};
}

int main(int argc, char **argv) { return run_stack(argc, argv, kPileUp, review_hooks(Merge::Sum)); }

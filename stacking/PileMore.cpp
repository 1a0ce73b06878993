// PileMore: interactive review with template alignment; the stack keeps
// the brightest value of each pixel over the accepted frames.
#include "variants.h"

namespace {
const StackProgram kPileMore{.name = "PileMore",
                             .usage = kUsageStack,
                             .min_args = 3,
                             .dark_arg = 4,
                             .views = Views::ReadAndStack,
                             .announce_read = true,
                             .options = {kFitsOption}};
}

int main(int argc, char **argv) { return run_stack(argc, argv, kPileMore, review_hooks(Merge::Max)); }

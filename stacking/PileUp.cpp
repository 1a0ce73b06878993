// PileUp: interactive review with template alignment; the stack is the sum
// of the accepted frames, held at 65535.
#include "variants.h"

namespace {
const StackProgram kPileUp{
    .usage = kUsageStack, .min_args = 3, .dark_arg = 4, .views = Views::ReadAndStack, .announce_read = true};
}

int main(int argc, char **argv) { return run_stack(argc, argv, kPileUp, review_hooks(Merge::Sum)); }

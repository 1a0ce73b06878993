// PileUp: interactive review with template alignment; the stack is the sum
// of the accepted frames, held at 65535.
#include "variants.h"

int main(int argc, char **argv) {
    return run_stack(argc, argv, review_program("PileUp"), review_hooks(Merge::Sum));
}

// PileMore: interactive review with template alignment; the stack keeps
// the brightest value of each pixel over the accepted frames.
#include "variants.h"

int main(int argc, char **argv) {
    return run_stack(argc, argv, review_program("PileMore"), review_hooks(Merge::Max));
}

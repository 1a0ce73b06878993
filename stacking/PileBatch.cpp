// PileBatch: the running maximum of a directory of frames, saved after
// every frame, without windows (its row of the family table: variants.h).
#include "variants.h"

int main(int argc, char **argv) { return run_stack(argc, argv, kPileBatch, batch_hooks()); }

// Equatorial sweep: whole-degree pulses, full travel in about 43.2 seconds.
#include "sweep.h"

int main(int argc, char **argv) { return run_sweep(argc, argv, kEquatorial43s); }

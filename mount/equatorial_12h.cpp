// Equatorial sweep: whole-degree pulses, full travel in about 12 hours.
#include "sweep.h"

int main(int argc, char **argv) { return run_sweep(argc, argv, kEquatorial12h); }

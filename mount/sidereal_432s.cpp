// Equatorial sweep: float pulses, full travel in 432 seconds.
#include "sweep.h"

int main(int argc, char **argv) { return run_sweep(argc, argv, kSidereal432s); }

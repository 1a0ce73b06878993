// Equatorial sweep: float pulses, full travel in 43.2 seconds.
#include "sweep.h"

int main(int argc, char **argv) { return run_sweep(argc, argv, kSidereal43s); }

// Equatorial sweep: float pulses, full travel in 12 hours.
#include "sweep.h"

int main(int argc, char **argv) { return run_sweep(argc, argv, kSidereal12h); }

// Idle OpenMP team threads wait passively: without this, libgomp spins
// between parallel regions, and on a four-core board every spinning core is
// a frame lost. The OpenMP runtime reads OMP_WAIT_POLICY once, from its own
// initialiser, before any code of the program runs; a function in the
// executable's pre-initialisation array runs earlier still, so it can set
// the default there. A value the user set is kept.
#include <cstdlib>

namespace {
void passive_wait_default(int, char **, char **) { setenv("OMP_WAIT_POLICY", "passive", 0); }
} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const suite_wait_policy)(int, char **, char **) =
    passive_wait_default;

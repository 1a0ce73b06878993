// Runs one OpenMP team so that the runtime starts, and prints the wait
// policy the program sees; the runtime itself prints its settings when
// OMP_DISPLAY_ENV is set.
#include <cstdio>
#include <cstdlib>
#include <omp.h>

int main() {
    int threads = 0;
#pragma omp parallel
    {
#pragma omp atomic
        ++threads;
    }
    const char *p = std::getenv("OMP_WAIT_POLICY");
    std::printf("OMP_WAIT_POLICY seen by the program: %s (team of %d)\n", p ? p : "(unset)", threads);
    return 0;
}

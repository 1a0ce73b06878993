// Runs one OpenMP team so that the runtime starts, and prints the wait
// policy the program sees; the runtime itself prints its settings when
// OMP_DISPLAY_ENV is set.
#include <csignal>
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
    // SIGINT, held across a new start, must be let through again, and the
    // note of it gone from the environment.
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::printf("SIGINT blocked: %s; held note: %s\n", sigismember(&mask, SIGINT) ? "yes" : "no",
                std::getenv("SUITE_SIGINT_HELD") ? "present" : "none");
    return 0;
}

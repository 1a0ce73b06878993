// The jog console's key poll on a pseudo-terminal: the cost of one poll
// (it bounds how soon a key is acted on) against a bare non-blocking read
// of the same terminal, and the time from a key typed to the key read.
#include "kbhit.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct PtyStdin {
    int master = -1, slave = -1, saved = -1;
    PtyStdin() {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        saved = dup(STDIN_FILENO);
        dup2(slave, STDIN_FILENO);
        clearerr(stdin);
    }
    ~PtyStdin() {
        dup2(saved, STDIN_FILENO);
        close(saved);
        close(slave);
        close(master);
        clearerr(stdin);
    }
};

void BM_BareNonBlockingRead(benchmark::State &state) {
    PtyStdin pty;
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    char c;
    for (auto _ : state)
        benchmark::DoNotOptimize(read(STDIN_FILENO, &c, 1));
    fcntl(STDIN_FILENO, F_SETFL, flags);
}
BENCHMARK(BM_BareNonBlockingRead);

void BM_KbhitPollNoKey(benchmark::State &state) {
    PtyStdin pty;
    for (auto _ : state)
        benchmark::DoNotOptimize(kbhit());
}
BENCHMARK(BM_KbhitPollNoKey);

void BM_KeyTypedToKeyRead(benchmark::State &state) {
    PtyStdin pty;
    int polls = 0;
    for (auto _ : state) {
        if (write(pty.master, "x", 1) != 1) state.SkipWithError("write");
        while (kbhit() == 0)
            ++polls;
        benchmark::DoNotOptimize(std::getchar());
    }
    state.counters["empty_polls_per_key"] = benchmark::Counter(polls, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyTypedToKeyRead);

} // namespace

BENCHMARK_MAIN();

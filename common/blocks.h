// How the per-pixel passes cut n iterations into one contiguous block a
// thread: thread t of T takes block t, the first n mod T threads one
// iteration more than the others, so no iteration is run twice and the blocks
// are the static schedule's. The still and stacking passes run on an OpenMP
// team (in_blocks); PileBatch deals the same blocks to its own pool
// (stacking/io.h, pool_for_blocks).
#pragma once

#include <algorithm>
#include <cstddef>
#include <omp.h>

// Block of thread t among threads for n iterations: [*begin, *end). A thread
// outside the team (t at or past threads) gets the empty block at n.
inline void block_range(size_t n, int threads, int t, size_t *begin, size_t *end) {
    const size_t T = threads > 0 ? size_t(threads) : 1;
    const size_t tt = size_t(std::max(t, 0));
    const size_t base = n / T, extra = n % T;
    size_t b = tt * base + std::min(tt, extra);
    size_t len = base + (tt < extra ? 1 : 0);
    if (tt >= T) b = n, len = 0;
    *begin = b;
    *end = b + len;
}

// Runs body(begin, end) on every thread's non-empty block of [0, n), on a team
// of threads threads (0: OpenMP's default team, one per core unless the
// environment says otherwise). Nothing runs, and no team starts, for n = 0.
template <class Body> void in_blocks(size_t n, int threads, const Body &body) {
    if (n == 0) return;
    const int wanted = threads > 0 ? threads : omp_get_max_threads();
#pragma omp parallel num_threads(wanted)
    {
        size_t b, e;
        block_range(n, omp_get_num_threads(), omp_get_thread_num(), &b, &e);
        if (b < e) body(b, e);
    }
}

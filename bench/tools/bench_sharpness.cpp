// Scoring every frame of a burst for sharpness, against a memcpy of the
// same frames, both spread over the same number of threads (frames dealt
// out in turn). The burst is larger than the caches, as a real one is.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "sharpness.h"

namespace {

struct Burst {
    int w, h;
    std::vector<std::vector<uint8_t>> frames, copies;
    Burst(int w_, int h_, int n) : w(w_), h(h_) {
        std::mt19937 rng(3);
        for (int i = 0; i < n; ++i) {
            std::vector<uint8_t> f(size_t(w) * size_t(h));
            for (auto &v : f)
                v = uint8_t(rng() & 0x3f);
            frames.push_back(std::move(f));
            copies.emplace_back(size_t(w) * size_t(h));
        }
    }
};

Burst &burst(int w, int) {
    static Burst small(1920, 1080, 48), large(4056, 3040, 16);
    return w == 1920 ? small : large;
}

template <class F> void on_threads(int threads, int n, F work) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = t; i < n; i += threads)
                work(i);
        });
    for (auto &th : pool)
        th.join();
}

// Each iteration copies the burst and then scores it, on the same threads;
// the reported time is the scoring's, and x_memcpy is its total over the
// copy's total in the same iterations.
void BM_ScoreVsMemcpy(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Burst &b = burst(int(state.range(0)), int(state.range(1)));
    const int threads = int(state.range(2)), n = int(b.frames.size());
    std::vector<double> scores(static_cast<size_t>(n));
    double copy_total = 0, score_total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        on_threads(threads, n, [&](int i) {
            std::memcpy(b.copies[size_t(i)].data(), b.frames[size_t(i)].data(), b.frames[size_t(i)].size());
        });
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        on_threads(threads, n, [&](int i) {
            scores[size_t(i)] = mosaic_sharpness(b.frames[size_t(i)].data(), b.w, b.h, b.w);
        });
        benchmark::DoNotOptimize(scores.data());
        const auto t2 = Clock::now();
        copy_total += std::chrono::duration<double>(t1 - t0).count();
        score_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["memcpy_ms"] = state.iterations() ? copy_total / double(state.iterations()) * 1e3 : 0;
    state.counters["x_memcpy"] = copy_total > 0 ? score_total / copy_total : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * n * b.w * b.h);
}

} // namespace

BENCHMARK(BM_ScoreVsMemcpy)->Args({1920, 1080, 4})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreVsMemcpy)->Args({4056, 3040, 4})->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Scoring every frame of a burst for sharpness, against a memcpy of the
// same frames, both spread over the same number of threads (frames dealt
// out in turn). The burst is larger than the caches, as a real one is.
#include <benchmark/benchmark.h>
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
            for (auto &v : f) v = uint8_t(rng() & 0x3f);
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
            for (int i = t; i < n; i += threads) work(i);
        });
    for (auto &th : pool) th.join();
}

void BM_Score(benchmark::State &state) {
    Burst &b = burst(int(state.range(0)), int(state.range(1)));
    const int threads = int(state.range(2)), n = int(b.frames.size());
    std::vector<double> scores(static_cast<size_t>(n));
    for (auto _ : state) {
        on_threads(threads, n, [&](int i) { scores[size_t(i)] = mosaic_sharpness(b.frames[size_t(i)].data(), b.w, b.h, b.w); });
        benchmark::DoNotOptimize(scores.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * b.w * b.h);
}

void BM_Memcpy(benchmark::State &state) {
    Burst &b = burst(int(state.range(0)), int(state.range(1)));
    const int threads = int(state.range(2)), n = int(b.frames.size());
    for (auto _ : state) {
        on_threads(threads, n, [&](int i) {
            std::memcpy(b.copies[size_t(i)].data(), b.frames[size_t(i)].data(), b.frames[size_t(i)].size());
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * b.w * b.h);
}

// Interleaved: each size's memcpy and score run next to each other.
BENCHMARK(BM_Memcpy)->Args({1920, 1080, 4})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Score)->Args({1920, 1080, 4})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Args({4056, 3040, 4})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Score)->Args({4056, 3040, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

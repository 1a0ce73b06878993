// The stacking passes against a memcpy of one plane (the bytes that every
// pass must at least move), on a VGA frame and a full 8-megapixel frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "passes.h"

namespace {

struct Frames {
    int w, h;
    size_t n;
    std::vector<uint16_t> read, dark, acc, write;
    std::vector<uint8_t> view;
    explicit Frames(int width, int height)
        : w(width), h(height), n(size_t(width) * height), read(n), dark(n), acc(n), write(n), view(n) {
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> v(0, 1023);
        for (size_t p = 0; p < n; ++p) {
            read[p] = uint16_t(v(gen));
            dark[p] = uint16_t(v(gen) / 16);
            acc[p] = uint16_t(v(gen) * 40);
        }
    }
};

Frames &frames(int w, int h) {
    static Frames vga(640, 480), full(3280, 2464);
    return w == vga.w && h == vga.h ? vga : full;
}

void bytes(benchmark::State &st, const Frames &f) {
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.n) * 2);
}

void BM_memcpy_plane(benchmark::State &st) {
    Frames &f = frames(int(st.range(0)), int(st.range(1)));
    for (auto _ : st) {
        std::memcpy(f.write.data(), f.acc.data(), f.n * 2);
        benchmark::ClobberMemory();
    }
    bytes(st, f);
}

void BM_dark_pass_view(benchmark::State &st) {
    Frames &f = frames(int(st.range(0)), int(st.range(1)));
    std::vector<uint16_t> raw = f.read;
    for (auto _ : st) {
        std::memcpy(f.read.data(), raw.data(), f.n * 2); // a fresh frame, as the reader gives it
        dark_pass(f.read.data(), f.dark.data(), f.view.data(), f.n);
        benchmark::ClobberMemory();
    }
    bytes(st, f);
}

void BM_combine_sum_shifted(benchmark::State &st) {
    Frames &f = frames(int(st.range(0)), int(st.range(1)));
    for (auto _ : st) {
        combine_pass(Merge::Sum, f.acc.data(), f.read.data(), f.view.data(), f.w, f.h, 6, -4);
        benchmark::ClobberMemory();
    }
    bytes(st, f);
}

void BM_combine_max_shifted(benchmark::State &st) {
    Frames &f = frames(int(st.range(0)), int(st.range(1)));
    for (auto _ : st) {
        combine_pass(Merge::Max, f.acc.data(), f.read.data(), f.view.data(), f.w, f.h, 6, -4);
        benchmark::ClobberMemory();
    }
    bytes(st, f);
}

void BM_revert_pass(benchmark::State &st) {
    Frames &f = frames(int(st.range(0)), int(st.range(1)));
    for (auto _ : st) {
        revert_pass(f.acc.data(), f.view.data(), f.write.data(), f.n);
        benchmark::ClobberMemory();
    }
    bytes(st, f);
}

void BM_commit_pass(benchmark::State &st) {
    Frames &f = frames(int(st.range(0)), int(st.range(1)));
    for (auto _ : st) {
        commit_pass(f.write.data(), f.acc.data(), f.n);
        benchmark::ClobberMemory();
    }
    bytes(st, f);
}

void BM_merge_max_view(benchmark::State &st) {
    Frames &f = frames(int(st.range(0)), int(st.range(1)));
    for (auto _ : st) {
        merge_max_pass(f.acc.data(), f.write.data(), f.view.data(), f.read.data(), f.n);
        benchmark::ClobberMemory();
    }
    bytes(st, f);
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Args({640, 480})->Args({3280, 2464})->Unit(benchmark::kMicrosecond)->UseRealTime();
}
BENCHMARK(BM_memcpy_plane)->Apply(sizes);
BENCHMARK(BM_dark_pass_view)->Apply(sizes);
BENCHMARK(BM_combine_sum_shifted)->Apply(sizes);
BENCHMARK(BM_combine_max_shifted)->Apply(sizes);
BENCHMARK(BM_revert_pass)->Apply(sizes);
BENCHMARK(BM_commit_pass)->Apply(sizes);
BENCHMARK(BM_merge_max_view)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();

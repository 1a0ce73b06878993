// The stacking passes, each against a memcpy of the bytes it writes (the
// least any pass over the frame must store), on a VGA frame and a full
// 12-megapixel frame of 4056 x 3040. pass_ratios.py runs this binary and
// prints every pass as a ratio to its memcpy, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "passes.h"

namespace {

struct Frames {
    int w, h;
    size_t n;
    std::vector<uint16_t> raw, read, dark, acc, write, write2;
    std::vector<uint8_t> view;
    // memcpy source and destination: up to 5 bytes a pixel (the merge
    // pass with its view writes two planes and the view).
    std::vector<uint8_t> copy_from, copy_to;
    explicit Frames(int width, int height)
        : w(width), h(height), n(size_t(width) * height), raw(n), read(n), dark(n), acc(n), write(n),
          write2(n), view(n), copy_from(5 * n, 1), copy_to(5 * n) {
        std::mt19937 gen(7);
        std::uniform_int_distribution<int> v(0, 1023);
        for (size_t p = 0; p < n; ++p) {
            raw[p] = uint16_t(v(gen));
            dark[p] = uint16_t(v(gen) / 16);
            acc[p] = uint16_t(v(gen) * 40);
        }
        read = raw;
        write = acc;
    }
};

Frames &frames(int w, int h) {
    static Frames vga(640, 480), full(4056, 3040);
    return w == vga.w && h == vga.h ? vga : full;
}

Frames &frames_of(const benchmark::State &st) { return frames(int(st.range(0)), int(st.range(1))); }

// Bytes a pass writes per pixel, reported so that the ratio script can
// pair it with the memcpy of as many bytes.
void written(benchmark::State &st, const Frames &f, int per_pixel) {
    st.counters["written_per_pixel"] = per_pixel;
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.n) * per_pixel);
}

// One memcpy of range(2) bytes a pixel.
void BM_memcpy(benchmark::State &st) {
    Frames &f = frames_of(st);
    const int k = int(st.range(2));
    for (auto _ : st) {
        std::memcpy(f.copy_to.data(), f.copy_from.data(), f.n * size_t(k));
        benchmark::ClobberMemory();
    }
    written(st, f, k);
}

// The dark pass corrects the frame in place: a fresh frame is put back
// outside the timed region, as the reader gives the next one.
void dark_bench(benchmark::State &st, bool with_view) {
    Frames &f = frames_of(st);
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(f.read.data(), f.raw.data(), f.n * 2);
        st.ResumeTiming();
        dark_pass(f.read.data(), f.dark.data(), with_view ? f.view.data() : nullptr, f.n);
        benchmark::ClobberMemory();
    }
    written(st, f, with_view ? 3 : 2);
}
// PileUp and PileMore: the corrected frame and its view.
void BM_dark_view(benchmark::State &st) { dark_bench(st, true); }
// PileReel: the corrected frame alone.
void BM_dark(benchmark::State &st) { dark_bench(st, false); }

// PileBatch: the dark pass and the maximum in one pass, into a plane of
// its own; the frame is only read, so nothing needs putting back.
void BM_dark_max(benchmark::State &st) {
    Frames &f = frames_of(st);
    for (auto _ : st) {
        dark_max_pass(f.write2.data(), f.write.data(), f.read.data(), f.dark.data(), f.n);
        benchmark::ClobberMemory();
    }
    written(st, f, 2);
}

// The combine pass accumulates into acc; its cost does not depend on the
// values (no branch per pixel), so acc is not put back.
void combine_bench(benchmark::State &st, Merge merge) {
    Frames &f = frames_of(st);
    for (auto _ : st) {
        combine_pass(merge, f.acc.data(), f.read.data(), f.view.data(), f.w, f.h, 6, -4);
        benchmark::ClobberMemory();
    }
    written(st, f, 3);
}
void BM_combine_sum_shifted(benchmark::State &st) { combine_bench(st, Merge::Sum); }
void BM_combine_max_shifted(benchmark::State &st) { combine_bench(st, Merge::Max); }

void BM_commit(benchmark::State &st) {
    Frames &f = frames_of(st);
    for (auto _ : st) {
        commit_pass(f.write.data(), f.acc.data(), f.n);
        benchmark::ClobberMemory();
    }
    written(st, f, 2);
}

void BM_revert(benchmark::State &st) {
    Frames &f = frames_of(st);
    for (auto _ : st) {
        revert_pass(f.acc.data(), f.view.data(), f.write.data(), f.n);
        benchmark::ClobberMemory();
    }
    written(st, f, 3);
}

// PileReel's merge: two planes and the view.
void BM_merge_view(benchmark::State &st) {
    Frames &f = frames_of(st);
    for (auto _ : st) {
        merge_max_pass(f.acc.data(), f.write.data(), f.view.data(), f.read.data(), f.n);
        benchmark::ClobberMemory();
    }
    written(st, f, 5);
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Args({640, 480})->Args({4056, 3040})->Unit(benchmark::kMicrosecond)->UseRealTime();
}
void copy_sizes(benchmark::internal::Benchmark *b) {
    for (int k : {2, 3, 4, 5})
        b->Args({640, 480, k})->Args({4056, 3040, k});
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}
BENCHMARK(BM_memcpy)->Apply(copy_sizes);
BENCHMARK(BM_dark_view)->Apply(sizes);
BENCHMARK(BM_dark)->Apply(sizes);
BENCHMARK(BM_dark_max)->Apply(sizes);
BENCHMARK(BM_combine_sum_shifted)->Apply(sizes);
BENCHMARK(BM_combine_max_shifted)->Apply(sizes);
BENCHMARK(BM_commit)->Apply(sizes);
BENCHMARK(BM_revert)->Apply(sizes);
BENCHMARK(BM_merge_view)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();

// The long-exposure passes against a memcpy of one RAW16 frame (the bytes a
// pass must at least read), and the JPEG writer against OpenCV's own JPEG
// encoder at the same quality, on a VGA frame, an 8-megapixel frame and a
// 12-megapixel frame (4056 x 3040). Argument 2 of the pass benchmarks is the
// team size (4: the board's cores; 0: one per core of this machine).
//
// BM_vs_memcpy_*: each iteration copies the frame's bytes with memcpy, split
// over a team of the pass's own size (one block a thread), and then runs the
// pass, timing both; the reported time is the pass's, and the counters give
// the memcpy's time (memcpy_us) and the ratio of the two (x_memcpy), so the
// ratio comes from the same run, the same moments and the same threads.
//
// BM_add_per_frame: the add pass and the demosaic of its view once per 33 ms
// frame period, the way the long exposure runs them; CPU is the whole
// process's per frame, so team threads that keep spinning after the pass show
// up there, and in the demosaic's time if they take cores from OpenCV's
// threads (OMP_WAIT_POLICY decides how long idle team threads spin).
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstring>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <thread>
#include <vector>

#include "exposure_passes.h"
#include "jpeg_writer.h"
#include "raw16.h"

namespace {

struct Frame {
    int w, h;
    size_t bytes;
    std::vector<uint8_t> raw, acc, copy, bayer;
    Frame(int width, int height)
        : w(width), h(height), bytes(size_t(width) * height * 2), raw(bytes), acc(bytes), copy(bytes),
          bayer(size_t(width) * height) {
        std::mt19937 gen(5);
        std::uniform_int_distribution<int> v(0, 1023);
        for (size_t p = 0; p < bytes / 2; ++p) {
            const int x = v(gen), a = v(gen) * 30;
            raw[2 * p] = uint8_t(x), raw[2 * p + 1] = uint8_t(x >> 8);
            acc[2 * p] = uint8_t(a), acc[2 * p + 1] = uint8_t(a >> 8);
        }
    }
};

Frame &frame(int64_t w) {
    static Frame vga(640, 480), full(3280, 2464);
    if (w == 640) return vga;
    if (w == 3280) return full;
    static Frame twelve(4056, 3040);
    return twelve;
}

void processed(benchmark::State &st, const Frame &f) {
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.bytes));
}

void BM_memcpy_frame(benchmark::State &st) {
    Frame &f = frame(st.range(0));
    for (auto _ : st) {
        std::memcpy(f.copy.data(), f.raw.data(), f.bytes);
        benchmark::ClobberMemory();
    }
    processed(st, f);
}

template <class Pass> void run_pass_bench(benchmark::State &st, Pass pass) {
    Frame &f = frame(st.range(0));
    const int team = int(st.range(2));
    for (auto _ : st) {
        pass(f, team);
        benchmark::ClobberMemory();
    }
    processed(st, f);
}

void BM_acc_add(benchmark::State &st) {
    run_pass_bench(st,
                   [](Frame &f, int t) { acc_add(f.acc.data(), f.raw.data(), f.bytes, f.bayer.data(), t); });
}
void BM_acc_show(benchmark::State &st) {
    run_pass_bench(st, [](Frame &f, int t) { acc_show(f.acc.data(), f.bytes, f.bayer.data(), t); });
}
void BM_preview_pass(benchmark::State &st) {
    run_pass_bench(st, [](Frame &f, int t) { preview_pass(f.raw.data(), f.bytes, f.bayer.data(), t); });
}
void BM_acc_clear(benchmark::State &st) {
    run_pass_bench(st, [](Frame &f, int t) { acc_clear(f.copy.data(), f.bytes, t); });
}

// snapDuo's serial preview conversion (common/raw16).
void BM_preview_serial(benchmark::State &st) {
    Frame &f = frame(st.range(0));
    for (auto _ : st) {
        raw16_preview(f.raw.data(), f.bytes, f.bayer.data());
        benchmark::ClobberMemory();
    }
    processed(st, f);
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// memcpy on a team of the given size (0: OpenMP's default), one contiguous
// block per thread.
void team_memcpy(uint8_t *to, const uint8_t *from, size_t n, int team) {
    const int t = team > 0 ? team : omp_get_max_threads();
#pragma omp parallel for num_threads(t) schedule(static)
    for (int i = 0; i < t; ++i) {
        const size_t a = n * size_t(i) / size_t(t), b = n * size_t(i + 1) / size_t(t);
        std::memcpy(to + a, from + a, b - a);
    }
}

template <class Pass> void vs_memcpy(benchmark::State &st, Pass pass) {
    Frame &f = frame(st.range(0));
    const int team = int(st.range(2));
    double copy_total = 0, pass_total = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now();
        team_memcpy(f.copy.data(), f.raw.data(), f.bytes, team);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        pass(f, team);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        copy_total += seconds(t0, t1);
        pass_total += seconds(t1, t2);
        st.SetIterationTime(seconds(t1, t2));
    }
    const double n = double(st.iterations());
    st.counters["memcpy_us"] = n > 0 ? copy_total / n * 1e6 : 0;
    st.counters["x_memcpy"] = copy_total > 0 ? pass_total / copy_total : 0;
    processed(st, f);
}

void BM_vs_memcpy_add(benchmark::State &st) {
    vs_memcpy(st, [](Frame &f, int t) { acc_add(f.acc.data(), f.raw.data(), f.bytes, f.bayer.data(), t); });
}
void BM_vs_memcpy_preview(benchmark::State &st) {
    vs_memcpy(st, [](Frame &f, int t) { preview_pass(f.raw.data(), f.bytes, f.bayer.data(), t); });
}
void BM_vs_memcpy_preview_serial(benchmark::State &st) {
    vs_memcpy(st, [](Frame &f, int) { raw16_preview(f.raw.data(), f.bytes, f.bayer.data()); });
}

// One frame period of a long exposure: the add pass, then the demosaic of
// its 8-bit view (OpenCV's own thread pool), then idle until the next frame.
void BM_add_per_frame(benchmark::State &st) {
    Frame &f = frame(st.range(0));
    const int team = int(st.range(2));
    cv::Mat view(f.h, f.w, CV_8UC1, f.bayer.data()), bgr;
    double pass_total = 0, demosaic_total = 0;
    for (auto _ : st) {
        const auto t0 = Clock::now(), next = t0 + std::chrono::milliseconds(33);
        acc_add(f.acc.data(), f.raw.data(), f.bytes, f.bayer.data(), team);
        const auto t1 = Clock::now();
        cv::cvtColor(view, bgr, 46);
        const auto t2 = Clock::now();
        pass_total += seconds(t0, t1);
        demosaic_total += seconds(t1, t2);
        std::this_thread::sleep_until(next);
    }
    const double n = double(st.iterations());
    st.counters["pass_us"] = n > 0 ? pass_total / n * 1e6 : 0;
    st.counters["demosaic_us"] = n > 0 ? demosaic_total / n * 1e6 : 0;
}

cv::Mat picture(const Frame &f) {
    cv::Mat bgr(f.h, f.w, CV_8UC3);
    cv::randu(bgr, 0, 256);
    cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 3); // something like a photograph, not noise
    return bgr;
}

void BM_jpeg_writer(benchmark::State &st) {
    Frame &f = frame(st.range(0));
    cv::Mat bgr = picture(f);
    JpegRows rows(f.w, f.h);
    for (auto _ : st) {
        if (write_jpeg_bgr("/dev/null", bgr.data, bgr.step, f.w, f.h, rows) != JpegResult::Ok)
            st.SkipWithError("write failed");
    }
    st.SetItemsProcessed(int64_t(st.iterations()));
}

void BM_opencv_imencode(benchmark::State &st) {
    Frame &f = frame(st.range(0));
    cv::Mat bgr = picture(f);
    std::vector<uchar> out;
    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, 75};
    for (auto _ : st) {
        cv::imencode(".jpg", bgr, out, params);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetItemsProcessed(int64_t(st.iterations()));
}

} // namespace

BENCHMARK(BM_memcpy_frame)->Args({640, 480})->Args({3280, 2464})->Args({4056, 3040})->UseRealTime();
#define PASS_ARGS                                                                                            \
    Args({640, 480, 1})                                                                                      \
        ->Args({640, 480, 4})                                                                                \
        ->Args({640, 480, 0})                                                                                \
        ->Args({3280, 2464, 1})                                                                              \
        ->Args({3280, 2464, 4})                                                                              \
        ->Args({3280, 2464, 0})                                                                              \
        ->Args({4056, 3040, 1})                                                                              \
        ->Args({4056, 3040, 4})                                                                              \
        ->Args({4056, 3040, 0})                                                                              \
        ->UseRealTime()
BENCHMARK(BM_acc_add)->PASS_ARGS;
BENCHMARK(BM_acc_show)->PASS_ARGS;
BENCHMARK(BM_preview_pass)->PASS_ARGS;
BENCHMARK(BM_acc_clear)->PASS_ARGS;
BENCHMARK(BM_preview_serial)->Args({640, 480})->Args({3280, 2464})->Args({4056, 3040})->UseRealTime();
#define RATIO_ARGS Args({4056, 3040, 1})->Args({4056, 3040, 4})->Args({4056, 3040, 0})->UseManualTime()
BENCHMARK(BM_vs_memcpy_add)->RATIO_ARGS;
BENCHMARK(BM_vs_memcpy_preview)->RATIO_ARGS;
BENCHMARK(BM_vs_memcpy_preview_serial)->Args({4056, 3040, 1})->UseManualTime();
BENCHMARK(BM_add_per_frame)
    ->Args({4056, 3040, 4})
    ->Args({4056, 3040, 0})
    ->Iterations(60)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_writer)->Args({640, 480})->Args({3280, 2464})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_opencv_imencode)
    ->Args({640, 480})
    ->Args({3280, 2464})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

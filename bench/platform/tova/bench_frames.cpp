// Cost of one delivered frame of the simulated camera at 4056 x 3040, against
// a memcpy of the same bytes measured in the same run.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sensor.h"

namespace {

constexpr int kWidth = 4056, kHeight = 3040;

size_t frame_bytes(int format) { return size_t(kWidth) * kHeight * (format == 3 ? 3 : format == 6 ? 2 : 1); }

tova::Settings settings(tova::SceneKind scene) {
    tova::Settings s;
    s.width = kWidth;
    s.height = kHeight;
    s.fps = 30;
    s.scene = scene;
    s.flat_level = 300;
    return s;
}

// Seconds of one memcpy of bytes between two buffers already in use.
double memcpy_seconds(size_t bytes) {
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    std::memcpy(b.data(), a.data(), bytes);
    const int reps = 10;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

void BM_Memcpy(benchmark::State &state) {
    const size_t bytes = frame_bytes(int(state.range(0)));
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// What the delivery thread does per frame: get the data buffer, produce the
// frame for the current registers; the program frees it later. Steady
// state: the registers and the view stay the same, frames cycle through the
// cached noise variants. due_x_memcpy: the work when the frame is due (large
// buffers are made ready ahead, while the thread waits); total_x_memcpy:
// everything, the program's free included.
void BM_Frame(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    const int format = int(state.range(0));
    const auto scene = tova::SceneKind(state.range(1));
    tova::FrameSource src(settings(scene), *tova::find_model("IMX378"), format);
    const tova::SensorState regs;
    const size_t bytes = src.frame_bytes();
    const bool ahead = tova::FrameSource::allocate_ahead(bytes);
    uint64_t n = 0;
    for (; n < tova::FrameSource::kVariants; ++n) { // fill the cache first
        void *d = tova::FrameSource::allocate(bytes);
        src.produce(n, regs, static_cast<uint8_t *>(d));
        std::free(d);
    }
    const double baseline = memcpy_seconds(bytes);
    double due = 0, total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        void *d = ahead ? tova::FrameSource::allocate_touched(bytes) : nullptr;
        auto t1 = Clock::now();
        if (!d) d = tova::FrameSource::allocate(bytes);
        src.produce(n++, regs, static_cast<uint8_t *>(d));
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        std::free(d);
        auto t3 = Clock::now();
        due += std::chrono::duration<double>(t2 - t1).count();
        total += std::chrono::duration<double>(t3 - t0).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["due_x_memcpy"] = (due / double(state.iterations())) / baseline;
    state.counters["total_x_memcpy"] = (total / double(state.iterations())) / baseline;
}

// A change of the view (or of gain): the first frame after it renders anew.
void BM_FrameAfterChange(benchmark::State &state) {
    const int format = int(state.range(0));
    tova::FrameSource src(settings(tova::SceneKind::Stars), *tova::find_model("IMX378"), format);
    tova::SensorState regs;
    const size_t bytes = src.frame_bytes();
    std::vector<uint8_t> out(bytes);
    uint64_t n = 0;
    const double baseline = memcpy_seconds(bytes);
    double total = 0;
    for (auto _ : state) {
        regs.x_start = (regs.x_start + 4) % 4096; // the view moves by one pixel
        auto t0 = std::chrono::steady_clock::now();
        src.produce(n++, regs, out.data());
        benchmark::DoNotOptimize(out.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["x_memcpy"] = (total / double(state.iterations())) / baseline;
}

// With seeing every frame is rendered anew (its own blur and shift): the
// whole cost of making one frame at width x height, as frames a second the
// delivery thread could make. The profile's rate must stay below it.
void BM_FrameSeeing(benchmark::State &state) {
    const int format = int(state.range(0));
    tova::Settings s = settings(tova::SceneKind(state.range(1)));
    s.width = int(state.range(2));
    s.height = int(state.range(3));
    s.seeing = state.range(4) != 0;
    s.seeing_min = 0.5;
    s.seeing_max = 3;
    s.seeing_jitter = 0.5;
    tova::FrameSource src(s, *tova::find_model("IMX219"), format);
    const tova::SensorState regs;
    std::vector<uint8_t> out(src.frame_bytes());
    uint64_t n = 0;
    src.produce(n++, regs, out.data());
    for (auto _ : state) {
        src.produce(n++, regs, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

const int kStars = int(tova::SceneKind::Stars), kFlat = int(tova::SceneKind::Flat);
const int kPlanet = int(tova::SceneKind::Planet);

} // namespace

BENCHMARK(BM_Memcpy)->Arg(2)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)
    ->Args({2, kStars})
    ->Args({3, kStars})
    ->Args({6, kStars})
    ->Args({6, kFlat})
    ->Unit(benchmark::kMillisecond);
// format, scene, width, height, seeing on: each with seeing beside the same without
BENCHMARK(BM_FrameSeeing)
    ->Args({2, kStars, 1920, 1080, 0})
    ->Args({2, kStars, 1920, 1080, 1})
    ->Args({3, kStars, 1920, 1080, 0})
    ->Args({3, kStars, 1920, 1080, 1})
    ->Args({6, kStars, 1920, 1080, 1})
    ->Args({2, kPlanet, 1920, 1080, 0})
    ->Args({2, kPlanet, 1920, 1080, 1})
    ->Args({3, kPlanet, 1920, 1080, 1})
    ->Args({6, kPlanet, 1920, 1080, 1})
    ->Args({2, kPlanet, 4056, 3040, 1})
    ->Args({2, kStars, 4056, 3040, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAfterChange)->Arg(2)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();

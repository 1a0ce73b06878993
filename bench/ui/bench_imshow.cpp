// What showing a picture costs the caller's thread: the conversion into
// the painting layout, and the whole imshow call (conversion and handing
// the picture to the GTK thread, which paints it on its own time). The
// baseline is a plain copy of the same bytes: the copy imshow has to make
// because the caller reuses its buffer.
#include "convert.h"
#include "window.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <cstring>
#include <vector>

namespace {

cv::Mat picture(int w, int h, int type) {
    cv::Mat m(h, w, type);
    cv::randu(m, 0, 255);
    return m;
}

void BM_CopyBgr(benchmark::State &state) {
    int w = state.range(0), h = state.range(1);
    cv::Mat src = picture(w, h, CV_8UC3);
    std::vector<uint8_t> dst(src.total() * src.elemSize());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data, dst.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(dst.size()));
}

void BM_ConvertBgr(benchmark::State &state) {
    int w = state.range(0), h = state.range(1);
    cv::Mat src = picture(w, h, CV_8UC3);
    int stride = ui::rgb24_stride(w);
    std::vector<uint8_t> dst(size_t(stride) * h);
    for (auto _ : state) {
        ui::to_rgb24(src, dst.data(), stride);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(src.total() * src.elemSize()));
}

void BM_ConvertGrey(benchmark::State &state) {
    int w = state.range(0), h = state.range(1);
    cv::Mat src = picture(w, h, CV_8UC1);
    int stride = ui::rgb24_stride(w);
    std::vector<uint8_t> dst(size_t(stride) * h);
    for (auto _ : state) {
        ui::to_rgb24(src, dst.data(), stride);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(src.total()));
}

// Needs a display (run under scripts/with-xvfb); skipped without one.
void BM_Imshow(benchmark::State &state) {
    if (!ui::has_display()) {
        state.SkipWithError("no display");
        return;
    }
    int w = state.range(0), h = state.range(1);
    cv::Mat src = picture(w, h, CV_8UC3);
    ui::named_window("bench", ui::WINDOW_NORMAL);
    for (auto _ : state) {
        ui::imshow("bench", src);
        ui::wait_key(1);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(src.total() * src.elemSize()));
    ui::destroy_window("bench");
}

// The wait_key(1) inside the imshow loop, alone: subtract it from BM_Imshow.
void BM_WaitKey1(benchmark::State &state) {
    if (!ui::has_display()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state)
        ui::wait_key(1);
}

// The GTK thread's share: painting a converted picture into a window of
// the given size (1:1, or scaled down with the bilinear filter the resizable
// windows use), into an off-screen image surface.
void BM_Paint(benchmark::State &state) {
    int w = state.range(0), h = state.range(1), ww = state.range(2), wh = state.range(3);
    int stride = ui::rgb24_stride(w);
    std::vector<uint8_t> data(size_t(stride) * h);
    ui::to_rgb24(picture(w, h, CV_8UC3), data.data(), stride);
    cairo_surface_t *src = cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_RGB24, w, h, stride);
    cairo_surface_t *dst = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ww, wh);
    double scale = std::min(double(ww) / w, double(wh) / h);
    for (auto _ : state) {
        cairo_t *cr = cairo_create(dst);
        cairo_scale(cr, scale, scale);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr),
                                 scale == 1.0 ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(dst);
    }
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
}

} // namespace

BENCHMARK(BM_Paint)
    ->Args({640, 480, 640, 480})
    ->Args({4056, 3040, 1600, 1199})
    ->Args({4056, 3040, 800, 600})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBgr)->Args({640, 480})->Args({4056, 3040})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBgr)->Args({640, 480})->Args({4056, 3040})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertGrey)->Args({4056, 3040})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Imshow)->Args({640, 480})->Args({4056, 3040})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WaitKey1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

// The viewers' per-frame work without the display: band copy, demosaic,
// gamma, overlay and tracking of a 100 x 148 selection, at 640 x 480 and
// 4056 x 3040. Each case is run beside its baseline, the irreducible work
// on the same frame: a memcpy of the frame, a bare demosaic and, with
// gamma on, a bare look-up table; the "ratio" counter is the per-frame
// work over that baseline.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "band_copy.h"
#include "gamma.h"
#include "overlay.h"
#include "say.h"
#include "zoom.h"

namespace {

struct Frame {
    int width, height;
    std::vector<uint8_t> data; // 8-bit mosaic as the streaming library delivers it
};

// Sky background with noise and a few thousand stars, as a mosaic.
const Frame &frame_of(int width, int height) {
    static std::map<std::pair<int, int>, Frame> frames;
    auto it = frames.find({width, height});
    if (it != frames.end()) return it->second;
    Frame f{width, height, std::vector<uint8_t>(size_t(width) * height)};
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(16, 3);
    for (auto &v : f.data)
        v = uint8_t(std::clamp(noise(rng), 0.f, 255.f));
    cv::Mat m(height, width, CV_8UC1, f.data.data());
    std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1);
    for (int i = 0; i < width * height / 2000; ++i)
        cv::circle(m, {x(rng), y(rng)}, 2, cv::Scalar(230), -1);
    return frames.emplace(std::pair{width, height}, std::move(f)).first->second;
}

// The pipeline's state for one picture size.
struct Pipeline {
    cv::Mat BayerImg, RGBImg;
    BandCopier copier;
    ZoomState zoom;
    OverlayFont font;
    OverlayText overlay;

    Pipeline(int w, int h)
        : BayerImg(h, w, CV_8UC1, cv::Scalar(0)), RGBImg(h, w, CV_8UC3, cv::Scalar::all(0)),
          font(overlay_font(w, h)) {
        zoom.Width = w;
        zoom.Height = h;
        const cv::Point a(w / 2 - 50, h / 2 - 74);
        say_capture_begin();
        zoom_mouse(zoom, Geometry::Inner, 1, a.x, a.y);
        zoom_mouse(zoom, Geometry::Inner, 0, a.x + 103, a.y + 151); // 100 x 148
        zoom_mouse(zoom, Geometry::Inner, 4, a.x + 103, a.y + 151);
        say_capture_end();
    }

    void frame(const Frame &f, bool gamma) {
        copier.run(f.data.data(), BayerImg.data, int(BayerImg.step[0]), BayerImg.rows);
        cv::cvtColor(BayerImg, RGBImg, cv::COLOR_BayerBG2BGR);
        if (gamma) GammaCorrection(RGBImg, RGBImg, 2.2);
        zoom_step(zoom, {Geometry::Inner, Follow::EdgeLimited}, RGBImg, nullptr, nullptr);
        draw_rectangles(zoom, RGBImg, false);
        char str[100];
        std::snprintf(str, sizeof str, "AGain:%d DGain:%d Exp:%d", 100, 256, 1000);
        overlay.draw(RGBImg, str, font, overlay_origin(f.width, f.height));
    }
};

// The baseline's work on one frame.
struct Baseline {
    cv::Mat bayer, rgb, lut = gamma_table(2.2);
    Baseline(int w, int h) : bayer(h, w, CV_8UC1), rgb(h, w, CV_8UC3) {}
    void frame(const Frame &f, bool gamma) {
        std::memcpy(bayer.data, f.data.data(), f.data.size());
        cv::cvtColor(bayer, rgb, cv::COLOR_BayerBG2BGR);
        if (gamma) cv::LUT(rgb, lut, rgb);
    }
};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Baseline and per-frame work alternate frame by frame, so that both see
// the same machine; the counters are medians over the iterations.
void BM_PerFrame(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool gamma = state.range(2) != 0;
    const Frame &f = frame_of(w, h);
    Pipeline p(w, h);
    Baseline base(w, h);
    std::vector<double> base_ms, frame_ms, ratio;
    say_capture_begin(); // a lost match would print; keep the output clean
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        base.frame(f, gamma);
        benchmark::DoNotOptimize(base.rgb.data);
        benchmark::ClobberMemory();
        const double b = ms_since(t0);
        t0 = std::chrono::steady_clock::now();
        p.frame(f, gamma);
        benchmark::DoNotOptimize(p.RGBImg.data);
        benchmark::ClobberMemory();
        const double t = ms_since(t0);
        base_ms.push_back(b);
        frame_ms.push_back(t);
        ratio.push_back(t / b);
    }
    say_capture_end();
    state.counters["baseline_ms"] = median(base_ms);
    state.counters["frame_ms"] = median(frame_ms);
    state.counters["ratio"] = median(ratio);
}

// The pieces on their own, to see where the time goes.
void BM_BandCopy(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Frame &f = frame_of(w, h);
    cv::Mat bayer(h, w, CV_8UC1);
    BandCopier copier;
    for (auto _ : state) {
        copier.run(f.data.data(), bayer.data, w, h);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}

void BM_Tracking(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Frame &f = frame_of(w, h);
    Pipeline p(w, h);
    p.frame(f, false);
    say_capture_begin();
    for (auto _ : state) {
        zoom_step(p.zoom, {Geometry::Inner, Follow::EdgeLimited}, p.RGBImg, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    say_capture_end();
}

void BM_Overlay(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    cv::Mat rgb(h, w, CV_8UC3, cv::Scalar::all(0));
    const OverlayFont font = overlay_font(w, h);
    OverlayText overlay;
    for (auto _ : state) {
        overlay.draw(rgb, "AGain:100 DGain:256 Exp:1000", font, overlay_origin(w, h));
        benchmark::ClobberMemory();
    }
}

void sizes(benchmark::internal::Benchmark *b) {
    for (auto [w, h] : {std::pair{640, 480}, {4056, 3040}})
        for (int gamma : {0, 1})
            b->Args({w, h, gamma});
    b->ArgNames({"w", "h", "gamma"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK(BM_PerFrame)->Apply(sizes);
BENCHMARK(BM_BandCopy)
    ->Args({640, 480, 0})
    ->Args({4056, 3040, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Tracking)
    ->Args({640, 480, 0})
    ->Args({4056, 3040, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Overlay)
    ->Args({640, 480, 0})
    ->Args({4056, 3040, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();

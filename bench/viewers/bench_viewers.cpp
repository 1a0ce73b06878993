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
#include "bench_timing.h"
#include "gamma.h"
#include "overlay.h"
#include "say.h"
#include "viewer_aids.h"
#include "zoom.h"
#include "zoom_box.h"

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
        select_centre_box(zoom, w, h);
    }

    void frame(const Frame &f, bool gamma) {
        picture(f, gamma);
        drawing(f);
    }
    // Copy, demosaic, gamma and tracking.
    void picture(const Frame &f, bool gamma) {
        copier.run(f.data.data(), BayerImg.data, int(BayerImg.step[0]), BayerImg.rows);
        cv::cvtColor(BayerImg, RGBImg, cv::COLOR_BayerBG2BGR);
        if (gamma) GammaCorrection(RGBImg, RGBImg, 2.2);
        zoom_step(zoom, {Geometry::Inner, Follow::EdgeLimited}, RGBImg, nullptr, nullptr);
    }
    // Rectangles and the settings line.
    void drawing(const Frame &f) {
        draw_rectangles(zoom, RGBImg, false);
        char str[100];
        std::snprintf(str, sizeof str, "AGain:%d DGain:%d Exp:%d", 100, 256, 1000);
        overlay.draw(RGBImg, str, font, overlay_origin(f.width, f.height));
    }
};

// The same step with the capture aids' calls as the pipeline makes them,
// every aid off: what a user who never presses an aid key pays.
struct PipelineWithAids : Pipeline {
    ViewerAids aids;
    FrameRecord record{};
    PipelineWithAids(int w, int h) : Pipeline(w, h) {
        aids.setup(viewer_key_help({Geometry::Inner, Follow::EdgeLimited}, true), 30, nullptr);
        record = FrameRecord{TOVA_FORMAT_MOSAIC8, w, h, TOVA_FORMAT_MOSAIC8, nullptr};
    }
    void frame(const Frame &f, bool gamma) {
        record.data = const_cast<uint8_t *>(f.data.data());
        aids.note_frame(&record);
        picture(f, gamma);
        const aids::AidsFrame af = ViewerAids::frame(BayerImg, zoom);
        drawing(f);
        const cv::Mat &shown = aids.aids.zoom_view(zoom.ZoomImg, af);
        benchmark::DoNotOptimize(shown.data);
        aids.live_score(af);
        aids.aids.draw_main(RGBImg, af);
        aids.aids.handle_key(-1);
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
        const double b = timed_ms([&] {
            base.frame(f, gamma);
            benchmark::DoNotOptimize(base.rgb.data);
        });
        const double t = timed_ms([&] {
            p.frame(f, gamma);
            benchmark::DoNotOptimize(p.RGBImg.data);
        });
        base_ms.push_back(b);
        frame_ms.push_back(t);
        ratio.push_back(t / b);
    }
    say_capture_end();
    state.counters["baseline_ms"] = median(base_ms);
    state.counters["frame_ms"] = median(frame_ms);
    state.counters["ratio"] = median(ratio);
}

// The viewer step without the aids and with their calls, all off,
// interleaved frame by frame and taking turns at going first, so that both
// see the same machine and the same caches. "off_over_plain" is the median
// of the per-frame ratios.
void BM_AidsOff(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Frame &f = frame_of(w, h);
    Pipeline plain(w, h);
    PipelineWithAids with(w, h);
    std::vector<double> plain_ms, off_ms, ratio;
    say_capture_begin();
    bool plain_first = true;
    for (auto _ : state) {
        auto run_plain = [&] {
            plain.frame(f, false);
            benchmark::DoNotOptimize(plain.RGBImg.data);
        };
        auto run_with = [&] {
            with.frame(f, false);
            benchmark::DoNotOptimize(with.RGBImg.data);
        };
        double a, b;
        if (plain_first) {
            a = timed_ms(run_plain);
            b = timed_ms(run_with);
        } else {
            b = timed_ms(run_with);
            a = timed_ms(run_plain);
        }
        plain_first = !plain_first;
        plain_ms.push_back(a);
        off_ms.push_back(b);
        ratio.push_back(b / a);
    }
    say_capture_end();
    state.counters["plain_ms"] = median(plain_ms);
    state.counters["off_ms"] = median(off_ms);
    state.counters["off_over_plain"] = median(ratio);
}

// The live score alone: a 100 x 148 zoom box, and the whole picture
// (a viewer without a selection) - paid only while the status panel is on.
void BM_LiveScore(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Frame &f = frame_of(w, h);
    const cv::Mat mosaic(h, w, CV_8UC1, const_cast<uint8_t *>(f.data.data()));
    const std::optional<cv::Rect> box =
        state.range(2) ? std::optional(cv::Rect(w / 2 - 50, h / 2 - 74, 100, 148)) : std::nullopt;
    for (auto _ : state)
        benchmark::DoNotOptimize(live_sharpness(mosaic, box));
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
BENCHMARK(BM_AidsOff)
    ->Args({640, 480})
    ->Args({4056, 3040})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_LiveScore)
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Args({4056, 3040, 1})
    ->Args({4056, 3040, 0})
    ->ArgNames({"w", "h", "box"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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

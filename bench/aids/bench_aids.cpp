// The viewers' frame step (band copy, demosaic, gamma, tracking of a
// 100 x 148 selection, rectangles, settings line) with the capture aids:
//   plain  the step as the viewers run it without the aids
//   off    the same step with the aids' calls made and every aid off
//   on     every aid on: focus figure and graph in the zoom picture,
//          logarithmic histogram, saturation highlight, status panel,
//          reticle on the zoom box and the key help
// The three run interleaved frame by frame on the same frame, taking turns
// at going first, so that they see the same machine; the counters are medians over the rounds
// (and the fastest round of each), and the ratios on/off and off/plain.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "aids.h"
#include "band_copy.h"
#include "bench_timing.h"
#include "gamma.h"
#include "overlay.h"
#include "say.h"
#include "zoom.h"
#include "zoom_box.h"

namespace {

// 8-bit mosaic as the streaming library delivers it: sky with noise, a few
// thousand Gaussian stars of which some saturate, and one star in the
// middle of the selection.
const std::vector<uint8_t> &frame_of(int w, int h) {
    static std::map<std::pair<int, int>, std::vector<uint8_t>> frames;
    auto it = frames.find({w, h});
    if (it != frames.end()) return it->second;
    std::vector<uint8_t> f(size_t(w) * size_t(h));
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(16, 2);
    std::vector<float> v(f.size());
    for (auto &x : v)
        x = noise(rng);
    std::uniform_real_distribution<float> px(0, float(w)), py(0, float(h)), peak(20, 400), sig(0.7f, 1.8f);
    auto star = [&](float sx, float sy, float a, float s) {
        const int r = int(std::ceil(4 * s));
        for (int y = std::max(0, int(sy) - r); y <= std::min(h - 1, int(sy) + r); ++y)
            for (int x = std::max(0, int(sx) - r); x <= std::min(w - 1, int(sx) + r); ++x)
                v[size_t(y) * size_t(w) + size_t(x)] +=
                    a * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / (2 * s * s));
    };
    for (int i = 0; i < w * h / 4000; ++i)
        star(px(rng), py(rng), peak(rng), sig(rng));
    star(w / 2.f + 0.3f, h / 2.f + 0.6f, 180, 1.6f);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uint8_t(std::clamp(std::lround(v[i]), 0L, 255L));
    return frames.emplace(std::pair{w, h}, std::move(f)).first->second;
}

struct Step {
    cv::Mat BayerImg, RGBImg;
    BandCopier copier;
    ZoomState zoom;
    OverlayFont font;
    OverlayText overlay;
    aids::CaptureAids aids;
    std::atomic<uint64_t> drops{0};

    Step(int w, int h, bool all_on, const char *keys = nullptr)
        : BayerImg(h, w, CV_8UC1, cv::Scalar(0)), RGBImg(h, w, CV_8UC3, cv::Scalar::all(0)),
          font(overlay_font(w, h)) {
        select_centre_box(zoom, w, h);
        say_capture_begin();
        aids::AidsSetup s;
        s.keys = {{"q", "quit"},
                  {"y u i o p", "step +1 .. +10000"},
                  {"h j k l ;", "step -1 .. -10000"},
                  {"s g d f", "shutter, analog, digital gain, frame length"},
                  {"0", "gamma"},
                  {"arrows", "move the readout window"},
                  {"r", "reset the zoom"},
                  {"drag", "select a star"}};
        s.fps = 30;
        s.read_timing = [](int *fl, int *ex) { return *fl = 1000, *ex = 1000, true; };
        s.camera_drops = &drops;
        s.preprocess_drops = &drops;
        aids.setup(s);
        if (all_on)
            for (int key : {'1', '2', '2', '3', '4', '5', '5', '?'})
                aids.handle_key(key);
        for (const char *k = keys; k && *k; ++k)
            aids.handle_key(*k);
        say_capture_end();
    }

    // with_aids false: the viewers' step as it is without the aids.
    void frame(const std::vector<uint8_t> &f, bool with_aids) {
        copier.run(f.data(), BayerImg.data, int(BayerImg.step[0]), BayerImg.rows);
        cv::cvtColor(BayerImg, RGBImg, cv::COLOR_BayerBG2BGR);
        GammaCorrection(RGBImg, RGBImg, 2.2);
        zoom_step(zoom, {Geometry::Inner, Follow::EdgeLimited}, RGBImg, nullptr, nullptr);
        const aids::AidsFrame af{BayerImg, 255, cv::Rect(zoom.from, zoom.to)};
        if (with_aids) {
            aids.handle_key(-1); // the key wait's no-key
            const cv::Mat &shown = aids.zoom_view(zoom.ZoomImg, af);
            benchmark::DoNotOptimize(shown.data);
        }
        draw_rectangles(zoom, RGBImg, false);
        char str[100];
        std::snprintf(str, sizeof str, "AGain:%d DGain:%d Exp:%d", 100, 256, 1000);
        overlay.draw(RGBImg, str, font, overlay_origin(RGBImg.cols, RGBImg.rows));
        if (with_aids) aids.draw_main(RGBImg, af);
    }
};

// live 1: before each round the selection's samples get fresh noise (+-2),
// outside the timing, so that the figures drawn (focus, histogram of the
// selection) change from frame to frame as on a live picture and their
// text is rendered anew; 0: the same frame every round.
void BM_ViewerStepWithAids(benchmark::State &state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const bool live = state.range(2) != 0;
    const auto &f0 = frame_of(w, h);
    std::vector<uint8_t> f1 = f0;
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> d(-2, 2);
    Step plain(w, h, false), off(w, h, false), on(w, h, true);
    std::vector<double> tp, toff, ton, r_on, r_off;
    say_capture_begin(); // a lost match would print
    int round = 0;
    for (auto _ : state) {
        // The three take turns at going first, so that none always finds
        // the caches as another left them.
        double t[3] = {0, 0, 0};
        if (live)
            for (int y = h / 2 - 80; y < h / 2 + 80; ++y)
                for (int x = w / 2 - 56; x < w / 2 + 56; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    if (f0[i] < 255) f1[i] = uint8_t(std::clamp(int(f0[i]) + d(rng), 0, 254));
                }
        const auto &f = live ? f1 : f0;
        for (int k = 0; k < 3; ++k) {
            const int which = (round + k) % 3;
            const auto t0 = std::chrono::steady_clock::now();
            if (which == 0) plain.frame(f, false);
            if (which == 1) off.frame(f, true);
            if (which == 2) on.frame(f, true);
            benchmark::ClobberMemory();
            t[which] = ms_since(t0);
        }
        ++round;
        const double a = t[0], b = t[1], c = t[2];
        tp.push_back(a), toff.push_back(b), ton.push_back(c);
        r_on.push_back(c / b), r_off.push_back(b / a);
    }
    say_capture_end();
    state.counters["plain_ms"] = median(tp);
    state.counters["off_ms"] = median(toff);
    state.counters["on_ms"] = median(ton);
    state.counters["plain_min"] = *std::min_element(tp.begin(), tp.end());
    state.counters["off_min"] = *std::min_element(toff.begin(), toff.end());
    state.counters["on_min"] = *std::min_element(ton.begin(), ton.end());
    state.counters["on/off"] = median(r_on);
    state.counters["off/plain"] = median(r_off);
}

// One aid at a time against all off, at full size: where the time goes.
void BM_OneAid(benchmark::State &state) {
    const int w = 4056, h = 3040;
    static const char *const keys[] = {"1", "22", "3", "4", "55", "?"};
    const char *k = keys[state.range(0)];
    state.SetLabel(k);
    const auto &f = frame_of(w, h);
    Step off(w, h, false), on(w, h, false, k);
    std::vector<double> r;
    say_capture_begin();
    bool on_first = false;
    for (auto _ : state) {
        double t[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const bool is_on = (k == 0) == on_first;
            const auto t0 = std::chrono::steady_clock::now();
            (is_on ? on : off).frame(f, true);
            benchmark::ClobberMemory();
            t[is_on] = ms_since(t0);
        }
        on_first = !on_first;
        r.push_back(t[1] - t[0]);
    }
    say_capture_end();
    state.counters["extra_ms"] = median(r);
}

// The aids' own passes at full size.
void BM_ScanMosaic(benchmark::State &state) {
    const int w = 4056, h = 3040;
    const cv::Mat m(h, w, CV_8UC1, const_cast<uint8_t *>(frame_of(w, h).data()));
    aids::Histogram hist;
    std::vector<uint8_t> rows;
    for (auto _ : state) {
        aids::scan_mosaic(m, cv::Rect(0, 0, w, h), 255, state.range(0) != 0, &hist, &rows);
        benchmark::DoNotOptimize(hist.saturated);
    }
}

void BM_PaintSaturated(benchmark::State &state) {
    const int w = 4056, h = 3040;
    const cv::Mat m(h, w, CV_8UC1, const_cast<uint8_t *>(frame_of(w, h).data()));
    cv::Mat pic(h, w, CV_8UC3, cv::Scalar::all(0));
    for (auto _ : state) {
        aids::paint_saturated(m, 255, {}, pic);
        benchmark::ClobberMemory();
    }
    state.counters["saturated_share_%"] = 100.0 * cv::countNonZero(m == 255) / double(m.total());
}

void BM_MeasureFocus(benchmark::State &state) {
    const int w = 4056, h = 3040;
    const cv::Mat m(h, w, CV_8UC1, const_cast<uint8_t *>(frame_of(w, h).data()));
    const cv::Rect box(w / 2 - 50, h / 2 - 74, 100, 148);
    for (auto _ : state) {
        auto f = aids::measure_focus(m, box, 255);
        benchmark::DoNotOptimize(f);
    }
}

BENCHMARK(BM_ViewerStepWithAids)
    ->Args({640, 480, 0})
    ->Args({4056, 3040, 0})
    ->Args({4056, 3040, 1})
    ->ArgNames({"w", "h", "live"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK(BM_OneAid)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ScanMosaic)->Arg(0)->Arg(1)->ArgName("counts")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintSaturated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasureFocus)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {
// The aids' two calls timed alone inside the step, with one aid on (or all,
// the last), on one Step: where in the frame the time goes.
void BM_AidCalls(benchmark::State &state) {
    static const char *const keys[] = {"1", "22", "3", "4", "55", "?", "1223455?"};
    const auto &f = frame_of(4056, 3040);
    Step on(4056, 3040, false, keys[state.range(0)]);
    state.SetLabel(keys[state.range(0)]);
    std::vector<double> tz, td, tm;
    for (auto _ : state) {
        on.copier.run(f.data(), on.BayerImg.data, int(on.BayerImg.step[0]), on.BayerImg.rows);
        cv::cvtColor(on.BayerImg, on.RGBImg, cv::COLOR_BayerBG2BGR);
        GammaCorrection(on.RGBImg, on.RGBImg, 2.2);
        zoom_step(on.zoom, {Geometry::Inner, Follow::EdgeLimited}, on.RGBImg, nullptr, nullptr);
        const aids::AidsFrame af{on.BayerImg, 255, cv::Rect(on.zoom.from, on.zoom.to)};
        auto t0 = std::chrono::steady_clock::now();
        const cv::Mat &shown = on.aids.zoom_view(on.zoom.ZoomImg, af);
        benchmark::DoNotOptimize(shown.data);
        tz.push_back(ms_since(t0));
        t0 = std::chrono::steady_clock::now();
        on.aids.draw_main(on.RGBImg, af);
        td.push_back(ms_since(t0));
    }
    state.counters["zoom_ms"] = median(tz);
    state.counters["main_ms"] = median(td);
}
BENCHMARK(BM_AidCalls)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
} // namespace
BENCHMARK_MAIN();

// The recorders' costs, each beside the irreducible work it contains:
//   the raw frame copy against a memcpy of the same bytes;
//   the encoder's develop step (demosaic + gamma) against a bare demosaic;
//   one clip frame through the AVI writer (the same coder at any rate);
//   one recorded frame (the pointer store) against a bare pointer store;
//   the whole encoding pass over a burst from the simulated camera (frames
//   coded on a pool of threads) against the same pass on the calling thread
//   alone and the clip writer alone on the same frames already converted,
//   measured side by side in each iteration (the ffmpeg tool's time for the
//   whole job on the same raw frames is taken by
//   bench/recorders/encode_vs_ffmpeg.sh, with bench_encode_file);
//   the peak resident memory of a burst and its pass against its raw frames.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "avi.h"
#include "bench_timing.h"
#include "encoder.h"
#include "frame.h"
#include "lifecycle.h"
#include "recorder.h"
#include "say.h"

namespace {

const cv::Size kSizes[] = {{640, 480}, {1920, 1080}, {3280, 2464}};

void sizes(benchmark::internal::Benchmark *b) {
    for (const cv::Size &s : kSizes)
        b->Args({s.width, s.height});
}

std::vector<uint8_t> mosaic_data(int w, int h) {
    std::vector<uint8_t> v(size_t(w) * size_t(h));
    cv::Mat m(h, w, CV_8UC1, v.data());
    cv::randu(m, 0, 256);
    return v;
}

void BM_Memcpy(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    auto src = mosaic_data(w, h);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : st) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_Memcpy)->Apply(sizes);

void BM_CopyMosaic(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    auto src = mosaic_data(w, h);
    cv::Mat dst = make_mosaic_image(w, h);
    for (auto _ : st) {
        copy_mosaic(src.data(), w, h, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_CopyMosaic)->Apply(sizes);

void BM_Demosaic(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    cv::Mat bayer = make_mosaic_image(w, h), rgb;
    cv::randu(bayer, 0, 256);
    for (auto _ : st) {
        cv::cvtColor(bayer, rgb, cv::COLOR_BayerBG2BGR);
        benchmark::DoNotOptimize(rgb.data);
    }
}
BENCHMARK(BM_Demosaic)->Apply(sizes);

void BM_DevelopWithGamma(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    cv::Mat bayer = make_mosaic_image(w, h), rgb;
    cv::randu(bayer, 0, 256);
    for (auto _ : st) {
        develop(bayer, rgb, true);
        benchmark::DoNotOptimize(rgb.data);
    }
}
BENCHMARK(BM_DevelopWithGamma)->Apply(sizes);

// One frame into an open clip, coded on the calling thread; the rate only
// changes the header.
void BM_AviWrite(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    const double fps = double(st.range(2));
    cv::Mat bayer = make_mosaic_image(w, h), rgb;
    cv::randu(bayer, 0, 256);
    cv::GaussianBlur(bayer, bayer, cv::Size(3, 3), 0); // closer to a picture than noise
    develop(bayer, rgb, true);
    char dir[] = "/tmp/bench-avi-XXXXXX";
    const std::string path = std::string(mkdtemp(dir)) + "/b.avi";
    AviWriter writer;
    if (!writer.open(path, fps, rgb.size())) {
        st.SkipWithError("writer");
        return;
    }
    for (auto _ : st)
        writer.write(rgb);
    writer.close();
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        st.counters["bytes_per_frame"] = double(std::ftell(f)) / double(st.iterations());
        std::fclose(f);
    }
    std::remove(path.c_str());
    rmdir(dir);
    st.SetItemsProcessed(int64_t(st.iterations()));
}
BENCHMARK(BM_AviWrite)
    ->Args({640, 480, 25})
    ->Args({640, 480, 1000})
    ->Args({1920, 1080, 25})
    ->Args({1920, 1080, 1000})
    ->Unit(benchmark::kMillisecond);

void BM_PointerStore(benchmark::State &st) {
    std::vector<FrameRecord *> slots(1 << 16);
    FrameRecord frame{};
    size_t n = 0;
    for (auto _ : st) {
        slots[n] = &frame;
        n = (n + 1) & (slots.size() - 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PointerStore);

// The frame stored is on the stack: the burst's slots are emptied without
// releasing it.
void forget_stored(int slots) {
    for (int i = 0; i < slots; ++i)
        (void)rec.burst.take(i).release();
}

// A frame in recording mode: the callback stores the pointer (and every
// tenth frame prints its line, here into the capture buffer).
void BM_RecordedFrame(benchmark::State &st) {
    static const RecorderVariant variant{.usage = ""};
    const int burst = 1 << 20; // never reaches its end
    recorder_setup(variant, "/tmp/unused", burst, 0, 64, 48);
    rec.show_window = false;
    rec.keys.ExpStatus = 0; // recording, as after the space key
    FrameRecord frame{0, 64, 48, TOVA_FORMAT_MOSAIC8, nullptr};
    say_capture_begin();
    for (auto _ : st) {
        if (cam.frame_count.load() == burst - 1) {
            st.PauseTiming();
            forget_stored(burst);
            cam.frame_count = 0;
            say_capture_end();
            say_capture_begin();
            st.ResumeTiming();
        }
        fame_preprocess(nullptr, &frame);
    }
    say_capture_end();
    forget_stored(burst);
    cam.frame_count = 0;
    recorder_release();
}
BENCHMARK(BM_RecordedFrame);

// A burst as the simulated camera delivers it: n star-field frames (8-bit
// mosaic) from a real session through the streaming library's contract,
// kept as the pattern that every iteration copies into fresh frames.
struct CameraBurst {
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> raw;
};

struct Capture {
    std::mutex m;
    int want = 0;
    std::vector<std::vector<uint8_t>> raw;
};
Capture capture;

void capture_frame(tova_handle_t, FrameRecord *f) {
    std::lock_guard<std::mutex> lock(capture.m);
    if (int(capture.raw.size()) < capture.want) {
        const auto *d = static_cast<const uint8_t *>(f->data);
        capture.raw.emplace_back(d, d + size_t(f->width) * size_t(f->height));
    }
    OwnedFrame release(f);
}
void ignore_drop(int32_t) {}

const CameraBurst &camera_burst(int w, int h, int n) {
    static std::vector<CameraBurst> made;
    for (const CameraBurst &b : made)
        if (b.w == w && b.h == h && int(b.raw.size()) == n) return b;
    char dir[] = "/tmp/bench-burst-XXXXXX";
    const std::string profile = std::string(mkdtemp(dir)) + "/stars.profile";
    std::ofstream(profile) << "width = " << w << "\nheight = " << h
                           << "\nfps = 1000\nscene = stars\nseed = 1\n";
    SensorProfile *prof = nullptr;
    StreamConfig config{2,       1, ignore_drop,         ignore_drop, capture_frame,
                        1000000, 0, TOVA_FORMAT_MOSAIC8, 0,           2.2f};
    tova_handle_t handle = nullptr;
    CameraBurst b{w, h, {}};
    capture.raw.clear();
    capture.want = n;
    if (tova_read_profile(profile.c_str(), &prof) == 0 && tova_initialize(&handle, prof, &config) == 0) {
        if (tova_start_streaming(handle) == 0) {
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(capture.m);
                    if (int(capture.raw.size()) >= n) break;
                }
                usleep(1000);
            }
            tova_stop_streaming(handle);
        }
        tova_flush_event(handle);
        tova_finalize(handle);
    }
    std::remove(profile.c_str());
    rmdir(dir);
    b.raw = std::move(capture.raw);
    made.push_back(std::move(b));
    return made.back();
}

// Fresh malloc'ed frames, as the library hands them over, in a burst.
void deliver(const CameraBurst &b, Burst &burst) {
    burst.reset(int(b.raw.size()));
    for (size_t i = 0; i < b.raw.size(); ++i) {
        auto *f = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
        *f = FrameRecord{0, b.w, b.h, TOVA_FORMAT_MOSAIC8, std::malloc(b.raw[i].size())};
        std::memcpy(f->data, b.raw[i].data(), b.raw[i].size());
        burst.put(int(i), own_frame(f));
    }
}

struct ClipFile {
    ClipFile() {
        char t[] = "/tmp/bench-pass-XXXXXX";
        dir = mkdtemp(t);
        path = dir + "/p.avi";
    }
    ~ClipFile() {
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, path;
};

// The burst's frames as the writer takes them: copied, demosaiced, gamma.
std::vector<cv::Mat> converted_burst(const CameraBurst &burst, int w, int h) {
    std::vector<cv::Mat> converted;
    cv::Mat bayer = make_mosaic_image(w, h);
    for (const auto &r : burst.raw) {
        cv::Mat rgb;
        copy_mosaic(r.data(), w, h, bayer);
        develop(bayer, rgb, true);
        converted.push_back(rgb);
    }
    return converted;
}

// The whole encoding pass the recorders run (open, encode_burst, close)
// over a burst, beside, in the same iteration: the same pass with every
// step on the calling thread, and the writer alone on the same frames
// already converted (one thread). The three take turns in a rotating
// order; the figures are medians over the iterations and the ratios those
// of each iteration's own pair, so that a load change on the machine
// between iterations moves both sides. range(3): coding threads (0: one per
// CPU this process may use).
void BM_EncodePass(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1)), n = int(st.range(2)), threads = int(st.range(3));
    const CameraBurst &burst = camera_burst(w, h, n);
    if (int(burst.raw.size()) != n) {
        st.SkipWithError("camera");
        return;
    }
    const std::vector<cv::Mat> converted = converted_burst(burst, w, h);
    ClipFile clip;
    auto writer_alone = [&] {
        AviWriter writer;
        writer.open(clip.path, 25, cv::Size(w, h));
        for (const cv::Mat &m : converted)
            writer.write(m);
        writer.close();
    };
    auto pass = [&](Burst &frames, int t) {
        AviWriter writer;
        writer.open(clip.path, 25, cv::Size(w, h));
        say_capture_begin(); // the progress lines
        encode_burst(
            frames, n, {w, h}, writer, [] { return false; }, t);
        writer.close();
        say_capture_end();
    };
    std::vector<double> t_pass, t_writer, t_turn;
    int turn = 0;
    for (auto _ : st) {
        double t[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            Burst frames;
            if (which != 0) deliver(burst, frames);
            const auto t0 = std::chrono::steady_clock::now();
            if (which == 0)
                writer_alone();
            else if (which == 1)
                pass(frames, -1);
            else
                pass(frames, threads);
            t[which] = seconds_since(t0);
        }
        ++turn;
        t_writer.push_back(t[0]);
        t_turn.push_back(t[1]);
        t_pass.push_back(t[2]);
        st.SetIterationTime(t[2]);
    }
    std::vector<double> pass_ratio, turn_ratio;
    for (size_t i = 0; i < t_pass.size(); ++i) {
        pass_ratio.push_back(t_writer[i] / t_pass[i]);
        turn_ratio.push_back(t_writer[i] / t_turn[i]);
    }
    st.counters["threads"] = threads ? threads : encode_threads_default();
    st.counters["pass_fps"] = n / median(t_pass);
    st.counters["writer_fps"] = n / median(t_writer);
    st.counters["in_turn_fps"] = n / median(t_turn);
    st.counters["pass_to_writer"] = median(pass_ratio);
    st.counters["in_turn_to_writer"] = median(turn_ratio);
    st.SetItemsProcessed(int64_t(st.iterations()) * n);
}
BENCHMARK(BM_EncodePass)
    ->Args({1920, 1080, 60, 0})
    ->Args({1920, 1080, 60, 4})
    ->Args({4056, 3040, 20, 0})
    ->Args({4056, 3040, 20, 4})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

long status_kib(const char *field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Peak resident memory of a burst of n frames and its encoding pass, above
// what the process held before the frames arrived, in raw frames, beside
// the peak of the writer alone writing one frame (its own working memory,
// part of the constant). The peak is reset first (clear_refs 5); run on its
// own (--benchmark_filter) so that memory kept by the allocator from other
// benchmarks does not hide it. range(3): coding threads (0: one per CPU).
void BM_BurstPeakMemory(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1)), n = int(st.range(2)), threads = int(st.range(3));
    const CameraBurst &burst = camera_burst(w, h, n);
    ClipFile clip;
    const cv::Mat first(h, w, CV_8UC3, cv::Scalar::all(0));
    const double frame_kib = double(size_t(w) * size_t(h)) / 1024;
    double above = 0, writer_above = 0;
    for (auto _ : st) {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        long base = status_kib("VmRSS");
        {
            AviWriter writer;
            writer.open(clip.path, 25, cv::Size(w, h));
            writer.write(first);
        }
        writer_above = double(status_kib("VmHWM") - base);

        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        base = status_kib("VmRSS");
        Burst frames;
        deliver(burst, frames);
        AviWriter writer;
        writer.open(clip.path, 25, cv::Size(w, h));
        say_capture_begin();
        encode_burst(
            frames, n, {w, h}, writer, [] { return false; }, threads);
        say_capture_end();
        writer.close();
        above = double(status_kib("VmHWM") - base);
    }
    st.counters["threads"] = threads ? threads : encode_threads_default();
    st.counters["frame_MiB"] = frame_kib / 1024;
    st.counters["peak_above_MiB"] = above / 1024;
    st.counters["peak_in_frames"] = above / frame_kib;
    st.counters["constant_in_frames"] = above / frame_kib - n;
    st.counters["writer_alone_in_frames"] = writer_above / frame_kib;
}
BENCHMARK(BM_BurstPeakMemory)
    ->Args({1920, 1080, 10, 4})
    ->Args({1920, 1080, 40, 4})
    ->Args({1920, 1080, 80, 4})
    ->Args({1920, 1080, 80, 0})
    ->Args({4056, 3040, 10, 4})
    ->Args({4056, 3040, 20, 4})
    ->Args({4056, 3040, 20, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The recorders' costs, each beside the irreducible work it contains:
//   the raw frame copy against a memcpy of the same bytes;
//   the encoder's develop step (demosaic + gamma) against a bare demosaic;
//   one clip frame through the AVI writer, both OpenCV backends it chooses
//   between (the ffmpeg tool's own time for the same job is taken by
//   bench/recorders/ffmpeg_baseline.sh);
//   one recorded frame (the pointer store) against a bare pointer store.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <unistd.h>
#include <vector>

#include "avi.h"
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

// One frame into an open clip; the rate picks the backend (below 600:
// FFmpeg, from 600 on: OpenCV's own writer).
void BM_AviWrite(benchmark::State &st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    const double fps = double(st.range(2));
    cv::Mat bayer = make_mosaic_image(w, h), rgb;
    cv::randu(bayer, 0, 256);
    cv::GaussianBlur(bayer, bayer, cv::Size(3, 3), 0); // closer to a picture than noise
    develop(bayer, rgb, true);
    if (const char *out = std::getenv("BENCH_AVI_FRAME_DIR")) { // the picture, for ffmpeg_baseline.sh
        const std::string raw = std::string(out) + "/" + std::to_string(w) + "x" + std::to_string(h) + ".bgr";
        if (FILE *f = std::fopen(raw.c_str(), "wb")) {
            std::fwrite(rgb.data, 1, rgb.total() * rgb.elemSize(), f);
            std::fclose(f);
        }
    }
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
            std::memset(rec.frame_buffer, 0, sizeof(FrameRecord *) * burst);
            cam.frame_count = 0;
            say_capture_end();
            say_capture_begin();
            st.ResumeTiming();
        }
        fame_preprocess(nullptr, &frame);
    }
    say_capture_end();
    std::memset(rec.frame_buffer, 0, sizeof(FrameRecord *) * burst); // the frame is on the stack
    cam.frame_count = 0;
    recorder_release();
}
BENCHMARK(BM_RecordedFrame);

} // namespace

BENCHMARK_MAIN();

// The burst encoder on its own: frames in their order with the gamma table,
// raw frames freed as the pass goes on and never more than two converted
// ahead of the writer, the progress line, and passes cut short.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "encoder.h"
#include "frame.h"
#include "gamma.h"
#include "say.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 64, kH = 48;

FrameRecord *flat_frame(uint8_t value) {
    auto *f = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
    *f = FrameRecord{0, kW, kH, TOVA_FORMAT_MOSAIC8, std::malloc(size_t(kW) * kH)};
    std::memset(f->data, value, size_t(kW) * kH);
    return f;
}

uint8_t value_of(int i) { return uint8_t(20 + 29 * i); } // distinct flat frames

// Means of the decoded frames, in their order.
std::vector<double> clip_means(const std::string &path) {
    std::vector<double> means;
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    cv::Mat f;
    while (cap.isOpened() && cap.read(f))
        means.push_back(cv::mean(f)[0]);
    return means;
}

struct Pass {
    std::vector<FrameRecord *> frames;
    std::string out;  // progress lines
    int reached = -1; // what encode_frames returned
    int stop_calls = 0;
    std::string fault; // first breach of the release and look-ahead rules
};

// Encodes n flat frames; the stop check returns true on call stop_at
// (1-based, 0: never) and checks the slots each time it is asked.
Pass run_pass(const std::string &path, int n, int stop_at, bool converter_thread = true) {
    Pass p;
    for (int i = 0; i < n; ++i)
        p.frames.push_back(flat_frame(value_of(i)));
    AviWriter writer;
    EXPECT_TRUE(writer.open(path, 25, cv::Size(kW, kH)));
    cv::Mat bayer = make_mosaic_image(kW, kH), first, second;
    say_capture_begin();
    p.reached = encode_frames(
        p.frames.data(), n, writer, bayer, first, second,
        [&] {
            const int written = ++p.stop_calls; // frames 0 .. written - 1 are in the clip
            for (int j = 0; j < n && p.fault.empty(); ++j) {
                if (j < written && p.frames[j])
                    p.fault = "frame " + std::to_string(j) + " written but not freed";
                if (j >= written + 2 && !p.frames[j])
                    p.fault = "frame " + std::to_string(j) + " converted more than two ahead";
            }
            return p.stop_calls == stop_at;
        },
        converter_thread);
    p.out = say_capture_end();
    writer.close();
    return p;
}

struct TempDir {
    TempDir() {
        char t[] = "/tmp/encoder-test-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

} // namespace

TEST(EncodeFrames, WritesEveryFrameInOrderWithGammaAndFreesAsItGoes) {
    for (bool converter_thread : {true, false}) { // without the thread: the pass in turn
        SCOPED_TRACE(converter_thread);
        TempDir dir;
        const int n = 7;
        Pass p = run_pass(dir.path + "/c.avi", n, 0, converter_thread);
        EXPECT_EQ(p.reached, n);
        EXPECT_EQ(p.stop_calls, n);
        EXPECT_EQ(p.fault, "");
        std::string progress;
        for (int i = 0; i < n; ++i)
            progress += "\rEncoding " + cv::format("%3d", encode_percent(i, n)) + "%";
        EXPECT_EQ(p.out, progress);
        for (FrameRecord *f : p.frames)
            EXPECT_EQ(f, nullptr);

        const cv::Mat lut = gamma_table();
        const std::vector<double> means = clip_means(dir.path + "/c.avi");
        ASSERT_EQ(int(means.size()), n);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(means[i], lut.at<uint8_t>(value_of(i)), 3) << "frame " << i;
    }
}

TEST(EncodeFrames, StopEndsThePassAfterTheCurrentFrame) {
    TempDir dir;
    const int n = 8;
    for (int stop_at : {1, 3, n}) {
        SCOPED_TRACE(stop_at);
        const std::string path = dir.path + "/s" + std::to_string(stop_at) + ".avi";
        Pass p = run_pass(path, n, stop_at);
        EXPECT_EQ(p.reached, stop_at - 1);
        EXPECT_EQ(p.fault, "");
        EXPECT_EQ(p.out.substr(p.out.rfind('\r')),
                  "\rEncoding " + cv::format("%3d", encode_percent(stop_at - 1, n)) + "%");
        // The clip holds the frames written, in order; the converter never
        // got to those past the look-ahead.
        const std::vector<double> means = clip_means(path);
        ASSERT_EQ(int(means.size()), stop_at);
        EXPECT_NEAR(means.back(), gamma_table().at<uint8_t>(value_of(stop_at - 1)), 3);
        for (int j = stop_at + 2; j < n; ++j)
            EXPECT_NE(p.frames[j], nullptr) << j;
        for (FrameRecord *f : p.frames)
            free_frame(f); // what the pass left; the leak check sees the rest
    }
}

// The clip writer: every frame kept and the rate in the header, over the
// whole range of rates a measured burst can have.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <unistd.h>

#include "avi.h"
#include "avi_frames.h"

namespace fs = std::filesystem;

namespace {
cv::Mat pattern(int w, int h, int shift) {
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar((x * 3 + shift) & 255), uchar(y * 4), uchar((x + y) * 2));
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
    return img;
}

struct TempDir {
    TempDir() {
        char t[] = "/tmp/avi-test-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};
} // namespace

TEST(AviWriter, KeepsEveryFrameAndTheRateAtAnyRate) {
    TempDir dir;
    const double rates[] = {0.05, 0.5, 1, 29.97, 187.3422, 599.99, 600, 650.3, 1234.5, 2000, 5680.77, 1e5};
    for (double fps : rates) {
        const std::string path = dir.path + "/r.avi";
        AviWriter w;
        ASSERT_TRUE(w.open(path, fps, cv::Size(64, 48))) << fps;
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(w.write(pattern(64, 48, i)));
        w.close();

        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        ASSERT_TRUE(cap.isOpened()) << fps;
        EXPECT_EQ(cap.get(cv::CAP_PROP_FOURCC), double(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'))) << fps;
        // Whole numbers from 600 on: within half a frame per second.
        EXPECT_NEAR(cap.get(cv::CAP_PROP_FPS), fps, fps < 600 ? 1e-3 * fps : 0.5) << fps;
        int frames = 0;
        cv::Mat f;
        double worst = 1e9;
        while (cap.read(f)) {
            ASSERT_EQ(f.size(), cv::Size(64, 48));
            worst = std::min(worst, cv::PSNR(f, pattern(64, 48, frames)));
            ++frames;
        }
        EXPECT_EQ(frames, 25) << fps;
        EXPECT_GT(worst, 30) << fps; // the frames in their order, at a sound quality
        // Every frame decodes clean with libjpeg, which reports damaged data
        // that FFmpeg's decoder passes over.
        const ClipCheck strict = check_clip(path);
        EXPECT_EQ(strict.problem, "") << fps;
        EXPECT_EQ(strict.frames, 25) << fps;
    }
}

TEST(AviWriter, RefusesWhatCannotBeAClip) {
    TempDir dir;
    AviWriter w;
    for (double fps : {0.0, -5.0, double(INFINITY), double(NAN)})
        EXPECT_FALSE(w.open(dir.path + "/a.avi", fps, {64, 48})) << fps;
    EXPECT_FALSE(w.open(dir.path + "/missing/a.avi", 25, {64, 48}));
    EXPECT_FALSE(w.is_open());
    EXPECT_FALSE(w.write(pattern(64, 48, 0)));

    ASSERT_TRUE(w.open(dir.path + "/b.avi", 25, {64, 48}));
    EXPECT_FALSE(w.write(pattern(32, 24, 0)));       // wrong size
    EXPECT_FALSE(w.write(cv::Mat(48, 64, CV_8UC1))); // not colour
    EXPECT_TRUE(w.write(pattern(64, 48, 0)));
}

// The strict reading the clip tests rely on must see damaged frames.
TEST(ClipCheck, FailsOnDamagedJpegData) {
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", pattern(64, 48, 3), jpeg));
    std::string why;
    int w = 0, h = 0;
    EXPECT_TRUE(jpeg_decodes_clean(jpeg.data(), jpeg.size(), &why, &w, &h)) << why;
    EXPECT_EQ(cv::Size(w, h), cv::Size(64, 48));

    // The scan cut short before its end marker: the data segment ends early.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.end() - 2 - std::ptrdiff_t(jpeg.size() / 4));
    cut.push_back(0xff);
    cut.push_back(0xd9);
    EXPECT_FALSE(jpeg_decodes_clean(cut.data(), cut.size(), &why));
    EXPECT_NE(why.find("Corrupt JPEG data"), std::string::npos) << why;
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(jpeg_decodes_clean(junk, sizeof junk, &why));

    TempDir dir;
    EXPECT_NE(check_clip(dir.path + "/none.avi").problem, "");
}

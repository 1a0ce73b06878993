// The JPEG writer: colour order, the encoding parameters as they show in
// the file, and failures that end one image without ending the process.
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "jpeg_writer.h"
#include "temp_dir.h"

namespace {

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offset of the first marker 0xFF code, or npos.
size_t find_marker(const std::vector<uint8_t> &b, uint8_t code) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i;
    return std::string::npos;
}

// Left half pure red, right half pure blue, in B, G, R order.
cv::Mat red_blue(int w, int h) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(255, 0, 0));
    img(cv::Rect(0, 0, w / 2, h)).setTo(cv::Scalar(0, 0, 255));
    return img;
}

void expect_near(const cv::Vec3b &got, cv::Vec3b want, const char *what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 12) << what << " channel " << c;
}

} // namespace

TEST(JpegWriter, BgrPictureKeepsItsColoursAndTheFileIsBaselineQuality75) {
    const TempDir dir("stills-jpeg");
    const std::string path = dir.file("shot.jpg");
    const int w = 64, h = 48;
    cv::Mat img = red_blue(w, h);
    JpegRows rows(w, h);
    std::string why;
    ASSERT_EQ(write_jpeg_bgr(path, img.data, img.step, w, h, rows, &why), JpegResult::Ok) << why;

    cv::Mat back = cv::imread(path, cv::IMREAD_COLOR); // B, G, R
    ASSERT_EQ(back.cols, w);
    ASSERT_EQ(back.rows, h);
    expect_near(back.at<cv::Vec3b>(10, 5), {0, 0, 255}, "left is red");
    expect_near(back.at<cv::Vec3b>(10, w - 5), {255, 0, 0}, "right is blue");

    auto bytes = file_bytes(path);
    EXPECT_NE(find_marker(bytes, 0xC0), std::string::npos) << "baseline frame header";
    EXPECT_EQ(find_marker(bytes, 0xC2), std::string::npos) << "no progressive frame";
    size_t dqt = find_marker(bytes, 0xDB);
    ASSERT_NE(dqt, std::string::npos);
    // First luminance entry: 16 at quality 50, scaled by 50% at quality 75.
    EXPECT_EQ(bytes[dqt + 5], 8);
}

TEST(JpegWriter, RgbEncoderTakesBytesInDeliveredOrder) {
    const TempDir dir("stills-jpeg");
    const std::string path = dir.file("rgb.jpg");
    const int w = 16, h = 8;
    JpegRows rows(w, h);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            uint8_t *px = rows.row(i) + 3 * j;
            px[0] = 255, px[1] = 0, px[2] = 0; // R, G, B: red
        }
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        JpegEncoder enc;
        ASSERT_TRUE(enc.ok());
        ASSERT_TRUE(enc.attach(f));
        ASSERT_TRUE(enc.set_picture(w, h, JpegOrder::RGB));
        ASSERT_TRUE(enc.encode(rows.pointers(), h)) << enc.error();
    }
    std::fclose(f);
    cv::Mat back = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(back.empty());
    expect_near(back.at<cv::Vec3b>(4, 8), {0, 0, 255}, "red");
}

TEST(JpegWriter, EncoderErrorEndsThatImageOnlyAndTheEncoderGoesOn) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    JpegRows rows(8, 8);
    JpegEncoder enc;
    ASSERT_TRUE(enc.attach(f));
    ASSERT_TRUE(enc.set_picture(0, 8, JpegOrder::RGB)); // an empty picture is refused when it starts
    EXPECT_FALSE(enc.encode(rows.pointers(), 8));
    EXPECT_FALSE(enc.error().empty());

    ASSERT_TRUE(enc.set_picture(8, 8, JpegOrder::RGB));
    EXPECT_TRUE(enc.encode(rows.pointers(), 8)) << enc.error();
    std::fflush(f);
    EXPECT_GT(std::ftell(f), 100L);
    std::fclose(f);
}

TEST(JpegWriter, FailuresAreReportedNeverOk) {
    const int w = 32, h = 16;
    cv::Mat img = red_blue(w, h);
    JpegRows rows(w, h);
    const TempDir dir("stills-jpeg");
    struct Case {
        std::string path;
        int width, height;
        JpegResult want;
    };
    const Case cases[] = {
        {"/nonexistent-dir/x.jpg", w, h, JpegResult::OpenFailed},
        {dir.file("too-large.jpg"), w + 1, h, JpegResult::TooLarge},
        {dir.file("too-large.jpg"), w, h + 1, JpegResult::TooLarge},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(write_jpeg_bgr(c.path, img.data, img.step, c.width, c.height, rows, &why), c.want)
            << c.path;
        EXPECT_FALSE(why.empty()) << c.path;
        EXPECT_NE(access(c.path.c_str(), F_OK), 0) << "nothing written for " << c.path;
    }
    // A full disk: the encoder's own write or the final flush fails.
    std::string why;
    JpegResult r = write_jpeg_bgr("/dev/full", img.data, img.step, w, h, rows, &why);
    EXPECT_TRUE(r == JpegResult::EncodeFailed || r == JpegResult::WriteFailed) << int(r);
    EXPECT_FALSE(why.empty());
}

// A write that fails part way (the file-size limit stands in for a full
// disk) leaves the earlier file of that name as it was, and no other file.
TEST(JpegWriter, FailedWriteKeepsTheEarlierFile) {
    const TempDir dir("stills-jpeg");
    const std::string path = dir.file("shot.jpg");
    const std::string earlier = "an earlier picture";
    std::ofstream(path) << earlier;
    const int w = 64, h = 48;
    cv::Mat img(h, w, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(256)); // noise: far more than 512 bytes
    JpegRows rows(w, h);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string why;
    const JpegResult r = write_jpeg_bgr(path, img.data, img.step, w, h, rows, &why);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_TRUE(r == JpegResult::EncodeFailed || r == JpegResult::WriteFailed) << int(r);
    EXPECT_FALSE(why.empty());
    auto bytes = file_bytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), earlier);
    std::vector<std::string> names;
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"shot.jpg"}) << "no temporary file is left";

    // With room again the same call replaces the file.
    ASSERT_EQ(write_jpeg_bgr(path, img.data, img.step, w, h, rows, &why), JpegResult::Ok) << why;
    bytes = file_bytes(path);
    EXPECT_EQ(find_marker(bytes, 0xD8), 0u);
}

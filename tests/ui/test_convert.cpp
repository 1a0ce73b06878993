/*
 * Converts small OpenCV pictures into a 32-bit cairo buffer and reads single pixels back as
 * 0xRRGGBB words. The cases cover channel order, grey, 16-bit and float input, source and
 * destination rows with padding, and input that is refused. Each buffer is sized from the stride
 * the converter is given.
 */
#include "convert.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// One native-endian cairo word per pixel: 0x00RRGGBB.
uint32_t word(const std::vector<uint8_t> &buf, int stride, int x, int y) {
    // Copied bytewise because the buffer is only a byte array; the mask drops the top byte, which
    // carries no colour.
    uint32_t v;
    std::memcpy(&v, buf.data() + y * stride + x * 4, 4);
    return v & 0xffffff;
}

TEST(Convert, BgrKeepsItsColours) {
    cv::Mat m(2, 3, CV_8UC3);
    m.at<cv::Vec3b>(0, 0) = {255, 0, 0}; // blue
    m.at<cv::Vec3b>(0, 1) = {0, 255, 0}; // green
    m.at<cv::Vec3b>(0, 2) = {0, 0, 255}; // red
    m.at<cv::Vec3b>(1, 0) = {1, 2, 3};
    m.at<cv::Vec3b>(1, 1) = {10, 20, 30};
    m.at<cv::Vec3b>(1, 2) = {200, 100, 50};
    int stride = ui::rgb24_stride(3);
    std::vector<uint8_t> buf(stride * 2);
    ASSERT_TRUE(ui::to_rgb24(m, buf.data(), stride));
    EXPECT_EQ(word(buf, stride, 0, 0), 0x0000ffu);
    EXPECT_EQ(word(buf, stride, 1, 0), 0x00ff00u);
    EXPECT_EQ(word(buf, stride, 2, 0), 0xff0000u);
    EXPECT_EQ(word(buf, stride, 0, 1), 0x030201u);
    // Blue 200, green 100, red 50 become 0x32, 0x64, 0xc8 in red-first order.
    EXPECT_EQ(word(buf, stride, 2, 1), 0x3264c8u);
}

TEST(Convert, GreyAndOtherDepthsAndRoiWithPadding) {
    cv::Mat big(5, 7, CV_8UC1, cv::Scalar(9));
    // The region's rows are 3 bytes wide but 7 apart, so the source step must be followed.
    cv::Mat roi = big(cv::Rect(2, 1, 3, 2)); // rows not contiguous
    roi.at<uint8_t>(1, 2) = 77;
    int stride = ui::rgb24_stride(3) + 16; // destination rows padded
    std::vector<uint8_t> buf(stride * 2, 0xee);
    ASSERT_TRUE(ui::to_rgb24(roi, buf.data(), stride));
    EXPECT_EQ(word(buf, stride, 0, 0), 0x090909u);
    EXPECT_EQ(word(buf, stride, 2, 1), 0x4d4d4du);
    EXPECT_EQ(buf[ui::rgb24_stride(3)], 0xee); // padding untouched

    cv::Mat w16(1, 1, CV_16UC1, cv::Scalar(0x8000));
    ASSERT_TRUE(ui::to_rgb24(w16, buf.data(), stride));
    EXPECT_EQ(word(buf, stride, 0, 0), 0x808080u);
    // Floats span 0 to 1: blue 1.0 gives 0xff and red 0.5 gives 127.5, rounded to 0x80.
    cv::Mat f(1, 1, CV_32FC3, cv::Scalar(1.0, 0.0, 0.5));
    ASSERT_TRUE(ui::to_rgb24(f, buf.data(), stride));
    EXPECT_EQ(word(buf, stride, 0, 0), 0x8000ffu);
}

TEST(Convert, RefusesWhatItCannotShow) {
    std::vector<uint8_t> buf(64, 0xee);
    EXPECT_FALSE(ui::to_rgb24(cv::Mat(), buf.data(), 16));
    EXPECT_FALSE(ui::to_rgb24(cv::Mat(2, 2, CV_8UC2), buf.data(), 16));
    EXPECT_EQ(buf[0], 0xee);
}

} // namespace

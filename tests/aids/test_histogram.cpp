// Histogram counts, the saturated share and the highlight, on flat frames
// as the simulated camera delivers them for a flat:N scene (16-bit: N,
// 8-bit mosaic: N >> 2), and the sensor timing of its profile.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "aids.h"

namespace {

using aids::Histogram;

TEST(Histogram, FlatFramesCountEverySiteInOneBin) {
    struct Case {
        int n;     // the scene's reading
        bool wide; // 16-bit readings, else the 8-bit mosaic
        cv::Size size;
    } cases[] = {
        {0, true, {640, 480}},     {300, true, {640, 480}},
        {1023, true, {640, 480}},  {300, false, {640, 480}},
        {1023, false, {640, 480}}, {64, false, {37, 11}},
        {300, true, {4056, 3040}}, {1023, false, {4056, 3040}},
        {512, true, {1024, 1024}}, // exactly the counted share: every row
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flat:" << c.n << (c.wide ? " 16-bit " : " 8-bit ") << c.size);
        const int top = c.wide ? 1023 : 255, v = c.wide ? c.n : c.n >> 2;
        const cv::Mat m(c.size, c.wide ? CV_16UC1 : CV_8UC1, cv::Scalar(v));
        Histogram h;
        aids::scan_mosaic(m, cv::Rect(0, 0, c.size.width, c.size.height), top, true, &h);
        const uint64_t all = uint64_t(c.size.area());
        EXPECT_EQ(h.samples, all);
        // Rows are counted in pairs: every stride-th pair.
        uint64_t rows = 0;
        for (int y = 0; y < c.size.height; ++y)
            rows += (y / 2) % h.stride == 0;
        EXPECT_EQ(h.counted, rows * uint64_t(c.size.width));
        if (all <= aids::kHistogramSamples) {
            EXPECT_EQ(h.stride, 1);
            EXPECT_EQ(h.counted, all);
        } else {
            EXPECT_LE(h.counted, aids::kHistogramSamples + 2 * uint64_t(c.size.width));
        }
        // Per site colour: red on even rows and columns, blue on odd ones.
        uint64_t expect[3] = {0, 0, 0};
        for (int y = 0; y < c.size.height; ++y) {
            if ((y / 2) % h.stride) continue;
            for (int x = 0; x < c.size.width; ++x)
                ++expect[aids::site_colour(x, y)];
        }
        const int b = Histogram::bin(v, top);
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(h.count[size_t(s)][size_t(b)], expect[s]) << "site " << s;
            uint64_t sum = 0;
            for (uint32_t k : h.count[size_t(s)])
                sum += k;
            EXPECT_EQ(sum, expect[s]) << "site " << s << ": counts outside bin " << b;
        }
        EXPECT_EQ(h.highest, v);
        EXPECT_EQ(h.saturated, v >= top ? all : 0);
        EXPECT_EQ(h.saturated_percent(), v >= top ? 100.0 : 0.0);
    }
}

TEST(Histogram, BinsSpanTheRange) {
    EXPECT_EQ(Histogram::bin(0, 1023), 0);
    EXPECT_EQ(Histogram::bin(3, 1023), 0);
    EXPECT_EQ(Histogram::bin(4, 1023), 1);
    EXPECT_EQ(Histogram::bin(1022, 1023), 255);
    EXPECT_EQ(Histogram::bin(1023, 1023), 255);
    EXPECT_EQ(Histogram::bin(200, 255), 200);
    EXPECT_EQ(Histogram::bin(255, 255), 255);
}

TEST(Histogram, SaturatedShareCountsEveryRowAlsoWhenRowsAreSkipped) {
    // A large frame counts every stride-th row pair, but the saturated
    // share and the highest sample cover every sample: one saturated sample
    // on a skipped row still counts.
    cv::Mat m(3040, 4056, CV_16UC1, cv::Scalar(1023));
    m.rowRange(0, 1520).setTo(cv::Scalar(300)); // the top half below saturation
    Histogram h;
    std::vector<uint8_t> rows;
    aids::scan_mosaic(m, cv::Rect(0, 0, m.cols, m.rows), 1023, true, &h, &rows);
    ASSERT_GT(h.stride, 1);
    EXPECT_EQ(h.saturated, uint64_t(1520) * 4056);
    EXPECT_DOUBLE_EQ(h.saturated_percent(), 50.0);
    ASSERT_EQ(rows.size(), 3040u);
    EXPECT_EQ(rows[1519], 0);
    EXPECT_EQ(rows[1520], 1);

    m.setTo(cv::Scalar(300));
    m.at<uint16_t>(3, 5) = 1023; // row 3 is in a skipped pair
    m.at<uint16_t>(3, 6) = 700;
    aids::scan_mosaic(m, cv::Rect(0, 0, m.cols, m.rows), 1023, true, &h, &rows);
    EXPECT_EQ(h.saturated, 1u);
    EXPECT_EQ(h.highest, 1023);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 1), 1);
    EXPECT_EQ(rows[3], 1);
}

TEST(Histogram, AreaIsClippedAndCountedAlone) {
    cv::Mat m(100, 100, CV_8UC1, cv::Scalar(10));
    m(cv::Rect(50, 50, 50, 50)).setTo(cv::Scalar(255));
    Histogram h;
    aids::scan_mosaic(m, cv::Rect(50, 50, 100, 100), 255, true, &h); // reaches past the picture
    EXPECT_EQ(h.samples, 2500u);
    EXPECT_EQ(h.saturated, 2500u);
    EXPECT_EQ(h.count[0][255] + h.count[1][255] + h.count[2][255], 2500u);
    aids::scan_mosaic(m, cv::Rect(0, 0, 50, 50), 255, true, &h);
    EXPECT_EQ(h.saturated, 0u);
    EXPECT_EQ(h.count[1][10], 1250u);
    aids::scan_mosaic(m, cv::Rect(300, 300, 5, 5), 255, true, &h);
    EXPECT_EQ(h.samples, 0u);
    EXPECT_EQ(h.saturated_percent(), 0.0);
}

TEST(Saturation, PaintsTheCellOfEachFullSample) {
    cv::Mat mosaic(10, 12, CV_16UC1, cv::Scalar(400));
    mosaic.at<uint16_t>(5, 7) = 1023; // the cell of rows 4-5, columns 6-7
    mosaic.at<uint16_t>(0, 0) = 1022; // one below the top
    cv::Mat pic(10, 12, CV_8UC3, cv::Scalar(1, 2, 3));
    Histogram h;
    std::vector<uint8_t> rows;
    aids::scan_mosaic(mosaic, cv::Rect(0, 0, 12, 10), 1023, false, &h, &rows);
    aids::paint_saturated(mosaic, 1023, rows, pic);
    const cv::Vec3b warn(255, 0, 255), plain(1, 2, 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool in_cell = (y == 4 || y == 5) && (x == 6 || x == 7);
            EXPECT_EQ(pic.at<cv::Vec3b>(y, x), in_cell ? warn : plain) << x << "," << y;
        }

    // A zoom picture of columns 7.. and rows 5..: only its share of the cell.
    cv::Mat zoom(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    aids::paint_saturated(mosaic, 1023, rows, zoom, {7, 5});
    EXPECT_EQ(zoom.at<cv::Vec3b>(0, 0), warn);
    EXPECT_EQ(cv::countNonZero(zoom.reshape(1) == 255), 2); // B and R of one pixel
}

TEST(Saturation, LargePicturePaintsEveryCellOnce) {
    // A full-size frame is painted by several threads in bands of cells:
    // full samples on both rows of a cell, at band edges and at the borders.
    cv::Mat mosaic(3040, 4056, CV_8UC1, cv::Scalar(40));
    const cv::Point full[] = {{0, 0},      {4055, 3039}, {17, 759},   {18, 760},
                              {101, 1519}, {101, 1520},  {2000, 2281}};
    for (const cv::Point &p : full)
        mosaic.at<uint8_t>(p) = 255;
    cv::Mat pic(3040, 4056, CV_8UC3, cv::Scalar(0, 0, 0));
    aids::paint_saturated(mosaic, 255, {}, pic);
    cv::Mat expect(3040, 4056, CV_8UC3, cv::Scalar(0, 0, 0));
    for (const cv::Point &p : full)
        expect(cv::Rect(p.x & ~1, p.y & ~1, 2, 2)).setTo(aids::kWarningColour);
    EXPECT_EQ(cv::norm(pic, expect, cv::NORM_INF), 0);

    // Marked rows only: an unmarked row's full sample is left alone.
    std::vector<uint8_t> rows(3040, 0);
    rows[759] = 1;
    pic.setTo(cv::Scalar(0, 0, 0));
    aids::paint_saturated(mosaic, 255, rows, pic);
    EXPECT_EQ(cv::countNonZero(pic.reshape(1)), 4 * 2); // one cell, B and R of four pixels
    EXPECT_EQ(pic.at<cv::Vec3b>(758, 16), cv::Vec3b(255, 0, 255));
}

TEST(SensorTiming, FollowsTheProfilesLineTime) {
    // fps 30: line 33.33 us; exposure 1000 needs 1005 lines.
    auto t = aids::sensor_timing(30, 1000, 1000, 1000);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->line_us, 33.333, 0.001);
    EXPECT_EQ(t->frame_lines, 1005);
    EXPECT_NEAR(t->frame_ms, 33.50, 0.005);
    EXPECT_NEAR(t->fps, 29.85, 0.005);
    EXPECT_NEAR(t->exposure_ms, 33.333, 0.001);
    t = aids::sensor_timing(30, 1000, 1000, 3000);
    EXPECT_EQ(t->frame_lines, 3005);
    EXPECT_NEAR(t->frame_ms, 100.17, 0.005);
    t = aids::sensor_timing(30, 1000, 2000, 100); // the frame length rules
    EXPECT_EQ(t->frame_lines, 2000);
    EXPECT_NEAR(t->fps, 15, 1e-9);
    EXPECT_FALSE(aids::sensor_timing(0, 1000, 1000, 1000));
    EXPECT_FALSE(aids::sensor_timing(30, 0, 1000, 1000));
    EXPECT_FALSE(aids::sensor_timing(30, 1000, -1, 10));
}

TEST(SensorTiming, RegistersAreReadQuietlyHighByteFirst) {
    // A register file: frame length 0x07d0 = 2000 at 0x0160/0x0161,
    // exposure 0x03e8 = 1000 at 0x015a/0x015b; 0x0200 fails.
    static uint8_t regs[0x10000];
    regs[0x0160] = 0x07, regs[0x0161] = 0xd0, regs[0x015a] = 0x03, regs[0x015b] = 0xe8;
    const aids::ReadByte read = [](void *, int reg, uint32_t *byte) -> int {
        if (reg == 0x0200) return 0;
        *byte = regs[reg];
        return 1;
    };
    int fl = -1, ex = -1;
    ASSERT_TRUE(aids::read_register_timing(read, nullptr, {0x0160, 0x0161}, {0x015a, 0x015b}, &fl, &ex));
    EXPECT_EQ(fl, 2000);
    EXPECT_EQ(ex, 1000);
    // A register the model lacks reads 0; a failed read gives nothing.
    ASSERT_TRUE(aids::read_register_timing(read, nullptr, {-1, 0x0161}, {0x015a, 0x015b}, &fl, &ex));
    EXPECT_EQ(fl, 0xd0);
    fl = ex = -1;
    EXPECT_FALSE(aids::read_register_timing(read, nullptr, {0x0160, 0x0161}, {0x0200, 0x015b}, &fl, &ex));
    EXPECT_EQ(fl, -1);
    EXPECT_EQ(ex, -1);
    EXPECT_FALSE(aids::read_register_timing(nullptr, nullptr, {0x0160, 0x0161}, {0x015a, 0x015b}, &fl, &ex));
}

} // namespace

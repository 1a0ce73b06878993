// The sensor model without threads: timing, brightness, the view over the
// sky, drift, the mosaic layout, and raw replay.
#include <algorithm>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "sensor.h"
#include "temp_dir.h"

using namespace tova;

namespace {

const SensorModel &model(const char *name) { return *find_model(name); }

Settings small(int w = 64, int h = 48) {
    Settings s;
    s.width = w;
    s.height = h;
    s.fps = 100;
    return s;
}

std::vector<uint16_t> readings16(FrameSource &src, uint64_t n, const SensorState &st) {
    std::vector<uint8_t> bytes(src.frame_bytes());
    src.produce(n, st, bytes.data());
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// Picture position of the brightest pixel.
std::pair<int, int> brightest(const std::vector<uint16_t> &r, int w) {
    size_t i = size_t(std::max_element(r.begin(), r.end()) - r.begin());
    return {int(i % size_t(w)), int(i / size_t(w))};
}

Star white_star(double x, double y, double peak = 600, double sigma = 1.0) {
    return Star{x, y, peak, sigma, {1, 1, 1}};
}

TEST(SensorModel, FramePeriodFollowsFrameLengthAndExposure) {
    struct Case {
        int fps, frame_length, exposure;
        double seconds;
    };
    for (const Case &c : std::vector<Case>{
             {30, 1000, 995, 1.0 / 30},    // 1000 lines: the profile's rate
             {30, 1000, 1000, 1.005 / 30}, // exposure + 5 lines is longer
             {30, 2000, 1000, 2.0 / 30},   // twice the lines, half the rate
             {100, 500, 100, 0.005},       // shorter frames come faster
             {100, 1000, 1995, 0.02},      // a long exposure stretches the frame
             {100, 0, 0, 0.00005},         // never a zero period
             {200, 65535, 65535, 65540.0 / 200000},
         })
        EXPECT_NEAR(frame_period(c.fps, c.frame_length, c.exposure), c.seconds, 1e-12)
            << c.fps << " " << c.frame_length << " " << c.exposure;
}

TEST(SensorModel, BrightnessFollowsGainAndExposure) {
    // a sky of 100 DN and no noise: reading = 64 + 100 * factor
    struct Case {
        const char *sensor;
        SensorState st;
        int expect;
    };
    const std::vector<Case> cases = {
        {"IMX219", {0, 256, 1000, 1000, 0, 0}, 164},
        {"IMX219", {128, 256, 1000, 1000, 0, 0}, 264}, // base 256: 256/128 = x2
        {"IMX219", {192, 256, 1000, 1000, 0, 0}, 464}, // x4
        {"IMX219", {0, 512, 1000, 1000, 0, 0}, 264},   // digital x2
        {"IMX219", {0, 256, 500, 1000, 0, 0}, 114},    // half the exposure
        {"IMX219", {0, 256, 1500, 1000, 0, 0}, 214},
        {"IMX219", {0, 256, 0, 1000, 0, 0}, 64},        // no exposure: black
        {"IMX219", {255, 256, 1000, 1000, 0, 0}, 1023}, // saturates
        {"IMX219", {300, 256, 1000, 1000, 0, 0}, 1023}, // gain clamped to 255
        {"IMX408", {512, 256, 1000, 1000, 0, 0}, 264},  // base 1024: 1024/512 = x2
        {"IMX378", {768, 256, 1000, 1000, 0, 0}, 464},  // x4
        {"IU233", {128, 256, 1000, 1000, 0, 0}, 264},   // base 256
        {"IMX397", {0, 384, 1000, 1000, 0, 0}, 214},
    };
    for (const Case &c : cases) {
        FrameSource src(small(), model(c.sensor), 6, StarField(256, 192, {}, 100.0), 0.0);
        auto r = readings16(src, 0, c.st);
        EXPECT_EQ(r.front(), c.expect) << c.sensor << " again " << c.st.analog_gain;
        EXPECT_TRUE(std::all_of(r.begin(), r.end(), [&](uint16_t v) { return v == r.front(); }));
    }
}

TEST(SensorModel, SeededSkyIsDimWithStarsAndFollowsGain) {
    Settings s = small(320, 240);
    FrameSource src(s, model("IMX219"), 6);
    SensorState st;
    auto base = readings16(src, 0, st);
    std::vector<uint16_t> sorted = base;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int median = sorted[sorted.size() / 2] - kBlackLevel;
    EXPECT_GE(median, 10);
    EXPECT_LE(median, 20);
    EXPECT_GT(*std::max_element(base.begin(), base.end()), 300); // some bright stars

    auto mean_above_black = [](const std::vector<uint16_t> &r) {
        double sum = 0;
        for (uint16_t v : r)
            sum += v - kBlackLevel;
        return sum / double(r.size());
    };
    st.analog_gain = 128; // x2
    const double ratio = mean_above_black(readings16(src, 0, st)) / mean_above_black(base);
    EXPECT_NEAR(ratio, 2.0, 0.1); // a little less: bright stars saturate

    // the same seed gives the same sky, another seed another one
    FrameSource same(s, model("IMX219"), 6), other(
                                                 [&] {
                                                     Settings o = s;
                                                     o.seed = 2;
                                                     return o;
                                                 }(),
                                                 model("IMX219"), 6);
    EXPECT_EQ(readings16(same, 0, SensorState{}), base);
    EXPECT_NE(readings16(other, 0, SensorState{}), base);
    // frames differ by noise only
    auto next = readings16(src, 1, SensorState{});
    EXPECT_NE(next, base);
    EXPECT_NEAR(mean_above_black(next), mean_above_black(base), 0.5);
}

TEST(SensorModel, ReadoutWindowMovesTheView) {
    // one star at sky (40, 20) on a 256 x 192 sky seen through a 64 x 48 frame
    FrameSource src(small(), model("IMX219"), 6, StarField(256, 192, {white_star(40, 20)}, 0.0), 0.0);
    struct Case {
        int x_start, y_start;
        std::pair<int, int> at;
    };
    for (const Case &c : std::vector<Case>{
             {0, 0, {40, 20}},
             {20, 0, {35, 20}},                    // 4k sensor columns move the star left by k
             {23, 0, {35, 20}},                    // within a picture pixel nothing moves
             {0, 8, {40, 18}},                     // and rows move it up
             {160, 40, {0, 10}},                   // to the edge
             {4 * 240, 0, {(40 + 256 - 240), 20}}, // the sky wraps around
         }) {
        SensorState st;
        st.x_start = c.x_start;
        st.y_start = c.y_start;
        EXPECT_EQ(brightest(readings16(src, 0, st), 64), c.at) << c.x_start << "," << c.y_start;
    }
    SensorState st;
    st.x_start = 4 * 50; // star at picture x = -10: out of view
    auto r = readings16(src, 0, st);
    EXPECT_EQ(*std::max_element(r.begin(), r.end()), kBlackLevel);
}

TEST(SensorModel, DriftMovesTheScenePerFrame) {
    Settings s = small();
    s.drift_x = 1.5;
    s.drift_y = -0.5;
    FrameSource src(s, model("IMX219"), 6, StarField(256, 192, {white_star(20, 30)}, 0.0), 0.0);
    // displacement round(n * drift): x +0, +2, +3, +5; y 0, -1, -1, -2 (halves round away from zero)
    const std::vector<std::pair<int, int>> expect = {{20, 30}, {22, 29}, {23, 29}, {25, 28}};
    for (uint64_t n = 0; n < expect.size(); ++n)
        EXPECT_EQ(brightest(readings16(src, n, SensorState{}), 64), expect[n]) << "frame " << n;
}

// A coloured star must demosaic (code 46) to its colour, in the mosaic and
// in the R,G,B frames.
TEST(SensorModel, MosaicLayoutGivesTrueColoursWithCode46) {
    struct Case {
        float colour[3];
        int channel; // R 0, G 1, B 2
    };
    for (const Case &c : std::vector<Case>{{{1, 0, 0}, 0}, {{0, 1, 0}, 1}, {{0, 0, 1}, 2}}) {
        Star star{31.3, 23.6, 800, 2.5, {c.colour[0], c.colour[1], c.colour[2]}};
        FrameSource mosaic(small(), model("IMX219"), 2, StarField(256, 192, {star}, 0.0), 0.0);
        std::vector<uint8_t> m8(mosaic.frame_bytes());
        mosaic.produce(0, SensorState{}, m8.data());
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(48, 64, CV_8UC1, m8.data()), bgr, cv::COLOR_BayerBG2BGR);
        const cv::Vec3b px = bgr.at<cv::Vec3b>(24, 31);
        const int rgb[3] = {px[2], px[1], px[0]};
        for (int ch = 0; ch < 3; ++ch)
            if (ch == c.channel)
                EXPECT_GT(rgb[ch], 100) << "channel " << ch;
            else
                EXPECT_EQ(rgb[ch], 16) << "channel " << ch; // black level 64 >> 2

        FrameSource colour(small(), model("IMX219"), 3, StarField(256, 192, {star}, 0.0), 0.0);
        std::vector<uint8_t> f3(colour.frame_bytes());
        colour.produce(0, SensorState{}, f3.data());
        const uint8_t *p = &f3[size_t(24 * 64 + 31) * 3];
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(p[ch], rgb[ch]) << "R,G,B channel " << ch;
    }
}

TEST(SensorModel, FormatsOfOneReading) {
    Settings s = small(8, 4);
    s.scene = SceneKind::Flat;
    for (int level : {0, 3, 300, 1023}) {
        s.flat_level = level;
        SensorState bright{200, 4000, 3000, 1000, 40, 40}; // flat ignores the registers
        FrameSource f6(s, model("IMX219"), 6), f2(s, model("IMX219"), 2), f3(s, model("IMX219"), 3);
        ASSERT_EQ(f6.frame_bytes(), 64u);
        ASSERT_EQ(f2.frame_bytes(), 32u);
        ASSERT_EQ(f3.frame_bytes(), 96u);
        auto r = readings16(f6, 5, bright);
        EXPECT_TRUE(std::all_of(r.begin(), r.end(), [&](uint16_t v) { return v == level; }));
        std::vector<uint8_t> b2(32), b3(96);
        f2.produce(5, bright, b2.data());
        f3.produce(5, bright, b3.data());
        EXPECT_TRUE(std::all_of(b2.begin(), b2.end(), [&](uint8_t v) { return v == (level >> 2); }));
        EXPECT_TRUE(std::all_of(b3.begin(), b3.end(), [&](uint8_t v) { return v == (level >> 2); }));
    }
}

TEST(SensorModel, RawDirectoryReplaysInNameOrderAndLoops) {
    TempDir dir;
    // files b, a, c written out of order; samples 100 + 100 * name index, one above 1023
    const std::vector<std::pair<std::string, uint16_t>> files = {
        {"b.raw", 200}, {"a.raw", 100}, {"c.raw", 1100}};
    for (const auto &[name, v] : files) {
        std::string bytes;
        for (int i = 0; i < 8 * 4; ++i)
            bytes += {char(v & 0xFF), char(v >> 8)};
        dir.write(name, bytes);
    }
    dir.write("readme.txt", "not a frame");
    Settings s = small(8, 4);
    s.scene = SceneKind::Raw;
    s.raw_path = dir.path();
    FrameSource f6(s, model("IMX219"), 6), f2(s, model("IMX219"), 2);
    ASSERT_TRUE(f6.ok()) << f6.error();
    const std::vector<uint16_t> expect = {100, 200, 1100, 100, 200};
    for (uint64_t n = 0; n < expect.size(); ++n) {
        auto r = readings16(f6, n, SensorState{});
        EXPECT_TRUE(std::all_of(r.begin(), r.end(), [&](uint16_t v) { return v == expect[n]; })) << n;
        std::vector<uint8_t> b2(f2.frame_bytes());
        f2.produce(n, SensorState{}, b2.data());
        EXPECT_EQ(b2[0], std::min(expect[n] >> 2, 255)) << n; // 1100 >> 2 holds at 255
    }

    // a single file is replayed every frame
    s.raw_path = dir.file("b.raw");
    FrameSource one(s, model("IMX219"), 6);
    EXPECT_EQ(readings16(one, 3, SensorState{})[7], 200);
}

} // namespace

// The focus figure on synthetic stars: Gaussian profiles of known sigma
// (FWHM = half-flux diameter = 2.3548 sigma for a Gaussian) at sub-pixel
// positions, on a noisy sky, in 16-bit and 8-bit mosaics.
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <random>

#include "aids.h"

namespace {

struct SyntheticStar {
    double sigma, x, y; // in the picture
    double peak;        // above the sky, data units
    double sky, noise;
    int top;                             // 1023: 16-bit readings, 255: 8-bit mosaic
    double red = 1, green = 1, blue = 1; // the star's colour on the mosaic sites
};

cv::Mat render(const SyntheticStar &s, cv::Size size = {96, 80}, unsigned seed = 3) {
    cv::Mat m(size, s.top > 255 ? CV_16UC1 : CV_8UC1);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, s.noise);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
            const double colour[3] = {s.red, s.green, s.blue};
            const double v =
                s.sky + noise(rng) +
                s.peak * colour[aids::site_colour(x, y)] * std::exp(-r2 / (2 * s.sigma * s.sigma));
            const int q = std::clamp(int(std::lround(v)), 0, s.top);
            if (m.depth() == CV_16U)
                m.at<uint16_t>(y, x) = uint16_t(q);
            else
                m.at<uint8_t>(y, x) = uint8_t(q);
        }
    return m;
}

TEST(FocusMeasure, GaussianStarsOfKnownSizeWithinFivePercent) {
    struct Case {
        double sigma, dx, dy;
        int top;
        double peak, sky, noise, red, blue;
    } cases[] = {
        // sizes from the simulated sky's smallest stars to a defocused one
        {0.7, 0.5, 0.0, 1023, 600, 100, 3, 1, 1},
        {0.9, 0.0, 0.0, 1023, 600, 100, 3, 1, 1},
        {1.2, 0.25, 0.5, 1023, 600, 100, 3, 1, 1},
        {1.6, 0.5, 0.5, 1023, 500, 100, 3, 1, 1},
        {2.5, 0.73, 0.18, 1023, 400, 100, 3, 1, 1},
        {4.0, 0.4, 0.9, 1023, 300, 100, 3, 1, 1},
        {6.0, 0.1, 0.6, 1023, 300, 100, 3, 1, 1},
        // 8-bit mosaic (the viewers' frames) and quantised quiet sky
        {1.3, 0.5, 0.25, 255, 150, 20, 0.7, 1, 1},
        {2.2, 0.3, 0.8, 255, 120, 20, 0.7, 1, 1},
        // coloured stars: each site colour scaled to one profile
        {1.5, 0.6, 0.4, 1023, 500, 100, 3, 1.4, 0.5},
        {0.8, 0.0, 0.5, 1023, 500, 100, 3, 1.6, 0.7},
        {2.5, 0.2, 0.7, 1023, 400, 100, 3, 0.6, 1.3},
    };
    for (const Case &c : cases) {
        const SyntheticStar s{c.sigma, 40 + c.dx, 37 + c.dy, c.peak, c.sky, c.noise, c.top, c.red, 1, c.blue};
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " at +" << c.dx << ",+" << c.dy << " top "
                                        << c.top << " colour " << c.red << "/" << c.blue);
        const cv::Mat m = render(s);
        const auto f = aids::measure_focus(m, cv::Rect(8, 6, 72, 64), c.top);
        ASSERT_TRUE(f.has_value());
        const double expect = 2.3548 * c.sigma;
        EXPECT_NEAR(f->hfd, expect, 0.05 * expect);
        ASSERT_TRUE(f->fwhm_valid);
        EXPECT_NEAR(f->fwhm, expect, 0.05 * expect);
        EXPECT_NEAR(f->x, s.x, 0.1);
        EXPECT_NEAR(f->y, s.y, 0.1);
        EXPECT_FALSE(f->saturated);
        EXPECT_NEAR(f->background, c.sky, 1.0);
        EXPECT_GT(f->noise, 0);
    }
}

TEST(FocusMeasure, BrightestOfTwoStarsIsMeasured) {
    SyntheticStar faint{1.2, 20, 20, 150, 100, 3, 1023};
    cv::Mat m = render(faint);
    const SyntheticStar bright{2.0, 60.3, 50.6, 600, 0, 0, 1023};
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const double r2 = (x - bright.x) * (x - bright.x) + (y - bright.y) * (y - bright.y);
            m.at<uint16_t>(y, x) += uint16_t(std::lround(600 * std::exp(-r2 / 8)));
        }
    const auto f = aids::measure_focus(m, cv::Rect(0, 0, m.cols, m.rows), 1023);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(f->x, 60.3, 0.2);
    EXPECT_NEAR(f->y, 50.6, 0.2);
}

TEST(FocusMeasure, TheStarFollowedIsKeptOverASlightlyBrighterOne) {
    // Two stars of about one brightness: without a hint the brighter is
    // taken, with the other's place as the hint that one is kept, also from
    // a hint a few pixels off; a star less than half as bright is not kept.
    SyntheticStar a{1.5, 30.4, 30.2, 400, 100, 3, 1023};
    cv::Mat m = render(a);
    auto add = [&m](double x0, double y0, double peak) {
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                const double r2 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
                m.at<uint16_t>(y, x) += uint16_t(std::lround(peak * std::exp(-r2 / 4.5)));
            }
    };
    add(55.7, 48.1, 440);
    const cv::Rect box(8, 6, 72, 64);
    auto f = aids::measure_focus(m, box, 1023);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->x, 55.7, 0.15);
    f = aids::measure_focus(m, box, 1023, true, cv::Point2d(32.5, 28.0));
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->x, 30.4, 0.15);
    EXPECT_NEAR(f->y, 30.2, 0.15);

    cv::Mat faint = render(SyntheticStar{1.5, 30.4, 30.2, 150, 100, 3, 1023});
    m = faint;
    add(55.7, 48.1, 440);
    f = aids::measure_focus(m, box, 1023, true, cv::Point2d(30.4, 30.2));
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->x, 55.7, 0.15);
}

TEST(FocusMeasure, BrighterStarCutByTheBoxEdgeIsNotTaken) {
    // The selected star in the middle of the box, a saturated neighbour
    // whose core lies on the box's last columns.
    SyntheticStar selected{1.6, 40.3, 37.6, 150, 100, 3, 1023};
    cv::Mat m = render(selected);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const double r2 = (x - 78.5) * (x - 78.5) + (y - 60.2) * (y - 60.2);
            m.at<uint16_t>(y, x) =
                uint16_t(std::min(1023.0, m.at<uint16_t>(y, x) + 2000 * std::exp(-r2 / 3)));
        }
    const auto f = aids::measure_focus(m, cv::Rect(8, 6, 72, 64), 1023);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(f->x, 40.3, 0.15);
    EXPECT_NEAR(f->y, 37.6, 0.15);
    EXPECT_FALSE(f->saturated);
}

TEST(FocusMeasure, SaturatedStarIsFlaggedWithItsClippedPeak) {
    for (int top : {1023, 255}) {
        SCOPED_TRACE(top);
        const double sky = top > 255 ? 100 : 25;
        const SyntheticStar hot{1.8, 40.5, 37.5, 4.0 * top, sky, top > 255 ? 3.0 : 0.7, top};
        const auto f = aids::measure_focus(render(hot), cv::Rect(8, 6, 72, 64), top);
        ASSERT_TRUE(f.has_value());
        EXPECT_TRUE(f->saturated);
        EXPECT_EQ(f->peak, top);
        // The clipped core is left out of the fit: the width still comes out.
        ASSERT_TRUE(f->fwhm_valid);
        EXPECT_NEAR(f->fwhm, 2.3548 * 1.8, 0.1 * 2.3548 * 1.8);

        SyntheticStar just_below = hot;
        just_below.peak = top - sky - 30;
        const auto g = aids::measure_focus(render(just_below), cv::Rect(8, 6, 72, 64), top);
        ASSERT_TRUE(g.has_value());
        EXPECT_FALSE(g->saturated);
        EXPECT_LT(g->peak, top);
    }
}

TEST(FocusMeasure, NoFigureWithoutAStar) {
    const SyntheticStar sky_only{1.5, 40, 37, 0, 100, 3, 1023};
    const cv::Mat noisy = render(sky_only);
    const cv::Mat flat(80, 96, CV_16UC1, cv::Scalar(300));
    const cv::Mat black(80, 96, CV_8UC1, cv::Scalar(0));
    const cv::Mat full(80, 96, CV_8UC1, cv::Scalar(255));
    struct Case {
        const char *what;
        const cv::Mat &m;
        cv::Rect box;
        int top;
    } cases[] = {
        {"sky noise only", noisy, {8, 6, 72, 64}, 1023},
        {"flat", flat, {0, 0, 96, 80}, 1023},
        {"black", black, {0, 0, 96, 80}, 255},
        {"all saturated", full, {0, 0, 96, 80}, 255},
        {"box of 7 x 40", noisy, {10, 10, 7, 40}, 1023},
        {"box off the picture", noisy, {200, 200, 50, 50}, 1023},
        {"box mostly off the picture", noisy, {92, 0, 50, 50}, 1023},
        {"empty box", noisy, {10, 10, 0, 0}, 1023},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(aids::measure_focus(c.m, c.box, c.top).has_value());
    }
    EXPECT_FALSE(aids::measure_focus(cv::Mat(), cv::Rect(0, 0, 10, 10), 255).has_value());
    EXPECT_FALSE(
        aids::measure_focus(cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(9)), cv::Rect(0, 0, 20, 20), 255));
}

TEST(FocusMeasure, BoxReachingPastThePictureIsClipped) {
    const SyntheticStar s{1.5, 88.4, 40.7, 500, 100, 3, 1023};
    const auto f = aids::measure_focus(render(s), cv::Rect(60, 10, 80, 60), 1023);
    ASSERT_TRUE(f.has_value());
    EXPECT_NEAR(f->x, s.x, 0.15);
    EXPECT_NEAR(f->y, s.y, 0.15);
    EXPECT_NEAR(f->hfd, 2.3548 * 1.5, 0.05 * 2.3548 * 1.5);
}

} // namespace

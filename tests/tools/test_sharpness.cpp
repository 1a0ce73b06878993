// Ranking a burst by sharpness against the blur each frame really had.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "sharpness.h"

namespace {

// A banded disk with a darker limb and a small moon, blurred by sigma and
// shifted by (dx, dy), with sky noise, sampled into an RGGB mosaic.
cv::Mat planet_mosaic(int w, int h, double sigma, double dx, double dy, std::mt19937 &rng) {
    cv::Mat scene(h, w, CV_32F, cv::Scalar(8));
    const double cx = w / 2.0 + dx, cy = h / 2.0 + dy, r = h / 4.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double u = (x - cx) / r, v = (y - cy) / r, d2 = u * u + v * v;
            if (d2 < 1) {
                double limb = 0.4 + 0.6 * std::sqrt(1 - d2);
                double bands = 0.75 + 0.25 * std::cos(v * 14.0);
                scene.at<float>(y, x) = float(8 + 180 * limb * bands);
            }
            double mx = x - (cx + 1.6 * r), my = y - cy;
            if (mx * mx + my * my < 4) scene.at<float>(y, x) = 150;
        }
    cv::Mat blurred;
    cv::GaussianBlur(scene, blurred, cv::Size(0, 0), sigma);
    std::normal_distribution<float> noise(0.f, 2.f);
    cv::Mat mosaic(h, w, CV_8U);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float colour = ((x & 1) == 0 && (y & 1) == 0) ? 1.0f : ((x & 1) && (y & 1)) ? 0.7f : 0.9f;
            float value = blurred.at<float>(y, x) * colour + noise(rng);
            mosaic.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(value);
        }
    return mosaic;
}

// A star field seen through seeing sigma: each star a Gaussian of its own
// width and sigma added in squares, with the same light whatever the blur,
// shifted by (dx, dy), with sky noise, sampled into an RGGB mosaic.
cv::Mat star_mosaic(int w, int h, double sigma, double dx, double dy, std::mt19937 &rng) {
    static const struct {
        double x, y, flux;
    } stars[] = {{30, 25, 900},  {100, 40, 500}, {60, 80, 1500},
                 {130, 95, 700}, {20, 100, 400}, {85, 15, 300}};
    cv::Mat mosaic(h, w, CV_8U);
    std::normal_distribution<float> noise(0.f, 2.f);
    const double s2 = 0.8 * 0.8 + sigma * sigma;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 12;
            for (const auto &st : stars) {
                const double ddx = x - st.x - dx, ddy = y - st.y - dy;
                v += st.flux / (2 * M_PI * s2) * std::exp(-(ddx * ddx + ddy * ddy) / (2 * s2));
            }
            mosaic.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v + noise(rng));
        }
    return mosaic;
}

} // namespace

TEST(Sharpness, KeepsTheTrulySharpestFramesOfASeeingBurst) {
    using Scene = cv::Mat (*)(int, int, double, double, double, std::mt19937 &);
    const struct {
        const char *name;
        Scene make;
    } scenes[] = {{"planet", planet_mosaic}, {"stars", star_mosaic}};
    for (const auto &scene : scenes) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> seeing(0.5, 3.0), jitter(-2.0, 2.0);
        const int n = 200;
        std::vector<double> sigma(static_cast<size_t>(n)), score(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            sigma[size_t(i)] = seeing(rng);
            cv::Mat m = scene.make(160, 120, sigma[size_t(i)], jitter(rng), jitter(rng), rng);
            score[size_t(i)] = mosaic_sharpness(m.data, m.cols, m.rows, int(m.step));
        }
        std::vector<int> kept = best_frames(score, 10);
        ASSERT_EQ(kept.size(), 20u);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
        std::vector<int> truth(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            truth[size_t(i)] = i;
        std::sort(truth.begin(), truth.end(),
                  [&](int a, int b) { return sigma[size_t(a)] < sigma[size_t(b)]; });
        truth.resize(20);
        int overlap = 0;
        for (int k : kept)
            overlap += std::count(truth.begin(), truth.end(), k) > 0;
        EXPECT_GE(overlap, 16) << scene.name << ": kept frames that were not among the sharpest";
        RecordProperty(std::string("overlap_") + scene.name, overlap);
    }
}

TEST(Sharpness, ScoresOnlyTheRegionAndIgnoresTinyOnes) {
    std::mt19937 rng(1);
    cv::Mat sharp = planet_mosaic(160, 120, 0.6, 0, 0, rng);
    cv::Mat soft = planet_mosaic(160, 120, 2.5, 0, 0, rng);
    EXPECT_GT(mosaic_sharpness(sharp.data, 160, 120, int(sharp.step)),
              mosaic_sharpness(soft.data, 160, 120, int(soft.step)));
    // A flat corner of sky scores the same whatever the planet's blur.
    MosaicRegion sky{0, 0, 24, 24};
    EXPECT_NEAR(mosaic_sharpness(sharp.data, 160, 120, int(sharp.step), sky),
                mosaic_sharpness(soft.data, 160, 120, int(soft.step), sky), 15.0);
    EXPECT_EQ(mosaic_sharpness(sharp.data, 160, 120, int(sharp.step), MosaicRegion{10, 10, 3, 40}), 0.0);
    EXPECT_EQ(mosaic_sharpness(sharp.data, 160, 120, int(sharp.step), MosaicRegion{200, 130, 40, 40}),
              0.0); // outside the frame
}

// A star in a box the size of a zoom window scores above the same star
// blurred (the same light spread wider, as seeing does), wherever it sits
// in the box: a small region is read whole, so the sample cannot miss the
// star.
TEST(Sharpness, AStarInASmallBoxRanksByItsBlurAtEveryRow) {
    auto star = [](double sigma, double cy) {
        cv::Mat m(44, 48, CV_8U);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                const double d2 = (x - 24.0) * (x - 24.0) + (y - cy) * (y - cy);
                const double peak = 200 / (sigma * sigma); // the same flux at any sigma
                m.at<uint8_t>(y, x) =
                    cv::saturate_cast<uint8_t>(10 + peak * std::exp(-d2 / (2 * sigma * sigma)));
            }
        return m;
    };
    for (double cy = 18; cy < 26; cy += 0.5) {
        cv::Mat sharp = star(1.0, cy), soft = star(2.5, cy);
        EXPECT_GT(mosaic_sharpness(sharp.data, sharp.cols, sharp.rows, int(sharp.step)),
                  mosaic_sharpness(soft.data, soft.cols, soft.rows, int(soft.step)))
            << "star centre at row " << cy;
    }
}

TEST(Sharpness, KeptCountsAndTies) {
    const struct {
        int n, percent, kept;
    } cases[] = {{200, 10, 20}, {200, 100, 200}, {7, 10, 1}, {7, 50, 4},
                 {1, 1, 1},     {0, 10, 0},      {5, 0, 1},  {5, 400, 5}};
    for (auto c : cases)
        EXPECT_EQ(kept_frame_count(c.n, c.percent), c.kept) << c.n << " " << c.percent;
    std::vector<double> same(10, 3.5);
    EXPECT_EQ(best_frames(same, 30), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(best_frames({1, 9, 2, 9, 5}, 40), (std::vector<int>{1, 3}));
    EXPECT_EQ(best_frames({1, 9, 2, 9, 5}, 100), (std::vector<int>{0, 1, 2, 3, 4}));
}

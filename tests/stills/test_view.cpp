// The overlay font: each of its two scales applies to its own axis, and
// text near the edges is clipped, never drawn outside the picture.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "view.h"

namespace {

cv::Rect drawn(int w, int h, const OverlayFont &font, cv::Point org = {0, 0}) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
    if (org == cv::Point(0, 0)) org = cv::Point(w / 320 + 1, h / 16);
    draw_overlay(img, "AGain:100 DGain:256", font, org);
    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point> on;
    cv::findNonZero(grey, on);
    return on.empty() ? cv::Rect() : cv::boundingRect(on);
}

} // namespace

TEST(OverlayFont, ScalesAndThicknessFollowTheProfile) {
    OverlayFont f = overlay_font(640, 480);
    EXPECT_DOUBLE_EQ(f.hscale, 1.0);
    EXPECT_DOUBLE_EQ(f.vscale, 1.0);
    EXPECT_EQ(f.thickness, 2);
    f = overlay_font(1920, 1080);
    EXPECT_DOUBLE_EQ(f.hscale, 3.0);
    EXPECT_DOUBLE_EQ(f.vscale, 2.25);
    EXPECT_EQ(f.thickness, 6);
    EXPECT_EQ(overlay_font(64, 48).thickness, 0);
}

TEST(OverlayFont, HorizontalScaleStretchesOnlyTheWidth) {
    OverlayFont even{1.0, 1.0, 2};
    OverlayFont wide{2.0, 1.0, 2};
    cv::Rect a = drawn(1600, 480, even, {10, 40}), b = drawn(1600, 480, wide, {10, 40});
    ASSERT_GT(a.width, 50);
    EXPECT_NEAR(double(b.width) / a.width, 2.0, 0.1);
    EXPECT_NEAR(b.height, a.height, 2);
    EXPECT_NEAR(b.y + b.height, a.y + a.height, 2) << "same baseline";
    EXPECT_NEAR(b.x, a.x, 4) << "same start";
}

TEST(OverlayFont, TextAtTheEdgesIsClipped) {
    // Partly outside: the visible part is drawn (the sanitizer build checks
    // that nothing is written outside the picture); wholly outside: nothing.
    OverlayFont wide{2.0, 1.0, 2};
    for (cv::Point org : {cv::Point(-30, 5), cv::Point(60, 70), cv::Point(70, 10)})
        EXPECT_GT(drawn(80, 60, wide, org).area(), 0) << org;
    EXPECT_EQ(drawn(80, 60, wide, {200, 10}).area(), 0);
    EXPECT_EQ(drawn(80, 60, wide, {10, 200}).area(), 0);
    // Tiny profiles: scale 0.1, thickness 0 still leave a mark.
    EXPECT_GT(drawn(64, 48, overlay_font(64, 48)).area(), 0);
}

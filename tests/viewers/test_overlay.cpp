// The gain and exposure line: font scales, position, and the stretched
// rendering when the two scales differ.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "overlay.h"

namespace {
// Columns and rows that the text touched.
cv::Rect inked(const cv::Mat &rgb) {
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
    return cv::boundingRect(grey > 40);
}
} // namespace

TEST(Overlay, FontAndOriginFollowThePictureSize) {
    const OverlayFont f = overlay_font(640, 480);
    EXPECT_DOUBLE_EQ(f.hscale, 1.0);
    EXPECT_DOUBLE_EQ(f.vscale, 1.0);
    EXPECT_EQ(f.thickness, 2);
    EXPECT_EQ(overlay_origin(640, 480), cv::Point(3, 30));
    const OverlayFont big = overlay_font(4056, 3040);
    EXPECT_DOUBLE_EQ(big.hscale, 4056 * 5 / 3200.0);
    EXPECT_DOUBLE_EQ(big.vscale, 3040 * 5 / 2400.0);
    EXPECT_EQ(big.thickness, 12);
    EXPECT_EQ(overlay_origin(4056, 3040), cv::Point(13, 190));
    EXPECT_EQ(overlay_font(64, 48).thickness, 0);
}

TEST(Overlay, UnequalScalesStretchTheTextHorizontally) {
    const char *text = "AGain:100 DGain:256 Exp:1000";
    cv::Mat same(480, 1280, CV_8UC3, cv::Scalar::all(0)), wide = same.clone();
    draw_overlay(same, text, {1.0, 1.0, 2}, {3, 30});
    draw_overlay(wide, text, {2.0, 1.0, 2}, {3, 30});
    const cv::Rect a = inked(same), b = inked(wide);
    ASSERT_GT(a.width, 100);
    EXPECT_NEAR(double(b.width) / a.width, 2.0, 0.05);
    EXPECT_NEAR(b.height, a.height, 2);
    EXPECT_NEAR(b.y, a.y, 1);               // same baseline
    EXPECT_NEAR(b.x - 3, (a.x - 3) * 2, 2); // stretched about the text origin (3, 30)
    // The text colour is (200, 200, 200) in both renderings.
    double lo, hi;
    cv::minMaxLoc(wide.reshape(1), &lo, &hi);
    EXPECT_EQ(hi, 200);
    cv::minMaxLoc(same.reshape(1), &lo, &hi);
    EXPECT_EQ(hi, 200);
}

TEST(Overlay, MaskBlendMatchesDrawingStraightInAndFollowsTextChanges) {
    cv::Mat sky(480, 640, CV_8UC3);
    cv::randu(sky, 0, 120);
    cv::Mat direct = sky.clone();
    cv::putText(direct, "AGain:100 DGain:256 Exp:1000", {3, 30}, cv::FONT_HERSHEY_SIMPLEX, 1.0,
                cv::Scalar(200, 200, 200), 2, cv::LINE_AA);
    OverlayText overlay;
    cv::Mat blended = sky.clone();
    overlay.draw(blended, "AGain:100 DGain:256 Exp:1000", overlay_font(640, 480), overlay_origin(640, 480));
    cv::Mat diff;
    cv::absdiff(direct, blended, diff);
    double worst;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 6); // OpenCV rounds its anti-aliasing in its own fixed point
    EXPECT_LT(cv::mean(diff)[0], 0.05);
    EXPECT_GT(cv::countNonZero(direct.reshape(1) != sky.reshape(1)), 1000);

    // A changed value is drawn anew, not from the previous mask.
    cv::Mat again = sky.clone(), fresh = sky.clone();
    overlay.draw(again, "AGain:110 DGain:256 Exp:1000", overlay_font(640, 480), overlay_origin(640, 480));
    OverlayText().draw(fresh, "AGain:110 DGain:256 Exp:1000", overlay_font(640, 480),
                       overlay_origin(640, 480));
    EXPECT_EQ(cv::norm(again, fresh, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(again, blended, cv::NORM_INF), 0);
}

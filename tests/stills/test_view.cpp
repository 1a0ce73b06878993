// The overlay font: each of its two scales applies to its own axis, and
// text near the edges is clipped, never drawn outside the picture.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "view.h"

namespace {

// Columns and rows inked by drawing text into a black picture (through the
// cached line of the viewers when cached).
cv::Rect drawn(int w, int h, const OverlayFont &font, cv::Point org = {0, 0},
               const std::string &text = "AGain:100 DGain:256", bool cached = false) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(0, 0, 0));
    if (org == cv::Point(0, 0)) org = cv::Point(w / 320 + 1, h / 16);
    if (cached)
        OverlayText().draw(img, text, font, org);
    else
        draw_overlay(img, text, font, org);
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

// A line too long for the picture is scaled down to end inside it (both
// drawing paths); the origin and the baseline stay where they were.
TEST(OverlayFit, LongLinesShrinkToFitThePicture) {
    struct Case {
        int w, h;
        const char *text;
        OverlayFont font;
        cv::Point org;
    };
    const std::string dwell = "AGain:100 DGain:256 Expose:0sec(10sec)";
    const Case cases[] = {
        {640, 480, dwell.c_str(), overlay_font(640, 480), overlay_origin(640, 480)},
        {1920, 1080, "AGain:978 DGain:4057 Expose:10000sec(10000sec)", overlay_font(1920, 1080),
         overlay_origin(1920, 1080)},
        {4056, 3040, "AGain:978 DGain:4057 Expose:10000sec(10000sec)", overlay_font(4056, 3040),
         overlay_origin(4056, 3040)},
        {640, 480, "FrameCount: 100", {5.0, 5.0, 10}, {11, 150}}, // a fixed large font
        {64, 48, dwell.c_str(), overlay_font(64, 48), overlay_origin(64, 48)},
    };
    for (const Case &c : cases)
        for (bool cached : {false, true}) {
            const OverlayFont fitted = fit_overlay_font(c.text, c.font, c.org, c.w);
            EXPECT_LT(fitted.vscale, c.font.vscale) << c.text << " at " << c.w;
            EXPECT_NEAR(fitted.hscale / fitted.vscale, c.font.hscale / c.font.vscale, 1e-9) << "one factor";
            const cv::Rect r = drawn(c.w, c.h, c.font, c.org, c.text, cached);
            ASSERT_GT(r.area(), 0) << c.text;
            EXPECT_LE(r.x + r.width, c.w - c.org.x + 1)
                << c.text << " at " << c.w << (cached ? " cached" : "");
            EXPECT_NEAR(r.x, c.org.x, 2 + c.font.thickness) << "the line starts where it did";
            EXPECT_LE(r.y + r.height, c.org.y + 2 + fitted.thickness + fitted.vscale * 10) << "baseline kept";
            EXPECT_GT(r.width, (c.w - 2 * c.org.x) * 8 / 10) << "scaled to fit, not much below";
        }
}

// A line that fits is drawn with the font as given (at equal scales pixel
// for pixel what OpenCV's own text gives).
TEST(OverlayFit, LinesThatFitAreUnchanged) {
    for (cv::Size size : {cv::Size(640, 480), cv::Size(4056, 3040)}) {
        const std::string text = "Gain:100 Expose:500";
        const OverlayFont font = overlay_font(size.width, size.height);
        const cv::Point org = overlay_origin(size.width, size.height);
        const OverlayFont fitted = fit_overlay_font(text, font, org, size.width);
        EXPECT_EQ(fitted.vscale, font.vscale);
        EXPECT_EQ(fitted.hscale, font.hscale);
        EXPECT_EQ(fitted.thickness, font.thickness);
        if (font.hscale != font.vscale) continue; // 4056 x 3040: the stretched mask, as before
        cv::Mat ours(size, CV_8UC3, cv::Scalar::all(0)), direct = ours.clone();
        draw_overlay(ours, text, font, org);
        cv::putText(direct, text, org, cv::FONT_HERSHEY_SIMPLEX, font.vscale, cv::Scalar::all(200),
                    font.thickness, cv::LINE_AA);
        EXPECT_EQ(cv::norm(ours, direct, cv::NORM_INF), 0) << size;
    }
}

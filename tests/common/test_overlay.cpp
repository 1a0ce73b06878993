// The settings line over every live picture (common/overlay.h), for all the
// families at once: the font and origin each picture size gets, each scale
// holding on its own axis, equal scales drawn as OpenCV's own text, text
// clipped at the picture's edges, and long lines shrunk to fit. Each table
// row is a test of its own.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "overlay.h"

namespace {

// Columns and rows that anything was drawn into.
cv::Rect ink_box(const cv::Mat &img) {
    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point> on;
    cv::findNonZero(grey, on);
    return on.empty() ? cv::Rect() : cv::boundingRect(on);
}

// Text drawn into a black picture, once (draw_overlay) or through the
// viewers' cached line (OverlayText).
cv::Mat drawn_picture(cv::Size size, const std::string &text, const OverlayFont &font, cv::Point org,
                      bool cached = false) {
    cv::Mat img(size, CV_8UC3, cv::Scalar::all(0));
    if (cached)
        OverlayText().draw(img, text, font, org);
    else
        draw_overlay(img, text, font, org);
    return img;
}

cv::Rect drawn(int w, int h, const OverlayFont &font, cv::Point org, const std::string &text, bool cached) {
    return ink_box(drawn_picture({w, h}, text, font, org, cached));
}

// OpenCV's own text at one scale, on a copy of background.
cv::Mat put_text(const cv::Mat &background, const std::string &text, cv::Point org, double scale,
                 int thickness) {
    cv::Mat img = background.clone();
    cv::putText(img, text, org, cv::FONT_HERSHEY_SIMPLEX, scale, kOverlayColour, thickness, cv::LINE_AA);
    return img;
}

// gtest names a row's test by its name field.
struct RowName {
    template <class Row> std::string operator()(const testing::TestParamInfo<Row> &info) const {
        return info.param.name;
    }
};

} // namespace

// ---- font and origin from the picture size ----

struct FontRow {
    const char *name;
    int width, height;
    OverlayFont font;
    cv::Point origin;
    friend void PrintTo(const FontRow &r, std::ostream *os) { *os << r.name; }
};

class OverlayFontOf : public testing::TestWithParam<FontRow> {};

TEST_P(OverlayFontOf, PictureSize) {
    const FontRow &r = GetParam();
    const OverlayFont f = overlay_font(r.width, r.height);
    EXPECT_DOUBLE_EQ(f.hscale, r.font.hscale);
    EXPECT_DOUBLE_EQ(f.vscale, r.font.vscale);
    EXPECT_EQ(f.thickness, r.font.thickness);
    EXPECT_EQ(overlay_origin(r.width, r.height), r.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OverlayFontOf,
    testing::Values(FontRow{"Vga", 640, 480, {1.0, 1.0, 2}, {3, 30}},
                    FontRow{"FullHd", 1920, 1080, {3.0, 2.25, 6}, {7, 67}},
                    FontRow{"FullSensor", 4056, 3040, {4056 * 5 / 3200.0, 3040 * 5 / 2400.0, 12}, {13, 190}},
                    FontRow{"Tiny", 64, 48, {0.1, 0.1, 0}, {1, 3}}),
    RowName());

// ---- unequal scales: each holds on its own axis ----

// The line is as wide as OpenCV's text at the horizontal scale and as tall
// as at the vertical one, on the same baseline, stretched about its origin.
// What a line drawn at the edges leaves in the picture.
enum class Ink { None, Some, CutAtTheRightEdge };

// A line drawn into a black picture (the stretch and edge tables).
struct LineRow {
    const char *name;
    cv::Size size;
    OverlayFont font;
    cv::Point origin;
    const char *text;
    Ink want = Ink::Some; // the edge table's expectation
    friend void PrintTo(const LineRow &r, std::ostream *os) { *os << r.name; }
};

class OverlayStretch : public testing::TestWithParam<LineRow> {};

TEST_P(OverlayStretch, EachScaleOnItsOwnAxis) {
    const LineRow &r = GetParam();
    const cv::Mat black(r.size, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat ours = drawn_picture(r.size, r.text, r.font, r.origin);
    const cv::Rect box = ink_box(ours);
    const cv::Rect across = ink_box(put_text(black, r.text, r.origin, r.font.hscale, r.font.thickness));
    const cv::Rect up = ink_box(put_text(black, r.text, r.origin, r.font.vscale, r.font.thickness));
    ASSERT_GT(up.width, 50);
    const double stretch = r.font.hscale / r.font.vscale;

    EXPECT_NEAR(double(box.width) / up.width, stretch, 0.05);
    EXPECT_NEAR(box.width, across.width, 0.03 * across.width);
    EXPECT_NEAR(box.height, up.height, 2);
    EXPECT_NEAR(box.y, up.y, 1);
    EXPECT_NEAR(box.y + box.height, up.y + up.height, 2) << "same baseline";
    EXPECT_NEAR(box.x - r.origin.x, (up.x - r.origin.x) * stretch, 2) << "stretched about the origin";
    EXPECT_NEAR(box.x, across.x, 4);
    EXPECT_NEAR(box.x, up.x, 4) << "same start";
    // Grey everywhere, (200, 200, 200) where fully covered.
    std::vector<cv::Mat> bgr;
    cv::split(ours, bgr);
    EXPECT_EQ(cv::norm(bgr[0], bgr[1], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(bgr[0], bgr[2], cv::NORM_INF), 0);
    double hi = 0;
    cv::minMaxLoc(ours.reshape(1), nullptr, &hi);
    EXPECT_EQ(hi, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, OverlayStretch,
    testing::Values(
        LineRow{"TwiceAcross", {1280, 480}, {2.0, 1.0, 2}, {3, 30}, "AGain:100 DGain:256 Exp:1000"},
        LineRow{"TwiceAcrossShortLine", {1600, 480}, {2.0, 1.0, 2}, {10, 40}, "AGain:100 DGain:256"},
        LineRow{"FullHdProfile",
                {1920, 1080},
                overlay_font(1920, 1080), // 3.0 across, 2.25 up
                {7, 67},
                "AGain:200 DGain:256 Exp:1000"}),
    RowName());

// ---- equal scales: OpenCV's own text ----

// At equal scales a line drawn once is OpenCV's text pixel for pixel; the
// viewers' cached line blends a mask and may differ by OpenCV's own
// rounding of its anti-aliasing.
struct SameScaleRow {
    const char *name;
    const char *text;
    cv::Point origin;
    bool cached;
    bool sky;     // over a noisy sky rather than black
    int max_diff; // in any sample
    double mean_diff;
    friend void PrintTo(const SameScaleRow &r, std::ostream *os) { *os << r.name; }
};

class OverlaySameScale : public testing::TestWithParam<SameScaleRow> {};

TEST_P(OverlaySameScale, IsOpenCvsText) {
    const SameScaleRow &r = GetParam();
    cv::Mat background(480, 640, CV_8UC3, cv::Scalar::all(0));
    if (r.sky) cv::randu(background, 0, 120);
    const OverlayFont font = overlay_font(640, 480);
    const cv::Mat direct = put_text(background, r.text, r.origin, font.vscale, font.thickness);
    cv::Mat ours = background.clone();
    if (r.cached)
        OverlayText().draw(ours, r.text, font, r.origin);
    else
        draw_overlay(ours, r.text, font, r.origin);
    cv::Mat diff;
    cv::absdiff(direct, ours, diff);
    EXPECT_LE(cv::norm(diff, cv::NORM_INF), r.max_diff);
    EXPECT_LE(cv::mean(diff)[0], r.mean_diff);
    EXPECT_GT(cv::countNonZero(direct.reshape(1) != background.reshape(1)), 1000) << "the text is drawn";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OverlaySameScale,
    testing::Values(SameScaleRow{"SettingsLine", "AGain:200 DGain:256 Exp:1000", {3, 30}, false, false, 0, 0},
                    SameScaleRow{"ShortLineAtTheOrigin", "Gain:100 Expose:500", overlay_origin(640, 480),
                                 false, false, 0, 0},
                    SameScaleRow{"CachedOverASky", "AGain:100 DGain:256 Exp:1000", overlay_origin(640, 480),
                                 true, true, 6, 0.05}),
    RowName());

// A changed value is drawn anew, not from the previous mask.
TEST(OverlayText, RedrawsWhenTheTextChanges) {
    cv::Mat sky(480, 640, CV_8UC3);
    cv::randu(sky, 0, 120);
    const OverlayFont font = overlay_font(640, 480);
    const cv::Point org = overlay_origin(640, 480);
    OverlayText overlay;
    cv::Mat before = sky.clone(), again = sky.clone(), fresh = sky.clone();
    overlay.draw(before, "AGain:100 DGain:256 Exp:1000", font, org);
    overlay.draw(again, "AGain:110 DGain:256 Exp:1000", font, org);
    OverlayText().draw(fresh, "AGain:110 DGain:256 Exp:1000", font, org);
    EXPECT_EQ(cv::norm(again, fresh, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(again, before, cv::NORM_INF), 0);
}

// ---- text at the picture's edges ----

// Text partly outside the picture has its visible part drawn (the sanitizer
// build checks that nothing is written outside); wholly outside, nothing.
class OverlayEdge : public testing::TestWithParam<LineRow> {};

TEST_P(OverlayEdge, IsClipped) {
    const LineRow &r = GetParam();
    const cv::Rect box = ink_box(drawn_picture(r.size, r.text, r.font, r.origin));
    switch (r.want) {
    case Ink::None:
        EXPECT_EQ(box.area(), 0);
        break;
    case Ink::Some:
        EXPECT_GT(box.area(), 0);
        break;
    case Ink::CutAtTheRightEdge:
        EXPECT_LE(box.x, r.origin.x + 2);
        EXPECT_EQ(box.x + box.width, r.size.width);
        break;
    }
}

const OverlayFont kWide{2.0, 1.0, 2};
const OverlayFont kFlat{1.5, 0.5, 1};

INSTANTIATE_TEST_SUITE_P(
    Origins, OverlayEdge,
    testing::Values(
        LineRow{"LeftOfThePicture", {80, 60}, kWide, {-30, 5}, "AGain:100 DGain:256", Ink::Some},
        LineRow{"BaselineBelow", {80, 60}, kWide, {60, 70}, "AGain:100 DGain:256", Ink::Some},
        LineRow{"NearTheRight", {80, 60}, kWide, {70, 10}, "AGain:100 DGain:256", Ink::Some},
        LineRow{"WhollyRight", {80, 60}, kWide, {200, 10}, "AGain:100 DGain:256", Ink::None},
        LineRow{"WhollyBelow", {80, 60}, kWide, {10, 200}, "AGain:100 DGain:256", Ink::None},
        LineRow{"WhollyAboveLeft", {40, 24}, kFlat, {-400, -100}, "AGain:200", Ink::None},
        LineRow{"RunsOffTheRight",
                {40, 24},
                kFlat,
                {2, 20},
                "AGain:200 DGain:256 Exp:1000",
                Ink::CutAtTheRightEdge},
        // scale 0.1 and thickness 0 still leave a mark
        LineRow{"TinyProfile", {64, 48}, overlay_font(64, 48), {1, 3}, "AGain:100 DGain:256", Ink::Some}),
    RowName());

// ---- lines too long for the picture ----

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

// A line that fits keeps the font as given (at equal scales it is then
// OpenCV's own text: OverlaySameScale.IsOpenCvsText/ShortLineAtTheOrigin).
TEST(OverlayFit, LinesThatFitAreUnchanged) {
    for (cv::Size size : {cv::Size(640, 480), cv::Size(4056, 3040)}) {
        const std::string text = "Gain:100 Expose:500";
        const OverlayFont font = overlay_font(size.width, size.height);
        const cv::Point org = overlay_origin(size.width, size.height);
        const OverlayFont fitted = fit_overlay_font(text, font, org, size.width);
        EXPECT_EQ(fitted.vscale, font.vscale) << size;
        EXPECT_EQ(fitted.hscale, font.hscale) << size;
        EXPECT_EQ(fitted.thickness, font.thickness) << size;
    }
}

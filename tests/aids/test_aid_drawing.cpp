// What the aids draw on large pictures (painted in bands on the thread
// pool, saturated samples found beside the focus measure) matches what
// they draw on small ones, and the kept text follows what it shows.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "aids.h"
#include "say.h"

namespace {

using aids::CaptureAids;

bool same(const cv::Mat &a, const cv::Mat &b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

void keys(CaptureAids &a, std::initializer_list<int> ks) {
    say_capture_begin();
    for (int k : ks)
        a.handle_key(k);
    say_capture_end();
}

aids::AidsSetup setup_with(std::vector<aids::KeyHelp> help) {
    aids::AidsSetup s;
    s.keys = std::move(help);
    s.fps = 30;
    s.read_timing = [](int *fl, int *ex) { return *fl = 1000, *ex = 1200, true; };
    return s;
}

// An 8-bit sky of width w with saturated samples at cell and band edges,
// in both columns of a cell, and a block of rows so full that a band of a
// large picture keeps no list of them. Everything lies left of x = 1600.
cv::Mat mosaic_of(int w) {
    cv::Mat m(1080, w, CV_8UC1, cv::Scalar(40));
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < 1600; ++x)
            m.at<uint8_t>(y, x) = uint8_t(30 + (x * 7 + y * 13) % 23);
    const cv::Point hot[] = {{0, 0},    {1, 31},  {2, 32},   {5, 33},    {1599, 64}, {700, 65},
                             {701, 97}, {64, 98}, {31, 130}, {32, 1079}, {0, 1078},  {1598, 540}};
    for (const auto &p : hot)
        m.at<uint8_t>(p) = 255;
    m(cv::Rect(0, 600, 1600, 70)).setTo(cv::Scalar(255));
    return m;
}

TEST(AidDrawing, LargePictureIsDrawnAsASmallOneIs) {
    // 1920 x 1080 is drawn in one go, 1952 x 1080 in bands; the status,
    // the saturated cells and the histogram of the zoom box lie at the same
    // places in both (the inset keeps its distance to the right edge).
    const cv::Rect box(800, 400, 120, 90);
    cv::Mat pic[2];
    cv::Rect inset[2];
    for (int i = 0; i < 2; ++i) {
        const int w = i == 0 ? 1920 : 1952;
        const cv::Mat m = mosaic_of(w);
        CaptureAids a;
        a.setup(setup_with({{"q", "quit"}}));
        a.set_status_extra("extra line");
        keys(a, {'2', '3', '4'});
        pic[i] = cv::Mat(1080, w, CV_8UC3, cv::Scalar(50, 60, 70));
        a.draw_main(pic[i], aids::AidsFrame{m, 255, box});
        const int iw = 256, ih = 1080 / 5;
        inset[i] = cv::Rect(w - iw - w / 64, 1080 - ih - 1080 / 64, iw, ih);
    }
    const cv::Rect left(0, 0, 1600, 1080);
    EXPECT_TRUE(same(pic[0](left), pic[1](left)));
    EXPECT_TRUE(same(pic[0](inset[0]), pic[1](inset[1])));
    // Each saturated cell painted, the full rows too.
    const cv::Vec3b magenta(255, 0, 255);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pic[i].at<cv::Vec3b>(1079, 33), magenta);
        EXPECT_EQ(pic[i].at<cv::Vec3b>(1078, 1), magenta);
        EXPECT_EQ(pic[i].at<cv::Vec3b>(65, 1599), magenta);
        EXPECT_EQ(pic[i].at<cv::Vec3b>(96, 700), magenta);
        EXPECT_EQ(pic[i].at<cv::Vec3b>(669, 1000), magenta);
        EXPECT_NE(pic[i].at<cv::Vec3b>(670, 1000), magenta);
        EXPECT_NE(pic[i].at<cv::Vec3b>(96, 702), magenta);
    }
}

TEST(AidDrawing, KeyHelpOfALargePictureIsTheSmallOnesMoved) {
    // Only the centring differs: 32 columns more move the block by 16.
    cv::Mat pic[2];
    for (int i = 0; i < 2; ++i) {
        const int w = i == 0 ? 1920 : 1952;
        CaptureAids a;
        a.setup(setup_with({{"q", "quit"}, {"y u i o p", "step +1 .. +10000"}, {"drag", "select a star"}}));
        keys(a, {'?'});
        pic[i] = cv::Mat(1080, w, CV_8UC3, cv::Scalar(50, 60, 70));
        a.draw_main(pic[i], aids::AidsFrame{cv::Mat(1080, w, CV_8UC1, cv::Scalar(40)), 255, std::nullopt});
    }
    EXPECT_FALSE(same(pic[0], cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(50, 60, 70))));
    EXPECT_TRUE(same(pic[0], pic[1](cv::Rect(16, 0, 1920, 1080))));
}

TEST(AidDrawing, FocusIsMeasuredBesideTheSaturationSearch) {
    // A large frame with both aids on: the figure is the one measure_focus
    // gives for the box, taken once for the frame, and the zoom window and
    // the picture both show the saturated samples.
    cv::Mat m = mosaic_of(1952);
    const cv::Rect box(1200, 300, 64, 64);
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const double r2 = (x - 1231.4) * (x - 1231.4) + (y - 331.7) * (y - 331.7);
            m.at<uint8_t>(y, x) = uint8_t(std::min(255.0, 40 + 200 * std::exp(-r2 / 8.0)));
        }
    m.at<uint8_t>(310, 1210) = 255;
    const auto want = aids::measure_focus(m, box, 255);
    ASSERT_TRUE(want.has_value());

    CaptureAids a;
    keys(a, {'1', '3'});
    cv::Mat pic(1080, 1952, CV_8UC3, cv::Scalar(50, 60, 70));
    const cv::Mat zoom(box.size(), CV_8UC3, cv::Scalar(50, 60, 70));
    const aids::AidsFrame f{m, 255, box};
    const cv::Mat shown = a.zoom_view(zoom, f).clone();
    a.draw_main(pic, f);
    ASSERT_TRUE(a.last_focus().has_value());
    EXPECT_EQ(a.last_focus()->x, want->x);
    EXPECT_EQ(a.last_focus()->hfd, want->hfd);
    EXPECT_EQ(a.focus_history().size(), 1u);
    EXPECT_EQ(pic.at<cv::Vec3b>(311, 1211), cv::Vec3b(255, 0, 255));
    EXPECT_EQ(pic.at<cv::Vec3b>(1079, 33), cv::Vec3b(255, 0, 255));
    const int k = shown.cols / zoom.cols; // the zoom window is enlarged by whole pixels
    ASSERT_GE(k, 1);
    EXPECT_EQ(shown.at<cv::Vec3b>((311 - box.y) * k, (1210 - box.x) * k), cv::Vec3b(255, 0, 255));

    // The next frame without the saturated sample: no stale cell.
    m.at<uint8_t>(310, 1210) = 40;
    cv::Mat next(1080, 1952, CV_8UC3, cv::Scalar(50, 60, 70));
    a.zoom_view(zoom, f);
    a.draw_main(next, f);
    EXPECT_NE(next.at<cv::Vec3b>(311, 1211), cv::Vec3b(255, 0, 255));
    EXPECT_EQ(a.focus_history().size(), 2u);
}

TEST(AidDrawing, KeptTextFollowsWhatItShows) {
    // After a change the picture is the one a fresh set of aids draws of
    // the new text: the help's keys after setup, the status's own line.
    const aids::AidsFrame f{cv::Mat(480, 640, CV_8UC1, cv::Scalar(40)), 255, std::nullopt};
    auto draw = [&](CaptureAids &a) {
        cv::Mat p(480, 640, CV_8UC3, cv::Scalar(50, 60, 70));
        a.draw_main(p, f);
        return p;
    };
    CaptureAids a, fresh;
    a.setup(setup_with({{"q", "quit"}}));
    keys(a, {'?'});
    const cv::Mat first = draw(a);
    a.setup(setup_with({{"q", "quit"}, {"w", "write a frame"}}));
    const cv::Mat second = draw(a);
    EXPECT_FALSE(same(first, second));
    fresh.setup(setup_with({{"q", "quit"}, {"w", "write a frame"}}));
    keys(fresh, {'?'});
    EXPECT_TRUE(same(second, draw(fresh)));

    // The status: the first frame's lines are the same for both; a new
    // line of the program's shows at once after a program key.
    keys(a, {'?', '4'});
    keys(fresh, {'?', '4'});
    a.set_status_extra("clip 3 of 10");
    fresh.set_status_extra("clip 3 of 10");
    const cv::Mat with_line = draw(a);
    EXPECT_TRUE(same(with_line, draw(fresh)));
    a.set_status_extra("clip 4 of 10");
    a.handle_key('s');
    const cv::Mat moved_on = draw(a);
    EXPECT_EQ(a.status_lines().back(), "clip 4 of 10");
    EXPECT_FALSE(same(with_line, moved_on));
}

TEST(AidDrawing, ReticleFollowsTheZoomBoxInPlaceAndSize) {
    // Solid lines (a picture of 960 rows or more) are kept for their size:
    // a box moved or resized is drawn as fresh aids draw it.
    const cv::Mat m(1080, 1920, CV_8UC1, cv::Scalar(40));
    auto draw = [&](CaptureAids &a, cv::Rect box) {
        cv::Mat p(1080, 1920, CV_8UC3, cv::Scalar(50, 60, 70));
        a.draw_main(p, aids::AidsFrame{m, 255, box});
        return p;
    };
    CaptureAids a;
    keys(a, {'5', '5'});
    const cv::Mat first = draw(a, {900, 500, 80, 80});
    for (const cv::Rect box : {cv::Rect(20, 30, 80, 80), cv::Rect(1700, 900, 200, 160)}) {
        SCOPED_TRACE(box);
        const cv::Mat p = draw(a, box);
        EXPECT_FALSE(same(p, first));
        CaptureAids fresh;
        keys(fresh, {'5', '5'});
        EXPECT_TRUE(same(p, draw(fresh, box)));
    }
}

} // namespace

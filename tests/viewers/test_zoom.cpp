// Selection geometry, AutoDetect on synthetic star images and the follow
// rules of the tracking viewers.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <string>

#include "cci.h"
#include "isreg.h"
#include "say.h"
#include "session.h"
#include "zoom.h"

namespace {

ZoomState picture(int w = 640, int h = 480) {
    ZoomState z;
    z.Width = w;
    z.Height = h;
    return z;
}

// A drag from a to b through a few moves, then the release.
MouseAction drag(ZoomState &z, Geometry g, cv::Point a, cv::Point b) {
    zoom_mouse(z, g, 1, a.x, a.y);
    for (int i = 1; i <= 4; ++i)
        zoom_mouse(z, g, 0, a.x + (b.x - a.x) * i / 4, a.y + (b.y - a.y) * i / 4);
    return zoom_mouse(z, g, 4, b.x, b.y);
}

// Dark sky with three soft stars, the first at star.
cv::Mat sky(int w, int h, cv::Point star) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar::all(8));
    const cv::Point stars[] = {star, star + cv::Point(17, 9), star + cv::Point(-11, 21)};
    for (cv::Point p : stars)
        cv::circle(img, p, 3, cv::Scalar::all(250), -1);
    cv::GaussianBlur(img, img, cv::Size(7, 7), 2);
    return img;
}

// Dark sky with soft stars of 1.5 pixels' spread placed to a fraction of a
// pixel: the first at star, two more beside it, all drifting together.
cv::Mat drifting_sky(int w, int h, cv::Point2d star) {
    cv::Mat_<double> v(h, w, 8.0);
    const cv::Point2d stars[] = {star, star + cv::Point2d(13, 7), star + cv::Point2d(-9, 15)};
    for (cv::Point2d p : stars)
        for (int y = std::max(int(p.y) - 10, 0); y <= std::min(int(p.y) + 10, h - 1); ++y)
            for (int x = std::max(int(p.x) - 10, 0); x <= std::min(int(p.x) + 10, w - 1); ++x) {
                const double d2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y);
                v(y, x) += 240 * std::exp(-d2 / (2 * 1.5 * 1.5));
            }
    cv::Mat grey, img;
    v.convertTo(grey, CV_8U);
    cv::cvtColor(grey, img, cv::COLOR_GRAY2BGR);
    return img;
}

} // namespace

TEST(ZoomSelection, WorkedExampleInBothGeometries) {
    say_capture_begin();
    ZoomState z = picture();
    EXPECT_EQ(drag(z, Geometry::Inner, {100, 100}, {203, 251}), MouseAction::OpenZoom);
    EXPECT_EQ(z.from, cv::Point(100, 100));
    EXPECT_EQ(z.zWidth, 100);
    EXPECT_EQ(z.zHeight, 148);
    EXPECT_EQ(z.to, cv::Point(200, 248));
    EXPECT_EQ(z.MARGIN, 24);
    EXPECT_EQ(z.tfrom, cv::Point(124, 124));
    EXPECT_EQ(z.tto, cv::Point(176, 224));
    EXPECT_EQ(z.tWidth, 52);
    EXPECT_EQ(z.tHeight, 100);
    EXPECT_EQ(z.tpos, cv::Point(24, 24));
    EXPECT_EQ(z.sfrom, z.from);
    EXPECT_EQ(z.sto, z.to);
    EXPECT_EQ(z.ZoomMode, ZoomSelected);
    EXPECT_EQ(z.TempBGRImg.size(), cv::Size(52, 100));
    EXPECT_EQ(z.SrchBGRImg.size(), cv::Size(100, 148));
    EXPECT_EQ(z.ZoomImg.size(), cv::Size(100, 148));

    ZoomState w = picture();
    drag(w, Geometry::WholeZoom, {100, 100}, {203, 251});
    EXPECT_EQ(w.MARGIN, 48);
    EXPECT_EQ(w.sfrom, cv::Point(52, 52));
    EXPECT_EQ(w.sto, cv::Point(248, 296));
    EXPECT_EQ(w.tpos, cv::Point(48, 48));
    EXPECT_EQ(w.SrchBGRImg.size(), cv::Size(196, 244));
    EXPECT_TRUE(w.TempBGRImg.empty());

    // Near the corner the search rectangle is clipped to the picture.
    ZoomState c = picture();
    drag(c, Geometry::WholeZoom, {600, 20}, {636, 60});
    EXPECT_EQ(c.sfrom, cv::Point(600 - 16, 4));
    EXPECT_EQ(c.sto, cv::Point(640, 60 + 16));
    EXPECT_EQ(c.tpos, cv::Point(16, 16));

    ZoomState n = picture();
    drag(n, Geometry::None, {100, 100}, {203, 251});
    EXPECT_EQ(n.ZoomMode, ZoomShown);
    EXPECT_TRUE(n.SrchBGRImg.empty());
    const std::string out = say_capture_end();
    EXPECT_NE(out.find("From x:100 y:100\nTo   x:125 y:137\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Width:100 Height:148\n"), std::string::npos) << out;
}

TEST(ZoomSelection, DragRules) {
    say_capture_begin();
    // Opposite drags give the same rectangle.
    for (auto [a, b] :
         {std::pair{cv::Point(203, 251), cv::Point(100, 100)}, {cv::Point(203, 100), cv::Point(100, 251)}}) {
        ZoomState z = picture();
        drag(z, Geometry::Inner, a, b);
        EXPECT_EQ(z.from, cv::Point(100, 100)) << a << b;
        EXPECT_EQ(z.to, cv::Point(200, 248)) << a << b;
    }
    // A move of 3 pixels or less either way never changes the rectangle.
    ZoomState z = picture();
    drag(z, Geometry::Inner, {100, 100}, {203, 251});
    zoom_mouse(z, Geometry::Inner, 1, 300, 300);
    for (cv::Point p : {cv::Point(303, 400), cv::Point(400, 297), cv::Point(302, 302)}) {
        zoom_mouse(z, Geometry::Inner, 0, p.x, p.y);
        EXPECT_EQ(z.from, cv::Point(100, 100)) << p;
        EXPECT_EQ(z.to, cv::Point(200, 248)) << p;
    }
    // Leaving the picture on one side keeps that side's previous range.
    zoom_mouse(z, Geometry::Inner, 0, 700, 360);
    EXPECT_EQ(z.from, cv::Point(100, 300));
    EXPECT_EQ(z.to, cv::Point(200, 360));
    zoom_mouse(z, Geometry::Inner, 0, 340, -5);
    EXPECT_EQ(z.from, cv::Point(300, 300));
    EXPECT_EQ(z.to, cv::Point(340, 360));
    // The right edge itself is inside.
    zoom_mouse(z, Geometry::Inner, 0, 640, 480);
    EXPECT_EQ(z.to, cv::Point(640, 480));
    // Moves without a press change nothing.
    zoom_mouse(z, Geometry::Inner, 4, 640, 480);
    zoom_mouse(z, Geometry::Inner, 0, 500, 400);
    EXPECT_EQ(z.to, cv::Point(640, 480));
    // A press beside the picture (a letterboxed window) starts at its edge.
    zoom_mouse(z, Geometry::WholeZoom, 1, 700, -20);
    zoom_mouse(z, Geometry::WholeZoom, 0, 500, 101);
    EXPECT_EQ(z.from, cv::Point(500, 0));
    EXPECT_EQ(z.to, cv::Point(640, 100));
    EXPECT_GE(z.sWidth, z.zWidth);
    say_capture_end();
}

TEST(ZoomSelection, ReleasesThatCannotTrack) {
    say_capture_begin();
    // No selection of at least 4 x 4 yet: nothing opens.
    ZoomState z = picture();
    EXPECT_EQ(drag(z, Geometry::Inner, {100, 100}, {102, 300}), MouseAction::CloseZoom);
    EXPECT_EQ(z.ZoomMode, ZoomOff);
    EXPECT_TRUE(z.ZoomImg.empty());
    EXPECT_FALSE(z.opened);
    EXPECT_EQ(say_capture_end().find("Width:0 Height:0\n") != std::string::npos, true);

    // 100 x 48: the template would have no rows; shown, not tracked, said once.
    say_capture_begin();
    ZoomState f = picture();
    EXPECT_EQ(drag(f, Geometry::Inner, {100, 100}, {200, 148}), MouseAction::OpenZoom);
    EXPECT_EQ(f.tHeight, 0);
    EXPECT_EQ(f.ZoomMode, ZoomShown);
    const cv::Mat frame = sky(640, 480, {150, 124});
    for (int i = 0; i < 3; ++i)
        zoom_step(f, {Geometry::Inner, Follow::EdgeLimited}, frame, nullptr, nullptr);
    const std::string out = say_capture_end();
    EXPECT_EQ(out.find("Template is empty"), out.rfind("Template is empty"));
    EXPECT_NE(out.find("Template is empty"), std::string::npos);
    EXPECT_EQ(out.find("match"), std::string::npos) << out;
    EXPECT_EQ(cv::norm(f.ZoomImg, frame(cv::Rect(100, 100, 100, 48)), cv::NORM_INF), 0);

    // A selection made after glance4 handed a move to the readout window is
    // drawn where it was made, not that move further on.
    say_capture_begin();
    ZoomState g = picture();
    g.readout_lag = {-2, 4};
    drag(g, Geometry::Inner, {100, 100}, {200, 148});
    say_capture_end();
    cv::Mat drawn(480, 640, CV_8UC3, cv::Scalar::all(0));
    draw_rectangles(g, drawn, false);
    cv::Mat red;
    cv::inRange(drawn, cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255), red);
    const cv::Rect box = cv::boundingRect(red);
    EXPECT_EQ(box.tl(), cv::Point(98, 98));   // the 4-pixel line runs 2 outside
    EXPECT_EQ(box.br(), cv::Point(203, 151)); // and 2 inside, to = (200, 148)
}

TEST(AutoDetect, ThresholdIsStrict) {
    say_capture_begin();
    cv::Point offset(6, 6);
    EXPECT_EQ(detect_from_score(0.7, {20, 20}, {24, 24}, offset, false), 2);
    EXPECT_EQ(offset, cv::Point(6, 6)); // unchanged by a miss
    EXPECT_EQ(detect_from_score(0.7000001, {20, 27}, {24, 24}, offset, false), 0);
    EXPECT_EQ(offset, cv::Point(4, -2));
    EXPECT_EQ(detect_from_score(0.9, {25, 23}, {24, 24}, offset, false), 1); // -1 and 1 round to 0
    EXPECT_EQ(offset, cv::Point(0, 0));
    EXPECT_EQ(say_capture_end(), "not found match\n");
}

TEST(AutoDetect, MeasuresEvenDisplacementsOnStars) {
    const cv::Mat before = sky(100, 148, {50, 60});
    cv::Mat templ = before(cv::Rect(24, 24, 52, 100)).clone();
    struct Case {
        cv::Point move;
        int result;
        cv::Point offset;
    };
    const Case cases[] = {{{0, 0}, 1, {0, 0}},  {{3, 0}, 0, {-2, 0}},  {{-3, 0}, 0, {2, 0}},
                          {{0, 3}, 0, {0, -2}}, {{5, -4}, 0, {-4, 4}}, {{1, -1}, 1, {0, 0}}};
    for (const Case &c : cases) {
        const cv::Mat after = sky(100, 148, cv::Point(50, 60) + c.move);
        cv::Point offset(99, 99);
        say_capture_begin();
        EXPECT_EQ(AutoDetect(after, templ, {24, 24}, offset, true), c.result) << c.move;
        const std::string out = say_capture_end();
        EXPECT_EQ(offset, c.offset) << c.move;
        EXPECT_EQ(out.rfind("  maxval:1.000000 Match Position:", 0), 0u) << out;
    }
    // A template that is not there at all.
    cv::Point offset(6, 0);
    say_capture_begin();
    cv::Mat noise(148, 100, CV_8UC3);
    cv::randu(noise, 0, 255);
    cv::Mat dark_templ(100, 52, CV_8UC3, cv::Scalar::all(0));
    dark_templ(cv::Rect(20, 40, 4, 4)).setTo(cv::Scalar::all(255));
    EXPECT_EQ(AutoDetect(noise, dark_templ, {24, 24}, offset, false), 2);
    EXPECT_EQ(say_capture_end(), "not found match\n");
    EXPECT_EQ(offset, cv::Point(6, 0));
}

TEST(FollowRules, EdgeLimitedNeverReachesTheEdge) {
    ZoomState z = picture();
    z.from = {2, 100}, z.to = {102, 248};
    z.offset = {2, -4};
    limit_to_edges(z, Geometry::Inner);
    EXPECT_EQ(z.offset, cv::Point(0, -4)); // x would reach column 0; y still follows
    z.from = {300, 4}, z.to = {636, 100};
    z.offset = {-4, 4};
    limit_to_edges(z, Geometry::Inner);
    EXPECT_EQ(z.offset, cv::Point(0, 0)); // to.x would reach 640, from.y row 0
    z.offset = {-2, 2};
    limit_to_edges(z, Geometry::Inner);
    EXPECT_EQ(z.offset, cv::Point(-2, 2));
}

TEST(FollowRules, ShiftsStayInsideThePicture) {
    // The whole-zoom search rectangle is the one that leaves first.
    ZoomState z = picture();
    say_capture_begin();
    drag(z, Geometry::WholeZoom, {20, 200}, {60, 240});
    say_capture_end();
    ASSERT_EQ(z.sfrom.x, 0);
    z.offset = {2, 2};
    limit_to_picture(z, Geometry::WholeZoom);
    EXPECT_EQ(z.offset, cv::Point(0, 2));
    z.offset = {-2, -2};
    limit_to_picture(z, Geometry::WholeZoom);
    EXPECT_EQ(z.offset, cv::Point(-2, -2));
    // Inner: the zoom rectangle may touch the edge but not cross it.
    ZoomState i = picture();
    say_capture_begin();
    drag(i, Geometry::Inner, {2, 2}, {106, 150});
    say_capture_end();
    i.offset = {2, 4};
    limit_to_picture(i, Geometry::Inner);
    EXPECT_EQ(i.offset, cv::Point(2, 0));
}

TEST(FollowRules, TrackingFollowsAStarToTheEdgeAndStopsShort) {
    // A star drifting left and down, 4 pixels a frame: glance5 follows it
    // until the rectangle would reach column 0, and keeps following in y.
    ZoomState z = picture(320, 240);
    say_capture_begin();
    drag(z, Geometry::Inner, {20, 40}, {84, 104});
    const ZoomVariant v{Geometry::Inner, Follow::EdgeLimited};
    cv::Point star(52, 72);
    for (int frame = 0; frame < 12; ++frame) {
        zoom_step(z, v, sky(320, 240, star), nullptr, nullptr);
        EXPECT_GT(z.from.x, 0) << frame;
        star += cv::Point(-4, 2);
    }
    say_capture_end();
    EXPECT_EQ(z.ZoomMode, ZoomTracking);
    EXPECT_LE(z.from.x, 4);       // stopped at the last step before column 0
    EXPECT_GE(z.from.y, 40 + 16); // y followed
    EXPECT_EQ(z.to - z.from, cv::Point(64, 64));
}

TEST(FollowRules, ReadoutWindowMovesNearTheEdgesThenWaits) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap &m = *isregp;
    auto set = [&](const RegPair &p, int v) { CCIRegWriteW(s.handle(), p.hi, p.lo, v); };
    auto get = [&](const RegPair &p) { return CCIRegReadW(s.handle(), p.hi, p.lo); };
    set(m.x_start, 400), set(m.x_end, 2959), set(m.y_start, 400), set(m.y_end, 2319);

    ZoomState z = picture();
    z.from = z.sfrom = {36, 200}, z.to = z.sto = {136, 300};
    z.tfrom = {60, 224}, z.tto = {112, 276};
    z.offset = {6, 0}; // moved left by 6: from.x 30 < 640 / 20
    shift_rectangles(z, 6, 0);
    follow_readout_window(z, s.handle());
    EXPECT_EQ(get(m.x_start), 400 - 24);
    EXPECT_EQ(get(m.x_end), 2959 - 24);
    EXPECT_EQ(get(m.y_start), 400);
    EXPECT_EQ(z.from, cv::Point(36, 200)); // the rectangles stay
    EXPECT_EQ(z.tfrom, cv::Point(60, 224));
    EXPECT_EQ(z.clip_wait, 5);
    for (int i = 0; i < 5; ++i) { // the next 5 matched moves only shift
        shift_rectangles(z, 2, 0);
        follow_readout_window(z, s.handle());
    }
    EXPECT_EQ(z.clip_wait, 0);
    EXPECT_EQ(get(m.x_start), 376);
    EXPECT_EQ(z.from, cv::Point(26, 200));
    // 608 is the right-hand limit; y moves on its own.
    z.from = z.sfrom = {500, 10}, z.to = z.sto = {609, 110};
    z.offset = {0, 2};
    follow_readout_window(z, s.handle());
    EXPECT_EQ(get(m.x_start), 376); // ox 0: no change
    EXPECT_EQ(get(m.y_start), 392);
    EXPECT_EQ(get(m.y_end), 2311);
    EXPECT_EQ(z.from, cv::Point(500, 12));

    // A window already at column 8 cannot move 4 x 4 columns to the left:
    // no register write, the rectangles keep the shift.
    set(m.x_start, 8), set(m.x_end, 2967);
    z.clip_wait = 0;
    z.from = z.sfrom = {30, 200}, z.to = z.sto = {130, 300};
    z.offset = {4, 0};
    s.accesses();
    follow_readout_window(z, s.handle());
    for (const std::string &line : s.accesses())
        EXPECT_EQ(line.rfind("write", 0), std::string::npos) << line;
    EXPECT_EQ(get(m.x_start), 8);
    EXPECT_EQ(z.from, cv::Point(30, 200));
    EXPECT_EQ(z.clip_wait, 0);
}

// A star drifting by a fraction of a pixel a frame: the applied moves stay
// even, yet the box follows the star's true accumulated displacement, so
// the star never strays more than the unapplied remainder (under 2 pixels
// an axis) plus the half pixel of the box's centre from the middle of the
// box. glance4 starts near the edges the star drifts to and its window is
// modelled: the picture moves back by one pixel for every four sensor
// columns (rows) the window moves. Its box still creeps to the picture's
// edge (five of every six matched moves only shift); from there the window
// takes the displacement every sixth matched move and the star stays
// within the inner template's margin.
TEST(FollowRules, TheBoxKeepsUpWithADriftOfAFractionOfAPixel) {
    SimSession s("IMX219");
    ASSERT_EQ(s.status(), 0);
    const SensorRegMap &m = *isregp;
    auto reg = [&](const RegPair &p) { return CCIRegReadW(s.handle(), p.hi, p.lo); };
    auto set = [&](const RegPair &p, int v) { CCIRegWriteW(s.handle(), p.hi, p.lo, v); };
    struct Program {
        const char *name;
        ZoomVariant v;
    };
    const Program programs[] = {{"glance3", {Geometry::WholeZoom, Follow::Shift, true}},
                                {"glance4", {Geometry::Inner, Follow::ReadoutWindow}},
                                {"glance5", {Geometry::Inner, Follow::EdgeLimited}},
                                {"SkyChase", {Geometry::Inner, Follow::Servo}}};
    const cv::Point2d drifts[] = {{0.5, 0.25}, {0.1, 0}, {0, -0.3}, {-1.7, 1.3}};
    const cv::Point window0(1000, 1000);
    for (const Program &p : programs)
        for (cv::Point2d drift : drifts) {
            const bool readout = p.v.follow == Follow::ReadoutWindow;
            set(m.x_start, window0.x), set(m.x_end, window0.x + 2559);
            set(m.y_start, window0.y), set(m.y_end, window0.y + 1919);
            cv::Point at(296, 216);
            if (readout)
                at += cv::Point(drift.x > 0   ? 264
                                : drift.x < 0 ? -256
                                              : 0,
                                drift.y > 0   ? 184
                                : drift.y < 0 ? -190
                                              : 0);
            ZoomState z = picture();
            say_capture_begin();
            drag(z, p.v.geometry, at, at + cv::Point(48, 48)); // 48 x 48
            cv::Point servo_total(0, 0);
            bool servo_even = true;
            const ServoFollow servo = [&](int dx, int dy) {
                servo_total += cv::Point(dx, dy);
                servo_even = servo_even && dx % 2 == 0 && dy % 2 == 0;
            };
            const cv::Point start = z.from;
            double worst = 0, worst_at_edge = 0;
            bool at_edge = false;
            int moves = 0;
            for (int frame = 0; frame < 100; ++frame) {
                const cv::Point2d window((reg(m.x_start) - window0.x) / 4.0,
                                         (reg(m.y_start) - window0.y) / 4.0);
                const cv::Point2d star = cv::Point2d(at) + cv::Point2d(24, 24) + drift * frame - window;
                const cv::Point before = z.from;
                zoom_step(z, p.v, drifting_sky(640, 480, star), s.handle(), servo);
                const cv::Point moved = z.from - before;
                EXPECT_TRUE(moved.x % 2 == 0 && moved.y % 2 == 0) << p.name << drift << frame;
                moves += moved != cv::Point(0, 0);
                at_edge = at_edge || z.from.x <= 0 || z.from.y <= 0 || z.to.x >= 640 || z.to.y >= 480;
                // Where "Zoom" shows this frame's zoom area.
                const cv::Point2d centre = cv::Point2d(z.from - z.readout_lag) + cv::Point2d(23.5, 23.5);
                const double off = std::max(std::abs(star.x - centre.x), std::abs(star.y - centre.y));
                (at_edge ? worst_at_edge : worst) = std::max(at_edge ? worst_at_edge : worst, off);
            }
            const std::string out = say_capture_end();
            EXPECT_LE(worst, 2.5) << p.name << drift;
            EXPECT_EQ(out.find("not found match"), std::string::npos) << p.name << drift;
            EXPECT_GT(moves, 0) << p.name << drift;
            if (readout) { // the window moved on each axis that drifts
                EXPECT_EQ(cv::Point(reg(m.x_start) != window0.x, reg(m.y_start) != window0.y),
                          cv::Point(drift.x != 0, drift.y != 0))
                    << drift;
                EXPECT_LE(worst_at_edge, 12) << drift;
            } else {
                EXPECT_FALSE(at_edge) << p.name << drift; // room enough for the whole drift
            }
            if (p.v.follow == Follow::Servo) { // the servos get the applied shifts
                EXPECT_TRUE(servo_even) << drift;
                EXPECT_EQ(servo_total, cv::Point(z.from.x - start.x, start.y - z.from.y)) << drift;
            }
        }
}

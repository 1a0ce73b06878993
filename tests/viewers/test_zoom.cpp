// Selection geometry, AutoDetect on synthetic star images and the follow
// rules of the tracking viewers.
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
    EXPECT_EQ(z.from.x, 4);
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

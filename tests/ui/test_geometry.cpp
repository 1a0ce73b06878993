#include "geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

std::pair<int, int> pic(const ui::View &v, double wx, double wy) {
    int x, y;
    ui::to_picture(v, wx, wy, x, y);
    return {x, y};
}

TEST(View, WindowAtPictureSizeMapsOneToOne) {
    ui::View v = ui::fit_view(640, 480, 640, 480, true);
    EXPECT_EQ(v.scale, 1.0);
    EXPECT_EQ(pic(v, 0, 0), std::make_pair(0, 0));
    EXPECT_EQ(pic(v, 203, 251), std::make_pair(203, 251));
    EXPECT_EQ(pic(v, 639, 479), std::make_pair(639, 479));
}

TEST(View, ResizedWindowUndoesTheScaling) {
    // Twice the size: every picture pixel covers 2 x 2 window pixels.
    ui::View v = ui::fit_view(640, 480, 320, 240, true);
    EXPECT_EQ(v.scale, 2.0);
    EXPECT_EQ(pic(v, 201, 101), std::make_pair(100, 50));
    EXPECT_EQ(pic(v, 639, 479), std::make_pair(319, 239));
    // Half the size.
    v = ui::fit_view(320, 240, 640, 480, true);
    EXPECT_EQ(pic(v, 100, 50), std::make_pair(200, 100));
}

TEST(View, OtherAspectRatioIsCentredWithBorders) {
    // 640 x 480 picture in a 1000 x 480 window: scale 1, 180 px border left.
    ui::View v = ui::fit_view(1000, 480, 640, 480, true);
    EXPECT_EQ(v.scale, 1.0);
    EXPECT_EQ(v.x0, 180.0);
    EXPECT_EQ(pic(v, 180, 10), std::make_pair(0, 10));
    EXPECT_EQ(pic(v, 179, 10), std::make_pair(-1, 10)); // in the border: outside the picture
    // Tall window: bands above and below.
    v = ui::fit_view(320, 480, 640, 480, true);
    EXPECT_EQ(v.scale, 0.5);
    EXPECT_EQ(v.y0, 120.0);
    EXPECT_EQ(pic(v, 160, 120), std::make_pair(320, 0));
}

TEST(View, PositionsOutsideThePicturePassUnclamped) {
    ui::View v = ui::fit_view(640, 480, 320, 240, true);
    EXPECT_EQ(pic(v, -1, -3), std::make_pair(-1, -2)); // floor, not truncation toward zero
    EXPECT_EQ(pic(v, -40, 700), std::make_pair(-20, 350));
    EXPECT_EQ(pic(v, 1e12, -1e12), std::make_pair(1 << 30, -(1 << 30))); // no overflow
}

TEST(View, AutoSizeAndDegenerateSizesAreOneToOne) {
    ui::View v = ui::fit_view(1000, 1000, 64, 48, false);
    EXPECT_EQ(v.scale, 1.0);
    EXPECT_EQ(pic(v, 70, -5), std::make_pair(70, -5));
    for (auto [aw, ah, pw, ph] : {std::array{0, 0, 64, 48}, std::array{64, 48, 0, 0}}) {
        v = ui::fit_view(aw, ah, pw, ph, true);
        EXPECT_EQ(v.scale, 1.0);
        EXPECT_EQ(v.x0, 0.0);
    }
}

TEST(InitialSize, PictureSizeLimitedToTheScreen) {
    ui::Rect screen{0, 0, 1600, 1200};
    ui::Rect r = ui::initial_size(640, 480, screen);
    EXPECT_EQ(r.w, 640);
    EXPECT_EQ(r.h, 480);
    r = ui::initial_size(1600, 1200, screen);
    EXPECT_EQ(r.w, 1600);
    EXPECT_EQ(r.h, 1200);
    r = ui::initial_size(4056, 3040, screen); // aspect kept, fits both ways
    EXPECT_LE(r.w, 1600);
    EXPECT_LE(r.h, 1200);
    EXPECT_NEAR(double(r.w) / r.h, 4056.0 / 3040, 0.01);
    r = ui::initial_size(3200, 100, screen); // wide strip: width limits
    EXPECT_EQ(r.w, 1600);
    EXPECT_EQ(r.h, 50);
}

bool overlap(const ui::Rect &a, const ui::Rect &b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(Placement, SideBySideWhileTheScreenHasRoomThenCascade) {
    ui::Rect screen{0, 0, 1600, 1200};
    std::vector<ui::Rect> open;
    ui::Rect a = ui::place_window(open, 640, 480, screen);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    open.push_back(a);
    ui::Rect b = ui::place_window(open, 200, 200, screen); // beside the first, same top
    EXPECT_GE(b.x, a.x + a.w);
    EXPECT_EQ(b.y, 0);
    open.push_back(b);
    // Later windows: whenever some place on the screen is free for one (a
    // search of every 4th pixel says so), it lands on the screen over no
    // other window.
    auto free_somewhere = [&](int w, int h) {
        for (int y = 0; y + h <= 1200; y += 4)
            for (int x = 0; x + w <= 1600; x += 4)
                if (std::none_of(open.begin(), open.end(), [&](const ui::Rect &o) {
                        return overlap({x, y, w, h}, o);
                    }))
                    return true;
        return false;
    };
    int placed_free = 0;
    for (auto [w, h] : {std::pair{900, 700}, {600, 600}, {600, 300}, {100, 100}, {700, 100}}) {
        bool room = free_somewhere(w, h);
        ui::Rect r = ui::place_window(open, w, h, screen);
        if (room) {
            ++placed_free;
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.w, 1600) << w << "x" << h;
            EXPECT_LE(r.y + r.h, 1200) << w << "x" << h;
            for (const ui::Rect &o : open)
                EXPECT_FALSE(overlap(r, o)) << w << "x" << h << " at " << r.x << "," << r.y;
        }
        open.push_back(r);
    }
    EXPECT_GE(placed_free, 3);
    // No room left for this one: a cascade, never exactly over an earlier window.
    ui::Rect d = ui::place_window(open, 900, 700, screen);
    open.push_back(d);
    ui::Rect f = ui::place_window(open, 900, 700, screen);
    EXPECT_GT(d.x, 0);
    EXPECT_GT(d.y, 0);
    EXPECT_FALSE(f.x == d.x && f.y == d.y);
}

TEST(Placement, NewRowUnderAWideWindow) {
    ui::Rect screen{0, 0, 1024, 768};
    std::vector<ui::Rect> open{{0, 0, 900, 300}};
    ui::Rect r = ui::place_window(open, 640, 400, screen);
    EXPECT_EQ(r.x, 0);
    EXPECT_GE(r.y, 300);
    EXPECT_LE(r.y + r.h, 768);
}

TEST(Placement, ScreenWithAnOffset) {
    ui::Rect screen{100, 50, 1000, 800}; // a work area below a panel
    std::vector<ui::Rect> open{ui::place_window({}, 640, 480, screen)};
    EXPECT_EQ(open[0].x, 100);
    EXPECT_EQ(open[0].y, 50);
    ui::Rect b = ui::place_window(open, 300, 300, screen);
    EXPECT_EQ(b.y, 50);
    EXPECT_GE(b.x, 740);
    EXPECT_LE(b.x + b.w, 1100);
}

} // namespace

// The review's selection, search area, template match and keys.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "review_rules.h"
#include "say.h"

namespace {

// The corners are ordered and cut to the frame before the size is cut to fours, and the far corner
// is then the near one plus that size. In the second case the press (203, 251) becomes (202, 250);
// less the release (101, 99) that is 101 x 151, cut to 100 x 148, which puts the far corner at
// (201, 247).
TEST(Selection, PressReleaseGiveCornersAndSizesInFours) {
    struct Case {
        cv::Point press, release;
        cv::Point from, to;
        bool made;
        const char *said;
    } cases[] = {
        // Press rounded to even; size cut to fours.
        {{101, 99},
         {203, 251},
         {100, 98},
         {200, 250},
         true,
         "Zoom     Area:  101,  99 -  203, 251 ( 100 x  152)\n"},
        // Bottom-right to top-left: the release point, not rounded, is the corner.
        {{203, 251},
         {101, 99},
         {101, 99},
         {201, 247},
         true,
         "Zoom     Area:  203, 251 -  101,  99 ( 100 x  148)\n"},
        // Narrower than 4 pixels: no selection.
        {{10, 10},
         {13, 40},
         {10, 10},
         {10, 38},
         false,
         "Zoom     Area:   10,  10 -   13,  40 (   0 x   28)\n"},
        // Released outside the 320 x 256 frame: cut at its edge.
        {{300, 200},
         {400, -50},
         {300, 0},
         {320, 200},
         true,
         "Zoom     Area:  300, 200 -  320,   0 (  20 x  200)\n"},
        {{-30, 500},
         {50, 100},
         {0, 100},
         {48, 256},
         true,
         "Zoom     Area:    0, 256 -   50, 100 (  48 x  156)\n"},
    };
    for (const Case &c : cases) {
        // A new state for each case, so no corner of an earlier selection can carry over.
        ReviewState r;
        // The capture spans press and release, so the expected line is all that the two calls may
        // say together.
        say_capture_begin();
        selection_press(r, c.press.x, c.press.y, 320, 256);
        bool made = selection_release(r, c.release.x, c.release.y, 320, 256);
        EXPECT_EQ(say_capture_end(), c.said);
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(r.from, c.from);
        EXPECT_EQ(r.to, c.to);
        // The size has to agree with the corners even when no selection was made: the third case
        // still leaves 0 x 28.
        EXPECT_EQ(r.zWidth, c.to.x - c.from.x);
        EXPECT_EQ(r.zHeight, c.to.y - c.from.y);
        // The far corner is exclusive, as the size is to minus from, so it may equal the frame
        // size but not pass it.
        EXPECT_LE(r.to.x, 320);
        EXPECT_LE(r.to.y, 256);
    }
}

// The left edge is 300 - 256 = 44, the top would be negative and becomes 0, and the far corner is
// (340 + 256, 30 + 256) = (596, 286), still inside 640 x 480.
TEST(Selection, SearchAreaGrowsBy256AndStopsAtTheFrame) {
    ReviewState r;
    r.from = {300, 10};
    r.to = {340, 30};
    // No selection_release runs here, so the size that it would leave has to be set by hand to
    // match the corners.
    r.zWidth = 40;
    r.zHeight = 20;
    say_capture_begin();
    set_search_area(r, 640, 480);
    EXPECT_EQ(say_capture_end(), "Template Area:  300,  10 - 0340,0030 (  40 x   20)\n"
                                 "Search   Area:   44,   0 - 0596,0286 ( 552 x  286)\n");
    EXPECT_EQ(r.sfrom, cv::Point(44, 0));
    EXPECT_EQ(r.sto, cv::Point(596, 286));
    // The template's place inside the search area, not in the frame: (300 - 44, 10 - 0).
    EXPECT_EQ(r.tpos, cv::Point(256, 10));
    EXPECT_EQ(r.tWidth, 40);
    EXPECT_EQ(r.tHeight, 20);

    // At the right and bottom edge: 600 - 256 = 344 on the left, while the far corner would pass
    // the frame and stops at (640, 480).
    r.from = {600, 256};
    r.to = {640, 480};
    say_capture_begin();
    set_search_area(r, 640, 480);
    say_capture_end();
    EXPECT_EQ(r.sfrom, cv::Point(344, 0)); // 256 is not above 256
    EXPECT_EQ(r.sto, cv::Point(640, 480));
}

// A textured 3-channel picture: a few bright blobs on a dim gradient.
cv::Mat sky(int w, int h) {
    // cv::Mat takes rows before columns, so the height comes first.
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x % 7 * 3), uchar(y % 5 * 4), 10);
    // This blob covers x 26..34 and y 21..29, inside the 24 x 20 patch at (20, 16) that the tests
    // cut out as their template. The second blob lies below that patch.
    cv::circle(m, {30, 25}, 4, cv::Scalar(250, 240, 230), cv::FILLED);
    cv::circle(m, {45, 40}, 2, cv::Scalar(200, 100, 250), cv::FILLED);
    return m;
}

TEST(AutoDetect, OffsetIsTemplatePositionMinusMatchRoundedToEvenTowardZero) {
    cv::Mat frame = sky(80, 64);
    ReviewState r;
    r.TempMode = 1;
    // The same point as the corner of the patch, so an unmoved picture gives offset (0, 0).
    r.tpos = {20, 16};
    cv::Mat templ = frame(cv::Rect(20, 16, 24, 20)).clone();

    struct Case {
        int shift_x, shift_y; // where the content moved in the search image
        cv::Point offset;
        int result;
    } cases[] = {
        {0, 0, {0, 0}, 1}, {3, 0, {-2, 0}, 0}, {-3, 0, {2, 0}, 0}, {0, 4, {0, -4}, 0}, {1, -1, {0, 0}, 1}};
    // A shift of 3 puts the match at x = 23, and 20 - 23 = -3 becomes -2; a shift of 1 becomes 0,
    // with the same result 1 as no shift. The state is shared by the cases, so the last one must
    // also replace the (0, -4) left by the one before.
    for (const Case &c : cases) {
        cv::Mat moved;
        cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, c.shift_x, 0, 1, c.shift_y);
        // Nearest-neighbour sampling with whole-pixel shifts copies pixel values unchanged, so the
        // template still matches with a score that prints as 1.0.
        cv::warpAffine(frame, moved, shift, frame.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
        say_capture_begin();
        int res = AutoDetect(r, moved, templ);
        std::string said = say_capture_end();
        SCOPED_TRACE(said);
        EXPECT_EQ(res, c.result);
        EXPECT_EQ(r.offset, c.offset);
        char want[100];
        // The line reports the match position as found, while the offset beside it is already
        // rounded.
        snprintf(want, sizeof want, "Match Position:%4d,%4d Offset:%4d,%4d\n", 20 + c.shift_x, 16 + c.shift_y,
                 c.offset.x, c.offset.y);
        EXPECT_NE(said.find(want), std::string::npos);
        EXPECT_EQ(said.rfind("  maxval:1.0", 0), 0u);
    }
}

TEST(AutoDetect, NoMatchKeepsTheOffsetAndNoTemplateDoesNothing) {
    ReviewState r;
    r.TempMode = 1;
    // Not zero, so that an offset cleared by the failed match would show.
    r.offset = {6, -4};
    cv::Mat black = cv::Mat::zeros(40, 40, CV_8UC3);
    cv::Mat templ = sky(80, 64)(cv::Rect(20, 16, 24, 20)).clone();
    say_capture_begin();
    EXPECT_EQ(AutoDetect(r, black, templ), 2);
    std::string said = say_capture_end();
    EXPECT_EQ(said.rfind("  maxval:", 0), 0u);
    EXPECT_NE(said.find(" not found match\n"), std::string::npos) << said;
    EXPECT_EQ(r.offset, cv::Point(6, -4));

    // With TempMode 0 the call returns 0 and says nothing. A match with an offset other than (0,
    // 0) also returns 0, so the result alone does not tell the two apart.
    r.TempMode = 0;
    say_capture_begin();
    EXPECT_EQ(AutoDetect(r, black, templ), 0);
    EXPECT_EQ(say_capture_end(), "");
}

TEST(ReviewKeys, ActionsAndArrowSteps) {
    constexpr int kLeft = 0xff51, kUp = 0xff52, kRight = 0xff53, kDown = 0xff54;
    // Modifier bits sit above the 16-bit key code. An arrow moves by 2, or by 10 with Shift, 50
    // with Ctrl and 250 with Alt; a lock bit next to Shift brings the step back to 2.
    constexpr int kShift = 1 << 16, kLock = 2 << 16, kCtrl = 4 << 16, kAlt = 8 << 16, kNum = 16 << 16;
    struct Case {
        int key;
        ReviewAction action;
        cv::Point offset; // from (0, 0)
    } cases[] = {
        {27, ReviewAction::Stop, {}},
        {'q', ReviewAction::Stop, {}},
        {' ', ReviewAction::Accept, {}},
        {'y', ReviewAction::Accept, {}},
        {'n', ReviewAction::Reject, {}},
        {'s', ReviewAction::Save, {}},
        {'a', ReviewAction::Detect, {}},
        {'x', ReviewAction::Other, {}},
        {-1, ReviewAction::Other, {}},
        {kLeft, ReviewAction::Move, {-2, 0}},
        {kUp, ReviewAction::Move, {0, -2}},
        {kRight | kShift, ReviewAction::Move, {10, 0}},
        {kDown | kCtrl, ReviewAction::Move, {0, 50}},
        {kLeft | kAlt, ReviewAction::Move, {-250, 0}},
        {kRight | kShift | kNum, ReviewAction::Move, {2, 0}}, // Num Lock on: not exactly Shift
        {kRight | kShift | kLock, ReviewAction::Move, {2, 0}},
    };
    for (const Case &c : cases) {
        // Starts at (0, 0), so afterwards it equals the step itself; keys other than arrows must
        // leave it there.
        cv::Point offset;
        EXPECT_EQ(review_key(c.key, offset), c.action) << std::hex << c.key;
        EXPECT_EQ(offset, c.offset) << std::hex << c.key;
    }
}

} // namespace

// The viewers' capture aids: the drop counts on the status panel against a
// live session of the simulated camera, the sensor timing read through the
// register map, the zoom box the aids measure on, and the live sharpness.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cci.h"
#include "frame_release.h"
#include "isreg.h"
#include "say.h"
#include "session.h"
#include "sharpness.h"
#include "sim_stream.h"
#include "temp_dir.h"
#include "track.h"
#include "viewer_aids.h"

namespace {

using namespace std::chrono_literals;

bool has_line(const std::vector<std::string> &lines, const std::string &want) {
    for (const auto &l : lines)
        if (l == want) return true;
    return false;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const auto &l : lines)
        s += l + "\n";
    return s;
}

// Switches the status panel on and draws one frame, so that its lines are
// made from the counters and registers as they are now (the caller
// captures the lines printed).
std::vector<std::string> status_now(ViewerAids &a, const cv::Mat &mosaic) {
    if (!a.aids.status()) a.aids.handle_key(aids::kKeyStatus);
    a.aids.handle_key('x'); // any program key: the figures are read again
    cv::Mat picture(mosaic.size(), CV_8UC3, cv::Scalar::all(0));
    a.aids.draw_main(picture, aids::AidsFrame{mosaic, 255, std::nullopt});
    return a.aids.status_lines();
}

// ---- drops of a live session ----

struct Live {
    ViewerAids aids;
    std::atomic<int> frames{0};
    std::vector<int> slow; // delivered frames (1-based) whose callback takes 2.5 periods
    std::chrono::microseconds period{0};
};
Live *g_live = nullptr;

void live_frame(tova_handle_t, FrameRecord *f) {
    g_live->aids.note_frame(f);
    own_frame(f).reset();
    const int n = ++g_live->frames;
    for (int s : g_live->slow)
        if (s == n) std::this_thread::sleep_for(g_live->period * 5 / 2);
}

TEST(ViewerAids, DropCountsAreTheDropsTheCameraReported) {
    // 50 frames a second (20.1 ms a frame at the default 1005 lines): a
    // callback of 2.5 periods loses two frames, with 10 ms to spare each way.
    TempDir dir("viewer-aids");
    const std::string profile_path = dir.file("cam.profile");
    const int delivered = 22;
    std::ofstream(profile_path) << "width = 64\nheight = 48\nfps = 50\nbits = 10\nsensor = IMX219\n"
                                << "scene = flat:300\nframes = " << delivered << "\n"
                                << "drop.camera = 4\nfail.frame_size = 3\n";
    isregp = check_name("IMX219");
    Live live;
    live.slow = {7, 15};
    live.period = std::chrono::microseconds(20100);
    g_live = &live;
    tova_handle_t handle = nullptr;
    live.aids.setup({}, 50, &handle);
    install_drop_counters(&live.aids);

    SensorProfile *profile = nullptr;
    tova_read_profile(profile_path.c_str(), &profile);
    StreamConfig config = program_stream(live_frame, viewer_camera_drop, viewer_preprocess_drop, 4);
    ASSERT_EQ(tova_initialize(&handle, profile, &config), 0);
    say_capture_begin();
    ASSERT_EQ(tova_start_streaming(handle), 0);
    for (int i = 0; i < 400 && live.frames < delivered; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms); // the drop report after the last frame, if any
    tova_stop_streaming(handle);
    tova_flush_event(handle);
    const std::string printed = say_capture_end();
    tova_finalize(handle);
    install_drop_counters(nullptr);

    ASSERT_EQ(live.frames, delivered);
    // The camera loses the frame after frames 4, 8, ..., 20; the two slow
    // callbacks lose two each; frames 3, 6, ..., 21 are of an unknown type.
    const int camera = delivered / 4, late = 2 * int(live.slow.size()), unknown = delivered / 3;
    say_capture_begin();
    const auto lines = status_now(live.aids, cv::Mat(48, 64, CV_8UC1, cv::Scalar(75)));
    say_capture_end();
    EXPECT_TRUE(has_line(lines, "dropped " + std::to_string(camera) + " camera " + std::to_string(late) +
                                    " late " + std::to_string(unknown) + " unreadable"))
        << joined(lines);
    // Each drop still prints its line, as without the aids.
    auto count = [&](const std::string &what) {
        int n = 0;
        for (size_t p = printed.find(what); p != std::string::npos; p = printed.find(what, p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Frame dropped by camera.\n"), camera) << printed;
    EXPECT_EQ(count("Frame dropped at preprocess.\n"), late) << printed;
    g_live = nullptr;
}

// ---- sensor timing through the register map ----

TEST(ViewerAids, TimingIsReadFromTheRegistersAndAFailedReadShowsNone) {
    struct Case {
        const char *what;
        std::string extra;
        int fps, frame_length, exposure;
        std::vector<std::string> want; // lines that must be there; none: no timing line at all
    };
    for (const Case &c : std::vector<Case>{
             {"fps 60, long frame",
              "",
              60,
              2000,
              500,
              {"exposure 500 lines = 8.333 ms", "frame 2000 lines = 33.333 ms (line 16.67 us)"}},
             {"exposure stretches the frame",
              "",
              30,
              1000,
              3000,
              {"exposure 3000 lines = 100.000 ms", "frame 3005 lines = 100.167 ms (line 33.33 us)"}},
             // frame_length_lines of the IMX219 is 0x0160/0x0161
             {"frame length unreadable", "fail.registers = 0x0160\n", 30, 1000, 1000, {}},
         }) {
        SimSession s("IMX219", "fps = " + std::to_string(c.fps) + "\n" + c.extra);
        ASSERT_EQ(s.status(), 0) << c.what;
        say_capture_begin();
        CCIRegWriteW(s.handle(), isregp->frame_length_lines.hi, isregp->frame_length_lines.lo,
                     c.frame_length);
        CCIRegWriteW(s.handle(), isregp->coarse_integration_time.hi, isregp->coarse_integration_time.lo,
                     c.exposure);
        say_capture_end();
        ViewerAids a;
        const tova_handle_t h = s.handle();
        a.setup({}, c.fps, &h);
        say_capture_begin();
        const auto lines = status_now(a, cv::Mat(48, 64, CV_8UC1, cv::Scalar(75)));
        const std::string printed = say_capture_end();
        for (const auto &w : c.want)
            EXPECT_TRUE(has_line(lines, w)) << c.what << "\n" << joined(lines);
        if (c.want.empty()) {
            for (const auto &l : lines)
                EXPECT_EQ(l.find("lines"), std::string::npos) << c.what << ": " << l;
            EXPECT_EQ(printed.find("register error"), std::string::npos) << printed; // read quietly
        }
    }
}

// ---- the zoom box ----

TEST(ViewerAids, ZoomBoxIsWhereTheZoomPictureCameFromAndNoneWhileDragging) {
    cv::Mat rgb(120, 160, CV_8UC3);
    cv::randu(rgb, 0, 255);
    ZoomState z;
    z.Width = 160;
    z.Height = 120;
    EXPECT_FALSE(aids_zoom_box(z));
    say_capture_begin();
    zoom_mouse(z, Geometry::Inner, 1, 30, 20);
    zoom_mouse(z, Geometry::Inner, 0, 30 + 51, 20 + 43);
    zoom_mouse(z, Geometry::Inner, 4, 30 + 51, 20 + 43); // 48 x 40
    zoom_step(z, {Geometry::Inner, Follow::EdgeLimited}, rgb, nullptr, nullptr);
    const auto box = aids_zoom_box(z);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, cv::Rect(30, 20, 48, 40));
    EXPECT_EQ(cv::norm(rgb(*box), z.ZoomImg, cv::NORM_INF), 0);
    // glance4: a frame read out before the window moved is shown that far on.
    z.readout_lag = {6, -4};
    imageCopy(z.from.x - 6, z.from.y + 4, rgb, z.ZoomImg);
    EXPECT_EQ(cv::norm(rgb(*aids_zoom_box(z)), z.ZoomImg, cv::NORM_INF), 0);
    // A new drag: the old zoom picture is no box of this frame.
    zoom_mouse(z, Geometry::Inner, 1, 90, 70);
    say_capture_end();
    EXPECT_FALSE(aids_zoom_box(z));
}

// ---- the live sharpness score ----

// One star of this sigma at (x, y) and a fainter one elsewhere, on a sky of
// 20: the same light whatever the seeing (peak 200 at sigma 1).
cv::Mat star_field(double sigma, double x = 52.3, double y = 41.6) {
    cv::Mat m(120, 160, CV_8UC1, cv::Scalar(20));
    const double k = 1.0 / (sigma * sigma);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            const double dx = c - x, dy = r - y, dx2 = c - 120.0, dy2 = r - 90.0;
            const double v = 20 + 200 * k * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)) +
                             150 * k * std::exp(-(dx2 * dx2 + dy2 * dy2) / (2 * sigma * sigma));
            m.at<uint8_t>(r, c) = uint8_t(std::min(255.0, v));
        }
    return m;
}

std::string score_shown(ViewerAids &a, const cv::Mat &mosaic, std::optional<cv::Rect> zoom) {
    const aids::AidsFrame f{mosaic, 255, zoom};
    a.live_score(f);
    cv::Mat picture(mosaic.size(), CV_8UC3, cv::Scalar::all(0));
    a.aids.handle_key('x'); // renew the panel now, not half a second later
    a.aids.draw_main(picture, f);
    for (const auto &l : a.aids.status_lines())
        if (l.rfind("sharpness ", 0) == 0) return l;
    return "";
}

TEST(ViewerAids, LiveScoreIsShownOnlyWithThePanelOnTheZoomBoxElseThePicture) {
    ViewerAids a;
    a.setup({}, 30, nullptr);
    const cv::Mat sharp = star_field(1.0);
    const cv::Rect box(28, 20, 48, 44);

    // Off: nothing computed, so nothing to show once the panel comes on.
    say_capture_begin();
    a.live_score(aids::AidsFrame{sharp, 255, box});
    a.aids.handle_key(aids::kKeyStatus);
    cv::Mat picture(sharp.size(), CV_8UC3, cv::Scalar::all(0));
    a.aids.draw_main(picture, aids::AidsFrame{sharp, 255, box});
    for (const auto &l : a.aids.status_lines())
        EXPECT_EQ(l.rfind("sharpness", 0), std::string::npos) << l;

    const double in_box = live_sharpness(sharp, box), whole = live_sharpness(sharp, std::nullopt);
    EXPECT_EQ(whole, mosaic_sharpness(sharp.data, sharp.cols, sharp.rows, int(sharp.step[0])));
    ASSERT_NE(score_line(in_box, true), score_line(whole, true)); // the two areas tell apart
    EXPECT_EQ(score_shown(a, sharp, box), score_line(in_box, true));
    EXPECT_EQ(score_shown(a, sharp, std::nullopt), score_line(whole, false));
    say_capture_end();
}

TEST(ViewerAids, LiveScoreOfAStarInTheBoxFallsWithTheSeeingWhereverTheStarSits) {
    // A star of the zoom box, sharp (sigma 1) and blurred (sigma 2), at
    // rows across two groups of four and at sub-pixel places: wherever it
    // sits, the sharp star reads higher than the blurred one does anywhere,
    // so a jitter of the star never reads as better seeing. (Scored on
    // one set of row groups alone, the sharp star read 4.7 to 1893 here.)
    const cv::Rect box(28, 20, 48, 44);
    std::vector<double> sharp, blurred;
    for (double y = 38.0; y < 46.0; y += 0.75) {
        sharp.push_back(live_sharpness(star_field(1.0, 52.3, y), box));
        blurred.push_back(live_sharpness(star_field(2.0, 52.3, y), box));
    }
    EXPECT_GT(*std::min_element(sharp.begin(), sharp.end()),
              2 * *std::max_element(blurred.begin(), blurred.end()));
    // A box that leaves the picture is scored on its part inside; one wholly
    // outside has no score (not the whole picture's).
    const cv::Mat m = star_field(1.0);
    EXPECT_EQ(live_sharpness(m, cv::Rect(140, 100, 40, 40)), live_sharpness(m, cv::Rect(140, 100, 20, 20)));
    EXPECT_EQ(live_sharpness(m, cv::Rect(200, 200, 40, 40)), 0);
}

} // namespace

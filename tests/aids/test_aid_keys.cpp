// The aid keys: all off at start, each toggled on and off (the histogram
// and reticle step through their modes), with all off the pictures left as
// the program drew them; the status panel's figures.
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "aids.h"
#include "say.h"

namespace {

using aids::CaptureAids;

constexpr int kShift = 1 << 16, kNumLock = 16 << 16;

// A 16-bit frame with a sky, one star and a saturated corner, and the
// picture a program would show of it.
struct Scene {
    cv::Mat mosaic{240, 320, CV_16UC1, cv::Scalar(200)};
    cv::Mat picture{240, 320, CV_8UC3, cv::Scalar(30, 40, 50)};
    cv::Rect box{140, 100, 40, 40};
    Scene() {
        for (int y = 0; y < mosaic.rows; ++y)
            for (int x = 0; x < mosaic.cols; ++x) {
                const double r2 = (x - 160.3) * (x - 160.3) + (y - 120.6) * (y - 120.6);
                mosaic.at<uint16_t>(y, x) =
                    uint16_t(200 + std::lround(500 * std::exp(-r2 / 4.5)) + (x * 7 + y * 3) % 5);
            }
        mosaic(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(1023));
    }
    aids::AidsFrame frame(bool zoom = true) const {
        return {mosaic, 1023, zoom ? std::optional(box) : std::nullopt};
    }
};

bool same(const cv::Mat &a, const cv::Mat &b) {
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(AidKeys, EachAidTogglesOnItsKeyAndAllStartOff) {
    CaptureAids a;
    EXPECT_FALSE(a.any_on());
    say_capture_begin();
    struct Step {
        int key;
        const char *line;
        bool any_on_after;
    } steps[] = {
        {'1', "Focus Aid is Enabled.\n", true},
        {'1', "Focus Aid is Disabled.\n", false},
        {'2', "Histogram is set to Linear.\n", true},
        {'2' | kNumLock, "Histogram is set to Logarithmic.\n", true},
        {'2', "Histogram is Disabled.\n", false},
        {'3', "Saturation Highlight is Enabled.\n", true},
        {'3', "Saturation Highlight is Disabled.\n", false},
        {'4', "Status Panel is Enabled.\n", true},
        {'4', "Status Panel is Disabled.\n", false},
        {'5', "Reticle is set to Picture Centre.\n", true},
        {'5', "Reticle is set to Zoom Box.\n", true},
        {'5', "Reticle is Disabled.\n", false},
        {'?' | kShift, "Key Help is Enabled.\n", true},
        {'?' | kShift, "Key Help is Disabled.\n", false},
    };
    say_capture_end();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.line);
        say_capture_begin();
        EXPECT_TRUE(a.handle_key(s.key));
        EXPECT_EQ(say_capture_end(), s.line);
        EXPECT_EQ(a.any_on(), s.any_on_after);
    }
}

TEST(AidKeys, ProgramKeysAreLeftToTheProgram) {
    CaptureAids a;
    // The program's own keys (gamma 0, the step and mode keys, arrows with
    // their letters' low byte) and no key at all pass through silently.
    for (int key : std::initializer_list<int>{-1, '0', 'q', 'y', ';', ' ', 0xff51, 0xff53 | (4 << 16),
                                              'Q' | kShift, '1' + 0x100, 0xffb1}) {
        SCOPED_TRACE(key);
        say_capture_begin();
        EXPECT_FALSE(a.handle_key(key));
        EXPECT_EQ(say_capture_end(), "");
    }
    EXPECT_FALSE(a.any_on());
}

TEST(AidKeys, WithAllOffThePicturesAreUntouched) {
    const Scene s;
    CaptureAids a;
    cv::Mat pic = s.picture.clone();
    const cv::Mat zoom = s.picture(s.box).clone();
    EXPECT_EQ(&a.zoom_view(zoom, s.frame()), &zoom);
    a.draw_main(pic, s.frame());
    EXPECT_TRUE(same(pic, s.picture));

    // Each aid on draws something; off again, nothing.
    say_capture_begin();
    for (int key : {'1', '2', '3', '4', '5', '?'}) {
        SCOPED_TRACE(char(key));
        a.handle_key(key);
        if (key == '2')
            a.handle_key(key), a.handle_key(key), a.handle_key(key); // through log and off to linear
        if (key == '5') a.handle_key(key);                           // the zoom-box reticle
        cv::Mat on = s.picture.clone(), zoom_on = zoom.clone();
        const cv::Mat &shown = a.zoom_view(zoom_on, s.frame());
        a.draw_main(on, s.frame());
        const bool zoom_drawn = key == '1' || key == '3';
        EXPECT_EQ(&shown != &zoom_on, zoom_drawn);
        EXPECT_TRUE(same(zoom_on, zoom)) << "the zoom image itself is kept for tracking";
        EXPECT_FALSE(same(on, s.picture));
        if (key == '5')
            a.handle_key(key);
        else if (key == '2')
            a.handle_key(key), a.handle_key(key);
        else
            a.handle_key(key);
        ASSERT_FALSE(a.any_on());
        cv::Mat off = s.picture.clone();
        EXPECT_EQ(&a.zoom_view(zoom, s.frame()), &zoom);
        a.draw_main(off, s.frame());
        EXPECT_TRUE(same(off, s.picture));
    }
    say_capture_end();
}

TEST(AidKeys, FocusAidMeasuresTheZoomedStarAndKeepsItsHistory) {
    const Scene s;
    CaptureAids a;
    say_capture_begin();
    a.handle_key('1');
    say_capture_end();
    const cv::Mat zoom = s.picture(s.box).clone();
    for (int i = 0; i < 120; ++i) {
        cv::Mat pic = s.picture.clone();
        const cv::Mat &z = a.zoom_view(zoom, s.frame());
        EXPECT_GE(z.cols, zoom.cols);
        a.draw_main(pic, s.frame());
    }
    ASSERT_TRUE(a.last_focus().has_value());
    EXPECT_NEAR(a.last_focus()->x, 160.3, 0.1);
    EXPECT_NEAR(a.last_focus()->hfd, 2.3548 * 1.5, 0.05 * 2.3548 * 1.5);
    EXPECT_EQ(a.focus_history().size(), CaptureAids::kFocusHistory);

    // A frame without samples (a frame of an unknown type) leaves the
    // figure and its history as they were.
    {
        CaptureAids b;
        say_capture_begin();
        b.handle_key('1');
        say_capture_end();
        cv::Mat pic = s.picture.clone();
        b.draw_main(pic, s.frame());
        ASSERT_EQ(b.focus_history().size(), 1u);
        b.draw_main(pic, aids::AidsFrame{cv::Mat(), 1023, s.box});
        ASSERT_TRUE(b.last_focus().has_value());
        EXPECT_NEAR(b.last_focus()->x, 160.3, 0.1);
        EXPECT_EQ(b.focus_history().size(), 1u);
    }

    // No selection: the square in the middle of the picture is measured.
    cv::Mat pic = s.picture.clone();
    a.draw_main(pic, s.frame(false));
    ASSERT_TRUE(a.last_focus().has_value());
    EXPECT_NEAR(a.last_focus()->x, 160.3, 0.1);
    EXPECT_FALSE(same(pic, s.picture));

    // A box of sky alone: no figure, no entry, no crash.
    aids::AidsFrame sky{cv::Mat(240, 320, CV_16UC1, cv::Scalar(200)), 1023, s.box};
    a.zoom_view(zoom, sky);
    a.draw_main(pic, sky);
    EXPECT_FALSE(a.last_focus().has_value());
    EXPECT_EQ(a.focus_history().size(), CaptureAids::kFocusHistory);
}

TEST(AidKeys, StatusShowsDropsAndSensorTiming) {
    std::atomic<uint64_t> camera{3}, late{2}, unreadable{1};
    int frame_length = 1000, exposure = 1000, reads = 0;
    CaptureAids a;
    aids::AidsSetup setup;
    setup.fps = 30;
    setup.read_timing = [&](int *fl, int *ex) {
        ++reads;
        *fl = frame_length, *ex = exposure;
        return true;
    };
    setup.camera_drops = &camera;
    setup.preprocess_drops = &late;
    setup.unreadable_frames = &unreadable;
    a.setup(setup);
    say_capture_begin();
    a.handle_key('4');
    const Scene s;
    cv::Mat pic = s.picture.clone();
    a.draw_main(pic, s.frame());
    a.draw_main(pic, s.frame());
    auto has = [&](const std::string &t) {
        for (const auto &l : a.status_lines())
            if (l.find(t) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("dropped 3 camera 2 late 1 unreadable"));
    EXPECT_TRUE(has("exposure 1000 lines = 33.333 ms"));
    EXPECT_TRUE(has("frame 1005 lines = 33.500 ms"));
    EXPECT_TRUE(has("sensor 29.85 fps"));
    EXPECT_TRUE(has("fps measured")); // from the second frame on
    EXPECT_EQ(reads, 1);              // read once when switched on

    // A program key may change the registers: read again after it.
    camera = 4;
    exposure = 3000;
    a.handle_key('s');
    a.draw_main(pic, s.frame());
    EXPECT_EQ(reads, 2);
    EXPECT_TRUE(has("dropped 4 camera"));
    EXPECT_TRUE(has("frame 3005 lines = 100.167 ms"));
    say_capture_end();
}

TEST(AidKeys, RecorderStatusEstimatesTheClipsThatFit) {
    CaptureAids a;
    aids::AidsSetup setup;
    setup.recorder = true;
    setup.burst_bytes = 100u << 20;
    setup.frames_per_clip = 100;
    setup.output_dir = "/tmp";
    a.setup(setup);
    say_capture_begin();
    a.handle_key('4');
    say_capture_end();
    const Scene s;
    cv::Mat pic = s.picture.clone();
    a.draw_main(pic, s.frame());
    bool burst = false, fit = false;
    for (const auto &l : a.status_lines()) {
        burst |= l.rfind("burst 104.9 MB (100 frames), free memory ", 0) == 0;
        fit |= l.find("free at /tmp: ") == 0 && l.find("more clips fit") != std::string::npos;
    }
    EXPECT_TRUE(burst);
    EXPECT_TRUE(fit);

    // After a clip the estimate follows its size.
    a.note_clip(50u << 20, 100);
    a.handle_key('s'); // a program key renews the panel
    a.draw_main(pic, s.frame());
    bool last = false;
    for (const auto &l : a.status_lines())
        last |= l.find("(last 52.4 MB, 100 frames)") != std::string::npos;
    EXPECT_TRUE(last);
}

} // namespace

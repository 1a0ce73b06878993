// The capture aids of the preview still programs: which frames the aids
// read samples from, and the dropped-frame counts of a live still run on
// the simulated camera against the drops the camera reported.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "say.h"
#include "still_aids.h"
#include "still_run.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

} // namespace

TEST(StillAidsFrame, OnlyAKnownFrameHoldingThePictureGivesSamples) {
    std::vector<uint16_t> samples(8 * 6, 700);
    samples[5] = 1023;
    struct Case {
        const char *what;
        int type, width, height, len;
        bool data, seen;
    };
    const Case cases[] = {
        {"a RAW16 frame of the picture's size", TOVA_FORMAT_RAW16, 8, 6, 96, true, true},
        {"longer than the picture needs", TOVA_FORMAT_RAW16, 8, 6, 200, true, true},
        {"unknown type (length 0)", 99, 8, 6, 0, true, false},
        {"an 8-bit mosaic", TOVA_FORMAT_MOSAIC8, 8, 6, 48, true, false},
        {"one byte short", TOVA_FORMAT_RAW16, 8, 6, 95, true, false},
        {"narrower than the picture", TOVA_FORMAT_RAW16, 6, 6, 72, true, false},
        {"lower than the picture", TOVA_FORMAT_RAW16, 8, 4, 64, true, false},
        {"no data", TOVA_FORMAT_RAW16, 8, 6, 96, false, false},
    };
    for (const Case &c : cases) {
        FrameRecord frame{c.type, c.width, c.height, TOVA_FORMAT_RAW16, c.data ? samples.data() : nullptr};
        const aids::AidsFrame f = raw16_aids_frame(&frame, c.len, cv::Size(8, 6));
        EXPECT_EQ(f.top, 1023) << c.what;
        EXPECT_FALSE(f.zoom) << c.what;
        ASSERT_EQ(!f.mosaic.empty(), c.seen) << c.what;
        if (!c.seen) continue;
        // The frame's own readings, not a copy: row by row as delivered.
        EXPECT_EQ(f.mosaic.type(), CV_16UC1) << c.what;
        EXPECT_EQ(f.mosaic.size(), cv::Size(8, 6)) << c.what;
        EXPECT_EQ(f.mosaic.data, reinterpret_cast<uchar *>(samples.data())) << c.what;
        EXPECT_EQ(f.mosaic.at<uint16_t>(0, 5), 1023) << c.what;
    }
    EXPECT_TRUE(raw16_aids_frame(nullptr, 96, cv::Size(8, 6)).mosaic.empty());

    // Asking the library for the length: the same, and nothing printed for
    // a type it does not know.
    FrameRecord known{TOVA_FORMAT_RAW16, 8, 6, TOVA_FORMAT_RAW16, samples.data()};
    FrameRecord unknown{99, 8, 6, TOVA_FORMAT_RAW16, samples.data()};
    say_capture_begin();
    EXPECT_EQ(raw16_aids_frame(&known, cv::Size(8, 6)).mosaic.data,
              reinterpret_cast<uchar *>(samples.data()));
    EXPECT_TRUE(raw16_aids_frame(&unknown, cv::Size(8, 6)).mosaic.empty());
    EXPECT_TRUE(raw16_aids_frame(nullptr, cv::Size(8, 6)).mosaic.empty());
    EXPECT_EQ(say_capture_end(), "");
}

// ---- a live still run ----

namespace {

StillParts g_parts;
std::atomic<int> g_frames{0};
std::vector<int> g_slow;          // delivered frames (1-based) whose callback takes 2.5 periods
constexpr auto kPeriod = 30100us; // 50 frames a second at 1000 lines: 1505 lines a frame
constexpr int kDelivered = 22;
std::vector<std::string> g_live_status; // the status panel drawn on the last frame

void live_frame(tova_handle_t, FrameRecord *raw) {
    OwnedFrame owned = own_frame(raw);
    FrameRecord *frame = owned.get();
    const int n = ++g_frames;
    if (n == 1 && !g_parts.aids.status()) g_parts.aids.handle_key(aids::kKeyStatus);
    if (n == kDelivered) g_parts.aids.handle_key('x'); // a program key: the panel reads the sensor again
    int len = 0;
    frame_length(frame, &len);
    show_and_wait(g_parts, "live", 64, 48, raw16_aids_frame(frame, len, g_parts.view.BGRImg.size()));
    if (n == kDelivered) g_live_status = g_parts.aids.status_lines();
    owned.reset();
    for (int s : g_slow)
        if (s == n) std::this_thread::sleep_for(kPeriod * 5 / 2);
    if (n == kDelivered) cam.stop_process = 1;
}

} // namespace

TEST(StillAidsRun, DropCountsAreTheDropsTheCameraReported) {
    const TempDir dir("still-aids");
    const std::string profile = dir.file("cam.profile");
    std::ofstream(profile) << "width = 64\nheight = 48\nfps = 50\nbits = 10\nsensor = IMX219\n"
                           << "scene = flat:300\nframes = " << kDelivered << "\n"
                           << "drop.camera = 4\nfail.frame_size = 3\n";
    const std::string out = dir.file("out");
    std::vector<std::string> words = {"stilltest", profile, "IMX219", out, "100", "256", "1500"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    g_slow = {7, 15};
    g_frames = 0;
    g_live_status.clear();
    PreviewRow row{.still = {.title = "still aids test"}, .keys = dwell_key_help};
    CaptureHooks hooks;
    hooks.on_frame = live_frame;
    // The last frame stops the run; a session that never gets there ends
    // the wait after 20 s, and the counts below say what was missing.
    const auto began = std::chrono::steady_clock::now();
    hooks.wait_done = [began] {
        return cam.stop_process.load() != 0 || std::chrono::steady_clock::now() - began > 20s;
    };
    say_capture_begin();
    const int status = run_still_preview(int(words.size()), argv.data(), row, hooks, g_parts);
    const std::string printed = say_capture_end();
    ASSERT_EQ(status, 1) << printed;
    ASSERT_EQ(g_frames, kDelivered) << printed;

    // The camera loses the slot after frames 4, 8, ..., 20; every third
    // delivered frame has an unknown type; each slow callback costs frames
    // that the library reports as dropped at preprocess.
    const int camera = kDelivered / 4, unknown = kDelivered / 3;
    const int late = occurrences(printed, "Frame dropped at preprocess.\n");
    EXPECT_EQ(occurrences(printed, "Frame dropped by camera.\n"), camera) << printed;
    EXPECT_EQ(occurrences(printed, "Unkown frame type.\n"), unknown) << printed;
    EXPECT_GE(late, int(g_slow.size())) << printed;
    EXPECT_EQ(g_parts.drops.camera.load(), uint64_t(camera));
    EXPECT_EQ(g_parts.drops.preprocess.load(), uint64_t(late));
    EXPECT_EQ(g_parts.drops.unknown.load(), uint64_t(unknown));

    // The status panel shows those counts (made anew for a program key; the
    // camera is closed now, so the sensor timing is left out).
    cam.handle = nullptr;
    g_parts.aids.handle_key('x');
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar::all(0));
    say_capture_begin();
    g_parts.aids.draw_main(picture, aids::AidsFrame{});
    say_capture_end();
    const std::string want = "dropped " + std::to_string(camera) + " camera " + std::to_string(late) +
                             " late " + std::to_string(unknown) + " unreadable";
    std::string lines;
    bool found = false;
    for (const auto &l : g_parts.aids.status_lines()) {
        lines += l + "\n";
        found = found || l == want;
    }
    EXPECT_TRUE(found) << want << "\n" << lines;

    // During the run the panel had the sensor's timing from its registers:
    // the exposure written at start, the frame stretched to hold it.
    std::string live;
    for (const auto &l : g_live_status)
        live += l + "\n";
    EXPECT_NE(live.find("exposure 1500 lines = 30.000 ms\n"), std::string::npos) << live;
    EXPECT_NE(live.find("frame 1505 lines = 30.100 ms (line 20.00 us)\n"), std::string::npos) << live;
}

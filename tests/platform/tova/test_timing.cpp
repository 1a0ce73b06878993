// When frames come and which are lost: the rule as a function of the clock
// readings, then a live session against it (intervals, drops of a slow
// callback, camera drops).
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "timing.h"
#include "tova.h"

namespace {

using namespace std::chrono_literals;
using tova::after_frame;
using tova::Clock;

TEST(Timing, LineTimeAndPeriodFollowTheProfile) {
    EXPECT_DOUBLE_EQ(tova::line_seconds(30), 1.0 / 30000); // 33.3 us a line at 30 fps
    EXPECT_DOUBLE_EQ(tova::frame_period(30, 1000, 100), 1000 * tova::line_seconds(30));
    EXPECT_DOUBLE_EQ(tova::frame_period(30, 1000, 2000), 2005 * tova::line_seconds(30));
}

TEST(Timing, OnlyTheCallbacksOwnTimeDropsFrames) {
    const Clock::time_point t0{};
    const Clock::duration p = 33500us;
    struct Case {
        const char *what;
        Clock::duration late, busy;
        bool camera_lost;
        uint64_t dropped;
        Clock::duration next; // from the frame's due time
    };
    for (const Case &c : std::vector<Case>{
             {"quick callback", 1ms, 5ms, false, 0, p},
             // the library took 29 ms to make the first frame: the callback's
             // 5 ms lose nothing, the next frame keeps its time
             {"slow first frame", 29ms, 5ms, false, 0, p},
             {"busy 2.5 periods", 0ms, 2 * p + p / 2, false, 2, 3 * p},
             {"busy exactly one period", 0ms, p, false, 1, 2 * p},
             {"late by more than a period", 40ms, 5ms, false, 0, 40ms + p}, // the clock restarts there
             {"camera loses the next frame", 0ms, 5ms, true, 0, 2 * p},
             {"both", 0ms, p + 1ms, true, 1, 3 * p},
         }) {
        const auto r = after_frame(t0, t0 + c.late, t0 + c.late + c.busy, p, c.camera_lost);
        EXPECT_EQ(r.dropped, c.dropped) << c.what;
        EXPECT_EQ(r.next - t0, c.next) << c.what;
    }
}

// A live session: arrival times and drop reports of each frame.
struct Record {
    std::mutex m;
    std::vector<Clock::time_point> arrivals;
    std::atomic<int> frames{0}, preprocess{0}, camera{0};
    std::atomic<int> sleep_us{0};
    int stop_at = -1; // the callback of this frame stops streaming
};
Record *g = nullptr;

void on_frame(tova_handle_t h, FrameRecord *f) {
    {
        std::lock_guard<std::mutex> lock(g->m);
        g->arrivals.push_back(Clock::now());
    }
    free(f->data);
    free(f);
    const int n = g->frames.load();
    if (n == g->stop_at) tova_stop_streaming(h);
    if (g->sleep_us > 0 && n != g->stop_at)
        std::this_thread::sleep_for(std::chrono::microseconds(g->sleep_us));
    ++g->frames;
}
void on_camera(int32_t) { ++g->camera; }
void on_preprocess(int32_t) { ++g->preprocess; }

class LiveTiming : public testing::Test {
  protected:
    void SetUp() override { g = &rec; }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(tova_finalize(handle), 0);
        }
        g = nullptr;
    }
    void open(const std::string &extra) {
        const std::string path = dir.write("cam.profile", "width = 64\nheight = 48\n" + extra);
        SensorProfile *profile = nullptr;
        tova_read_profile(path.c_str(), &profile);
        StreamConfig c{};
        c.on_camera_drop = on_camera;
        c.on_preprocess_drop = on_preprocess;
        c.on_frame = on_frame;
        c.frame_format = TOVA_FORMAT_MOSAIC8;
        ASSERT_EQ(tova_initialize(&handle, profile, &c), 0);
    }
    void run_until(int frames) {
        ASSERT_EQ(tova_start_streaming(handle), 0);
        const auto end = Clock::now() + 30s;
        while (rec.frames < frames && Clock::now() < end)
            std::this_thread::sleep_for(1ms);
        tova_stop_streaming(handle);
        tova_flush_event(handle);
        ASSERT_GE(rec.frames, frames);
    }
    // Frame periods between the first and the last arrival.
    double slots() {
        std::lock_guard<std::mutex> lock(rec.m);
        return std::chrono::duration<double>(rec.arrivals.back() - rec.arrivals.front()).count() / period;
    }

    TempDir dir;
    Record rec;
    tova_handle_t handle = nullptr;
    double period = 0;
};

// Each slot of the sensor's clock is a delivered frame or a reported drop:
// the figures a program derives (frame rate, drops) add up.
TEST_F(LiveTiming, FramesComeAtThePeriodOfTheRegisters) {
    // 25 fps at 1000 lines; the default exposure of 1000 lines asks for 1005
    open("fps = 25\n");
    period = tova::frame_period(25, 1000, 1000);
    run_until(15);
    EXPECT_NEAR(slots(), double(rec.arrivals.size() - 1), 0.5);
    EXPECT_EQ(rec.preprocess, 0);
}

TEST_F(LiveTiming, ASlowCallbackLosesTheFramesDueMeanwhile) {
    open("fps = 50\n");
    period = tova::frame_period(50, 1000, 1000);
    rec.sleep_us = int(2.5 * period * 1e6); // two frames come due during each
    rec.stop_at = 8;                        // and the ninth stops streaming at once
    run_until(9);
    EXPECT_EQ(rec.preprocess, 2 * 8);
    EXPECT_NEAR(slots(), 8 + 2 * 8, 0.5);
}

TEST_F(LiveTiming, ACameraDropLeavesItsSlotEmpty) {
    open("fps = 25\ndrop.camera = 3\n");
    period = tova::frame_period(25, 1000, 1000);
    rec.stop_at = 12;
    run_until(13);
    EXPECT_EQ(rec.camera, 4);          // after frames 3, 6, 9 and 12
    EXPECT_NEAR(slots(), 12 + 4, 0.5); // each lost frame's slot lies before the next arrival
    EXPECT_EQ(rec.preprocess, 0);
}

TEST_F(LiveTiming, UnknownFrameTypesAreDeliveredNotDropped) {
    open("fps = 25\nfail.frame_size = 2\n");
    period = tova::frame_period(25, 1000, 1000);
    rec.stop_at = 9;
    run_until(10);
    EXPECT_NEAR(slots(), 9, 0.5);
    EXPECT_EQ(rec.preprocess + rec.camera, 0);
}

} // namespace

// The long-exposure rules: frame numbering, completion, pause and resume,
// and the keys of both programs in each state. Register keys run against
// the simulated sensor.
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cci.h"
#include "exposure.h"
#include "isreg.h"
#include "lifecycle.h"
#include "say.h"
#include "session.h"

namespace {

// Goes through set_plan because the plan and WaitCount belong together: 10 seconds give WaitCount
// 12, for the clearing frame and the skipped one ahead of the sum.
DwellState dwell_with_plan(int plan) {
    DwellState s;
    set_plan(s, plan);
    return s;
}

// One Dwell frame as the callback runs it: the pass, then the completion
// test. Returns the pass; *done tells whether the exposure completed.
Pass dwell_step(DwellState &s, bool *done) {
    // Completion is judged after the frame is counted and before dwell_finished, which returns the
    // state to the preview.
    Pass p = dwell_frame(s);
    *done = exposure_complete(s);
    if (*done) dwell_finished(s);
    return p;
}

// Keys with no camera open: only the sensor keys would reach the handle.
const KeyContext kNoSensor{nullptr, &isreg[0], cam};

// Presses the keys in order on one state and returns all that they said, joined together.
std::string keys(DwellState &s, std::initializer_list<int> ks, const KeyContext &ctx = kNoSensor) {
    say_capture_begin();
    for (int k : ks)
        dwell_key(ctx, k, s);
    return say_capture_end();
}

} // namespace

// Frame 1 clears the sum, frame 2 is skipped, and frames 3 to 12 are added, so 10 seconds need 12
// frames. Until space is pressed the frames are only previews and do not count.
TEST(DwellExposure, TenSecondsTakeTwelveFramesAndSumTen) {
    DwellState s = dwell_with_plan(10);
    bool done = false;
    EXPECT_EQ(dwell_step(s, &done), Pass::Preview);
    EXPECT_EQ(keys(s, {' '}), "Exposure\n");

    std::vector<Pass> passes;
    std::vector<int> shown; // the overlay's first number after each frame
    int adds = 0, frames = 0, completed_at = 0;
    say_capture_begin();
    // The limit of 20 makes an exposure that never completes fail the checks below instead of
    // hanging the test.
    while (!done && frames < 20) {
        ++frames;
        // The number that this frame is about to get, noted before dwell_frame raises the counter.
        const int count = s.frame_count + 1;
        // The steps of dwell_step are written out here, because frame_count has to be looked at
        // between completion and dwell_finished.
        Pass p = dwell_frame(s);
        passes.push_back(p);
        adds += p == Pass::Add;
        done = exposure_complete(s);
        if (done) {
            completed_at = count;
            EXPECT_EQ(s.frame_count - 2, 10) << "seconds in the names";
            dwell_finished(s);
        }
        // Read after dwell_finished, so the twelfth entry is 0 and the 10 never appears in the
        // list.
        shown.push_back(s.ExpTime);
    }
    std::string out = say_capture_end();
    EXPECT_EQ(completed_at, 12);
    // Frames 3 to 12, one for each second of the plan.
    EXPECT_EQ(adds, 10);
    EXPECT_EQ(passes[0], Pass::Clear);
    EXPECT_EQ(passes[1], Pass::None);
    EXPECT_EQ(shown, (std::vector<int>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    EXPECT_EQ(out.substr(0, 32), "frame_count = 1\nframe_count = 2\n");
    EXPECT_EQ(s.ExpStatus, 0);
    EXPECT_EQ(s.ExpTimePlan, 10) << "the plan stays for the next exposure";
    // One exposure per press of space: the next frame is a preview again, although the plan is
    // still set.
    EXPECT_EQ(dwell_step(s, &done), Pass::Preview);
    EXPECT_FALSE(done);
}

TEST(DwellExposure, PauseNeitherLosesNorDoublesFrames) {
    DwellState s = dwell_with_plan(5);
    keys(s, {' '});
    bool done = false;
    say_capture_begin();
    for (int i = 0; i < 4; ++i)
        dwell_step(s, &done); // clear, skip, add, add
    EXPECT_EQ(keys(s, {'p'}), "Pause\n");
    // A paused frame shows the sum but is not counted: frame_count stays at 4 and the elapsed time
    // at 4 - 2 = 2 seconds.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dwell_step(s, &done), Pass::ShowSum);
    EXPECT_EQ(s.frame_count, 4);
    EXPECT_EQ(s.ExpTime, 2);
    EXPECT_EQ(keys(s, {' '}), "Exposure\n");
    std::vector<Pass> rest;
    // Plan 5 gives WaitCount 7, so frames 5, 6 and 7 remain. Their three adds and the two from
    // before the pause make the 5 seconds.
    while (!done)
        rest.push_back(dwell_step(s, &done));
    say_capture_end();
    EXPECT_EQ(rest, (std::vector<Pass>{Pass::Add, Pass::Add, Pass::Add})) << "resumed without a new clear";
}

TEST(DwellExposure, ShorteningDuringAPause) {
    // To the count already reached: complete on the next frame.
    DwellState s = dwell_with_plan(10);
    keys(s, {' '});
    bool done = false;
    say_capture_begin();
    // Frames 1 to 5: frame_count is now 5, with three of them added.
    for (int i = 0; i < 5; ++i)
        dwell_step(s, &done);
    keys(s, {'p'});
    // Seven presses take the plan from 10 to 3 and WaitCount from 12 to 5, just the count already
    // reached.
    for (int i = 0; i < 7; ++i)
        dwell_key(kNoSensor, 'd', s);
    say_capture_end();
    EXPECT_EQ(s.ExpTimePlan, 3);
    EXPECT_EQ(s.WaitCount, 5);
    EXPECT_EQ(s.SettingMode, 1) << "d also selects the digital gain mode";
    // The pass is still that of a pause, yet the completion test holds: it does not wait for the
    // exposure to be resumed.
    EXPECT_EQ(dwell_step(s, &done), Pass::ShowSum);
    EXPECT_TRUE(done);

    // Below it: never complete again unless the plan is lengthened back.
    s = dwell_with_plan(10);
    keys(s, {' '});
    say_capture_begin();
    for (int i = 0; i < 5; ++i)
        dwell_step(s, &done);
    keys(s, {'p'});
    // One press more than above: plan 2 and WaitCount 4, with frame_count already at 5. Every
    // further frame moves the count away from the mark.
    for (int i = 0; i < 8; ++i)
        dwell_key(kNoSensor, 'd', s);
    keys(s, {' '});
    // Far more frames than the original plan of 12 would need.
    for (int i = 0; i < 30; ++i) {
        dwell_step(s, &done);
        ASSERT_FALSE(done) << "frame " << i;
    }
    say_capture_end();
}

// The same key depends on the state: p pauses while exposing but adds 10000 in the preview, and u
// and d change the plan only in a pause. In seconds mode the plan never falls below 1: j takes 10
// from 10 and ends at 1, as does the much larger step of the semicolon. WaitCount follows as plan
// + 2 in every row.
TEST(DwellKeys, WhatEachStateTakes) {
    struct Case {
        int status; // 0 preview, 1 exposing, 2 paused
        int mode;   // SettingMode before the key
        int key;
        std::string out;
        int status_after, mode_after, plan_after, wait_after;
    };
    // Plan 10 (WaitCount 12) before every key.
    const Case cases[] = {
        {0, 0, ' ', "Exposure\n", 1, 0, 10, 12},
        {1, 0, ' ', "Exposure\n", 1, 0, 10, 12},
        {2, 0, ' ', "Exposure\n", 1, 0, 10, 12},
        {1, 0, 'p', "Pause\n", 2, 0, 10, 12},
        {2, 0, 'p', "", 2, 0, 10, 12},
        {1, 0, 'u', "", 1, 0, 10, 12},
        {1, 2, 'h', "", 1, 2, 10, 12},
        {2, 0, 'u', "Extend to 11\n", 2, 0, 11, 13},
        {2, 0, 'd', "Setting Mode is set to Digital Gain Mode.\nShorten to 9\n", 2, 1, 9, 11},
        {1, 0, 'd', "Setting Mode is set to Digital Gain Mode.\n", 1, 1, 10, 12},
        {0, 0, 's', "Setting Mode is set to Shutter Speed Mode.\n", 0, 2, 10, 12},
        {2, 2, 'g', "Setting Mode is set to Analog Gain Mode.\n", 2, 0, 10, 12},
        {0, 2, 'p', "Shutter Speed Set to 10010\n", 0, 2, 10010, 10012},
        {0, 2, 'j', "Shutter Speed Set to 1\n", 0, 2, 1, 3},
        {0, 2, ';', "Shutter Speed Set to 1\n", 0, 2, 1, 3},
        {0, 2, 'y' | 4 << 16, "Shutter Speed Set to 11\n", 0, 2, 11, 13}, // the low byte counts
        {0, 2, 'x', "", 0, 2, 10, 12},
    };
    for (const Case &c : cases) {
        DwellState s = dwell_with_plan(10);
        // State and mode are set directly, so each row tests one key and not the presses that
        // would lead there.
        s.ExpStatus = c.status;
        s.SettingMode = c.mode;
        EXPECT_EQ(keys(s, {c.key}), c.out) << c.status << " " << char(c.key);
        EXPECT_EQ(s.ExpStatus, c.status_after) << c.status << " " << char(c.key);
        EXPECT_EQ(s.SettingMode, c.mode_after) << c.status << " " << char(c.key);
        EXPECT_EQ(s.ExpTimePlan, c.plan_after) << c.status << " " << char(c.key);
        EXPECT_EQ(s.WaitCount, c.wait_after) << c.status << " " << char(c.key);
    }
}

TEST(DwellKeys, QuitInEveryState) {
    for (int status : {0, 1, 2}) {
        // cam is shared by all tests in the program, so the flag is cleared before each round and
        // once more at the end; a flag left at 1 would leak into later tests.
        cam.stop_process = 0;
        DwellState s = dwell_with_plan(10);
        s.ExpStatus = status;
        EXPECT_EQ(keys(s, {'q'}), "Quit\n");
        EXPECT_EQ(cam.stop_process.load(), 1);
        // q only raises the stop flag; it does not end or pause the exposure by itself.
        EXPECT_EQ(s.ExpStatus, status);
    }
    cam.stop_process = 0;
}

TEST(DwellKeys, SensorKeysOnlyInThePreview) {
    SimSession sim("IMX219");
    ASSERT_EQ(sim.status(), 0);
    const SensorRegMap &m = sim.regs();
    // Known start values: the gain at 232, the top of its range, and a readout window from 100 to
    // 2000.
    CCIRegWriteW(sim.handle(), m.analog_gain.hi, m.analog_gain.lo, 232);
    CCIRegWriteW(sim.handle(), m.x_start.hi, m.x_start.lo, 100);
    CCIRegWriteW(sim.handle(), m.x_end.hi, m.x_end.lo, 2000);
    // Called only for its effect: the writes above are taken off the record, so that the check
    // below sees nothing but accesses caused by keys.
    sim.accesses();

    for (int status : {1, 2}) {
        DwellState s = dwell_with_plan(10);
        s.ExpStatus = status;
        // Two gain steps and two arrows, the last one with Ctrl. Outside the preview they must not
        // even read a register.
        keys(s, {'y', 'i', 0xff51, 0x4ff53}, sim.context());
        EXPECT_TRUE(sim.accesses().empty()) << "state " << status;
    }

    DwellState s = dwell_with_plan(10);
    // The key works from the register's 232, not from this field: one step past the top gives 0.
    cam.aGain = 0;
    EXPECT_EQ(keys(s, {'y'}, sim.context()), "Analog Gain Set to 0\n")
        << "past the maximum wraps to the minimum";
    EXPECT_EQ(cam.aGain, 0);
    // Ctrl with the right arrow moves by 50. Both edges move together, so the window keeps its
    // width.
    EXPECT_EQ(keys(s, {0x4ff53}, sim.context()), "xPos:100,2000 -> 150,2050\n");
    EXPECT_EQ(CCIRegReadW(sim.handle(), m.x_end.hi, m.x_end.lo), 2050);
}

// Unlike Dwell, no key starts the exposure: the first frame of a new state is already the clear.
TEST(DwellBayerExposure, RunsFromTheFirstFrameAndQuitCompletesAtOnce) {
    DwellBayerState s;
    set_plan(s, 10);
    say_capture_begin();
    EXPECT_EQ(dwell_bayer_frame(s), Pass::Clear);
    // With q the completion test holds at once, whatever WaitCount says. Only the clearing frame
    // has run, so the time is 0 seconds.
    dwell_bayer_key('q', s);
    EXPECT_TRUE(exposure_complete(s)) << "q on the first frame: an all-zero sum";
    EXPECT_EQ(s.ExpTime, 0);

    DwellBayerState t;
    set_plan(t, 10);
    // Clear, skip and two adds, which brings frame_count to 4.
    for (int i = 0; i < 4; ++i)
        dwell_bayer_frame(t);
    dwell_bayer_key('p', t);
    EXPECT_EQ(dwell_bayer_frame(t), Pass::ShowSum);
    EXPECT_EQ(t.frame_count, 4);
    // s resumes without a new clear, so the next frame is an add: frame_count 5, and 5 - 2 = 3
    // seconds at the quit.
    dwell_bayer_key('s', t);
    EXPECT_EQ(dwell_bayer_frame(t), Pass::Add);
    dwell_bayer_key('q', t);
    EXPECT_TRUE(exposure_complete(t));
    EXPECT_EQ(t.ExpTime, 3) << "the partial sum";
    std::string out = say_capture_end();
    EXPECT_NE(out.find("Quit\n"), std::string::npos);
    EXPECT_NE(out.find("Pause\n"), std::string::npos);
    EXPECT_NE(out.find("Start\n"), std::string::npos);
}

// Here a modifier bit makes a different key, so Ctrl with p does nothing, while Dwell looks at the
// low byte alone. u and d work during the exposure, without a pause, and status 1 means paused
// here but exposing in Dwell.
TEST(DwellBayerKeys, WholeKeyCodeCounts) {
    struct Case {
        int key;
        std::string out;
        int status, plan, wait;
    };
    const Case cases[] = {
        {'u', "Extend to 11\n", 0, 11, 13},
        {'d', "Shorten to 9\n", 0, 9, 11},
        {'p', "Pause\n", 1, 10, 12},
        {'p' | 4 << 16, "", 0, 10, 12},
        {'u' | 1 << 16, "", 0, 10, 12},
        {'q' | 8 << 16, "", 0, 10, 12},
        {'y', "", 0, 10, 12},
        {-1, "", 0, 10, 12},
    };
    for (const Case &c : cases) {
        // A new state for each key, as p would leave the next one paused.
        DwellBayerState s;
        set_plan(s, 10);
        say_capture_begin();
        dwell_bayer_key(c.key, s);
        EXPECT_EQ(say_capture_end(), c.out) << std::hex << c.key;
        EXPECT_EQ(s.ExpStatus, c.status) << std::hex << c.key;
        EXPECT_EQ(s.ExpTimePlan, c.plan) << std::hex << c.key;
        EXPECT_EQ(s.WaitCount, c.wait) << std::hex << c.key;
    }
}

TEST(DwellKeys, KeyHelpListsExactlyTheKeysTheHandlersAnswer) {
    using Help = std::vector<std::pair<std::string, std::string>>;
    // Every Dwell key is pressed below, in the preview too, so the sensor keys need an open handle
    // behind them.
    SimSession sim("IMX219");
    ASSERT_EQ(sim.status(), 0);
    struct Case {
        const char *program;
        const KeyTable &table;
        Help help;
        std::function<std::string(int key, int status)> press;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {"Dwell",
         dwell_keys(),
         {{"g d s", "set analog gain, digital gain, seconds"},
          {"y u i o p", "step +1 +10 +100 +1000 +10000"},
          {"h j k l ;", "step -1 -10 -100 -1000 -10000"},
          {"arrows", "readout window 2 (Shift 10, Ctrl 50, Alt 250)"},
          {"space", "start an exposure"},
          {"p", "pause the exposure"},
          {"u d", "paused: one second more / less"},
          {"q", "quit"}},
         [&](int key, int status) {
             // Each press gets a new state, so a change of mode or plan by one key cannot alter
             // the answer of the next.
             DwellState s = dwell_with_plan(10);
             s.ExpStatus = status;
             return keys(s, {key}, sim.context());
         },
         {dwell_status::Preview, dwell_status::Exposing, dwell_status::Paused}},
        {"DwellBayer",
         dwell_bayer_keys(),
         {{"p", "pause the exposure"},
          {"s", "go on with the exposure"},
          {"u d", "one second more / less"},
          {"q", "save the sum so far and end"}},
         [](int key, int status) {
             DwellBayerState s;
             set_plan(s, 10);
             s.ExpStatus = status;
             say_capture_begin();
             dwell_bayer_key(key, s);
             return say_capture_end();
         },
         {bayer_status::Exposing, bayer_status::Paused}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const KeyHelpLines help = key_help(c.table);
        EXPECT_EQ(help, c.help);
        // A key shows that it was answered only by what it says, so the text is gathered over all
        // states of the program: h is silent during an exposure but steps the value in the
        // preview.
        const std::set<int> answered = keys_answered([&](int key) {
            std::string out;
            for (int status : c.statuses)
                out += c.press(key, status);
            return out;
        });
        // Equal sets catch both mistakes: a key in the help that does nothing, and a working key
        // that the help leaves out.
        EXPECT_EQ(answered, keys_named(help));
        // q was among the keys pressed and has set the shared stop flag.
        cam.stop_process = 0;
    }
}

// The life cycle's signal path and its callback gates on the simulated
// camera. Each test runs in a process of its own (ctest runs them one by
// one): the signal state is the process's.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frame_release.h"
#include "lifecycle.h"
#include "say.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

CaptureProgram still_like() {
    CaptureProgram p{};
    p.title = "test";
    p.usage = "Usage: %s profile model out again dgain exposure\n";
    p.min_argc = 7;
    p.arg_again = 4;
    p.arg_dgain = 5;
    p.arg_exposure = 6;
    p.end = run_end::CountAndStop;
    p.drain_sync = true;
    return p;
}

struct SimRun {
    const TempDir tmp{"suite-lifecycle"};
    const std::string dir = tmp.path(), profile = tmp.file("cam.profile");
    explicit SimRun(const std::string &extra) {
        std::ofstream(profile) << "width = 64\nheight = 48\nfps = 200\nbits = 10\nsensor = IMX219\n"
                                  "scene = flat:300\n"
                               << extra;
    }
    int operator()(const CaptureHooks &hooks) {
        std::vector<std::string> args = {"prog", profile, "IMX219", dir + "/out", "100", "256", "500"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return run_capture(int(args.size()), argv.data(), still_like(), hooks);
    }
};

void free_record(FrameRecord *f) { own_frame(f).reset(); }

} // namespace

// The handler is in place before main runs, and a Ctrl-C that comes before
// the run has begun ends the run as soon as it has opened the session.
TEST(LifecycleSignal, CtrlCBeforeTheRunIsItsStopRequest) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL) << "installed at start-up";
    EXPECT_NE(now.sa_handler, SIG_IGN);

    raise(SIGINT); // the process survives it
    static std::atomic<int> frames{0};
    CaptureHooks hooks;
    hooks.on_frame = [](tova_handle_t, FrameRecord *f) {
        ++frames;
        free_record(f);
    };
    const auto start = Clock::now();
    bool asked_to_stop = false;
    hooks.wait_done = [&] {
        asked_to_stop = cam.stop_process.load() != 0;
        return asked_to_stop || Clock::now() - start > std::chrono::seconds(5);
    };
    say_capture_begin();
    const int status = SimRun("")(hooks);
    const std::string out = say_capture_end();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(asked_to_stop) << out;
    EXPECT_NE(out.find("stop streaming\nSync Wait.\nSync Done.\nFinalize done.\n"), std::string::npos) << out;
}

// A failed stop ("Can not stop streaming.") ends the run at once; it must
// still not return while the program's frame callback is running, or that
// callback would run on into the teardown of the program's static objects.
TEST(LifecycleGates, FailedStopWaitsForTheCallbackInProgress) {
    static std::atomic<int> calls{0};
    static std::atomic<bool> inside{false};
    CaptureHooks hooks;
    hooks.on_frame = [](tova_handle_t, FrameRecord *f) {
        inside = true;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        inside = false;
        free_record(f);
    };
    hooks.wait_done = [] { return calls.load() >= 2 && inside.load(); }; // stop under a callback
    say_capture_begin();
    const int status = SimRun("fail.stop = 0x56\n")(hooks);
    const bool busy_at_return = inside.load();
    const std::string out = say_capture_end();
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Can not stop streaming. 56\n"), std::string::npos) << out;
    EXPECT_FALSE(busy_at_return);
}

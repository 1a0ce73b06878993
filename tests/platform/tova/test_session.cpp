// Sessions through the C contract, as the programs use them: register file,
// frames, the delivery thread and the injected faults.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "isreg.h"
#include "sensor.h"
#include "sim_stream.h"
#include "temp_dir.h"
#include "tova.h"

namespace {

using namespace std::chrono_literals;

// The callbacks carry no user data, so the test's hooks are globals.
struct Hooks {
    // Optional body set by each test before it starts streaming. It runs inside the callback,
    // before the record is freed, so a hook must copy any pixels it wants to look at later.
    std::function<void(tova_handle_t, FrameRecord *)> on_frame;
    // Counts callbacks that have finished, not ones that have begun: waiting for frames >= 3 also
    // waits for three hooks to return.
    std::atomic<int> frames{0};
    std::atomic<int> camera_drops{0};
    std::atomic<int> preprocess_drops{0};
};
// Set in SetUp and cleared in TearDown after the session is finalized, because the callbacks
// dereference it without a check.
Hooks *g_hooks = nullptr;

// The callback owns what it is given: the pixel buffer and the record are two allocations, each
// released with free. The count goes up last, so inside a hook hooks.frames is the number of
// frames before this one, 0 for the first.
void on_frame(tova_handle_t h, FrameRecord *f) {
    if (g_hooks->on_frame) g_hooks->on_frame(h, f);
    free(f->data);
    free(f);
    ++g_hooks->frames;
}
void on_camera_drop(int32_t) { ++g_hooks->camera_drops; }
void on_preprocess_drop(int32_t) { ++g_hooks->preprocess_drops; }

// Waits (without a time assertion) until cond holds; false after a long while.
bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Holds one session at a time for a test. open() writes a profile and initialises, finalize() ends
// the session, and TearDown ends whichever one a failed assertion or a short test left open. A
// test may open several sessions in turn, each reusing handle and the hooks, whose counters it
// must reset itself if it waits on them again.
class Session : public testing::Test {
  protected:
    void SetUp() override { g_hooks = &hooks; }
    void TearDown() override {
        // This expects 0, so a test that injects a finalize failure has to call finalize() itself
        // and check the code there.
        if (open_) {
            EXPECT_EQ(tova_finalize(handle), 0);
        }
        g_hooks = nullptr;
    }

    // Initialises a session on a 64 x 48 profile plus extra lines.
    int open(const std::string &extra, int format = TOVA_FORMAT_MOSAIC8, const std::string &base = "") {
        std::string text = base.empty() ? "width = 64\nheight = 48\nfps = 200\nbits = 10\n" : base;
        std::string path = dir.write("cam.profile", text + extra);
        SensorProfile *profile = nullptr;
        // The return code is not looked at here: a profile that could not be read leads to a
        // refusal by tova_initialize, whose code open() returns (0x101 for an unknown key).
        tova_read_profile(path.c_str(), &profile);
        StreamConfig config = program_stream(on_frame, on_camera_drop, on_preprocess_drop, 1, format);
        int code = tova_initialize(&handle, profile, &config);
        // A refused initialise leaves nothing to finalize, so a test can call open() again
        // straight after a failure.
        open_ = code == 0;
        return code;
    }
    int finalize() {
        // Cleared before the call and whatever it returns, so TearDown does not finalize the same
        // handle a second time.
        open_ = false;
        return tova_finalize(handle);
    }
    int reg(int r) {
        // Registers hold one byte, so a result of 0xFFFF can't come from a real read and shows
        // that the output was left untouched. The register calls return nonzero on success, the
        // opposite of the tova_ calls.
        uint32_t b = 0xFFFF;
        EXPECT_NE(__CCIRegRead(handle, r, &b), 0) << r;
        return int(b);
    }
    // Joins two byte registers into one value, high byte first; a half the model lacks is marked
    // -1 and counts as 0. With 0x03 in hi and 0xe8 in lo the result is 3 * 256 + 232 = 1000.
    int pair(RegPair p) { return (p.hi == -1 ? 0 : reg(p.hi) << 8) | (p.lo == -1 ? 0 : reg(p.lo)); }

    TempDir dir;
    Hooks hooks;
    tova_handle_t handle = nullptr;
    bool open_ = false;
};

TEST_F(Session, RegisterDefaultsThroughEachModelsMap) {
    // The sensor model comes from the profile, so each entry of the map needs a session of its
    // own, finalized before the next is opened.
    for (int i = 0; i < ArrySize; ++i) {
        const SensorRegMap &m = isreg[i];
        ASSERT_EQ(open(std::string("sensor = ") + m.name + "\n"), 0) << m.name;
        EXPECT_EQ(pair(m.analog_gain), 0) << m.name;
        // Entries with both halves at -1 are unused channels. They must be skipped, since pair()
        // would give 0 for them and not the default 256 (hi 1, lo 0).
        for (const RegPair &dg : m.digital_gain)
            if (dg.hi != -1 || dg.lo != -1) {
                EXPECT_EQ(pair(dg), 256) << m.name;
            }
        EXPECT_EQ(pair(m.coarse_integration_time), 1000) << m.name;
        EXPECT_EQ(pair(m.frame_length_lines), 1000) << m.name;
        EXPECT_EQ(pair(m.x_start), 0) << m.name;
        // The end coordinates are inclusive and count four sensor pixels for each frame pixel: 4 *
        // 64 - 1 = 255 across and 4 * 48 - 1 = 191 down.
        EXPECT_EQ(pair(m.x_end), 4 * 64 - 1) << m.name;
        EXPECT_EQ(pair(m.y_start), 0) << m.name;
        EXPECT_EQ(pair(m.y_end), 4 * 48 - 1) << m.name;
        EXPECT_EQ(finalize(), 0);
    }
}

TEST_F(Session, FailingRegistersAndTheRegisterLog) {
    const std::string log = dir.file("regs.log");
    // The two failing addresses are written in different bases, and the reads below use 0x0157 and
    // decimal 16 to reach them.
    ASSERT_EQ(open("fail.registers = 0x0157, 0x10\nregister_log = " + log + "\n"), 0);
    // A recognisable value, to tell a failed read that leaves the output alone from one that
    // stores 0.
    uint32_t b = 0x55;
    EXPECT_EQ(__CCIRegWrite(handle, 0x0157, 200), 0); // failing: not stored
    EXPECT_EQ(__CCIRegRead(handle, 0x0157, &b), 0);
    EXPECT_EQ(b, 0x55u);                                // untouched on failure
    EXPECT_NE(__CCIRegWrite(handle, 0x0202, 0x1ab), 0); // only the byte is kept
    EXPECT_NE(__CCIRegRead(handle, 0x0202, &b), 0);
    EXPECT_EQ(b, 0xabu);
    EXPECT_EQ(__CCIRegRead(handle, 16, &b), 0);      // decimal 0x10
    EXPECT_EQ(__CCIRegWrite(handle, 0x10000, 1), 0); // outside the register file
    // Each access leaves one line in call order, the refused ones too. Values are logged as the
    // byte: 200 is 0xc8 and 0x1ab is cut to 0xab. A failed read logs 0x00 although the caller's
    // variable keeps 0x55.
    EXPECT_EQ(dir.lines("regs.log"), (std::vector<std::string>{
                                         "write 0x0157 0xc8 failed",
                                         "read 0x0157 0x00 failed",
                                         "write 0x0202 0xab ok",
                                         "read 0x0202 0xab ok",
                                         "read 0x0010 0x00 failed",
                                         "write 0x10000 0x01 failed",
                                     }));
    // the log is appended to, never truncated
    EXPECT_EQ(finalize(), 0);
    ASSERT_EQ(open("register_log = " + log + "\n"), 0);
    EXPECT_NE(__CCIRegRead(handle, 0x0160, &b), 0);
    // Six lines from the first session and one from the read just made.
    EXPECT_EQ(dir.lines("regs.log").size(), 7u);
    EXPECT_EQ(dir.lines("regs.log").back(), "read 0x0160 0x03 ok"); // 1000 = 0x03e8
}

TEST_F(Session, RegistersOfAnUnknownHandleFail) {
    uint32_t b = 0;
    // Its address is a valid pointer that no initialise call handed out, so the calls have to
    // recognise a foreign handle and not just a null one.
    int local = 0;
    EXPECT_EQ(__CCIRegRead(&local, 0x0157, &b), 0);
    EXPECT_EQ(__CCIRegWrite(nullptr, 0x0157, 1), 0);
    EXPECT_NE(tova_start_streaming(&local), 0);
}

TEST_F(Session, FlatFramesInEveryFormat) {
    struct Case {
        int format;
        int bytes_per_pixel;
        std::function<bool(const uint8_t *, size_t)> check;
    };
    // The profile has 10 bits, so level 300 stays 300 in 16-bit samples, low byte first (44, then
    // 1), and becomes 300 / 4 = 75 in the 8-bit formats.
    const std::vector<Case> cases = {
        {TOVA_FORMAT_RAW16, 2,
         [](const uint8_t *d, size_t n) {
             for (size_t i = 0; i < n; i += 2)
                 if (d[i] != (300 & 0xFF) || d[i + 1] != (300 >> 8)) return false;
             return true;
         }},
        {TOVA_FORMAT_MOSAIC8, 1,
         [](const uint8_t *d, size_t n) { return std::all_of(d, d + n, [](uint8_t v) { return v == 75; }); }},
        {TOVA_FORMAT_RGB24, 3,
         [](const uint8_t *d, size_t n) { return std::all_of(d, d + n, [](uint8_t v) { return v == 75; }); }},
    };
    for (const Case &c : cases) {
        // Guards bad and seen while the delivery thread fills them. The main thread reads both
        // without it, but not before finalize has joined that thread.
        std::mutex m;
        std::vector<FrameRecord> seen;
        int bad = 0;
        // Without this reset the second format would find the count already at 3 and stop before a
        // frame of its own arrived.
        hooks.frames = 0;
        hooks.on_frame = [&](tova_handle_t h, FrameRecord *f) {
            int len = 0;
            EXPECT_EQ(h, handle);
            EXPECT_EQ(tova_get_frame_size(f, &len), 0);
            std::lock_guard<std::mutex> lock(m);
            // The length is tested first, so the content check runs over a buffer of the expected
            // size: 6144, 3072 or 9216 bytes for 2, 1 or 3 bytes a pixel.
            if (len != 64 * 48 * c.bytes_per_pixel || !c.check(static_cast<uint8_t *>(f->data), size_t(len)))
                ++bad;
            // Copies the record but not the pixels. Its data pointer dangles once the callback has
            // freed the buffer, so the loop at the end reads just the plain fields.
            seen.push_back(*f);
        };
        ASSERT_EQ(open("scene = flat:300\n", c.format), 0);
        ASSERT_EQ(tova_start_streaming(handle), 0);
        ASSERT_TRUE(eventually([&] { return hooks.frames >= 3; }));
        EXPECT_EQ(tova_stop_streaming(handle), 0);
        EXPECT_EQ(finalize(), 0);
        EXPECT_EQ(bad, 0) << "format " << c.format;
        for (const FrameRecord &f : seen) {
            EXPECT_EQ(f.type, c.format);
            EXPECT_EQ(f.format, c.format);
            EXPECT_EQ(f.width, 64);
            EXPECT_EQ(f.height, 48);
        }
    }
}

// Frames above 32 MiB come in buffers the session prepares ahead: each must
// still be the whole frame, and the last prepared one is freed at finalize.
TEST_F(Session, LargeFramesAreDeliveredWhole) {
    std::atomic<int> bad{0};
    hooks.on_frame = [&](tova_handle_t, FrameRecord *f) {
        int len = 0;
        tova_get_frame_size(f, &len);
        const auto *d = static_cast<const uint8_t *>(f->data);
        // 4056 * 3040 * 3 is 36,990,720 bytes, above the 33,554,432 of 32 MiB. Two bytes a pixel
        // would give 24,660,480 and miss the case, hence RGB24.
        if (len != 4056 * 3040 * 3 || !std::all_of(d, d + len, [](uint8_t v) { return v == 75; })) ++bad;
    };
    ASSERT_EQ(
        open("scene = flat:300\nframes = 3\n", TOVA_FORMAT_RGB24, "width = 4056\nheight = 3040\nfps = 100\n"),
        0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return hooks.frames >= 3; }));
    // The session is still open here, so TearDown's finalize is the one that has to release the
    // buffer prepared ahead.
    EXPECT_EQ(bad, 0);
}

TEST_F(Session, RefusesBadProfilesFormatsAndArguments) {
    // The reason for a refusal is printed on stdout, while the return code gives just its kind.
    // Reading the captured text ends the capture, so the later check starts a new one.
    testing::internal::CaptureStdout();
    EXPECT_EQ(open("colour = red\n"), 0x101);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unknown key 'colour'"), std::string::npos);
    for (int format : {0, 1, 4, 5, 7, 16})
        EXPECT_EQ(open("", format), 0x103) << format;
    EXPECT_EQ(open("register_log = " + dir.file("no/such/dir/log") + "\n"), 0x107);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open("seeing_log = " + dir.file("no/such/dir/log") + "\n"), 0x107);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tova: seeing log '" + dir.file("no/such/dir/log") + "': No such file or directory\n");

    // The config below is filled in well enough to pass, which leaves the zeroed profile as the
    // cause of the first refusal. The second call uses the same bad profile yet expects 0x102, so
    // the missing handle pointer must be noticed first.
    SensorProfile zero{};
    StreamConfig config{};
    config.on_frame = on_frame;
    config.frame_format = 2;
    EXPECT_EQ(tova_initialize(&handle, &zero, &config), 0x101); // not one of ours
    EXPECT_EQ(tova_initialize(nullptr, &zero, &config), 0x102);
    FrameRecord f{};
    int len = 0;
    EXPECT_NE(tova_get_frame_size(nullptr, &len), 0);
    // 9 is not a frame type the library delivers in these tests; the size of such a record is an
    // error, not 0.
    f.type = 9;
    EXPECT_NE(tova_get_frame_size(&f, &len), 0);
}

// The seeing log has one line per delivered frame, there before the frame
// reaches the program, and the frame is the one its line describes: the
// frame source's frame of that seeing, byte for byte (the source's own
// tests measure blur and shift on those). Camera drops leave no line.
TEST_F(Session, SeeingLogDescribesEveryDeliveredFrame) {
    const std::string geometry = "width = 160\nheight = 120\nfps = 200\n";
    for (const std::string seeing : {"seeing = 0.5, 3, 0.5\n", ""}) {
        const std::string log = dir.file("seeing.log");
        // Both rounds use the same path. Removing the file makes the line counts taken in the
        // callback start from nothing, whatever the round before left.
        std::remove(log.c_str());
        const std::string extra =
            "scene = planet\n" + seeing + "seeing_log = " + log + "\nframes = 6\ndrop.camera = 2\n";
        std::mutex m;
        // These three vectors run in parallel: entry n of each belongs to the nth delivered frame.
        std::vector<std::vector<uint8_t>> frames;
        std::vector<size_t> lines_before;
        std::vector<double> arrivals;
        hooks.frames = 0;
        hooks.camera_drops = 0;
        hooks.on_frame = [&](tova_handle_t, FrameRecord *f) {
            int len = 0;
            tova_get_frame_size(f, &len);
            const auto *d = static_cast<const uint8_t *>(f->data);
            std::lock_guard<std::mutex> lock(m);
            frames.emplace_back(d, d + len);
            arrivals.push_back(
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
            // Read inside the callback, since a count taken afterwards could not tell whether the
            // line came before or after the hand-over.
            lines_before.push_back(dir.lines("seeing.log").size());
        };
        ASSERT_EQ(open(extra, TOVA_FORMAT_RAW16, geometry), 0);
        ASSERT_EQ(tova_start_streaming(handle), 0);
        ASSERT_TRUE(eventually([&] { return hooks.frames >= 6; }));
        EXPECT_EQ(finalize(), 0);
        // One drop after every second frame: 6 / 2 = 3. It is read after finalize because the last
        // one follows the sixth frame.
        EXPECT_EQ(hooks.camera_drops, 3);

        const auto parsed = tova::parse_profile(geometry + extra, "p");
        ASSERT_TRUE(parsed.ok) << parsed.error;
        // A second source built from the same profile text serves as the reference. The session's
        // output must match it without sharing any state with it.
        tova::FrameSource source(parsed.settings, *tova::find_model("IMX219"), TOVA_FORMAT_RAW16);
        const std::vector<std::string> lines = dir.lines("seeing.log");
        ASSERT_EQ(lines.size(), 6u) << seeing;
        ASSERT_EQ(frames.size(), 6u);
        for (uint64_t n = 0; n < 6; ++n) {
            unsigned long long index = 99;
            double sigma = -1, dx = 9, dy = 9, wall = 0;
            ASSERT_EQ(std::sscanf(lines[n].c_str(), "%llu %lf %lf %lf %lf", &index, &sigma, &dx, &dy, &wall),
                      5)
                << lines[n];
            // Frame numbers count delivered frames, so the three camera drops leave no gap and n
            // runs from 0 to 5 in the log, in the seeing and in the source.
            const tova::Seeing truth = tova::seeing_for(parsed.settings, n);
            EXPECT_EQ(index, n);
            // The log has four decimals, so rounding alone can shift a value by up to 0.00005.
            EXPECT_NEAR(sigma, truth.sigma, 1e-4);
            EXPECT_NEAR(dx, truth.dx, 1e-4);
            EXPECT_NEAR(dy, truth.dy, 1e-4);
            EXPECT_EQ(lines_before[n], n + 1); // written before the frame was handed over
            // the hand-over time, a little before the callback read the clock
            EXPECT_LE(wall, arrivals[n] + 1e-6);
            EXPECT_GT(wall, arrivals[n] - 0.5);
            if (n > 0) {
                EXPECT_GT(wall, arrivals[n - 1]);
            }
            std::vector<uint8_t> expect(source.frame_bytes());
            // The empty state stands for the default registers, which is right here because this
            // test writes none.
            source.produce(n, {}, expect.data());
            EXPECT_EQ(frames[n], expect) << "frame " << n << " " << seeing;
        }
        if (seeing.empty()) {
            // rfind from position 0 tests for a prefix. The line's end is left out because the
            // time differs from run to run.
            EXPECT_EQ(lines[0].rfind("0 0.0000 +0.0000 +0.0000 ", 0), 0u) << lines[0];
        }
    }
}

// With seeing the next frame is made ahead while the thread waits; a
// register change after that (here while streaming is stopped) must still
// reach the frame, which shows the registers of its due time.
TEST_F(Session, FramesMadeAheadFollowRegisterChanges) {
    const SensorRegMap &m = isreg[0]; // IMX219
    const std::string geometry = "width = 96\nheight = 64\nfps = 100\n";
    const std::string extra = "scene = planet\nseeing = 0.5, 3\n";
    std::mutex mu;
    std::vector<std::vector<uint8_t>> frames;
    hooks.on_frame = [&](tova_handle_t h, FrameRecord *f) {
        int len = 0;
        tova_get_frame_size(f, &len);
        const auto *d = static_cast<const uint8_t *>(f->data);
        std::lock_guard<std::mutex> lock(mu);
        frames.emplace_back(d, d + len);
        // Stopping from inside the third callback fixes the boundary: frames 0 to 2 are made with
        // the old gain and the next one delivered is number 3. A stop from the main thread could
        // let further frames through first.
        if (frames.size() == 3) tova_stop_streaming(h);
    };
    ASSERT_EQ(open(extra, TOVA_FORMAT_RAW16, geometry), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return hooks.frames >= 3; }));
    tova_flush_event(handle);
    std::this_thread::sleep_for(50ms); // the frame after is made ahead meanwhile
    // 128 fits in the low byte and the high byte still has its default 0, so one write sets the
    // whole gain.
    ASSERT_NE(__CCIRegWrite(handle, m.analog_gain.lo, 128), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return hooks.frames >= 5; }));
    EXPECT_EQ(finalize(), 0);

    const auto parsed = tova::parse_profile(geometry + extra, "p");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    tova::FrameSource source(parsed.settings, *tova::find_model("IMX219"), TOVA_FORMAT_RAW16);
    tova::SensorState before, after;
    after.analog_gain = 128;
    for (uint64_t n = 0; n < 5; ++n) {
        // The same frame rendered with the wrong gain. Requiring a difference from it proves that
        // the gain changes the picture; otherwise the equality check could pass with a stale
        // frame.
        std::vector<uint8_t> expect(source.frame_bytes()), other(source.frame_bytes());
        source.produce(n, n < 3 ? before : after, expect.data());
        source.produce(n, n < 3 ? after : before, other.data());
        EXPECT_EQ(frames[n], expect) << "frame " << n;
        EXPECT_NE(frames[n], other) << "frame " << n;
    }
}

TEST_F(Session, FrameRateFollowsFrameLength) {
    const SensorRegMap &m = isreg[0];
    ASSERT_EQ(open("fps = 100\n", TOVA_FORMAT_MOSAIC8, "width = 64\nheight = 48\n"), 0);
    // Sets a frame length while streaming is stopped and counts the frames of the next 600 ms.
    // Both bytes are written: 20000 is 0x4e20, so 0x4e goes to hi and 0x20 to lo.
    auto count_over = [&](int frame_length) {
        __CCIRegWrite(handle, m.frame_length_lines.hi, frame_length >> 8);
        __CCIRegWrite(handle, m.frame_length_lines.lo, frame_length & 0xFF);
        hooks.frames = 0;
        EXPECT_EQ(tova_start_streaming(handle), 0);
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(tova_stop_streaming(handle), 0);
        // Lets a callback that is still running add its frame, so that it is not missed here or
        // counted in the next run.
        tova_flush_event(handle);
        return hooks.frames.load();
    };
    const int fast = count_over(1000);  // 10 ms a frame
    const int slow = count_over(20000); // 200 ms a frame
    // About 60 frames against 3 are due in 600 ms. Asking for a factor of three leaves ample room
    // for a loaded machine.
    EXPECT_GT(fast, 3 * slow) << fast << " vs " << slow;
    // Guards the ratio above, which a single frame would satisfy if the slow run delivered none.
    EXPECT_GE(fast, 10);
}

TEST_F(Session, CallbacksNeverOverlapAndBusyTimeDropsFrames) {
    std::atomic<int> inside{0}, overlaps{0};
    hooks.on_frame = [&](tova_handle_t, FrameRecord *) {
        // fetch_add returns the value before the addition, so anything but 0 means another
        // callback has not yet left.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(12ms); // a little over two frame times at 200 fps
        inside.fetch_sub(1);
    };
    ASSERT_EQ(open(""), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return hooks.frames >= 8; }));
    EXPECT_EQ(tova_stop_streaming(handle), 0);
    EXPECT_EQ(tova_flush_event(handle), 0);
    EXPECT_EQ(overlaps, 0);
    // The last busy frame is left out because streaming may have been stopped before its drop was
    // reported.
    EXPECT_GE(hooks.preprocess_drops, hooks.frames - 1); // at least one drop after each busy frame
    EXPECT_EQ(hooks.camera_drops, 0);
}

// The program's SIGINT handler must run on its own threads, and a write in
// the callback must not be cut short by a signal.
TEST_F(Session, DeliveryThreadTakesNoAsynchronousSignals) {
    // Stays at -1 until a callback has looked, then 1 if both signals are blocked and 0 if not.
    std::atomic<int> blocked{-1};
    hooks.on_frame = [&](tova_handle_t, FrameRecord *) {
        sigset_t now;
        // With a null new set the call changes nothing and just reads the mask of the calling
        // thread, here the delivery thread.
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        blocked = sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1;
    };
    ASSERT_EQ(open(""), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return hooks.frames >= 1; }));
    EXPECT_EQ(blocked, 1);
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0); // the caller's mask is left as it was
}

TEST_F(Session, StopWorkAndRestartInsideTheCallback) {
    std::atomic<int> stop_code{-1}, start_code{-1}, flush_code{-1};
    hooks.on_frame = [&](tova_handle_t h, FrameRecord *) {
        // True in the third callback, as the count does not yet include the frame in hand.
        if (hooks.frames == 2) {
            stop_code = tova_stop_streaming(h);
            std::this_thread::sleep_for(300ms); // an encoder at work: fifteen frame times
            // A flush waits for the running callback, so called from within one it would wait for
            // itself if it did not return early.
            flush_code = tova_flush_event(h);   // from inside: returns at once
            start_code = tova_start_streaming(h);
        }
    };
    ASSERT_EQ(open("fps = 50\n", TOVA_FORMAT_MOSAIC8, "width = 64\nheight = 48\n"), 0); // 20 ms frames
    for (int round = 0; round < 2; ++round) { // and again after a stop from the main thread
        hooks.frames = 0;
        ASSERT_EQ(tova_start_streaming(handle), 0);
        // Three frames come before the stop, the third being the one that stops, so reaching six
        // shows that the restart from the callback took effect.
        ASSERT_TRUE(eventually([&] { return hooks.frames >= 6; }));
        EXPECT_EQ(tova_stop_streaming(handle), 0);
        tova_flush_event(handle);
        EXPECT_EQ(stop_code, 0);
        EXPECT_EQ(flush_code, 0);
        EXPECT_EQ(start_code, 0);
        // The callback runs for fifteen frame times, but streaming is stopped meanwhile, so no
        // frame comes due and none counts as lost.
        EXPECT_EQ(hooks.preprocess_drops, 0);
    }
}

TEST_F(Session, FlushWaitsForTheFrameInHand) {
    std::atomic<bool> entered{false}, finished{false};
    hooks.on_frame = [&](tova_handle_t, FrameRecord *) {
        // Lets the first callback alone be slow; later frames return at once and can't hold up the
        // flush or the stop.
        if (entered.exchange(true)) return;
        std::this_thread::sleep_for(200ms);
        finished = true;
    };
    ASSERT_EQ(open(""), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    EXPECT_EQ(tova_flush_event(handle), 0); // streaming still on, as the recorders do
    // The flag is set after the 200 ms sleep, so it proves that the flush did not return while
    // that callback was still running.
    EXPECT_TRUE(finished);
    finished = false;
    EXPECT_EQ(tova_sync_event(handle), 0);
    EXPECT_EQ(tova_stop_streaming(handle), 0);
}

TEST_F(Session, FinalizeWithAFrameInFlight) {
    std::atomic<bool> entered{false};
    // Starts at 0, the success code, so the check for nonzero also fails if the callback never got
    // as far as its restart attempt.
    std::atomic<int> restart{0};
    hooks.on_frame = [&](tova_handle_t h, FrameRecord *) {
        entered = true;
        std::this_thread::sleep_for(100ms);
        restart = tova_start_streaming(h); // finalize has begun: refused
    };
    ASSERT_EQ(open("", TOVA_FORMAT_RAW16), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    EXPECT_EQ(finalize(), 0); // still streaming: finalize stops and joins
    EXPECT_NE(restart, 0);
    // Finalize begins during the first callback's 100 ms, and no frame may follow that one,
    // although several fell due meanwhile.
    EXPECT_EQ(hooks.frames, 1);
}

TEST_F(Session, InjectedReturnCodes) {
    ASSERT_EQ(open("fail.initialize = 0x12\n"), 0x12);
    // The code has its top bit set and comes back as a negative int, so the expected value goes
    // through the same conversion.
    ASSERT_EQ(open("fail.initialize = 0x80000002\n"), int(0x80000002u)); // printed as 80000002
    // Without a 0x prefix the code is read as decimal, so 52 is expected back and not 0x52.
    ASSERT_EQ(open("fail.start = 52\n"), 0);
    EXPECT_EQ(tova_start_streaming(handle), 52);
    std::this_thread::sleep_for(50ms); // ten frame times: none may come
    EXPECT_EQ(hooks.frames, 0);
    EXPECT_EQ(finalize(), 0);

    ASSERT_EQ(open("fail.stop = 0x56\nfail.finalize = 0x78\n"), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    ASSERT_TRUE(eventually([&] { return hooks.frames >= 1; }));
    EXPECT_EQ(tova_stop_streaming(handle), 0x56);
    tova_flush_event(handle);
    // Taken after the flush, so a callback that was running at the stop is already counted and
    // can't look like a late frame.
    const int after_stop = hooks.frames;
    std::this_thread::sleep_for(50ms); // a failed stop still ends delivery
    EXPECT_EQ(hooks.frames, after_stop);
    // Called here and not left to TearDown, which would report the injected code as a failure.
    EXPECT_EQ(finalize(), 0x78);
}

TEST_F(Session, FrameLimitUnknownFrameTypesAndCameraDrops) {
    std::mutex m;
    std::vector<int> sizes;
    hooks.on_frame = [&](tova_handle_t, FrameRecord *f) {
        int len = -1;
        int code = tova_get_frame_size(f, &len);
        std::lock_guard<std::mutex> lock(m);
        // A refused size is recorded as -1, which keeps the order of good and failing frames
        // visible in one list.
        sizes.push_back(code == 0 ? len : -1);
    };
    ASSERT_EQ(open("frames = 7\nfail.frame_size = 3\ndrop.camera = 2\n", TOVA_FORMAT_RGB24), 0);
    ASSERT_EQ(tova_start_streaming(handle), 0);
    // Waits for both counts, as the drops arrive through a callback of their own: 7 frames with
    // one drop after every second give 3.
    ASSERT_TRUE(eventually([&] { return hooks.frames >= 7 && hooks.camera_drops >= 3; }));
    std::this_thread::sleep_for(50ms); // ten more frame times: none may come
    EXPECT_EQ(tova_stop_streaming(handle), 0);
    EXPECT_EQ(finalize(), 0);
    const int n = 64 * 48 * 3;
    // Every third record has a type the size call refuses, so entries 3 and 6 are -1. The others
    // are 64 * 48 * 3 = 9216 bytes, and the refused ones still count towards the limit of seven.
    EXPECT_EQ(sizes, (std::vector<int>{n, n, -1, n, n, -1, n}));
    EXPECT_EQ(hooks.camera_drops, 3);
}

TEST_F(Session, SessionsOneAfterAnother) {
    for (int i = 0; i < 4; ++i) {
        hooks.frames = 0;
        // Format and seed change from one round to the next, so anything a session left behind
        // would meet different settings.
        ASSERT_EQ(open("scene = stars\nseed = " + std::to_string(i) + "\n", i % 2 ? 6 : 2), 0);
        ASSERT_EQ(tova_start_streaming(handle), 0);
        ASSERT_TRUE(eventually([&] { return hooks.frames >= 2; }));
        // Odd rounds stop first and even rounds finalize while streaming, so each way of ending is
        // followed by a fresh session at least once.
        if (i % 2) { // or finalize while streaming
            EXPECT_EQ(tova_stop_streaming(handle), 0);
        }
        EXPECT_EQ(finalize(), 0);
    }
}

} // namespace

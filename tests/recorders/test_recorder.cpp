// The recorder core driven frame by frame from the test thread: bursts and
// their clips, the end of a recording, the stop rules, the failure paths
// and the paced writer. Streaming control is a fake; clips are real files.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <regex>
#include <string>
#include <unistd.h>

#include "lifecycle.h"
#include "recorder.h"
#include "recorder_rows.h"
#include "say.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace recorder_rows;

struct FakeStream {
    int stops = 0, starts = 0;
    int stop_code = 0, start_code = 0;
    bool stop_request_at_stop = false; // a SIGINT arriving as the pass begins
    bool main_done_during_pass = true; // what main's wait said meanwhile
};
FakeStream fake;

int fake_stop(tova_handle_t) {
    ++fake.stops;
    if (fake.stop_request_at_stop) cam.stop_process = 1;
    fake.main_done_during_pass = recorder_wait_done();
    return fake.stop_code;
}
int fake_start(tova_handle_t) {
    ++fake.starts;
    return fake.start_code;
}

FrameRecord *make_frame(int w, int h, uint8_t value) {
    auto *f = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
    f->type = 0;
    f->width = w;
    f->height = h;
    f->format = TOVA_FORMAT_MOSAIC8;
    f->data = std::malloc(size_t(w) * size_t(h));
    std::memset(f->data, value, size_t(w) * size_t(h));
    return f;
}

struct Clip {
    int frames = -1;
    double fps = 0;
    cv::Size size;
    double mean = 0; // of the first frame, all channels
};

Clip read_clip(const std::string &path) {
    Clip c;
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    if (!cap.isOpened()) return c;
    c.fps = cap.get(cv::CAP_PROP_FPS);
    c.frames = 0;
    cv::Mat f;
    while (cap.read(f)) {
        if (c.frames++ == 0) {
            c.size = f.size();
            c.mean = cv::mean(f)[0];
        }
    }
    return c;
}

class Recorder : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = FakeStream{};
        cam.stop_process = 0;
        cam.aGain = 200;
        cam.dGain = 256;
        cam.coarse_integration_time = 1000;
    }
    void TearDown() override {
        recorder_release();
        cam.stop_process = 0;
    }
    void start(const RecorderVariant &v, int count, int magnification = 0, const std::string &prefix = "",
               bool ser = false) {
        ASSERT_TRUE(
            recorder_setup(v, prefix.empty() ? dir_ + "/clip" : prefix, count, magnification, kW, kH, ser));
        rec.show_window = false;
        rec.stream = StreamControl{fake_stop, fake_start};
    }
    // Arms a recording as the space key does and feeds count frames.
    std::string record(int count, uint8_t value = 64, int w = kW, int h = kH) {
        rec.keys.ExpStatus = 0;
        return feed(count, value, w, h);
    }
    // step: added to the value from frame to frame (each frame its own).
    std::string feed(int count, uint8_t value = 64, int w = kW, int h = kH, int step = 0) {
        say_capture_begin();
        for (int i = 0; i < count; ++i) {
            if (i > 0) usleep(200); // a burst spans some time: its rate is finite
            fame_preprocess(nullptr, make_frame(w, h, uint8_t(value + i * step)));
        }
        return say_capture_end();
    }
    std::string ser(int number) const {
        std::string c = clip(number);
        return c.substr(0, c.size() - 4) + ".ser";
    }
    std::string clip(int number) const { return dir_ + "/clip_" + clip_suffix(number); }
    static std::string clip_suffix(int number) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d_a200_d256_c1000.avi", number);
        return buf;
    }
    static constexpr int kW = 64, kH = 48;
    const TempDir tmp_{"recorder-test"};
    const std::string dir_ = tmp_.path();
};

double number_after(const std::string &out, const std::string &label) {
    std::smatch m;
    std::regex rx(label + " = ([0-9.]+)");
    if (!std::regex_search(out, m, rx)) return -1;
    return std::stod(m[1]);
}

} // namespace

TEST(ClipName, HoldsEveryFieldInFull) {
    EXPECT_EQ(clip_name("clip", 1, 200, 256, 1000), "clip_0001_a200_d256_c1000.avi");
    EXPECT_EQ(clip_name("out/x", 12345, -3, 0, 65535), "out/x_12345_a-3_d0_c65535.avi");
    const std::string prefix(400, 'p');
    EXPECT_EQ(clip_name(prefix, 2, 1, 2, 3), prefix + "_0002_a1_d2_c3.avi");
}

TEST_F(Recorder, BurstBecomesOneClipWithGammaAndTheProgressLine) {
    start(kReelCap, 3);
    const std::string out = record(3);
    const std::regex whole(
        "frame_count = 0\nFrameRate = [0-9.]+\nFrameCount = 3\nTime = [0-9.]+\nstop streaming\n"
        "\rEncoding   0%\rEncoding  33%\rEncoding  66%\rEncoding 100%  Done.\n");
    EXPECT_TRUE(std::regex_match(out, whole)) << out;
    Clip c = read_clip(clip(1));
    EXPECT_EQ(c.frames, 3);
    EXPECT_EQ(c.size, cv::Size(kW, kH));
    EXPECT_NEAR(c.mean, 136, 3); // 64 through the 1/2.2 table, gamma off in the preview
    EXPECT_NEAR(c.fps, number_after(out, "FrameRate"), 0.01 * c.fps + 0.01);
    EXPECT_EQ(fake.stops, 1);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_FALSE(fake.main_done_during_pass); // main waits while the encoder owns streaming
    EXPECT_EQ(rec.keys.ExpStatus, 1);
    EXPECT_EQ(cam.frame_count.load(), 0);
    EXPECT_EQ(cam.stop_process.load(), 0);

    // Back in preview: frames are shown and freed, nothing is stored.
    EXPECT_EQ(feed(5), "");
    EXPECT_EQ(cam.frame_count.load(), 0);
    // The next space starts clip 0002 at slot 0.
    record(3);
    EXPECT_EQ(read_clip(clip(2)).frames, 3);
}

TEST_F(Recorder, FrameCountLinesFollowTheVariant) {
    struct Case {
        const RecorderVariant *v;
        int count;
        std::string lines;
    };
    const Case cases[] = {
        {&kReelCap, 2, "frame_count = 0\n"},
        {&kReelCap, 25, "frame_count = 0\nframe_count = 10\nframe_count = 20\n"},
        {&kReelCap2, 25, "frame_count = 0\n"},
        {&kReelCap2, 201, "frame_count = 0\nframe_count = 100\nframe_count = 200\n"},
    };
    for (const Case &c : cases) {
        start(*c.v, c.count);
        const std::string out = record(c.count);
        const std::regex line("frame_count = [0-9]+\n");
        std::string lines;
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
            lines += it->str();
        EXPECT_EQ(lines, c.lines) << c.count;
        EXPECT_NE(out.find("FrameCount = " + std::to_string(c.count) + "\n"), std::string::npos);
        EXPECT_EQ(read_clip(clip(1)).frames, c.count);
        recorder_release();
        fs::remove(clip(1));
        cam.stop_process = 0;
    }
}

TEST_F(Recorder, ZoomFactorMultipliesTheClipRate) {
    start(kReelCapZoom, 4, 2);
    const std::string out = record(4);
    const double rate = number_after(out, "FrameRate"), time = number_after(out, "Time");
    ASSERT_GT(time, 0);
    EXPECT_NEAR(rate, 2 * 4 / time, 1e-3 * rate);
    Clip c = read_clip(clip(1));
    EXPECT_EQ(c.frames, 4);
    EXPECT_NEAR(c.fps, rate, 0.01 * rate);
}

TEST_F(Recorder, ReelCap2EndsTheRunAfterItsOneClip) {
    start(kReelCap2, 3);
    EXPECT_EQ(rec.keys.ExpStatus, 0); // records from the first frame
    feed(3);
    EXPECT_EQ(read_clip(clip(1)).frames, 3);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(cam.stop_process.load(), 1);
}

TEST_F(Recorder, FailuresReleaseTheBurstAndTheNextRecordingStartsAtSlotZero) {
    struct Case {
        const char *what;
        int stop_code, start_code;
        bool bad_prefix, odd_frame;
        const char *line;
        int starts;        // restarts of streaming
        bool keys_to_main; // frames may not come: main reads the keys
    };
    const Case cases[] = {
        // The camera may have stopped all the same: streaming is asked for
        // again and the state said in one line.
        {"stop fails", 0x12, 0, false, false,
         "Can not stop streaming. 12\nBurst discarded; streaming restarted, back to the preview.\n", 1, true},
        {"stop and restart fail", 0x12, 0x5, false, false,
         "Can not stop streaming. 12\nBurst discarded; streaming could not be restarted (5): q ends the "
         "run.\n",
         1, true},
        {"writer fails", 0, 0, true, false, "OpenCV Error: VideoWriter\n", 1, false},
        {"frame size differs", 0, 0, false, true, "Frame size 32 x 24 differs from the profile's 64 x 48", 1,
         false},
        {"restart fails", 0, 0x5, false, false, "Can not start streaming. 5\n", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake = FakeStream{};
        fake.stop_code = c.stop_code;
        fake.start_code = c.start_code;
        start(kReelCap, 3, 0, c.bad_prefix ? dir_ + "/missing/clip" : "");
        std::string out = record(2);
        out += c.odd_frame ? record(1, 64, 32, 24) : record(1);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(fake.starts, c.starts);
        EXPECT_EQ(cam.frame_count.load(), 0);
        EXPECT_EQ(rec.keys.ExpStatus, 1);
        EXPECT_EQ(cam.stop_process.load(), 0); // none of these ends the run
        EXPECT_EQ(rec.keys_by_main.load(), c.keys_to_main);
        EXPECT_FALSE(recorder_wait_done()); // main goes on waiting (and reads keys)
        const bool wrote = std::string(c.what) == "restart fails";
        EXPECT_EQ(fs::exists(clip(1)), wrote);
        // The number was taken at the end of the recording: the next is 0002.
        fake.stop_code = 0;
        record(3);
        EXPECT_EQ(rec.keys_by_main.load(), c.start_code != 0); // a frame came: the keys are the callback's
        if (!c.bad_prefix) {
            EXPECT_EQ(read_clip(clip(2)).frames, 3);
        }
        recorder_release();
        fs::remove(clip(1));
        fs::remove(clip(2));
    }
}

TEST_F(Recorder, AfterAFailedStopWithoutFramesMainReadsTheKeysAndQEnds) {
    start(kReelCap, 2);
    fake.stop_code = 0x56;
    fake.start_code = 0x7; // and no frame comes any more
    record(2);
    static int keys_read = 0;
    keys_read = 0;
    rec.wait_key = [](int delay) {
        EXPECT_EQ(delay, 2);
        return ++keys_read == 3 ? int('q') : -1;
    };
    say_capture_begin();
    EXPECT_FALSE(recorder_wait_done()); // right after the failure the callback may still come
    EXPECT_EQ(keys_read, 0);
    usleep(250000);
    bool done = false;
    for (int i = 0; i < 5 && !done; ++i)
        done = recorder_wait_done();
    EXPECT_EQ(say_capture_end(), "Quit\n");
    EXPECT_TRUE(done);
    EXPECT_EQ(keys_read, 3);
    rec.wait_key = nullptr;
}

TEST_F(Recorder, StopDuringThePassClosesTheClipAndEndsTheRun) {
    start(kReelCap, 4);
    fake.stop_request_at_stop = true;
    const std::string out = record(4);
    EXPECT_NE(out.find("stop streaming\n\rEncoding   0%\rEncoding   0%  Done.\n"), std::string::npos) << out;
    EXPECT_EQ(read_clip(clip(1)).frames, 1); // what was written, in a proper file
    EXPECT_EQ(fake.starts, 0);               // never restarted on a session that ends
    EXPECT_EQ(cam.stop_process.load(), 1);   // honoured, not consumed
    EXPECT_FALSE(fake.main_done_during_pass);
    EXPECT_TRUE(recorder_wait_done()); // main may finish now
}

TEST_F(Recorder, BurstEndingWhileMainFinishesIsReleasedWithoutTouchingStreaming) {
    start(kReelCap, 3);
    record(1);
    cam.stop_process = 1;
    ASSERT_TRUE(recorder_wait_done());
    const std::string out = record(2);
    EXPECT_EQ(fake.stops, 0);
    EXPECT_EQ(fake.starts, 0);
    EXPECT_FALSE(fs::exists(clip(1)));
    EXPECT_EQ(out.find("stop streaming"), std::string::npos);
    EXPECT_EQ(cam.frame_count.load(), 0);
}

TEST_F(Recorder, UnfinishedBurstIsFreedAtRelease) {
    start(kReelCap, 10);
    record(4);
    EXPECT_EQ(cam.frame_count.load(), 4);
    recorder_release(); // the leak check of the sanitizer build sees the rest
    EXPECT_EQ(rec.burst.capacity(), 0);
}

TEST_F(Recorder, LongPrefixIsHeldInFull) {
    std::string deep = dir_;
    for (int i = 0; i < 3; ++i)
        deep += "/" + std::string(120, char('a' + i));
    fs::create_directories(deep);
    start(kReelCap, 2, 0, deep + "/" + std::string(150, 'z'));
    record(2);
    EXPECT_EQ(read_clip(deep + "/" + std::string(150, 'z') + "_" + clip_suffix(1)).frames, 2);
}

TEST_F(Recorder, PacedClipsAreWrittenFrameByFrameAndPause) {
    start(kReelCapPace, 3, 25);
    EXPECT_EQ(feed(2), ""); // preview
    std::string out = record(3);
    EXPECT_EQ(out,
              "FrameRate = 25.000000\nFrameCount = 1\nframe_count = 1\nframe_count = 2\nframe_count = 3\n"
              "PAUSE\n");
    Clip c = read_clip(clip(1));
    EXPECT_EQ(c.frames, 3);
    EXPECT_NEAR(c.fps, 25, 1e-6);
    EXPECT_NEAR(c.mean, 64, 3); // gamma off
    EXPECT_EQ(rec.keys.ExpStatus, 1);
    EXPECT_EQ(fake.stops + fake.starts, 0);

    rec.keys.GammaEnable = 1;
    record(3);
    c = read_clip(clip(2));
    EXPECT_EQ(c.frames, 3);
    EXPECT_NEAR(c.mean, 136, 3); // gamma on
}

TEST_F(Recorder, PacedClipOpenAtTheEndIsClosedProperly) {
    start(kReelCapPace, 10, 30);
    record(4);
    recorder_release();
    EXPECT_EQ(read_clip(clip(1)).frames, 4);
}

TEST_F(Recorder, PacedWriterFailureIsReportedForEveryFrame) {
    start(kReelCapPace, 2, 30, dir_ + "/missing/clip");
    const std::string out = record(2);
    EXPECT_EQ(out, "FrameRate = 30.000000\nFrameCount = 1\nframe_count = 1\nOpenCV Error: VideoWriter\n"
                   "frame_count = 2\nOpenCV Error: VideoWriter\nPAUSE\n");
}

TEST(RecorderDrop, EndsTheSession) {
    cam.stop_process = 0;
    say_capture_begin();
    recorder_drop_func(0);
    EXPECT_EQ(say_capture_end(), "Frame dropped by camera.\n");
    EXPECT_EQ(cam.stop_process.load(), 1);
    cam.stop_process = 0;
}

namespace {

// The SER beside a clip: count frames of kW x kH, frame i all value + i,
// time stamps increasing within [from, to].
void expect_ser(const std::string &path, int count, int value, int64_t from, int64_t to) {
    SerReader r;
    std::string why;
    ASSERT_TRUE(r.open(path, &why)) << path << ": " << why;
    EXPECT_EQ(r.header().colour, SER_BAYER_RGGB);
    EXPECT_EQ(r.header().width, 64);
    EXPECT_EQ(r.header().height, 48);
    EXPECT_EQ(r.header().instrument, "IMX219");
    ASSERT_EQ(r.frames(), count);
    ASSERT_EQ(r.timestamps().size(), size_t(count));
    EXPECT_EQ(r.header().start_utc, r.timestamps()[0]);
    std::vector<uint8_t> f;
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(r.read_frame(i, f));
        EXPECT_EQ(f, std::vector<uint8_t>(f.size(), uint8_t(value + i))) << i;
        EXPECT_GE(r.timestamps()[i], i ? r.timestamps()[i - 1] + 1 : from) << i;
        EXPECT_LE(r.timestamps()[i], to);
    }
}

} // namespace

TEST_F(Recorder, SerBesideEachClipHoldsTheRawFramesAsDelivered) {
    cam.model_name = "IMX219";
    // Buffered: the burst goes to the SER with streaming stopped, before
    // the pass frees it.
    start(kReelCap, 3, 0, "", true);
    int64_t from = ser_ticks_now();
    rec.keys.ExpStatus = 0;
    std::string out = feed(3, 10, kW, kH, 1);
    expect_ser(ser(1), 3, 10, from, ser_ticks_now());
    EXPECT_NE(out.find("stop streaming\nSaved " + ser(1) + " (3 frames)\n\rEncoding   0%"), std::string::npos)
        << out;
    EXPECT_EQ(read_clip(clip(1)).frames, 3); // the clip as without --ser
    recorder_release();

    // Paced: frames as they come; the file is finished at "PAUSE", and a
    // clip still open when the run ends is finished with what it holds.
    start(kReelCapPace, 3, 25, "", true);
    from = ser_ticks_now();
    rec.keys.ExpStatus = 0;
    out = feed(3, 50, kW, kH, 2);
    EXPECT_NE(out.find("frame_count = 3\nSaved " + ser(1) + " (3 frames)\nPAUSE\n"), std::string::npos)
        << out;
    SerReader r;
    ASSERT_TRUE(r.open(ser(1), nullptr));
    std::vector<uint8_t> f;
    ASSERT_TRUE(r.read_frame(2, f));
    EXPECT_EQ(f[0], 54);
    rec.keys.ExpStatus = 0;
    from = ser_ticks_now();
    feed(2, 7, kW, kH, 1);
    say_capture_begin();
    recorder_release();
    EXPECT_EQ(say_capture_end(), "Saved " + ser(2) + " (2 frames)\n");
    expect_ser(ser(2), 2, 7, from, ser_ticks_now());
    EXPECT_EQ(read_clip(clip(2)).frames, 2);
    cam.model_name = nullptr;
}

TEST_F(Recorder, SerAndClipFailEachOnItsOwn) {
    cam.model_name = "IMX219";
    struct Case {
        const RecorderVariant *v;
        const char *blocked; // a folder in the way of this name
    };
    const Case cases[] = {
        {&kReelCap, ".ser"}, {&kReelCap, ".avi"}, {&kReelCapPace, ".ser"}, {&kReelCapPace, ".avi"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.v->paced ? "paced " : "burst ") + c.blocked);
        const bool ser_blocked = std::string(c.blocked) == ".ser";
        const std::string in_the_way = ser_blocked ? ser(1) : clip(1);
        fs::create_directory(in_the_way);
        start(*c.v, 3, 25, "", true);
        rec.keys.ExpStatus = 0;
        const std::string out = feed(3, 20, kW, kH, 1);
        if (ser_blocked) {
            EXPECT_NE(out.find("Can not write " + ser(1) + ": Is a directory\n"), std::string::npos) << out;
            EXPECT_EQ(out.find("Saved"), std::string::npos) << out;
            EXPECT_EQ(read_clip(clip(1)).frames, 3);
        } else {
            EXPECT_NE(out.find("OpenCV Error: VideoWriter"), std::string::npos) << out;
            EXPECT_NE(out.find("Saved " + ser(1) + " (3 frames)\n"), std::string::npos) << out;
            expect_ser(ser(1), 3, 20, 0, INT64_MAX);
        }
        // Nothing half-written is left beside them.
        for (const auto &e : fs::directory_iterator(dir_))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        recorder_release();
        fs::remove_all(in_the_way);
        fs::remove(ser(1));
        fs::remove(clip(1));
    }
    cam.model_name = nullptr;
}

namespace {

// A mosaic frame whose 2 x 2 sites alternate between base and base +
// detail in a checkerboard of super-pixels: its sharpness grows with detail.
FrameRecord *detail_frame(int w, int h, uint8_t base, uint8_t detail) {
    FrameRecord *f = make_frame(w, h, base);
    auto *p = static_cast<uint8_t *>(f->data);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x / 2 + y / 2) % 2) p[y * w + x] = uint8_t(base + detail);
    return f;
}

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::vector<double> clip_means(const std::string &path) {
    std::vector<double> means;
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    for (cv::Mat f; cap.read(f);)
        means.push_back(cv::mean(f)[0]);
    return means;
}

} // namespace

TEST_F(Recorder, BestPercentWritesOnlyTheSharpestFramesInTimeOrder) {
    cam.model_name = "IMX219";
    // Detail of each frame of the burst; equal scores rank the earlier frame first.
    const std::vector<int> detail = {5, 40, 10, 30, 0, 50, 20, 40, 1, 2};
    const int n = int(detail.size());
    struct Case {
        int percent;
        std::vector<int> kept;
    };
    const Case cases[] = {{30, {1, 5, 7}}, {1, {5}}, {100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        ASSERT_TRUE(recorder_setup(kReelCap, dir_ + "/clip", n, 0, kW, kH, true, c.percent));
        rec.show_window = false;
        rec.stream = StreamControl{fake_stop, fake_start};
        rec.keys.ExpStatus = 0;
        const int64_t from = ser_ticks_now();
        say_capture_begin();
        for (int i = 0; i < n; ++i) {
            usleep(200);
            fame_preprocess(nullptr, detail_frame(kW, kH, uint8_t(10 + 15 * i), uint8_t(detail[size_t(i)])));
        }
        const std::string out = say_capture_end();
        const int k = int(c.kept.size());
        const std::string csv = dir_ + "/clip_0001_a200_d256_c1000.csv";
        // The lines of a burst stay; one more says what was kept.
        EXPECT_NE(out.find("FrameCount = " + std::to_string(n) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("stop streaming\nKept " + std::to_string(k) + " of " + std::to_string(n) +
                           " frames: " + csv + "\nSaved " + ser(1) + " (" + std::to_string(k) + " frames)\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Encoding 100%  Done.\n"), std::string::npos) << out;
        EXPECT_EQ(cam.frame_count.load(), 0);

        // The SER: exactly the kept frames, as delivered, in time order.
        SerReader r;
        ASSERT_TRUE(r.open(ser(1), nullptr));
        ASSERT_EQ(r.frames(), k);
        EXPECT_GE(r.header().start_utc, from);
        EXPECT_LE(r.header().start_utc, r.timestamps()[0]);
        std::vector<uint8_t> f;
        for (int j = 0; j < k; ++j) {
            const int i = c.kept[size_t(j)];
            OwnedFrame want =
                own_frame(detail_frame(kW, kH, uint8_t(10 + 15 * i), uint8_t(detail[size_t(i)])));
            ASSERT_TRUE(r.read_frame(j, f));
            EXPECT_EQ(0, std::memcmp(f.data(), want->data, f.size()))
                << "frame " << j << " is not burst frame " << i;
        }

        // The clip: the same frames, developed, at the burst's measured rate.
        const std::vector<double> means = clip_means(clip(1));
        ASSERT_EQ(int(means.size()), k);
        for (int j = 0; j < k; ++j) {
            const int i = c.kept[size_t(j)];
            OwnedFrame want =
                own_frame(detail_frame(kW, kH, uint8_t(10 + 15 * i), uint8_t(detail[size_t(i)])));
            cv::Mat bayer = make_mosaic_image(kW, kH), rgb;
            convert_frame(*want, bayer, rgb, true);
            EXPECT_NEAR(means[size_t(j)], cv::mean(rgb)[0], 3) << j;
        }
        EXPECT_NEAR(read_clip(clip(1)).fps, number_after(out, "FrameRate"),
                    0.01 * number_after(out, "FrameRate"));

        // The sidecar: every frame of the burst, its time, its score, kept or not;
        // kept frames carry the SER's time stamps and the highest scores.
        const std::vector<std::string> rows = lines_of(csv);
        ASSERT_EQ(int(rows.size()), n + 1);
        EXPECT_EQ(rows[0], "index,arrival,score,kept");
        std::vector<double> score(static_cast<size_t>(n), 0.0);
        double last = 0;
        size_t next = 0;
        for (int i = 0; i < n; ++i) {
            int index = -1, kept = -1;
            double arrival = 0;
            ASSERT_EQ(std::sscanf(rows[size_t(i + 1)].c_str(), "%d,%lf,%lf,%d", &index, &arrival,
                                  &score[size_t(i)], &kept),
                      4)
                << rows[size_t(i + 1)];
            EXPECT_EQ(index, i);
            EXPECT_GT(arrival, last);
            last = arrival;
            const bool want_kept = next < c.kept.size() && c.kept[next] == i;
            EXPECT_EQ(kept, want_kept ? 1 : 0) << i;
            if (want_kept) {
                EXPECT_NEAR(arrival, ser_unix_from_ticks(r.timestamps()[next]), 1e-6);
                ++next;
            }
        }
        for (int i = 1; i < n; ++i) { // sharper detail, higher score
            if (detail[size_t(i)] != detail[size_t(i - 1)]) {
                EXPECT_EQ(score[size_t(i)] > score[size_t(i - 1)], detail[size_t(i)] > detail[size_t(i - 1)])
                    << i;
            }
        }
        recorder_release();
        fs::remove(clip(1));
        fs::remove(ser(1));
        fs::remove(csv);
    }
    cam.model_name = nullptr;
}

TEST(BestPercent, OnlyWholePercentagesFromOneToAHundred) {
    struct Case {
        const char *text;
        int percent; // 0: refused
    };
    const Case cases[] = {{"1", 1}, {"10", 10}, {"100", 100}, {"0", 0},   {"101", 0},   {"-5", 0},
                          {"", 0},  {"5%", 0},  {"2.5", 0},   {"abc", 0}, {"0010", 10}, {"99999999999", 0}};
    for (const Case &c : cases) {
        int p = -1;
        EXPECT_EQ(parse_best_percent(c.text, &p), c.percent != 0) << c.text;
        if (c.percent) {
            EXPECT_EQ(p, c.percent) << c.text;
        }
    }
}

TEST_F(Recorder, StopWhileTheBurstGoesToTheSerLeavesAFileOfWhatItHolds) {
    cam.model_name = "IMX219";
    // The stop request comes as streaming stops: the SER ends after its
    // first frame and says so in its header, like the clip after it.
    start(kReelCap, 4, 0, "", true);
    fake.stop_request_at_stop = true;
    rec.keys.ExpStatus = 0;
    const std::string out = feed(4, 30, kW, kH, 1);
    EXPECT_NE(out.find("stop streaming\nSaved " + ser(1) + " (1 frames)\n"), std::string::npos) << out;
    expect_ser(ser(1), 1, 30, 0, INT64_MAX);
    EXPECT_EQ(read_clip(clip(1)).frames, 1);
    cam.model_name = nullptr;
}

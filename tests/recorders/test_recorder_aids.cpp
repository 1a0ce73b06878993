// The capture aids in the recorders' preview: their keys beside the
// program's, clips that do not change whatever aids are on, and the status
// panel's figures (drops, burst, folder, sensor timing, sharpness).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "avi_frames.h"
#include "cci.h"
#include "isreg.h"
#include "lifecycle.h"
#include "recorder.h"
#include "recorder_rows.h"
#include "say.h"
#include "session.h"
#include "sim_stream.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace recorder_rows;

constexpr int kW = 64, kH = 48;

int stream_ok(tova_handle_t) { return 0; }

// Keys the preview's key wait returns, one per frame shown (-1 when none).
std::deque<int> pending_keys;
int next_key(int) {
    if (pending_keys.empty()) return -1;
    const int k = pending_keys.front();
    pending_keys.pop_front();
    return k;
}

// A mosaic with detail and a saturated patch: frame i is shifted by i, so
// that the frames of a clip differ.
FrameRecord *make_frame(int i) {
    auto *f = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
    f->type = 0;
    f->width = kW;
    f->height = kH;
    f->format = TOVA_FORMAT_MOSAIC8;
    auto *p = static_cast<uint8_t *>(std::malloc(size_t(kW) * kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            p[y * kW + x] = uint8_t((x * 7 + y * 13 + i * 5) % 200 + 20);
    for (int y = 20; y < 28; ++y)
        for (int x = 30; x < 38; ++x)
            p[y * kW + x] = 255;
    f->data = p;
    return f;
}

class RecorderAids : public ::testing::Test {
  protected:
    void SetUp() override {
        cam.stop_process = 0;
        cam.aGain = 200;
        cam.dGain = 256;
        cam.coarse_integration_time = 1000;
        cam.handle = nullptr;
        pending_keys.clear();
    }
    void TearDown() override {
        recorder_release();
        cam.stop_process = 0;
        cam.handle = nullptr;
        cam.profile = nullptr;
        rec.wait_key = nullptr;
        pending_keys.clear();
    }
    void start(const RecorderVariant &v, int count, const std::string &prefix, int magnification = 0) {
        ASSERT_TRUE(recorder_setup(v, prefix, count, magnification, kW, kH));
        rec.show_window = false;
        rec.wait_key = next_key;
        rec.stream = StreamControl{stream_ok, stream_ok};
    }
    // Feeds count frames (numbered from first) and returns what was said.
    std::string feed(int count, int first = 0) {
        say_capture_begin();
        for (int i = 0; i < count; ++i) {
            if (i > 0) usleep(200);
            fame_preprocess(nullptr, make_frame(first + i));
        }
        return say_capture_end();
    }
    // Each key on a preview frame of its own (read after the frame is
    // drawn), then one more frame that shows what the last key did.
    std::string press(std::initializer_list<int> keys) {
        for (int k : keys)
            pending_keys.push_back(k);
        return feed(int(keys.size()) + 1);
    }
    std::string line_of(const std::string &start) const {
        for (const auto &l : rec.aids->status_lines())
            if (l.rfind(start, 0) == 0) return l;
        return "";
    }
    const TempDir tmp_{"recorder-aids"};
    const std::string dir_ = tmp_.path();
};

const std::initializer_list<int> kEveryAid = {'1', '2', '3', '4', '5', '?'};

// The decoded frames of a clip whose every frame decodes clean.
std::vector<cv::Mat> clip_frames(const std::string &path) {
    const ClipCheck c = check_clip(path);
    EXPECT_TRUE(c.problem.empty()) << path << ": " << c.problem;
    std::vector<cv::Mat> frames;
    cv::VideoCapture cap(path, cv::CAP_FFMPEG);
    for (cv::Mat f; cap.read(f);)
        frames.push_back(f.clone());
    EXPECT_EQ(int(frames.size()), c.frames) << path;
    return frames;
}

} // namespace

TEST_F(RecorderAids, KeysToggleEachAidWhilePreviewingAndTheProgramKeysStayTheProgramsOwn) {
    start(kReelCap, 5, dir_ + "/clip");
    EXPECT_FALSE(rec.aids->any_on());
    EXPECT_EQ(press(kEveryAid), "Focus Aid is Enabled.\nHistogram is set to Linear.\n"
                                "Saturation Highlight is Enabled.\nStatus Panel is Enabled.\n"
                                "Reticle is set to Picture Centre.\nKey Help is Enabled.\n");
    EXPECT_TRUE(rec.aids->focus() && rec.aids->saturation() && rec.aids->status() && rec.aids->help());
    // Num Lock on (a modifier bit) is the same key.
    EXPECT_EQ(press({'1' | (16 << 16)}), "Focus Aid is Disabled.\n");
    // The program's keys are untouched by the aids.
    EXPECT_EQ(press({'g', '0'}), "Setting Mode is set to Analog Gain Mode.\nGamma Correction is Enabled.\n");
    EXPECT_EQ(press({'q'}), "Quit\n");
    EXPECT_EQ(cam.stop_process.load(), 1);
}

TEST_F(RecorderAids, KeysWhileAPacedClipRecordsAreTheProgramsAndReelCap2TakesThemOnItsShownFrames) {
    start(kReelCapPace, 3, dir_ + "/clip", 25);
    rec.keys.ExpStatus = 0;
    pending_keys = {'1', '4'};
    EXPECT_EQ(feed(3), "FrameRate = 25.000000\nFrameCount = 1\nframe_count = 1\nframe_count = 2\n"
                       "frame_count = 3\nPAUSE\n");
    EXPECT_FALSE(rec.aids->any_on());
    recorder_release();

    // reelCap2 records from its first frame on: the frames it shows are its preview.
    start(kReelCap2, 60, dir_ + "/two");
    pending_keys = {'4'};
    const std::string out = feed(25);
    EXPECT_NE(out.find("Status Panel is Enabled.\n"), std::string::npos) << out;
    EXPECT_TRUE(rec.aids->status());
}

// The aids draw on the shown picture; the clips are the same frames whether
// every aid is on or none.
TEST_F(RecorderAids, ClipsAreTheSameWithEveryAidOn) {
    struct Case {
        const char *name;
        const RecorderVariant *v;
        int magnification;
    };
    for (const Case &c : {Case{"reelCap", &kReelCap, 0}, Case{"reelCapPace", &kReelCapPace, 25}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<cv::Mat>> clips;
        std::vector<std::string> said;
        for (bool aids_on : {false, true}) {
            const std::string prefix = dir_ + "/" + c.name + (aids_on ? "_on" : "_off");
            start(*c.v, 4, prefix, c.magnification);
            feed(2); // preview
            if (aids_on) {
                // The aids do draw on the preview: the saturated patch in
                // magenta (the other aids would cover this small picture).
                press({'3'});
                cv::Mat magenta;
                cv::inRange(rec.RGBImg, cv::Scalar(255, 0, 255), cv::Scalar(255, 0, 255), magenta);
                EXPECT_EQ(cv::countNonZero(magenta), 64);
                press({'1', '2', '4', '5', '5', '?'}); // the reticle's second state too
                ASSERT_TRUE(rec.aids->focus() && rec.aids->status() && rec.aids->help());
            }
            rec.keys.ExpStatus = 0;
            std::string out = feed(4, 10);
            said.push_back(std::regex_replace(out, std::regex("[0-9]+\\.[0-9]+"), "N"));
            recorder_release();
            clips.push_back(clip_frames(prefix + "_0001_a200_d256_c1000.avi"));
        }
        EXPECT_EQ(said[0], said[1]);
        ASSERT_EQ(clips[0].size(), 4u);
        ASSERT_EQ(clips[1].size(), clips[0].size());
        for (size_t i = 0; i < clips[0].size(); ++i)
            EXPECT_EQ(cv::norm(clips[0][i], clips[1][i], cv::NORM_INF), 0) << "frame " << i;
    }
}

TEST_F(RecorderAids, StatusShowsTheBurstTheClipsFolderTheLastClipAndTheSharpness) {
    fs::create_directories(dir_ + "/out");
    start(kReelCap, 5, dir_ + "/out/clip");
    press({'4'});
    EXPECT_TRUE(
        std::regex_match(line_of("burst "), std::regex("burst 15 kB \\(5 frames\\)(, free memory .*)?")))
        << line_of("burst ");
    const std::string free_line = line_of("free at " + dir_ + "/out: ");
    ASSERT_FALSE(free_line.empty());
    // The score of the frame just shown, on its mosaic.
    const double score = mosaic_sharpness(rec.BayerImg.ptr(), kW, kH, int(rec.BayerImg.step[0]));
    EXPECT_GT(score, 0);
    char want[64];
    std::snprintf(want, sizeof want, "sharpness %.2f (picture)", score);
    EXPECT_EQ(rec.aids->status_lines().back(), want);

    // After a clip, the estimate of the clips that fit goes by its size.
    rec.keys.ExpStatus = 0;
    feed(5);
    const auto clip_bytes = double(fs::file_size(dir_ + "/out/clip_0001_a200_d256_c1000.avi"));
    press({'g'}); // a program key renews the panel
    std::smatch m;
    const std::string line = line_of("free at ");
    ASSERT_TRUE(std::regex_search(line, m, std::regex(": ([0-9.]+) (GB|MB|kB), ([0-9]+) more clips fit")))
        << line;
    const double unit = m[2] == "GB" ? 1e9 : m[2] == "MB" ? 1e6 : 1e3;
    const double fit = std::stod(m[3]);
    EXPECT_NEAR(fit, std::stod(m[1]) * unit / clip_bytes, 0.01 * fit + 1) << line;

    // A bare prefix writes into the working folder.
    EXPECT_EQ(clip_folder("clip"), ".");
    EXPECT_EQ(clip_folder("/a/b/c"), "/a/b");
}

TEST_F(RecorderAids, StatusReadsTheSensorTimingThroughTheRegisterMapWithoutALine) {
    SimSession s("IMX408");
    ASSERT_EQ(s.status(), 0);
    SensorProfile profile{0, kW, kH, 100, 10};
    cam.profile = &profile;
    start(kReelCap, 5, dir_ + "/clip");
    cam.handle = s.handle();
    const SensorRegMap &m = *isregp;
    CCIRegWriteW(s.handle(), m.coarse_integration_time.hi, m.coarse_integration_time.lo, 3000);
    CCIRegWriteW(s.handle(), m.frame_length_lines.hi, m.frame_length_lines.lo, 2000);
    EXPECT_EQ(press({'4'}), "Status Panel is Enabled.\n");
    // 100 fps at 1000 lines: 10 us a line.
    EXPECT_EQ(line_of("exposure"), "exposure 3000 lines = 30.000 ms");
    EXPECT_EQ(line_of("frame"), "frame 3005 lines = 30.050 ms (line 10.00 us)");
}

namespace {
std::atomic<int> reported_camera{0}, reported_late{0}, delivered{0};
void counting_camera_drop(int32_t a) {
    ++reported_camera;
    recorder_drop_func(a);
}
void counting_late_drop(int32_t a) {
    ++reported_late;
    recorder_preprocess_drop_func(a);
}
// Every fourth frame holds the callback for 2.5 periods of 5 ms.
void slow_frame(tova_handle_t h, FrameRecord *f) {
    if (++delivered % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(12500));
    fame_preprocess(h, f);
}
} // namespace

// The simulated camera's drop reports against the status panel's count.
TEST_F(RecorderAids, DroppedFramesAreTheDropsTheCameraReported) {
    const std::string profile_path = dir_ + "/cam.profile";
    std::ofstream(profile_path) << "width = 64\nheight = 48\nfps = 200\nsensor = IMX219\nscene = stars\n"
                                << "drop.camera = 30\n";
    isregp = check_name("IMX219");
    SensorProfile *profile = nullptr;
    ASSERT_EQ(tova_read_profile(profile_path.c_str(), &profile), 0);
    cam.profile = profile;
    start(kReelCap, 5, dir_ + "/clip");
    press({'4'}); // status on before streaming
    ASSERT_TRUE(rec.aids->status());

    reported_camera = reported_late = delivered = 0;
    StreamConfig config = program_stream(slow_frame, counting_camera_drop, counting_late_drop);
    tova_handle_t h = nullptr;
    ASSERT_EQ(tova_initialize(&h, profile, &config), 0);
    say_capture_begin();
    ASSERT_EQ(tova_start_streaming(h), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cam.stop_process.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tova_stop_streaming(h);
    tova_finalize(h);
    const std::string out = say_capture_end();
    EXPECT_EQ(cam.stop_process.load(), 1); // the camera's drop ends the run

    EXPECT_EQ(reported_camera.load(), 1);
    EXPECT_GE(reported_late.load(), 14); // 2 for each of the 7 slow frames before frame 30
    // The panel as it is drawn on the next frame.
    press({'g'});
    EXPECT_EQ(line_of("dropped"), "dropped " + std::to_string(reported_camera.load()) + " camera " +
                                      std::to_string(reported_late.load()) + " late");
    // Each report printed its line.
    size_t late_lines = 0;
    for (size_t p = 0; (p = out.find("Frame dropped at preprocess.\n", p)) != std::string::npos; ++p)
        ++late_lines;
    EXPECT_EQ(late_lines, size_t(reported_late.load()));
}

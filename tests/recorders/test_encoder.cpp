// The burst encoder on its own: every frame in its order, byte for byte the
// JPEG of the whole developed picture (clean for libjpeg and FFmpeg), raw frames released as they are
// coded and never more claimed than the look-ahead allows, the progress
// line, passes cut short by a stop or by a clip that fails.
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "avi_frames.h"
#include "encoder.h"
#include "frame.h"
#include "say.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Three bands of rows and an odd last one.
constexpr int kW = 96, kH = 150;

FrameRecord *numbered_frame(int i, int w = kW, int h = kH) {
    auto *f = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
    *f = FrameRecord{0, w, h, TOVA_FORMAT_MOSAIC8, std::malloc(size_t(w) * size_t(h))};
    auto *p = static_cast<uint8_t *>(f->data);
    cv::RNG rng(uint64_t(i) + 7);
    for (int k = 0; k < w * h; ++k) // a texture over a level that numbers the frame
        p[k] = uint8_t(20 + 23 * i + rng.uniform(0, 40));
    return f;
}

// What the clip must hold for a frame: its whole picture developed, coded.
std::vector<uint8_t> expected_jpeg(const FrameRecord &f, cv::Size size) {
    cv::Mat bayer = make_mosaic_image(size.width, size.height), rgb;
    bayer.setTo(0);
    copy_mosaic(static_cast<const uint8_t *>(f.data), f.width, f.height, bayer);
    develop(bayer, rgb, true);
    JpegCoder coder;
    std::vector<uint8_t> out;
    EXPECT_TRUE(coder.encode(rgb, out)) << coder.error();
    return out;
}

uint32_t le32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | uint8_t(s[at + size_t(k)]);
    return v;
}

// The video chunks of the clip's movi list, in file order.
std::vector<std::vector<uint8_t>> clip_frames(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    const size_t movi = f.find("movi");
    if (movi == std::string::npos) return frames;
    const size_t end = std::min(f.size(), movi - 4 + le32(f, movi - 4));
    for (size_t at = movi + 4; at + 8 <= end;) {
        const uint32_t len = le32(f, at + 4);
        if (at + 8 + len > f.size()) break;
        if (f.compare(at + 2, 2, "dc") == 0)
            frames.emplace_back(f.begin() + std::ptrdiff_t(at + 8), f.begin() + std::ptrdiff_t(at + 8 + len));
        at += 8 + len + (len & 1);
    }
    return frames;
}

// FFmpeg's own MJPEG decoder on one frame, strict: false on any error or
// on anything it logs as a warning or worse.
int ffmpeg_complaints = 0;
void count_complaints(void *, int level, const char *, va_list) {
    if (level <= AV_LOG_WARNING) ++ffmpeg_complaints;
}

bool ffmpeg_decodes_clean(const std::vector<uint8_t> &jpeg, cv::Size size) {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *p = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    bool ok = c && p && f;
    ffmpeg_complaints = 0;
    av_log_set_callback(count_complaints);
    if (ok) {
        c->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
        ok = avcodec_open2(c, codec, nullptr) == 0;
    }
    if (ok) {
        p->data = const_cast<uint8_t *>(jpeg.data());
        p->size = int(jpeg.size());
        ok = avcodec_send_packet(c, p) == 0 && avcodec_receive_frame(c, f) == 0 && f->width == size.width &&
             f->height == size.height;
        p->data = nullptr;
        p->size = 0;
    }
    av_log_set_callback(av_log_default_callback);
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&c);
    return ok && ffmpeg_complaints == 0;
}

struct Pass {
    std::vector<std::vector<uint8_t>> want; // each frame's expected JPEG
    std::string out;                        // progress lines
    int reached = -1;
    int stop_calls = 0;
    int left = 0;      // frames still in the burst after the pass
    std::string fault; // first breach of the release and look-ahead rules
    bool closed = false;
    std::string failure;
};

// Encodes n numbered frames with `threads`; the stop check says true on
// call stop_at (1-based, 0: never) and checks the burst each time.
Pass run_pass(const std::string &path, int n, int threads, int stop_at = 0,
              const std::vector<cv::Size> &sizes = {}) {
    Pass p;
    Burst burst;
    EXPECT_TRUE(burst.reset(n));
    for (int i = 0; i < n; ++i) {
        const cv::Size s = i < int(sizes.size()) ? sizes[size_t(i)] : cv::Size(kW, kH);
        OwnedFrame f(numbered_frame(i, s.width, s.height));
        p.want.push_back(expected_jpeg(*f, {kW, kH}));
        burst.put(i, std::move(f));
    }
    const int window = 2 * (threads == 0 ? encode_threads_default() : std::max(threads, 1));
    AviWriter writer;
    EXPECT_TRUE(writer.open(path, 25, cv::Size(kW, kH)));
    say_capture_begin();
    p.reached = encode_burst(
        burst, n, {kW, kH}, writer,
        [&] {
            const int written = ++p.stop_calls; // frames 0 .. written - 1 are in the clip
            for (int j = 0; j < n && p.fault.empty(); ++j) {
                if (j < written && burst.held(j))
                    p.fault = "frame " + std::to_string(j) + " written but not released";
                if (threads > 0 && j >= written + window && !burst.held(j))
                    p.fault = "frame " + std::to_string(j) + " taken beyond the look-ahead";
            }
            return p.stop_calls == stop_at;
        },
        threads);
    p.out = say_capture_end();
    p.left = burst.held_count();
    p.closed = writer.close();
    p.failure = writer.failure();
    return p;
}

std::string progress(int upto, int n) {
    std::string s;
    for (int i = 0; i <= upto && i < n; ++i)
        s += "\rEncoding " + cv::format("%3d", encode_percent(i, n)) + "%";
    return s;
}

} // namespace

TEST(EncodeBurst, EveryFrameInOrderAsTheWholePictureCodedOnAnyThreadCount) {
    const TempDir dir("encoder-test");
    const int n = 13;
    for (int threads : {-1, 1, 3, 8, 0}) { // -1: every step on the calling thread
        SCOPED_TRACE(threads);
        const std::string path = dir.file("c.avi");
        Pass p = run_pass(path, n, threads);
        EXPECT_EQ(p.reached, n);
        EXPECT_EQ(p.stop_calls, n);
        EXPECT_EQ(p.fault, "");
        EXPECT_EQ(p.left, 0);
        EXPECT_EQ(p.out, progress(n - 1, n));
        EXPECT_TRUE(p.closed) << p.failure;
        const auto frames = clip_frames(path);
        ASSERT_EQ(frames.size(), size_t(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(frames[size_t(i)] == p.want[size_t(i)]) << "frame " << i;
            EXPECT_TRUE(ffmpeg_decodes_clean(frames[size_t(i)], {kW, kH})) << "frame " << i;
        }
        const ClipCheck c = check_clip(path);
        EXPECT_EQ(c.problem, "");
        EXPECT_EQ(c.frames, n);
    }
}

TEST(EncodeBurst, OddSizedFramesAndEmptySlots) {
    const TempDir dir("encoder-test");
    // Smaller and larger frames than the picture: the shared part over black.
    Pass p = run_pass(dir.file("o.avi"), 4, 2, 0, {{kW, kH}, {40, 30}, {kW + 10, kH + 6}, {kW, kH}});
    ASSERT_TRUE(p.closed) << p.failure;
    const auto frames = clip_frames(dir.file("o.avi"));
    ASSERT_EQ(frames.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(frames[size_t(i)] == p.want[size_t(i)]) << "frame " << i;

    // Slots the caller emptied (frames not kept) add no frame.
    Burst burst;
    ASSERT_TRUE(burst.reset(5));
    std::vector<std::vector<uint8_t>> want;
    for (int i = 0; i < 5; ++i) {
        if (i == 1 || i == 4) continue;
        burst.put(i, OwnedFrame(numbered_frame(i)));
        want.push_back(expected_jpeg(*burst.peek(i), {kW, kH}));
    }
    AviWriter w;
    ASSERT_TRUE(w.open(dir.file("e.avi"), 25, {kW, kH}));
    say_capture_begin();
    EXPECT_EQ(encode_burst(
                  burst, 5, {kW, kH}, w, [] { return false; }, 3),
              5);
    say_capture_end();
    ASSERT_TRUE(w.close());
    EXPECT_TRUE(clip_frames(dir.file("e.avi")) == want);
}

TEST(EncodeBurst, StopEndsThePassAfterTheFrameInProgressAndLeavesAValidClip) {
    const TempDir dir("encoder-test");
    const int n = 16;
    for (int threads : {-1, 2}) {
        for (int stop_at : {1, 5, n}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, stop at " + std::to_string(stop_at));
            const std::string path = dir.file("s.avi");
            Pass p = run_pass(path, n, threads, stop_at);
            EXPECT_EQ(p.reached, stop_at - 1);
            EXPECT_EQ(p.fault, "");
            EXPECT_EQ(p.out, progress(stop_at - 1, n));
            EXPECT_TRUE(p.closed) << p.failure;
            // The look-ahead bounds what the pass took: the rest is the caller's.
            const int window = threads > 0 ? 2 * threads : 1;
            EXPECT_GE(p.left, std::max(0, n - stop_at - window));
            EXPECT_LE(p.left, n - stop_at);
            const auto frames = clip_frames(path);
            ASSERT_EQ(frames.size(), size_t(stop_at));
            for (int i = 0; i < stop_at; ++i)
                EXPECT_TRUE(frames[size_t(i)] == p.want[size_t(i)]) << "frame " << i;
            EXPECT_EQ(check_clip(path).problem, "");
        }
    }
}

// A clip that cannot grow (the file size limit stands in for a full disk)
// ends the pass; the clip is reported, not left under its name.
TEST(EncodeBurst, FailingClipEndsThePassAndIsNotKept) {
    const TempDir dir("encoder-test");
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    struct rlimit small = old;
    small.rlim_cur = 40 * 1024; // room for the header and a few frames
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int threads : {-1, 4}) {
        SCOPED_TRACE(threads);
        const std::string path = dir.file("f.avi");
        Pass p = run_pass(path, 40, threads);
        EXPECT_LT(p.reached, 40);
        EXPECT_GT(p.reached, 0);
        EXPECT_EQ(p.out, progress(p.reached, 40));
        EXPECT_FALSE(p.closed);
        EXPECT_EQ(p.failure, "Can not write " + path + ": File too large.");
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
}

// The FFmpeg check above must see a damaged frame.
TEST(EncodeBurst, FfmpegCheckSeesADamagedFrame) {
    OwnedFrame f(numbered_frame(2));
    const std::vector<uint8_t> whole = expected_jpeg(*f, {kW, kH});
    EXPECT_TRUE(ffmpeg_decodes_clean(whole, {kW, kH}));
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3));
    cut.push_back(0xff);
    cut.push_back(0xd9);
    EXPECT_FALSE(ffmpeg_decodes_clean(cut, {kW, kH}));
    EXPECT_FALSE(ffmpeg_decodes_clean(whole, {kW + 2, kH})); // another size than the clip's
}

// The clip writer: every frame kept and the rate in the header, over the
// whole range of rates a measured burst can have; clips that appear whole
// or not at all, with the failure said in one line.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "avi.h"
#include "avi_frames.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {
cv::Mat pattern(int w, int h, int shift) {
    cv::Mat img(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar((x * 3 + shift) & 255), uchar(y * 4), uchar((x + y) * 2));
    cv::GaussianBlur(img, img, cv::Size(5, 5), 1.5);
    return img;
}
} // namespace

TEST(AviWriter, KeepsEveryFrameAndTheRateAtAnyRate) {
    const TempDir dir("avi-test");
    const double rates[] = {0.05, 0.5, 1, 29.97, 187.3422, 599.99, 600, 650.3, 1234.5, 2000, 5680.77, 1e5};
    for (double fps : rates) {
        const std::string path = dir.file("r.avi");
        AviWriter w;
        ASSERT_TRUE(w.open(path, fps, cv::Size(64, 48))) << fps;
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(w.write(pattern(64, 48, i)));
        w.close();

        cv::VideoCapture cap(path, cv::CAP_FFMPEG);
        ASSERT_TRUE(cap.isOpened()) << fps;
        EXPECT_EQ(cap.get(cv::CAP_PROP_FOURCC), double(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'))) << fps;
        EXPECT_NEAR(cap.get(cv::CAP_PROP_FPS), fps, 1e-3 * fps) << fps;
        int frames = 0;
        cv::Mat f;
        double worst = 1e9;
        while (cap.read(f)) {
            ASSERT_EQ(f.size(), cv::Size(64, 48));
            worst = std::min(worst, cv::PSNR(f, pattern(64, 48, frames)));
            ++frames;
        }
        EXPECT_EQ(frames, 25) << fps;
        EXPECT_GT(worst, 30) << fps; // the frames in their order, at a sound quality
        // Every frame decodes clean with libjpeg, which reports damaged data
        // that FFmpeg's decoder passes over.
        const ClipCheck strict = check_clip(path);
        EXPECT_EQ(strict.problem, "") << fps;
        EXPECT_EQ(strict.frames, 25) << fps;
    }
}

TEST(AviWriter, RefusesWhatCannotBeAClip) {
    const TempDir dir("avi-test");
    AviWriter w;
    for (double fps : {0.0, -5.0, double(INFINITY), double(NAN)})
        EXPECT_FALSE(w.open(dir.file("a.avi"), fps, {64, 48})) << fps;
    EXPECT_FALSE(w.open(dir.file("missing/a.avi"), 25, {64, 48}));
    EXPECT_FALSE(w.is_open());
    EXPECT_FALSE(w.write(pattern(64, 48, 0)));

    ASSERT_TRUE(w.open(dir.file("b.avi"), 25, {64, 48}));
    EXPECT_FALSE(w.write(pattern(32, 24, 0)));       // wrong size
    EXPECT_FALSE(w.write(cv::Mat(48, 64, CV_8UC1))); // not colour
    EXPECT_TRUE(w.write(pattern(64, 48, 0)));
}

// The strict reading the clip tests rely on must see damaged frames.
TEST(ClipCheck, FailsOnDamagedJpegData) {
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", pattern(64, 48, 3), jpeg));
    std::string why;
    int w = 0, h = 0;
    EXPECT_TRUE(jpeg_decodes_clean(jpeg.data(), jpeg.size(), &why, &w, &h)) << why;
    EXPECT_EQ(cv::Size(w, h), cv::Size(64, 48));

    // The scan cut short before its end marker: the data segment ends early.
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.end() - 2 - std::ptrdiff_t(jpeg.size() / 4));
    cut.push_back(0xff);
    cut.push_back(0xd9);
    EXPECT_FALSE(jpeg_decodes_clean(cut.data(), cut.size(), &why));
    EXPECT_NE(why.find("Corrupt JPEG data"), std::string::npos) << why;
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(jpeg_decodes_clean(junk, sizeof junk, &why));

    const TempDir dir("avi-test");
    EXPECT_NE(check_clip(dir.file("none.avi")).problem, "");
}

namespace {
// dwScale and dwRate of the clip's stream header.
std::pair<uint32_t, uint32_t> header_rate(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string head(8192, '\0');
    f.read(head.data(), std::streamsize(head.size()));
    const size_t at = head.find("strh");
    if (at == std::string::npos) return {0, 0};
    auto le32 = [&](size_t i) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = v << 8 | uint8_t(head[i + size_t(k)]);
        return v;
    };
    return {le32(at + 8 + 20), le32(at + 8 + 24)};
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Noise compresses badly: a few frames fill a small disk.
cv::Mat noise(int w, int h, int seed) {
    cv::Mat img(h, w, CV_8UC3);
    cv::RNG rng(uint64_t(seed) + 1);
    rng.fill(img, cv::RNG::UNIFORM, 0, 256);
    return img;
}
} // namespace

// The header keeps a measured rate as the smallest power-of-ten fraction
// within 0.001, also where the muxer on its own would write 600.
TEST(AviWriter, HeaderRateIsTheMeasuredFraction) {
    struct Case {
        double fps;
        uint32_t scale, rate;
    } cases[] = {{29.97, 100, 2997},
                 {187.3422, 500, 93671},
                 {25, 1, 25},
                 {0.05, 20, 1},
                 {650.3, 10, 6503},
                 {1234.5, 2, 2469},
                 {5680.77, 100, 568077},
                 {100000, 1, 100000},
                 {1e9 / 7, 0, 0}}; // 0: the closest fraction the header holds
    const TempDir dir("avi-test");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fps);
        int num = 0, den = 0;
        ASSERT_TRUE(clip_rate(c.fps, &num, &den));
        EXPECT_NEAR(double(num) / den, c.fps, c.scale ? 1e-3 : 0.05);
        if (c.scale) {
            EXPECT_EQ(std::make_pair(uint32_t(den), uint32_t(num)), std::make_pair(c.scale, c.rate));
        }
        const std::string path = dir.file("r.avi");
        AviWriter w;
        ASSERT_TRUE(w.open(path, c.fps, {32, 16}));
        ASSERT_TRUE(w.write(pattern(32, 16, 0)));
        ASSERT_TRUE(w.close());
        EXPECT_EQ(header_rate(path), std::make_pair(uint32_t(den), uint32_t(num)));
    }
    int num = 0, den = 0;
    for (double bad : {0.0, -1.0, 1e300, double(NAN)})
        EXPECT_FALSE(clip_rate(bad, &num, &den)) << bad;
}

// A clip appears under its name only when whole: a failed one leaves the
// earlier file of that name as it was, and no temporary behind.
TEST(AviWriter, FailedClipLeavesNoFragmentAndTheEarlierFile) {
    if (geteuid() != 0) GTEST_SKIP() << "a small tmpfs needs root";
    const TempDir dir("avi-test");
    const std::string disk = dir.file("disk");
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=200k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{disk};

    const std::string clip = disk + "/c.avi", earlier = "an earlier clip of this name";
    int failed = 0, whole = 0;
    // Fill levels that make the disk run out in the header, among the
    // frames, in the index at the end, and not at all.
    for (int fill_kb = 0; fill_kb <= 196; fill_kb += 4) {
        SCOPED_TRACE(fill_kb);
        for (const auto &e : fs::directory_iterator(disk))
            fs::remove(e.path());
        { std::ofstream(clip, std::ios::binary) << earlier; }
        { std::ofstream(disk + "/fill", std::ios::binary) << std::string(size_t(fill_kb) * 1024, 'x'); }
        AviWriter w;
        bool ok = w.open(clip, 25, {96, 64});
        for (int i = 0; ok && i < 8; ++i)
            ok = w.write(noise(96, 64, i));
        ok = w.close() && ok;
        if (ok) {
            ++whole;
            const ClipCheck c = check_clip(clip);
            EXPECT_EQ(c.problem, "");
            EXPECT_EQ(c.frames, 8);
        } else {
            ++failed;
            EXPECT_EQ(slurp(clip), earlier);
            EXPECT_EQ(w.failure(), "Can not write " + clip + ": No space left on device.");
        }
        int files = 0;
        for (const auto &e : fs::directory_iterator(disk))
            files += e.path().filename() != "fill";
        EXPECT_EQ(files, 1); // no temporary left
    }
    EXPECT_GT(failed, 10);
    EXPECT_GT(whole, 10);
}

// Noise is the hardest content for a JPEG coder (the largest frames): at
// every rate, high ones included, each frame must decode clean.
TEST(AviWriter, NoisyFramesDecodeCleanAtEveryRate) {
    const TempDir dir("avi-test");
    for (double fps : {25.0, 599.99, 600.0, 1000.0, 2500.5, 5680.77}) {
        SCOPED_TRACE(fps);
        const std::string path = dir.file("n.avi");
        AviWriter w;
        ASSERT_TRUE(w.open(path, fps, {160, 120}));
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(w.write(noise(160, 120, i)));
        ASSERT_TRUE(w.close()) << w.failure();
        const ClipCheck c = check_clip(path);
        EXPECT_EQ(c.problem, "");
        EXPECT_EQ(c.frames, 12);
        EXPECT_EQ(cv::Size(c.width, c.height), cv::Size(160, 120));
    }
}

// Frames coded on threads of the writer's own make the same file, byte for
// byte, as frames coded by the caller; a clip that fails underneath is
// still reported and not kept.
TEST(AviWriter, CodingThreadsMakeTheSameClipAndReportFailures) {
    const TempDir dir("avi-test");
    auto write_clip = [&](const std::string &path, int threads, int n) {
        AviWriter w;
        w.set_coding_threads(threads);
        bool ok = w.open(path, 29.97, {96, 64});
        for (int i = 0; ok && i < n; ++i)
            ok = w.write(i % 3 ? pattern(96, 64, i) : noise(96, 64, i));
        ok = w.close() && ok;
        return std::make_pair(ok, w.failure());
    };
    ASSERT_TRUE(write_clip(dir.file("ref.avi"), 0, 23).first);
    const std::string ref = slurp(dir.file("ref.avi"));
    for (int threads : {1, 3, -1}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(write_clip(dir.file("t.avi"), threads, 23).first);
        EXPECT_TRUE(slurp(dir.file("t.avi")) == ref);
    }

    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    struct rlimit small = old;
    small.rlim_cur = 60 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int threads : {0, 4}) {
        SCOPED_TRACE(threads);
        const std::string path = dir.file("f.avi");
        const auto [ok, failure] = write_clip(path, threads, 40);
        EXPECT_FALSE(ok);
        EXPECT_EQ(failure, "Can not write " + path + ": File too large.");
        EXPECT_FALSE(fs::exists(path));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(AviWriter, WholeClipReplacesTheEarlierFileAndFailuresAreNamed) {
    const TempDir dir("avi-test");
    const std::string clip = dir.file("c.avi");
    { std::ofstream(clip) << "old"; }
    AviWriter w;
    ASSERT_TRUE(w.open(clip, 25, {64, 48}));
    EXPECT_EQ(slurp(clip), "old"); // not yet replaced
    ASSERT_TRUE(w.write(pattern(64, 48, 1)));
    EXPECT_EQ(w.frames(), 1);
    ASSERT_TRUE(w.close());
    EXPECT_EQ(check_clip(clip).frames, 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(w.close()); // nothing open

    // In place on a device that takes nothing: the header is not written.
    EXPECT_FALSE(w.open("/dev/full", 25, {64, 48}));
    EXPECT_EQ(w.failure(), "Can not write /dev/full: No space left on device.");

    EXPECT_FALSE(w.open(dir.file("missing/c.avi"), 25, {64, 48}));
    EXPECT_EQ(w.failure(), "Can not write " + dir.file("missing/c.avi: No such file or directory."));

    // A frame that could not be coded fails the clip.
    ASSERT_TRUE(w.open(clip, 25, {64, 48}));
    w.fail("out of memory");
    EXPECT_FALSE(w.write(pattern(64, 48, 1)));
    EXPECT_FALSE(w.close());
    EXPECT_EQ(check_clip(clip).frames, 1); // the earlier clip
}

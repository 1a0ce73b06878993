// The player's passes over real clips, with the screen and the keyboard
// played by the test.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include "avi.h"
#include "clip_player.h"
#include "gamma.h"
#include "say.h"
#include "ser.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

class Player : public ::testing::Test {
  protected:
    // RGGB mosaic frames: red sites 200, green 100, blue 20, frame k
    // brighter by k at every site.
    std::string make_ser(int frames) {
        const std::string path = dir_ + "/burst.ser";
        SerHeader h;
        h.colour = SER_BAYER_RGGB;
        h.width = 32;
        h.height = 24;
        SerWriter w;
        EXPECT_TRUE(w.open(path, h));
        std::vector<uint8_t> f(32 * 24);
        for (int k = 0; k < frames; ++k) {
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 32; ++x)
                    f[y * 32 + x] = uint8_t((y % 2 == 0 && x % 2 == 0 ? 200 : y % 2 && x % 2 ? 20 : 100) + k);
            EXPECT_TRUE(w.write_frame(f.data(), 32, 24, 0, k));
        }
        EXPECT_TRUE(w.finish());
        return path;
    }

    std::string make_clip(int frames) {
        const std::string path = dir_ + "/clip.avi";
        AviWriter w;
        EXPECT_TRUE(w.open(path, 25, cv::Size(32, 24)));
        for (int i = 0; i < frames; ++i)
            w.write(cv::Mat(24, 32, CV_8UC3, cv::Scalar::all(i * 40 % 256)));
        w.close();
        return path;
    }

    // Plays with keys handed out one per wait (then -1 until quit_after
    // frames were shown, then q); returns the exit status.
    int play(const std::string &path, std::vector<int> keys, int quit_after) {
        PlayerIo io{
            .show = [&](const cv::Mat &f) { shown_.push_back(int(f.at<cv::Vec3b>(0, 0)[0])); },
            .wait_key =
                [&, keys](int delay) {
                    EXPECT_EQ(delay, 2);
                    size_t i = waits_++;
                    if (i < keys.size()) return keys[i];
                    return int(shown_.size()) >= quit_after ? kQuitKey : -1;
                },
        };
        say_capture_begin();
        int status = play_clip(path, io);
        out_ = say_capture_end();
        return status;
    }

    const TempDir tmp_{"player-test"};
    const std::string dir_ = tmp_.path();
    std::string out_;
    std::vector<int> shown_;
    size_t waits_ = 0;
};

} // namespace

TEST_F(Player, PlaysPassAfterPassUntilQ) {
    const std::string path = make_clip(3);
    EXPECT_EQ(play(path, {}, 8), 0);
    EXPECT_EQ(out_,
              "video start\nvideo end\nvideo start\nvideo end\nvideo start\n"); // q mid-pass: no end line
    ASSERT_EQ(shown_.size(), 8u);
    for (size_t i = 0; i < shown_.size(); ++i)
        EXPECT_NEAR(shown_[i], int(i % 3) * 40, 3) << i;
}

TEST_F(Player, OnlyTheWholeKeyCode113Quits) {
    const std::string path = make_clip(2);
    // q with Lock, Num Lock or Shift bits, Q, and q's low byte under a
    // higher bit all go on; the plain q after them ends the player at once.
    const std::vector<int> keys = {113 | (2 << 16), 113 | (16 << 16), 113 | (1 << 16), 'Q', 113 + 256, 113};
    EXPECT_EQ(play(path, keys, 1 << 30), 0);
    EXPECT_EQ(shown_.size(), 6u);
    EXPECT_EQ(waits_, 6u);
    EXPECT_EQ(out_, "video start\nvideo end\nvideo start\nvideo end\nvideo start\n");
}

TEST_F(Player, FrameThatCannotBeReadEndsThePass) {
    const std::string path = make_clip(10);
    fs::resize_file(path, fs::file_size(path) * 9 / 10); // header says 10, 7 are left
    EXPECT_EQ(play(path, {}, 10), 0);
    EXPECT_EQ(out_, "video start\nvideo end\nvideo start\n");
    ASSERT_EQ(shown_.size(), 10u);
    EXPECT_NEAR(shown_[6], 6 * 40 % 256, 3);
    EXPECT_NEAR(shown_[7], 0, 3); // the next pass from the start
}

TEST_F(Player, FilesWithNothingToPlayAreNamedAndEnd) {
    const std::string missing = dir_ + "/none.avi", junk = dir_ + "/junk.avi", empty = make_clip(0);
    const std::string fifo = dir_ + "/fifo.avi", empty_ser = make_ser(0);
    std::ofstream(junk) << "not a clip at all";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // nobody writes it: opening it must not wait
    struct Case {
        std::string path, line;
    };
    const Case cases[] = {
        {missing, "Can not open video " + missing + "\n"},
        {junk, "Can not open video " + junk + "\n"},
        {empty, "No frames to play in " + empty + "\n"},
        {fifo, "Can not open video " + fifo + "\n"},
        {dir_, "Can not open video " + dir_ + "\n"},
        {empty_ser, "No frames to play in " + empty_ser + "\n"},
    };
    for (const Case &c : cases) {
        shown_.clear();
        waits_ = 0;
        EXPECT_EQ(play(c.path, {}, 0), 1) << c.path;
        EXPECT_EQ(out_, c.line);
        EXPECT_TRUE(shown_.empty());
    }
}

TEST_F(Player, SerPlaysDemosaicedWithGammaInTheSamePasses) {
    const std::string path = make_ser(3);
    std::vector<cv::Vec3b> centre;
    int waits = 0;
    PlayerIo io{
        .show =
            [&](const cv::Mat &f) {
                ASSERT_EQ(f.type(), CV_8UC3);
                ASSERT_EQ(f.size(), cv::Size(32, 24));
                centre.push_back(f.at<cv::Vec3b>(12, 16));
            },
        .wait_key = [&](int) { return ++waits == 7 ? kQuitKey : -1; },
    };
    say_capture_begin();
    EXPECT_EQ(play_clip(path, io), 0);
    EXPECT_EQ(say_capture_end(), "video start\nvideo end\nvideo start\nvideo end\nvideo start\n");
    ASSERT_EQ(centre.size(), 7u);
    const cv::Mat lut = gamma_table();
    for (size_t i = 0; i < centre.size(); ++i) {
        const int k = int(i % 3);
        // Blue, green, red of the RGGB sites, through the 1/2.2 table.
        EXPECT_EQ(centre[i],
                  cv::Vec3b(lut.at<uint8_t>(20 + k), lut.at<uint8_t>(100 + k), lut.at<uint8_t>(200 + k)))
            << i;
    }
}

TEST(ClipPlayerMain, WithoutAPathPrintsUsage) {
    char name[] = "ClipPlayer";
    char *argv[] = {name, nullptr};
    say_capture_begin();
    EXPECT_EQ(clip_player_main(1, argv), 1);
    EXPECT_EQ(say_capture_end(), "Usage: ClipPlayer video_file\n");
}

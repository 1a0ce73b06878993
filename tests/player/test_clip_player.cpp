// The player's passes over real clips, with the screen and the keyboard
// played by the test.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "avi.h"
#include "clip_player.h"
#include "say.h"

namespace fs = std::filesystem;

namespace {

class Player : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/player-test-XXXXXX";
        dir_ = mkdtemp(t);
    }
    void TearDown() override { fs::remove_all(dir_); }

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

    std::string dir_, out_;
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
    std::ofstream(junk) << "not a clip at all";
    struct Case {
        std::string path, line;
    };
    const Case cases[] = {
        {missing, "Can not open video " + missing + "\n"},
        {junk, "Can not open video " + junk + "\n"},
        {empty, "No frames to play in " + empty + "\n"},
    };
    for (const Case &c : cases) {
        shown_.clear();
        waits_ = 0;
        EXPECT_EQ(play(c.path, {}, 0), 1) << c.path;
        EXPECT_EQ(out_, c.line);
        EXPECT_TRUE(shown_.empty());
    }
}

TEST(ClipPlayerMain, WithoutAPathPrintsUsage) {
    char name[] = "ClipPlayer";
    char *argv[] = {name, nullptr};
    say_capture_begin();
    EXPECT_EQ(clip_player_main(1, argv), 1);
    EXPECT_EQ(say_capture_end(), "Usage: ClipPlayer video_file\n");
}

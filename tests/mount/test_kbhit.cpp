// kbhit on a real pseudo-terminal standing in for standard input.
#include "kbhit.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

class KbhitOnPty : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave_, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
        saved_stdin_ = dup(STDIN_FILENO);
        ASSERT_GE(saved_stdin_, 0);
        ASSERT_EQ(dup2(slave_, STDIN_FILENO), STDIN_FILENO);
        clearerr(stdin);
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &before_), 0);
        flags_before_ = fcntl(STDIN_FILENO, F_GETFL);
    }

    void TearDown() override {
        dup2(saved_stdin_, STDIN_FILENO);
        close(saved_stdin_);
        clearerr(stdin);
        close(slave_);
        close(master_);
    }

    // The terminal looks as it did before the poll.
    void expect_modes_restored() {
        termios now{};
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &now), 0);
        EXPECT_EQ(now.c_lflag, before_.c_lflag);
        EXPECT_TRUE(now.c_lflag & ICANON);
        EXPECT_TRUE(now.c_lflag & ECHO);
        EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL), flags_before_);
        EXPECT_FALSE(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK);
    }

    // The terminal passes typed keys on asynchronously: poll until one shows.
    bool poll_until_hit() {
        for (int i = 0; i < 2000; ++i) {
            if (kbhit() == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    int master_ = -1, slave_ = -1, saved_stdin_ = -1, flags_before_ = 0;
    termios before_{};
};

TEST_F(KbhitOnPty, NoKeyReturnsAtOnceAndRestoresModes) {
    EXPECT_EQ(kbhit(), 0);
    expect_modes_restored();
    EXPECT_EQ(kbhit(), 0); // a poll after "nothing" reads the terminal again
    expect_modes_restored();
}

TEST_F(KbhitOnPty, KeyWithoutEnterStaysForGetchar) {
    // Typed while the terminal is canonical: no Enter follows, yet the key is seen.
    ASSERT_EQ(write(master_, "Lx", 2), 2);
    ASSERT_TRUE(poll_until_hit());
    expect_modes_restored();
    EXPECT_EQ(kbhit(), 1); // still there: kbhit does not consume it
    EXPECT_EQ(std::getchar(), 'L');
    ASSERT_TRUE(poll_until_hit());
    EXPECT_EQ(std::getchar(), 'x');
    EXPECT_EQ(kbhit(), 0);
    expect_modes_restored();
}

} // namespace

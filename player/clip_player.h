// Plays one video file in a window, pass after pass, until q.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>

// What the player does with the screen and the keyboard; the program uses
// the window layer, tests their own.
struct PlayerIo {
    std::function<void(const cv::Mat &frame)> show;
    std::function<int(int delay_ms)> wait_key; // key code, -1 after the time-out
};

// The key code that ends the player, compared whole: q with modifier bits
// (Caps Lock, Num Lock) does not end it.
constexpr int kQuitKey = 113;

// Returns the exit status: 0 after q; 1 when the file cannot be opened or
// holds no frame that can be read (one line naming it).
int play_clip(const std::string &path, const PlayerIo &io);

// The program: one argument, the path; without it a usage line and 1.
int clip_player_main(int argc, char **argv);

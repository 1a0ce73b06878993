// When frames come due and which of them are lost, as plain functions of
// the clock readings, so that the rules are tested without a thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace tova {

using Clock = std::chrono::steady_clock;

// The sensor's line time: 1000 lines make one frame at the profile's fps.
inline double line_seconds(int fps) { return 1.0 / (1000.0 * double(fps < 1 ? 1 : fps)); }

// Seconds between frames: the profile's frame time stretched by the frame
// length (1000 lines at the profile's fps), or by the exposure when that
// needs longer (exposure + 5 lines).
double frame_period(int fps, int frame_length, int exposure);

struct AfterFrame {
    uint64_t dropped;       // frames that came due while the callback held this one
    Clock::time_point next; // when the next frame is due
};

// A frame due at `due` was handed to the callback at `began` and given back
// at `ended`. Only the callback's own time counts against the program: the
// library's time to make the frame (and a late wake-up of its thread) moves
// the hand-over, not the sensor's clock. A hand-over later than a whole
// period restarts the clock there, without a drop. camera_lost: the frame
// after this one is lost by the camera (its slot passes without a frame).
AfterFrame after_frame(Clock::time_point due, Clock::time_point began, Clock::time_point ended,
                       Clock::duration period, bool camera_lost);

} // namespace tova

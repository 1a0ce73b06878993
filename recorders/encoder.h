// The burst encoder: the raw frames of a burst into an open clip. Frames are
// developed (demosaic, gamma) and coded as JPEG on a pool of threads, each
// frame on one thread, and appended to the clip in their order by the
// calling thread.
//
//   Burst burst;                       // filled by the frame callback
//   const int reached = encode_burst(burst, n, size, writer, [] { return stop_asked(); });
//   if (!writer.close()) sayln(writer.failure());
//
// Memory: a raw frame is released as soon as its JPEG is made; each coding
// thread holds one raw frame and a band of developed rows at a time, and
// at most 2 x threads coded frames wait for their turn. The burst shrinks as
// the pass goes on, so the pass needs the burst plus a constant.
#pragma once

#include <functional>
#include <opencv2/core.hpp>

#include "avi.h"
#include "frame.h"
#include "tova.h"

// Coding threads a pass uses when asked for 0: one per CPU this process may
// run on (its affinity mask), at least 1.
int encode_threads_default();

// Writes the frames held in burst slots [0, n) into writer in slot order
// (an empty slot adds no frame), releasing each frame as it is coded. Every
// frame should have the given size; one of another size is copied over a
// black picture of that size (the part both share), as the preview does.
//
// Before waiting for frame i the calling thread prints "\rEncoding %3d%%"
// (encode_percent(i, n)); after frame i is appended it asks
// stop_requested(), and when that says true the pass ends there (frames
// being coded are dropped, their raw frames already released; frames not
// reached stay in their slots).
//
// threads: coding threads (0: encode_threads_default()); -1 runs every step
// on the calling thread, one frame after the other (same clip, same lines).
// While coding threads run, OpenCV runs on one thread (its thread count is
// restored at the end): the caller must not use OpenCV on other threads
// meanwhile. Where no thread can be started the pass runs on the calling
// thread.
//
// The pass ends early when the clip fails (a full disk, a frame that could
// not be coded: writer.failure() says which); the caller then reports the
// clip from writer.close() rather than as done.
//
// Returns the index the final progress line shows: n after a complete pass;
// after a stop, the index of the last frame appended; after a failure, the
// index of the frame that could not be appended.
int encode_burst(Burst &burst, int n, cv::Size size, AviWriter &writer,
                 const std::function<bool()> &stop_requested, int threads = 0);

// The burst encoder: raw frames of a burst into an open clip, converting
// the next frames while the writer encodes the current one.
#pragma once

#include <functional>
#include <opencv2/core.hpp>

#include "avi.h"
#include "tova.h"

// Writes frames[0 .. n) into writer in order: each frame is copied into
// bayer, freed (its slot set to null) and developed with the gamma table
// into one of two pictures (first, second) on a converter thread, while the
// calling thread prints "\rEncoding %3d%%" and writes the previous picture.
// The converter is never more than two frames ahead of the writer, so the
// burst shrinks as the pass goes on. From the second frame on OpenCV runs
// on one thread (its thread count is restored at the end): the caller must
// not use OpenCV on other threads meanwhile. After each written frame
// stop_requested() is asked; when it says true the pass ends there. Every
// frame and picture must have the size of bayer.
//
// Returns the index the final progress line shows: n after a complete pass,
// the index of the last frame written after a cut-short one. Frames the
// converter did not reach stay in their slots for the caller to free.
//
// When the converter thread cannot be started (or converter_thread is
// false) the same pass runs in turn on the calling thread: same output,
// same progress lines, same release of each frame.
int encode_frames(FrameRecord **frames, int n, AviWriter &writer, cv::Mat &bayer, cv::Mat &first,
                  cv::Mat &second, const std::function<bool()> &stop_requested, bool converter_thread = true);

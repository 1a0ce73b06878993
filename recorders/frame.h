// Per-frame passes of the recorders: the raw frame copy into the mosaic
// image, the demosaic and gamma step, and the overlay text. Plain functions
// over images, so that tests and benchmarks call them directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "frame_release.h"
#include "overlay.h"

#include "tova.h"

// Row pitch of an 8-bit one-channel image: the width rounded up to 4 bytes.
inline int mosaic_pitch(int width) { return (width + 3) / 4 * 4; }

// BayerImg: width x height, 8-bit, one channel, rows mosaic_pitch(width)
// bytes apart (the padding stays as allocated). Empty for a size <= 0.
cv::Mat make_mosaic_image(int width, int height);

// Copies a mosaic frame (rows of src_width bytes, src_height rows) into dst,
// row by row over the part both share; the rest of dst keeps its content.
// Never reads outside the frame nor writes into dst's row padding. From
// 1 MB on the rows are split over the OpenMP team unless one_thread is set.
void copy_mosaic(const uint8_t *src, int src_width, int src_height, cv::Mat &dst, bool one_thread = false);

// Demosaic (Bayer BG to BGR) of bayer into rgb, then the 1/2.2 gamma table
// when asked.
void develop(const cv::Mat &bayer, cv::Mat &rgb, bool gamma);

// Rows [y0, y1) of develop(bayer, ..., true) into band (resized to
// y1 - y0 rows), demosaicing only those rows and the two above and below
// them: the same bytes as the whole picture's, for one band at a time.
// lut: gamma_table(). Runs OpenCV on the calling thread's share only.
void develop_rows(const cv::Mat &bayer, int y0, int y1, const cv::Mat &lut, cv::Mat &scratch, cv::Mat &band);

// The conversion the preview and the encoder share: copy, then develop.
void convert_frame(const FrameRecord &frame, cv::Mat &bayer, cv::Mat &rgb, bool gamma);

// Encoder progress after i of total frames: the fraction in single
// precision, times 100, truncated.
inline int encode_percent(int i, int total) {
    float q = float(i) / float(total);
    return int(q * 100.0);
}

// ---------------------------------------------------------------- ownership

// OwnedFrame (frame_release.h) holds one frame; a Burst holds many.

// The frames of one burst, each slot owning at most one frame. Slots may be
// filled, inspected and emptied from different threads (the callback's and
// the encoder's); what a slot still holds is released with the burst or by
// clear(). Filling a slot while another thread takes the same one is the
// caller's to avoid.
class Burst {
  public:
    Burst() = default;
    ~Burst();
    Burst(const Burst &) = delete;
    Burst &operator=(const Burst &) = delete;

    // capacity empty slots, releasing every frame held. False (and no
    // slots) when the memory cannot be had or capacity < 0.
    bool reset(int capacity);
    int capacity() const { return capacity_; }

    // Slot i takes frame (a frame already there is released). Out of range:
    // the frame is released and the result is false.
    bool put(int i, OwnedFrame frame);
    // The frame in slot i, still the burst's; null when empty or out of range.
    const FrameRecord *peek(int i) const;
    bool held(int i) const { return peek(i) != nullptr; }
    // Frames held in slots [0, capacity).
    int held_count() const;
    // Hands slot i's frame over, emptying the slot (null when none).
    OwnedFrame take(int i);
    // Releases every frame held; the slots stay.
    void clear();

  private:
    std::unique_ptr<std::atomic<FrameRecord *>[]> slots_;
    int capacity_ = 0;
};

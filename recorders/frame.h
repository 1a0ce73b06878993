// Per-frame passes of the recorders: the raw frame copy into the mosaic
// image, the demosaic and gamma step, and the overlay text. Plain functions
// over images, so that tests and benchmarks call them directly.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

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

// The conversion the preview and the encoder share: copy, then develop.
void convert_frame(const FrameRecord &frame, cv::Mat &bayer, cv::Mat &rgb, bool gamma);

// Encoder progress after i of total frames: the fraction in single
// precision, times 100, truncated.
inline int encode_percent(int i, int total) {
    float q = float(i) / float(total);
    return int(q * 100.0);
}

// Frees a delivered frame: its data, then the record.
void free_frame(FrameRecord *frame);

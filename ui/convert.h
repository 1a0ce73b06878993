// Picture conversion into the 32-bit layout cairo paints from (RGB24:
// bytes B, G, R, unused on a little-endian machine; one word per pixel in
// native byte order in general).
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>

namespace ui {

// Bytes per row of a converted picture of width w.
int rgb24_stride(int w);

// Converts a picture into dst (rows of stride bytes, src.rows of them).
// 8-bit pictures with 1 (grey), 3 (B, G, R) or 4 (B, G, R, A) channels
// convert as they are; 16-bit ones show their upper byte and floating
// point ones 0..1 as 0..255. Returns false (dst untouched) for an empty
// picture or one with another channel count.
bool to_rgb24(const cv::Mat &src, std::uint8_t *dst, int stride);

} // namespace ui

// Per-pixel passes of the long exposures over RAW16 buffers: clear, add one
// frame, show the sum, and the preview of a single frame. Each takes byte
// pointers and the byte length of the frame (pixel p is bytes 2p, low, and
// 2p + 1, high); a length of 0 does nothing, and an odd last byte is not a
// pixel. The 8-bit output has one byte per pixel.
//
// The passes run on an OpenMP team of `threads` (0, the default: OpenMP's
// choice, one per core), one contiguous block of the pixels a thread
// (common/blocks.h: the first N mod T threads one pixel more). The
// results are the same for every team size. Between passes the idle team
// threads wait the way the OpenMP runtime is told to (OMP_WAIT_POLICY; by
// default they spin for a while before they sleep).
#pragma once

#include <cstddef>
#include <cstdint>

// Every byte of acc below size is set to 0.
void acc_clear(uint8_t *acc, size_t size, int threads = 0);

// For each pixel: a frame value v above 64 adds v - 64 to the sum, held at
// 65535; bayer = min(sum >> 2, 255).
void acc_add(uint8_t *acc, const uint8_t *frame, size_t size, uint8_t *bayer, int threads = 0);

// bayer = min(sum >> 2, 255); the sum is left alone.
void acc_show(const uint8_t *acc, size_t size, uint8_t *bayer, int threads = 0);

// The RAW16 preview of one frame (common/raw16.h, raw16_preview, on a team):
// v > 64 gives min((v - 64) >> 2, 255), else 0.
void preview_pass(const uint8_t *frame, size_t size, uint8_t *bayer, int threads = 0);

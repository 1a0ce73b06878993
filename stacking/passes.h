// Per-pixel passes of the stacking programs over 16-bit planes and their
// 8-bit views (the view of a value: a quarter of it, clamped at 255,
// sat16::view8). Each pass is one OpenMP team over the pixel indices
// 0 .. n - 1, every thread on one contiguous block (common/blocks.h, the
// static schedule), so no pixel is touched by two threads. No globals: the
// benchmarks and tests call them directly.
#pragma once

#include <cstddef>
#include <cstdint>

// plane[p] = 0.
void clear_pass(uint16_t *plane, size_t n);

// read[p] = read[p] - dark[p] where the raw value is above the dark one,
// else 0. With view non-null also view[p] = the view of the corrected value.
void dark_pass(uint16_t *read, const uint16_t *dark, uint8_t *view, size_t n);

// How a shifted frame joins the working stack.
enum class Merge { Sum, Max };

// The frame, shifted by (dx, dy) on the flat pixel index (q = p - dx -
// dy * width, so a horizontal shift carries pixels across row ends), joins
// acc: Sum saturates at 65535, Max keeps the brighter value. view[p] is the
// 8-bit view of the result (of the unclamped sum for Sum). Source indices
// outside the frame contribute 0.
void combine_pass(Merge merge, uint16_t *acc, const uint16_t *read, uint8_t *view, int width, int height,
                  long dx, long dy);

// write[p] = acc[p].
void commit_pass(uint16_t *write, const uint16_t *acc, size_t n);

// acc[p] = write[p], view[p] = the view of write[p].
void revert_pass(uint16_t *acc, uint8_t *view, const uint16_t *write, size_t n);

// Running maximum without shift: acc[p] = write[p] = max(acc[p], read[p]);
// with view non-null also view[p] = the view of it.
void merge_max_pass(uint16_t *acc, uint16_t *write, uint8_t *view, const uint16_t *read, size_t n);

// The dark pass and the running maximum in one pass, for a program that
// keeps neither the corrected frame nor a view: next[p] = max(stack[p],
// read[p] - dark[p] where the raw value is above the dark one, else 0).
// read is left as it was; next is a plane of its own (not stack), so that
// stack can be written out while the next stack is made. A team of
// threads threads (0: the default team).
void dark_max_pass(uint16_t *next, const uint16_t *stack, const uint16_t *read, const uint16_t *dark,
                   size_t n, int threads = 0);

// The dark pass and the saturating sum in one pass, for a sum that keeps no
// corrected frame: acc[p] = min(acc[p] + (read[p] - dark[p] where the raw
// value is above the dark one, else 0), 65535). read is left as it was.
void dark_sum_pass(uint16_t *acc, const uint16_t *read, const uint16_t *dark, size_t n);

// The two passes above on the pixels [b, e) alone, for a caller that deals
// out the blocks to threads of its own.
void dark_max_range(uint16_t *next, const uint16_t *stack, const uint16_t *read, const uint16_t *dark,
                    size_t b, size_t e);
void dark_sum_range(uint16_t *acc, const uint16_t *read, const uint16_t *dark, size_t b, size_t e);

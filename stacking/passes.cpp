#include "passes.h"

#include <algorithm>

#include "blocks.h"
#include "sat16.h"

namespace {

// The kernels of one block. The planes of a pass never overlap; saying so
// (restrict) lets the compiler vectorise the loops. Every step is one of the
// 16-bit saturating helpers of common/sat16.h, so that it stays in 16-bit
// lanes on the x86 baseline (SSE2) as on NEON.
using P16 = uint16_t *__restrict;
using C16 = const uint16_t *__restrict;
using P8 = uint8_t *__restrict;

// The shapes of the passes' loops, each without a per-pixel branch: which
// planes a pass writes is fixed when the kernel is chosen.

// read[p] = read[p] - dark[p], saturated at 0; with kView also its view.
template <bool kView> void dark_block(P16 read, C16 dark, P8 view, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        const uint16_t v = sat16::sub(read[p], dark[p]);
        read[p] = v;
        if constexpr (kView) view[p] = sat16::view8(v);
    }
}

void view_block(C16 acc, P8 view, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        view[p] = sat16::view8(acc[p]);
}

// acc[p] = join(acc[p], src[p]); with kWrite also write[p], with kView also
// view[p] = the view of it.
template <bool kWrite, bool kView, class Join>
void join_block(P16 acc, P16 write, P8 view, C16 src, size_t b, size_t e, Join join) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        const uint16_t m = join(acc[p], src[p]);
        acc[p] = m;
        if constexpr (kWrite) write[p] = m;
        if constexpr (kView) view[p] = sat16::view8(m);
    }
}

// The view of a sum past 65535 is 255 as that of 65535 is, so it can be
// taken from the held value.
constexpr auto kSum = [](uint16_t a, uint16_t v) { return sat16::add(a, v); };
constexpr auto kMax = [](uint16_t a, uint16_t v) { return sat16::max(a, v); };
constexpr auto kTake = [](uint16_t, uint16_t v) { return v; };

void dark_max_block(P16 next, C16 stack, C16 read, C16 dark, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        next[p] = sat16::max(stack[p], sat16::sub(read[p], dark[p]));
}

void dark_sum_block(P16 acc, C16 read, C16 dark, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        acc[p] = sat16::add(acc[p], sat16::sub(read[p], dark[p]));
}

} // namespace

void clear_pass(uint16_t *plane, size_t n) {
    in_blocks(n, 0, [=](size_t b, size_t e) { std::fill(plane + b, plane + e, uint16_t(0)); });
}

void dark_pass(uint16_t *read, const uint16_t *dark, uint8_t *view, size_t n) {
    in_blocks(n, 0, [=](size_t b, size_t e) {
        if (view)
            dark_block<true>(read, dark, view, b, e);
        else
            dark_block<false>(read, dark, nullptr, b, e);
    });
}

void combine_pass(Merge merge, uint16_t *acc, const uint16_t *read, uint8_t *view, int width, int height,
                  long dx, long dy) {
    const int64_t n = int64_t(width) * height;
    const int64_t shift = int64_t(dx) + int64_t(dy) * width;
    // Stack pixels whose source index p - shift lies inside the frame.
    const size_t lo = size_t(std::clamp<int64_t>(shift, 0, n));
    const size_t hi = size_t(std::clamp<int64_t>(n + shift, 0, n));
    in_blocks(size_t(n), 0, [=](size_t b, size_t e) {
        // Outside [lo, hi) the source is 0: the stack stays, its view is redrawn.
        view_block(acc, view, b, std::min(e, lo));
        const size_t mb = std::max(b, lo), me = std::min(e, hi);
        if (mb < me) {
            // Based at the block's first pixel so that no pointer leaves the frame.
            const uint16_t *src = read + (int64_t(mb) - shift);
            if (merge == Merge::Sum)
                join_block<false, true>(acc + mb, nullptr, view + mb, src, 0, me - mb, kSum);
            else
                join_block<false, true>(acc + mb, nullptr, view + mb, src, 0, me - mb, kMax);
        }
        view_block(acc, view, std::max(b, hi), e);
    });
}

void commit_pass(uint16_t *write, const uint16_t *acc, size_t n) {
    in_blocks(n, 0, [=](size_t b, size_t e) { std::copy(acc + b, acc + e, write + b); });
}

void revert_pass(uint16_t *acc, uint8_t *view, const uint16_t *write, size_t n) {
    in_blocks(n, 0,
              [=](size_t b, size_t e) { join_block<false, true>(acc, nullptr, view, write, b, e, kTake); });
}

void merge_max_pass(uint16_t *acc, uint16_t *write, uint8_t *view, const uint16_t *read, size_t n) {
    in_blocks(n, 0, [=](size_t b, size_t e) {
        if (view)
            join_block<true, true>(acc, write, view, read, b, e, kMax);
        else
            join_block<true, false>(acc, write, nullptr, read, b, e, kMax);
    });
}

void dark_max_pass(uint16_t *next, const uint16_t *stack, const uint16_t *read, const uint16_t *dark,
                   size_t n, int threads) {
    in_blocks(n, threads, [=](size_t b, size_t e) { dark_max_block(next, stack, read, dark, b, e); });
}

void dark_sum_pass(uint16_t *acc, const uint16_t *read, const uint16_t *dark, size_t n) {
    in_blocks(n, 0, [=](size_t b, size_t e) { dark_sum_block(acc, read, dark, b, e); });
}

void dark_max_range(uint16_t *next, const uint16_t *stack, const uint16_t *read, const uint16_t *dark,
                    size_t b, size_t e) {
    dark_max_block(next, stack, read, dark, b, e);
}

void dark_sum_range(uint16_t *acc, const uint16_t *read, const uint16_t *dark, size_t b, size_t e) {
    dark_sum_block(acc, read, dark, b, e);
}

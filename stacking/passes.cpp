#include "passes.h"

#include <algorithm>
#include <omp.h>

namespace {

// Runs f(begin, end) on each thread's contiguous block of [0, n), the
// blocks as the static schedule deals them out; a team of threads threads,
// the default team when threads is 0.
template <class F> void for_blocks(size_t n, const F &f, int threads = 0) {
#pragma omp parallel num_threads(threads > 0 ? threads : omp_get_max_threads())
    {
        size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
        size_t chunk = n / nt, rem = n % nt;
        size_t b = t * chunk + std::min(t, rem);
        size_t e = b + chunk + (t < rem ? 1 : 0);
        if (b < e) f(b, e);
    }
}

// The kernels of one block. The planes of a pass never overlap; saying so
// (restrict) lets the compiler vectorise the loops.
using P16 = uint16_t *__restrict;
using C16 = const uint16_t *__restrict;
using P8 = uint8_t *__restrict;

// The x86 baseline (SSE2) has a saturating 16-bit subtraction but no
// unsigned 16-bit minimum, maximum or compare; the helpers below are
// written so that every step stays in 16-bit lanes on it (and on NEON).

// r - d where r is above d, else 0: one saturating subtraction.
inline uint16_t above(uint16_t r, uint16_t d) { return uint16_t(r > d ? r - d : 0); }

// max(a, b) = (a - b, saturated) + b.
inline uint16_t max16(uint16_t a, uint16_t b) { return uint16_t(above(a, b) + b); }

// view8 in 16 bits: min(q, 255) = q - (q - 255, saturated).
inline uint8_t view16(uint16_t v) {
    const uint16_t q = uint16_t(v >> 2);
    return uint8_t(q - above(q, 255));
}

void dark_block(P16 read, C16 dark, P8 view, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        uint16_t v = above(read[p], dark[p]);
        read[p] = v;
        view[p] = view16(v);
    }
}

void dark_block(P16 read, C16 dark, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        read[p] = above(read[p], dark[p]);
}

void view_block(C16 acc, P8 view, int64_t b, int64_t e) {
#pragma omp simd
    for (int64_t p = b; p < e; ++p)
        view[p] = view16(acc[p]);
}

// src is the frame moved so that src[p] is the source of stack pixel p.
void sum_block(P16 acc, C16 src, P8 view, int64_t b, int64_t e) {
#pragma omp simd
    for (int64_t p = b; p < e; ++p) {
        // Saturating 16-bit add: a + min(v, 65535 - a). The view of a sum
        // past 65535 is 255 as that of 65535 is, so it can be taken from
        // the held value.
        const uint16_t a = acc[p], v = src[p];
        const uint16_t s = uint16_t(a + (v - above(v, uint16_t(~a))));
        acc[p] = s;
        view[p] = view16(s);
    }
}

void max_block(P16 acc, C16 src, P8 view, int64_t b, int64_t e) {
#pragma omp simd
    for (int64_t p = b; p < e; ++p) {
        uint16_t m = max16(acc[p], src[p]);
        acc[p] = m;
        view[p] = view16(m);
    }
}

void revert_block(P16 acc, P8 view, C16 write, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        acc[p] = write[p];
        view[p] = view16(write[p]);
    }
}

void merge_block(P16 acc, P16 write, P8 view, C16 read, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        uint16_t m = max16(acc[p], read[p]);
        acc[p] = m;
        write[p] = m;
        view[p] = view16(m);
    }
}

void merge_block(P16 acc, P16 write, C16 read, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        uint16_t m = max16(acc[p], read[p]);
        acc[p] = m;
        write[p] = m;
    }
}

void dark_max_block(P16 next, C16 stack, C16 read, C16 dark, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        next[p] = max16(stack[p], above(read[p], dark[p]));
}

void dark_sum_block(P16 acc, C16 read, C16 dark, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        const uint16_t a = acc[p], v = above(read[p], dark[p]);
        acc[p] = uint16_t(a + (v - above(v, uint16_t(~a))));
    }
}

} // namespace

void clear_pass(uint16_t *plane, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) { std::fill(plane + b, plane + e, uint16_t(0)); });
}

void dark_pass(uint16_t *read, const uint16_t *dark, uint8_t *view, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) {
        if (view)
            dark_block(read, dark, view, b, e);
        else
            dark_block(read, dark, b, e);
    });
}

void combine_pass(Merge merge, uint16_t *acc, const uint16_t *read, uint8_t *view, int width, int height,
                  long dx, long dy) {
    const int64_t n = int64_t(width) * height;
    const int64_t shift = int64_t(dx) + int64_t(dy) * width;
    // Stack pixels whose source index p - shift lies inside the frame.
    const int64_t lo = std::clamp<int64_t>(shift, 0, n);
    const int64_t hi = std::clamp<int64_t>(n + shift, 0, n);
    for_blocks(size_t(n), [=](size_t b0, size_t e0) {
        const int64_t b = int64_t(b0), e = int64_t(e0);
        // Outside [lo, hi) the source is 0: the stack stays, its view is redrawn.
        view_block(acc, view, b, std::min(e, lo));
        const int64_t mb = std::max(b, lo), me = std::min(e, hi);
        if (mb < me) {
            // Based at the block's first pixel so that no pointer leaves the frame.
            const uint16_t *src = read + (mb - shift);
            if (merge == Merge::Sum)
                sum_block(acc + mb, src, view + mb, 0, me - mb);
            else
                max_block(acc + mb, src, view + mb, 0, me - mb);
        }
        view_block(acc, view, std::max(b, hi), e);
    });
}

void commit_pass(uint16_t *write, const uint16_t *acc, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) { std::copy(acc + b, acc + e, write + b); });
}

void revert_pass(uint16_t *acc, uint8_t *view, const uint16_t *write, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) { revert_block(acc, view, write, b, e); });
}

void merge_max_pass(uint16_t *acc, uint16_t *write, uint8_t *view, const uint16_t *read, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) {
        if (view)
            merge_block(acc, write, view, read, b, e);
        else
            merge_block(acc, write, read, b, e);
    });
}

void dark_max_pass(uint16_t *next, const uint16_t *stack, const uint16_t *read, const uint16_t *dark,
                   size_t n, int threads) {
    for_blocks(
        n, [=](size_t b, size_t e) { dark_max_block(next, stack, read, dark, b, e); }, threads);
}

void dark_sum_pass(uint16_t *acc, const uint16_t *read, const uint16_t *dark, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) { dark_sum_block(acc, read, dark, b, e); });
}

void dark_max_range(uint16_t *next, const uint16_t *stack, const uint16_t *read, const uint16_t *dark,
                    size_t b, size_t e) {
    dark_max_block(next, stack, read, dark, b, e);
}

void dark_sum_range(uint16_t *acc, const uint16_t *read, const uint16_t *dark, size_t b, size_t e) {
    dark_sum_block(acc, read, dark, b, e);
}

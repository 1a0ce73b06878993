#include "passes.h"

#include <algorithm>
#include <omp.h>

namespace {

// Runs f(begin, end) on each thread's contiguous block of [0, n), the
// blocks as the static schedule deals them out. Keeping the inner loops
// plain lets the compiler vectorise them.
template <class F> void for_blocks(size_t n, F f) {
#pragma omp parallel
    {
        size_t t = size_t(omp_get_thread_num()), nt = size_t(omp_get_num_threads());
        size_t chunk = n / nt, rem = n % nt;
        size_t b = t * chunk + std::min(t, rem);
        size_t e = b + chunk + (t < rem ? 1 : 0);
        if (b < e) f(b, e);
    }
}

inline uint16_t sat16(uint32_t s) { return uint16_t(s > 65535 ? 65535 : s); }

} // namespace

void clear_pass(uint16_t *plane, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) { std::fill(plane + b, plane + e, uint16_t(0)); });
}

void dark_pass(uint16_t *read, const uint16_t *dark, uint8_t *view, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) {
        if (view) {
            for (size_t p = b; p < e; ++p) {
                uint16_t r = read[p], d = dark[p];
                uint16_t v = r > d ? uint16_t(r - d) : uint16_t(0);
                read[p] = v;
                view[p] = view8(v);
            }
        } else {
            for (size_t p = b; p < e; ++p) {
                uint16_t r = read[p], d = dark[p];
                read[p] = r > d ? uint16_t(r - d) : uint16_t(0);
            }
        }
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
        auto keep = [&](int64_t from, int64_t to) {
            for (int64_t p = from; p < to; ++p)
                view[p] = view8(acc[p]);
        };
        keep(b, std::min(e, lo));
        const int64_t mb = std::max(b, lo), me = std::min(e, hi);
        if (merge == Merge::Sum) {
            for (int64_t p = mb; p < me; ++p) {
                uint32_t s = uint32_t(acc[p]) + read[p - shift];
                acc[p] = sat16(s);
                view[p] = view8(s);
            }
        } else {
            for (int64_t p = mb; p < me; ++p) {
                uint16_t m = std::max(acc[p], read[p - shift]);
                acc[p] = m;
                view[p] = view8(m);
            }
        }
        keep(std::max(b, hi), e);
    });
}

void commit_pass(uint16_t *write, const uint16_t *acc, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) { std::copy(acc + b, acc + e, write + b); });
}

void revert_pass(uint16_t *acc, uint8_t *view, const uint16_t *write, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p) {
            acc[p] = write[p];
            view[p] = view8(write[p]);
        }
    });
}

void merge_max_pass(uint16_t *acc, uint16_t *write, uint8_t *view, const uint16_t *read, size_t n) {
    for_blocks(n, [=](size_t b, size_t e) {
        if (view) {
            for (size_t p = b; p < e; ++p) {
                uint16_t m = std::max(acc[p], read[p]);
                acc[p] = m;
                write[p] = m;
                view[p] = view8(m);
            }
        } else {
            for (size_t p = b; p < e; ++p) {
                uint16_t m = std::max(acc[p], read[p]);
                acc[p] = m;
                write[p] = m;
            }
        }
    });
}

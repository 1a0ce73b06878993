#include "passes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <omp.h>

#include "raw16.h"

static_assert(std::endian::native == std::endian::little, "samples are loaded as little-endian words");

namespace {

int g_threads = 0;

inline unsigned load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void store16(uint8_t *p, unsigned v) {
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
}

// Runs body(begin, end) on every thread's block of n iterations.
template <class Body> void in_blocks(size_t n, Body body) {
    if (n == 0) return;
    int wanted = g_threads > 0 ? g_threads : omp_get_max_threads();
#pragma omp parallel num_threads(wanted)
    {
        size_t b, e;
        block_range(n, omp_get_num_threads(), omp_get_thread_num(), &b, &e);
        if (b < e) body(b, e);
    }
}

} // namespace

void block_range(size_t n, int threads, int t, size_t *begin, size_t *end) {
    size_t T = threads > 0 ? size_t(threads) : 1;
    size_t tt = size_t(std::max(t, 0));
    size_t base = n / T, extra = n % T;
    size_t b = tt * base + std::min(tt, extra);
    size_t len = base + (tt < extra ? 1 : 0);
    if (tt >= T) b = n, len = 0;
    *begin = b;
    *end = b + len;
}

void set_pass_threads(int threads) { g_threads = threads; }

void acc_clear(uint8_t *acc, size_t size) {
    in_blocks(size, [&](size_t b, size_t e) { std::memset(acc + b, 0, e - b); });
}

void acc_add(uint8_t *acc, const uint8_t *frame, size_t size, uint8_t *bayer) {
    in_blocks(size / 2, [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p) {
            unsigned v = load16(frame + 2 * p);
            unsigned a = load16(acc + 2 * p);
            unsigned sum = v > 64 ? std::min(a + (v - 64), 65535u) : a;
            store16(acc + 2 * p, sum);
            bayer[p] = uint8_t(std::min(sum >> 2, 255u));
        }
    });
}

void acc_show(const uint8_t *acc, size_t size, uint8_t *bayer) {
    in_blocks(size / 2, [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p)
            bayer[p] = uint8_t(std::min(load16(acc + 2 * p) >> 2, 255u));
    });
}

void preview_pass(const uint8_t *frame, size_t size, uint8_t *bayer) {
    in_blocks(size / 2, [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p)
            bayer[p] = raw16_preview_value(uint16_t(load16(frame + 2 * p)));
    });
}

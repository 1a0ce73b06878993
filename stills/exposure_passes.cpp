#include "exposure_passes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <omp.h>

static_assert(std::endian::native == std::endian::little, "samples are loaded as little-endian words");

namespace {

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
template <class Body> void in_blocks(size_t n, int threads, Body body) {
    if (n == 0) return;
    const int wanted = threads > 0 ? threads : omp_get_max_threads();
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

// The kernels of one block, pixels [b, e). Byte pointers would otherwise
// alias everything, which keeps the compiler from vectorising the loops.
namespace {

void add_block(uint8_t *__restrict acc, const uint8_t *__restrict frame, uint8_t *__restrict bayer, size_t b,
               size_t e) {
    for (size_t p = b; p < e; ++p) {
        // 16-bit saturating arithmetic: the compiler turns both steps into
        // single vector instructions.
        const uint16_t v = uint16_t(load16(frame + 2 * p));
        const uint16_t a = uint16_t(load16(acc + 2 * p));
        const uint16_t above = v > 64 ? uint16_t(v - 64) : uint16_t(0);
        uint16_t sum = uint16_t(a + above);
        if (sum < a) sum = 0xFFFF;
        store16(acc + 2 * p, sum);
        const uint16_t shown = uint16_t(sum >> 2);
        bayer[p] = uint8_t(shown > 255 ? 255 : shown);
    }
}

void show_block(const uint8_t *__restrict acc, uint8_t *__restrict bayer, size_t b, size_t e) {
    for (size_t p = b; p < e; ++p)
        bayer[p] = uint8_t(std::min(load16(acc + 2 * p) >> 2, 255u));
}

// raw16_preview_value in 16-bit saturating steps (bit-exact, tested).
void preview_block(const uint8_t *__restrict frame, uint8_t *__restrict bayer, size_t b, size_t e) {
    for (size_t p = b; p < e; ++p) {
        const uint16_t v = uint16_t(load16(frame + 2 * p));
        const uint16_t above = uint16_t((v > 64 ? uint16_t(v - 64) : uint16_t(0)) >> 2);
        bayer[p] = uint8_t(above > 255 ? 255 : above);
    }
}

} // namespace

void acc_clear(uint8_t *acc, size_t size, int threads) {
    in_blocks(size, threads, [acc](size_t b, size_t e) { std::memset(acc + b, 0, e - b); });
}

void acc_add(uint8_t *acc, const uint8_t *frame, size_t size, uint8_t *bayer, int threads) {
    in_blocks(size / 2, threads,
              [acc, frame, bayer](size_t b, size_t e) { add_block(acc, frame, bayer, b, e); });
}

void acc_show(const uint8_t *acc, size_t size, uint8_t *bayer, int threads) {
    in_blocks(size / 2, threads, [acc, bayer](size_t b, size_t e) { show_block(acc, bayer, b, e); });
}

void preview_pass(const uint8_t *frame, size_t size, uint8_t *bayer, int threads) {
    in_blocks(size / 2, threads, [frame, bayer](size_t b, size_t e) { preview_block(frame, bayer, b, e); });
}

#include "exposure_passes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <omp.h>

namespace {

// Samples are little-endian words: one 16-bit load on little-endian hosts
// (memcpy, so any alignment is fine), bytes put together elsewhere.
inline unsigned load16(const uint8_t *p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return unsigned(p[0]) | unsigned(p[1]) << 8;
    }
}

inline void store16(uint8_t *p, unsigned v) {
    if constexpr (std::endian::native == std::endian::little) {
        const uint16_t w = uint16_t(v);
        std::memcpy(p, &w, 2);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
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
// Every step is a 16-bit saturating operation (subtract with a floor at 0,
// add with a ceiling at 65535, narrow with a ceiling at 255) written so that
// the compiler turns each into one or two vector instructions with no
// per-pixel branch. `omp simd` asks for the vector loop also at -O2, where
// the compiler's cost model would otherwise keep these loops scalar.
namespace {

// v - 64, or 0 for black.
inline uint16_t above_black(uint16_t v) { return v > 64 ? uint16_t(v - 64) : uint16_t(0); }

// min(x, 255) as a byte, for x below 32768 (a sum shifted right by 2): a
// signed minimum, which the vector units have in 16-bit lanes.
inline uint8_t clamp_byte(uint16_t x) {
    const int16_t s = int16_t(x);
    return uint8_t(s < 255 ? s : int16_t(255));
}

void add_block(uint8_t *__restrict acc, const uint8_t *__restrict frame, uint8_t *__restrict bayer, size_t b,
               size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        const uint16_t a = uint16_t(load16(acc + 2 * p));
        const uint16_t d = above_black(uint16_t(load16(frame + 2 * p)));
        // Add no more than the room left below 65535: min(a + d, 65535).
        const uint16_t room = uint16_t(~a);
        const uint16_t sum = uint16_t(a + (d < room ? d : room));
        store16(acc + 2 * p, sum);
        bayer[p] = clamp_byte(uint16_t(sum >> 2));
    }
}

void show_block(const uint8_t *__restrict acc, uint8_t *__restrict bayer, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        bayer[p] = clamp_byte(uint16_t(load16(acc + 2 * p) >> 2));
}

// raw16_preview_value in 16-bit saturating steps (bit-exact, tested).
void preview_block(const uint8_t *__restrict frame, uint8_t *__restrict bayer, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        bayer[p] = clamp_byte(uint16_t(above_black(uint16_t(load16(frame + 2 * p))) >> 2));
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

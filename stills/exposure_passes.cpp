#include "exposure_passes.h"

#include <cstring>

#include "blocks.h"
#include "raw16.h"
#include "sat16.h"

// The kernels of one block, pixels [b, e). Byte pointers would otherwise
// alias everything, which keeps the compiler from vectorising the loops.
// Every step is one of the 16-bit saturating helpers of common/sat16.h
// (subtract with a floor at 0, add with a ceiling at 65535, the 8-bit view),
// which the compiler turns into one or two vector instructions with no
// per-pixel branch. `omp simd` asks for the vector loop also at -O2, where
// the compiler's cost model would otherwise keep these loops scalar.
namespace {

constexpr uint16_t kBlack = 64;

void add_block(uint8_t *__restrict acc, const uint8_t *__restrict frame, uint8_t *__restrict bayer, size_t b,
               size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p) {
        const uint16_t sum =
            sat16::add(sat16::load_le(acc + 2 * p), sat16::sub(sat16::load_le(frame + 2 * p), kBlack));
        sat16::store_le(acc + 2 * p, sum);
        bayer[p] = sat16::view8(sum);
    }
}

void show_block(const uint8_t *__restrict acc, uint8_t *__restrict bayer, size_t b, size_t e) {
#pragma omp simd
    for (size_t p = b; p < e; ++p)
        bayer[p] = sat16::view8(sat16::load_le(acc + 2 * p));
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
    in_blocks(size / 2, threads,
              [frame, bayer](size_t b, size_t e) { raw16_preview_range(frame, bayer, b, e); });
}

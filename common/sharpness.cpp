#include "sharpness.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

// Super-pixel sums of one pair of mosaic rows, columns [x0, x1) (even):
// at most 4 x 255, so they fit 16 bits, and so do their differences.
void superpixels(const uint8_t *r0, const uint8_t *r1, int x0, int x1, int16_t *out) {
    const int n = (x1 - x0) / 2;
    const uint8_t *a = r0 + x0, *b = r1 + x0;
    // Two neighbouring samples as one 16-bit word: its two bytes summed is
    // the pair's sum whatever the byte order, and vectorises without a
    // shuffle.
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        uint16_t wa, wb;
        std::memcpy(&wa, a + 2 * i, 2);
        std::memcpy(&wb, b + 2 * i, 2);
        out[i] = int16_t((wa & 0xff) + (wa >> 8) + (wb & 0xff) + (wb >> 8));
    }
}

// Sum of the squared horizontal differences of both rows and the vertical
// ones between them. Each product is below 2^21 and a row holds at most a
// few thousand, so 32-bit lanes cannot overflow within a row of up to
// 1000 super-pixels; longer rows are summed in pieces.
uint64_t pair_energy(const int16_t *upper, const int16_t *lower, int n) {
    uint64_t total = 0;
    for (int start = 0; start < n - 1; start += 1000) {
        const int end = std::min(n - 1, start + 1000);
        int32_t sum = 0;
#pragma omp simd reduction(+ : sum)
        for (int i = start; i < end; ++i) {
            // 16-bit differences, 32-bit products: a multiply-add per pair
            const int16_t h0 = int16_t(upper[i + 1] - upper[i]);
            const int16_t h1 = int16_t(lower[i + 1] - lower[i]);
            const int16_t v = int16_t(lower[i] - upper[i]);
            sum += int32_t(h0) * h0 + int32_t(h1) * h1 + int32_t(v) * v;
        }
        total += uint64_t(uint32_t(sum));
    }
    return total;
}

// Rows between the starts of two sampled groups of four mosaic rows: every
// group on a region under 256 rows (a zoom box the size of a star, which a
// sparser sample could miss altogether), every second group below 1024
// rows, every fourth from 1024 rows on, which still samples hundreds of
// rows of any object worth ranking.
int group_step(int rows) { return rows < 256 ? 4 : rows >= 1024 ? 16 : 8; }

} // namespace

double mosaic_sharpness(const uint8_t *data, int width, int height, int stride, MosaicRegion region) {
    int x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (region.width > 0 && region.height > 0) {
        x0 = std::max(0, region.x);
        y0 = std::max(0, region.y);
        x1 = std::min(width, region.x + region.width);
        y1 = std::min(height, region.y + region.height);
    }
    x0 &= ~1;
    y0 &= ~1;
    x1 = x0 + (std::max(0, x1 - x0) & ~1);
    y1 = y0 + (std::max(0, y1 - y0) & ~1);
    const int n = (x1 - x0) / 2;
    if (n < 2 || y1 - y0 < 4) return 0.0;

    std::vector<int16_t> upper(static_cast<size_t>(n)), lower(static_cast<size_t>(n));
    uint64_t energy = 0, terms = 0;
    const int step = group_step(y1 - y0);
    // Super-pixel rows 2k and 2k + 1 (mosaic rows y .. y + 3) of each
    // sampled group: both directions of difference within the group.
    for (int y = y0; y + 3 < y1; y += step) {
        const uint8_t *r = data + size_t(y) * size_t(stride);
        // The groups are far apart, so the hardware prefetcher does not see
        // the next one coming: ask for its rows while this one is summed.
        if (y + step + 3 < y1)
            for (int k = 0; k < 4; ++k) {
                const uint8_t *next = r + size_t(step + k) * size_t(stride) + x0;
                for (int x = 0; x < x1 - x0; x += 64)
                    __builtin_prefetch(next + x);
            }
        superpixels(r, r + stride, x0, x1, upper.data());
        superpixels(r + 2 * size_t(stride), r + 3 * size_t(stride), x0, x1, lower.data());
        energy += pair_energy(upper.data(), lower.data(), n);
        terms += uint64_t(3 * (n - 1));
    }
    return terms ? double(energy) / double(terms) : 0.0;
}

int kept_frame_count(int n, int percent) {
    if (n <= 0) return 0;
    percent = std::clamp(percent, 1, 100);
    int k = int((int64_t(n) * percent + 99) / 100);
    return std::clamp(k, 1, n);
}

std::vector<int> best_frames(const std::vector<double> &scores, int percent) {
    const int n = int(scores.size());
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return scores[size_t(a)] > scores[size_t(b)]; });
    order.resize(size_t(kept_frame_count(n, percent)));
    std::sort(order.begin(), order.end());
    return order;
}

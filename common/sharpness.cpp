#include "sharpness.h"

#include <algorithm>
#include <numeric>

namespace {

// Super-pixel sums of one pair of mosaic rows, columns [x0, x1) (even).
void superpixels(const uint8_t *r0, const uint8_t *r1, int x0, int x1, int32_t *out) {
    const int n = (x1 - x0) / 2;
    const uint8_t *a = r0 + x0, *b = r1 + x0;
#pragma omp simd
    for (int i = 0; i < n; ++i) out[i] = int32_t(a[2 * i]) + a[2 * i + 1] + b[2 * i] + b[2 * i + 1];
}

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

    std::vector<int32_t> upper(static_cast<size_t>(n)), lower(static_cast<size_t>(n));
    uint64_t energy = 0, terms = 0;
    // Super-pixel rows 2k and 2k + 1 (mosaic rows 4k .. 4k + 3): both
    // directions of difference within the pair, then skip the next pair.
    for (int y = y0; y + 3 < y1; y += 8) {
        const uint8_t *r = data + size_t(y) * size_t(stride);
        superpixels(r, r + stride, x0, x1, upper.data());
        superpixels(r + 2 * size_t(stride), r + 3 * size_t(stride), x0, x1, lower.data());
        uint64_t row = 0;
#pragma omp simd reduction(+ : row)
        for (int i = 0; i < n - 1; ++i) {
            int64_t h0 = upper[size_t(i) + 1] - upper[size_t(i)];
            int64_t h1 = lower[size_t(i) + 1] - lower[size_t(i)];
            int64_t v = lower[size_t(i)] - upper[size_t(i)];
            row += uint64_t(h0 * h0 + h1 * h1 + v * v);
        }
        energy += row;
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
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[size_t(a)] > scores[size_t(b)]; });
    order.resize(size_t(kept_frame_count(n, percent)));
    std::sort(order.begin(), order.end());
    return order;
}

#include "band_copy.h"

#include <algorithm>
#include <cstring>
#include <omp.h>

std::array<Band, 4> band_layout(int height) {
    std::array<Band, 4> bands{};
    for (int k = 0; k < 4; ++k)
        bands[k] = {int(int64_t(height) * k / 4), height / 4};
    return bands;
}

void *paracopy_thread_func(void *params) {
    const auto *p = static_cast<const BandCopyParams *>(params);
    for (int i = 0; i < p->rows; ++i)
        std::memcpy(p->dst + size_t(i) * size_t(p->row_bytes), p->src + size_t(i) * size_t(p->row_bytes),
                    size_t(p->row_bytes));
    return nullptr;
}

void BandCopier::run(const uint8_t *src, uint8_t *dst, int row_bytes, int height) {
    const std::array<Band, 4> bands = band_layout(height);
    const int team = std::clamp(team_, 1, 4);
#pragma omp parallel num_threads(team)
    {
        // Static division of the four band indices: floor(4 / T) each and
        // one more for the first 4 mod T threads, in thread-number order.
        const int T = omp_get_num_threads(), t = omp_get_thread_num();
        const int base = 4 / T, extra = 4 % T;
        const int begin = t * base + (t < extra ? t : extra);
        const int end = begin + base + (t < extra ? 1 : 0);
        for (int k = begin; k < end; ++k) {
            const size_t offset = size_t(row_bytes) * size_t(bands[k].first_row);
            copy_params[k] = {row_bytes, bands[k].rows, src + offset, dst + offset};
            started[k] =
                pthread_create(&thread_handle[k], nullptr, paracopy_thread_func, &copy_params[k]) == 0;
            // A thread that cannot be started would leave its band stale
            // and its handle unjoinable: copy it here instead.
            if (!started[k]) paracopy_thread_func(&copy_params[k]);
        }
    }
    for (int k = 0; k < 4; ++k)
        if (started[k]) pthread_join(thread_handle[k], nullptr);
}

// The four-band frame copy: band offsets, the rows a height that is not a
// multiple of 4 leaves alone, and the same result whatever the OpenMP team.
#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "band_copy.h"

TEST(BandCopy, BandLayoutFor480And1083) {
    const std::array<Band, 4> b480 = band_layout(480);
    const std::array<Band, 4> b1083 = band_layout(1083);
    const int first480[] = {0, 120, 240, 360}, first1083[] = {0, 270, 541, 812};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(b480[k].first_row, first480[k]) << k;
        EXPECT_EQ(b480[k].rows, 120) << k;
        EXPECT_EQ(b1083[k].first_row, first1083[k]) << k;
        EXPECT_EQ(b1083[k].rows, 270) << k;
    }
}

TEST(BandCopy, CopiesEveryBandAndLeavesTheRemainderRows) {
    struct Case {
        int width, height;
        std::vector<int> stale_rows; // rows no band covers
    };
    const Case cases[] = {{640, 480, {}}, {7, 1083, {540, 811, 1082}}, {5, 6, {2, 5}}, {3, 3, {0, 1, 2}}};
    for (int threads : {1, 2, 3, 4, 8}) {
        for (const Case &c : cases) {
            std::vector<uint8_t> src(size_t(c.width) * c.height), dst(src.size(), 0xAA);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = uint8_t(i * 7 + 1);
            BandCopier copier(threads); // the four bands divided among the region's threads
            copier.run(src.data(), dst.data(), c.width, c.height);
            for (int r = 0; r < c.height; ++r) {
                bool stale = std::find(c.stale_rows.begin(), c.stale_rows.end(), r) != c.stale_rows.end();
                for (int x = 0; x < c.width; ++x) {
                    size_t i = size_t(r) * c.width + x;
                    ASSERT_EQ(dst[i], stale ? 0xAA : src[i])
                        << c.width << "x" << c.height << " row " << r << " threads " << threads;
                }
            }
            for (int k = 0; k < 4; ++k) { // each band's pointers at s * (h * k / 4)
                const BandCopyParams &p = copier.params()[k];
                EXPECT_EQ(p.src - src.data(), ptrdiff_t(c.width) * (c.height * k / 4));
                EXPECT_EQ(p.dst - dst.data(), p.src - src.data());
                EXPECT_EQ(p.rows, c.height / 4);
                EXPECT_EQ(p.row_bytes, c.width);
            }
        }
    }
}

// The per-frame passes: the mosaic copy, demosaic with gamma and the
// progress figure (the overlay text is tested in tests/common).
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "frame.h"
#include "gamma.h"

namespace {
// The whole allocation behind a mosaic image, padding included.
cv::Mat with_padding(const cv::Mat &img) {
    // A second header over the same pixels, as wide as the step, so the padding bytes become
    // ordinary columns. Nothing is copied and nothing is owned: img must outlive the result.
    return cv::Mat(img.rows, int(img.step), CV_8UC1, img.data, img.step);
}
} // namespace

TEST(MosaicImage, RowsArePaddedToFourBytes) {
    for (int w : {1, 3, 4, 5, 6, 64, 1283}) {
        cv::Mat m = make_mosaic_image(w, 3);
        EXPECT_EQ(m.cols, w);
        // Integer division rounds the width up to a multiple of four: 5 gives 8 / 4 * 4 = 8, 1283
        // gives 1284, while 4 and 64 stay as they are.
        EXPECT_EQ(int(m.step), (w + 3) / 4 * 4) << w;
    }
    EXPECT_TRUE(make_mosaic_image(0, 10).empty());
    EXPECT_TRUE(make_mosaic_image(10, -1).empty());
}

TEST(CopyMosaic, CopiesTheSharedPartOnlyAndLeavesPaddingAlone) {
    struct Case {
        int w, h;   // image
        int fw, fh; // frame
    };
    // Frames of the image's own size, smaller and larger. Widths 6 and 1203 leave padding (steps 8
    // and 1204), 64 leaves none.
    const Case cases[] = {
        {1, 1, 1, 1}, {6, 3, 6, 3}, {64, 48, 64, 48}, {6, 3, 4, 2}, {6, 3, 10, 5}, {1203, 1001, 1203, 1001},
    };
    for (const Case &c : cases) {
        cv::Mat img = make_mosaic_image(c.w, c.h);
        with_padding(img).setTo(0xEE);
        std::vector<uint8_t> src(size_t(c.fw) * size_t(c.fh));
        // Neighbouring bytes differ and the pattern repeats only after 256 of them, so a row
        // copied from the wrong offset shows up.
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(i * 7 + 1);
        copy_mosaic(src.data(), c.fw, c.fh, img);
        cv::Mat all = with_padding(img);
        for (int r = 0; r < c.h; ++r)
            for (int col = 0; col < all.cols; ++col) {
                const uint8_t got = all.at<uint8_t>(r, col);
                // The frame is packed, the image is not. For 6x3 from 4x2, row 1 column 3 wants
                // src[7] = 50 and column 4 keeps 0xEE. For 6x3 from 10x5 the frame has bytes for
                // columns 6 and 7, but those are padding and must stay 0xEE.
                const bool shared = r < c.fh && col < c.fw && col < c.w;
                const uint8_t want = shared ? src[size_t(r) * size_t(c.fw) + size_t(col)] : 0xEE;
                ASSERT_EQ(got, want) << c.w << "x" << c.h << " from " << c.fw << "x" << c.fh << " at " << r
                                     << "," << col;
            }
    }
}

TEST(CopyMosaic, NothingToCopyLeavesTheImage) {
    cv::Mat img = make_mosaic_image(8, 4);
    img.setTo(9);
    uint8_t byte = 1;
    copy_mosaic(nullptr, 8, 4, img);
    copy_mosaic(&byte, 0, 4, img);
    copy_mosaic(&byte, 8, -2, img);
    EXPECT_EQ(cv::countNonZero(img != 9), 0);
}

TEST(Develop, FlatMosaicTakesTheGammaTableOnlyWhenAsked) {
    // Check values of the 1/2.2 table.
    const int table[][2] = {{0, 0}, {1, 20}, {16, 72}, {64, 136}, {128, 186}, {254, 254}, {255, 255}};
    // In a flat mosaic the interpolation averages equal values, so any change comes from the
    // table. Its fractions are dropped: 255 * (1/255)^(1/2.2) is about 20.5 and the entry is 20.
    for (const auto &t : table) {
        cv::Mat bayer = make_mosaic_image(10, 6), rgb;
        bayer.setTo(t[0]);
        develop(bayer, rgb, false);
        ASSERT_EQ(rgb.type(), CV_8UC3);
        ASSERT_EQ(rgb.size(), bayer.size());
        // countNonZero takes a single channel, so reshape lays the three channels out as columns
        // and checks them all at once.
        EXPECT_EQ(cv::countNonZero(rgb.reshape(1) != t[0]), 0) << t[0];
        develop(bayer, rgb, true);
        EXPECT_EQ(cv::countNonZero(rgb.reshape(1) != t[1]), 0) << t[0];
    }
}

TEST(Develop, IsTheBayerBgDemosaic) {
    cv::Mat bayer = make_mosaic_image(62, 30), rgb, want;
    cv::randu(bayer, 0, 256);
    develop(bayer, rgb, false);
    cv::Mat packed = bayer.clone(); // same pixels, no padding
    cv::cvtColor(packed, want, 46);
    EXPECT_EQ(cv::norm(rgb, want, cv::NORM_INF), 0);
}

// Bands of rows developed on their own are the whole picture's rows.
TEST(DevelopRows, BandsAreTheWholePicturesRows) {
    const cv::Mat lut = gamma_table();
    for (cv::Size size : {cv::Size(62, 30), cv::Size(7, 5), cv::Size(130, 131)}) {
        // scratch and band are reused for bands of differing heights, so rows left from an earlier
        // call would show.
        cv::Mat bayer = make_mosaic_image(size.width, size.height), whole, scratch, band;
        cv::randu(bayer, 0, 256);
        develop(bayer, whole, true);
        // Even and odd starts, the picture's first and last rows, bands of
        // one row and past the end.
        const int bands[][2] = {{0, 2}, {0, 4}, {2, 6}, {4, 20}, {1, 3}, {3, 4}, {0, 1000}, {-4, 3}};
        for (const auto &b : bands) {
            // Expected clamping: {-4, 3} is rows 0 to 2, and {4, 20} in the picture of height 5 is
            // row 4 alone.
            const int y0 = std::max(b[0], 0), y1 = std::min(b[1], size.height);
            if (y1 <= y0) continue;
            SCOPED_TRACE(cv::format("%dx%d rows %d..%d", size.width, size.height, b[0], b[1]));
            develop_rows(bayer, b[0], b[1], lut, scratch, band);
            ASSERT_EQ(band.size(), cv::Size(size.width, y1 - y0));
            // Interpolation at a band's edge needs the rows outside it, and an odd start shifts
            // the Bayer pattern by a row; a mistake in either makes the band differ here.
            EXPECT_EQ(cv::norm(band, whole.rowRange(y0, y1), cv::NORM_INF), 0);
        }
        // The last rows, whatever their number.
        for (int rows : {1, 2, 3}) {
            develop_rows(bayer, size.height - rows, size.height, lut, scratch, band);
            EXPECT_EQ(cv::norm(band, whole.rowRange(size.height - rows, size.height), cv::NORM_INF), 0)
                << rows;
        }
        // An empty range must also clear what the previous call left in band.
        develop_rows(bayer, 5, 5, lut, scratch, band);
        EXPECT_TRUE(band.empty());
    }
}

TEST(Burst, OwnsItsFramesUntilTakenAndReleasesTheRest) {
    auto frame = [](int w) {
        auto *f = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
        *f = FrameRecord{0, w, 1, TOVA_FORMAT_MOSAIC8, std::malloc(size_t(w))};
        return OwnedFrame(f);
    };
    Burst b;
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_FALSE(b.put(0, frame(1))); // no slots: released, refused
    EXPECT_FALSE(b.reset(-1));
    ASSERT_TRUE(b.reset(4));
    EXPECT_EQ(b.held_count(), 0);
    OwnedFrame a = frame(10);
    // Kept before the move empties a, to show later that the burst stores this very record and not
    // a copy.
    const FrameRecord *raw = a.get();
    EXPECT_TRUE(b.put(2, std::move(a)));
    EXPECT_TRUE(b.put(3, frame(11)));
    EXPECT_TRUE(b.put(3, frame(12))); // replaces (and releases) the one there
    EXPECT_FALSE(b.put(4, frame(13)));
    EXPECT_FALSE(b.put(-1, frame(13)));
    // Slots 2 and 3: the replaced frame is not counted twice, nor are the refused ones.
    EXPECT_EQ(b.held_count(), 2);
    EXPECT_EQ(b.peek(2), raw);
    EXPECT_EQ(b.peek(3)->width, 12);
    EXPECT_EQ(b.peek(7), nullptr);

    OwnedFrame taken = b.take(2);
    EXPECT_EQ(taken.get(), raw);
    EXPECT_FALSE(b.held(2));
    EXPECT_EQ(b.take(2), nullptr);
    EXPECT_EQ(b.take(9), nullptr);
    // Clearing drops the frames but keeps the four slots, so put works again without a reset.
    b.clear();
    EXPECT_EQ(b.held_count(), 0);
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_TRUE(b.put(0, frame(1))); // the burst's end releases it
}

TEST(ConvertFrame, CopiesThenDevelops) {
    std::vector<uint8_t> data(16 * 8, 64);
    // The record borrows the vector's memory, so it must not be put into an OwnedFrame.
    FrameRecord f{0, 16, 8, TOVA_FORMAT_MOSAIC8, data.data()};
    cv::Mat bayer = make_mosaic_image(16, 8), rgb;
    convert_frame(f, bayer, rgb, true);
    EXPECT_EQ(cv::countNonZero(rgb.reshape(1) != 136), 0);
}

TEST(EncodePercent, TruncatesTheSinglePrecisionFraction) {
    // 7/10 in single precision is just under 0.7, so the result is 69, and 1/25 gives 3 in the
    // same way. Double precision throughout, or rounding the product to single, would change such
    // cases.
    const int cases[][3] = {{0, 3, 0},  {1, 3, 33},  {2, 3, 66}, {3, 3, 100}, {1, 7, 14},
                            {6, 7, 85}, {7, 10, 69}, {1, 25, 3}, {0, 2, 0},   {2, 2, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(encode_percent(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

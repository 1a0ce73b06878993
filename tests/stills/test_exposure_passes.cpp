// The long-exposure passes against a plain scalar version written from the
// rules, over sizes that include empty, one byte, odd lengths and a full
// frame, on several team sizes.
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "blocks.h"
#include "exposure_passes.h"
#include "sat16_reference.h"

namespace {

namespace ref = sat16_reference;

// Readings are stored low byte first, so the bytes 0x2C, 0x01 give 300. The caller keeps 2 * p + 1
// inside the vector, as nothing is checked here.
unsigned sample(const std::vector<uint8_t> &b, size_t p) { return b[2 * p] | (b[2 * p + 1] << 8); }

// Builds the expected outcome of acc_add: 64 is taken off the reading, the rest is added to the
// stored sum, and the new sum gives the picture byte. Both acc and bayer are changed in place.
void ref_add(std::vector<uint8_t> &acc, const std::vector<uint8_t> &frame, size_t size,
             std::vector<uint8_t> &bayer) {
    // Comparing 2 * p + 1 with size leaves an odd last byte alone: size 3 handles pixel 0 only.
    // Sizes 0 and 1 do nothing, where size - 1 would wrap around at 0.
    for (size_t p = 0; 2 * p + 1 < size; ++p) {
        const unsigned a = ref::add(sample(acc, p), ref::sub(sample(frame, p), 64));
        acc[2 * p] = uint8_t(a);
        acc[2 * p + 1] = uint8_t(a >> 8);
        bayer[p] = ref::view8(a);
    }
}

// A fixed seed gives the same bytes on every run, so a mismatch can be repeated.
std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (auto &b : out)
        b = uint8_t(rng());
    return out;
}

class TeamSize : public ::testing::TestWithParam<int> {};

} // namespace

TEST(BlockRange, FirstRemainderThreadsTakeOneMore) {
    struct Case {
        size_t n;
        int threads;
        // 10 items over 4 threads split as 3, 3, 2, 2, hence 0, 3, 6, 8, 10. With 3 items over 4
        // threads the last range is 3 to 3, which is empty.
        std::vector<size_t> starts; // threads + 1 boundaries
    };
    const Case cases[] = {
        {10, 4, {0, 3, 6, 8, 10}}, {3, 4, {0, 1, 2, 3, 3}}, {0, 3, {0, 0, 0, 0}},
        {8, 4, {0, 2, 4, 6, 8}},   {7, 1, {0, 7}},          {5, 2, {0, 3, 5}},
    };
    for (const Case &c : cases) {
        // One thread's end is checked against the same entry as the next thread's start, so the
        // ranges must meet without a gap or an overlap.
        for (int t = 0; t < c.threads; ++t) {
            size_t b, e;
            block_range(c.n, c.threads, t, &b, &e);
            EXPECT_EQ(b, c.starts[size_t(t)]) << c.n << "/" << c.threads << " thread " << t;
            EXPECT_EQ(e, c.starts[size_t(t) + 1]) << c.n << "/" << c.threads << " thread " << t;
        }
    }
}

// A byte past the pixels each pass may touch; it must survive every pass.
constexpr uint8_t kGuard = 0xA5;

TEST_P(TeamSize, PassesMatchTheScalarRulesAndStayInTheirBytes) {
    const int team = GetParam();
    // 31 bytes hold 15 whole pixels and one odd byte; the last size is a 640 by 480 frame with an
    // odd byte after it.
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(14), size_t(31),
                        size_t(64 * 48 * 2), size_t(640 * 480 * 2 + 1)}) {
        const size_t pixels = size / 2;
        auto frame = random_bytes(size + 2, unsigned(size));
        // The seed differs from the frame's, so the sums don't start out equal to the readings.
        auto acc = random_bytes(size + 2, unsigned(size) + 1);
        acc[size] = acc[size + 1] = kGuard;
        // Both pictures start with the same filler, so comparing whole vectors also checks the
        // guard byte after the last pixel.
        std::vector<uint8_t> bayer(pixels + 1, 7), want_bayer(pixels + 1, 7);
        bayer[pixels] = want_bayer[pixels] = kGuard;

        // The copy is taken before acc_add runs, because both versions update the sums in place
        // and must start from the same ones. Comparing all of acc also covers the odd byte and the
        // two guards.
        auto want_acc = acc;
        ref_add(want_acc, frame, size, want_bayer);
        acc_add(acc.data(), frame.data(), size, bayer.data(), team);
        ASSERT_EQ(acc, want_acc) << "add, size " << size;
        ASSERT_EQ(bayer, want_bayer) << "add, size " << size;

        for (size_t p = 0; p < pixels; ++p)
            want_bayer[p] = ref::view8(sample(acc, p));
        // acc_add has already left these very values in the picture, so it is zeroed to prove that
        // acc_show writes them. The guard byte is left out of the fill.
        std::fill(bayer.begin(), bayer.begin() + long(pixels), 0);
        acc_show(acc.data(), size, bayer.data(), team);
        ASSERT_EQ(bayer, want_bayer) << "show, size " << size;

        for (size_t p = 0; p < pixels; ++p)
            want_bayer[p] = ref::raw16_preview(sample(frame, p));
        preview_pass(frame.data(), size, bayer.data(), team);
        ASSERT_EQ(bayer, want_bayer) << "preview, size " << size;

        acc_clear(acc.data(), size, team);
        // Clearing covers every byte up to size, including the odd last one that the add leaves
        // alone.
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(acc[i], 0) << "clear, size " << size << " byte " << i;
        EXPECT_EQ(acc[size], kGuard) << "clear ran past its size " << size;
        EXPECT_EQ(acc[size + 1], kGuard);
    }
}

// A team of 16 has more threads than the small sizes have pixels (at most 15), so it tests having
// too little work to go round.
INSTANTIATE_TEST_SUITE_P(Teams, TeamSize, ::testing::Values(1, 3, 4, 16));

TEST(Passes, PreviewValuesAtTheEdges) {
    // The shown value is the reading less 64, divided by 4 and held to 0..255: 67 gives 3 / 4 = 0,
    // 68 gives 1, 1083 gives 1019 / 4 = 254 and 1084 is the first to reach 255.
    const std::pair<unsigned, uint8_t> cases[] = {{0, 0},       {64, 0},     {65, 0},     {67, 0},
                                                  {68, 1},      {1023, 239}, {1083, 254}, {1084, 255},
                                                  {65535, 255}, {320, 64}};
    std::vector<uint8_t> frame;
    for (auto [v, want] : cases) {
        frame.push_back(uint8_t(v));
        frame.push_back(uint8_t(v >> 8));
    }
    std::vector<uint8_t> bayer(std::size(cases));
    preview_pass(frame.data(), frame.size(), bayer.data());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(bayer[i], cases[i].second) << "value " << cases[i].first;
}

TEST(Passes, SumOfBrightAndDarkPixelsOverManyFrames) {
    // Pixel 0 reads 1023 (959 above black), pixel 1 reads 64, pixel 2 reads 300.
    const std::vector<uint8_t> frame = {0xFF, 0x03, 64, 0, 0x2C, 0x01};
    // The sums start as 0xEE bytes, so one that acc_clear missed would spoil the exact totals
    // below.
    std::vector<uint8_t> acc(6, 0xEE), bayer(3);
    acc_clear(acc.data(), acc.size());
    auto sum = [&](size_t p) { return sample(acc, p); };
    for (int n = 1; n <= 70; ++n) {
        acc_add(acc.data(), frame.data(), frame.size(), bayer.data());
        if (n == 1) {
            EXPECT_EQ(bayer[0], 239);
        } else if (n == 2) {
            EXPECT_EQ(bayer[0], 255) << "shown value is 255 once the sum reaches 1020";
        } else if (n == 68) {
            // 959 * 68 = 65212 still fits in 16 bits. The next frame would make 66171, so from
            // frame 69 on the sum has to stay at 65535 instead of wrapping.
            EXPECT_EQ(sum(0), 959u * 68);
        } else if (n >= 69) {
            EXPECT_EQ(sum(0), 65535u) << "frame " << n;
        }
    }
    EXPECT_EQ(sum(1), 0u);
    EXPECT_EQ(bayer[1], 0);
    // 236 * 70 = 16520 is far below the 16-bit limit, so this sum stays exact although its picture
    // byte has long been at 255.
    EXPECT_EQ(sum(2), 236u * 70);
    EXPECT_EQ(bayer[2], 255);
    std::vector<uint8_t> shown(3);
    acc_show(acc.data(), acc.size(), shown.data());
    EXPECT_EQ(shown, bayer) << "paused or exposing, the same sum shows the same picture";
}

// The saturation edges of the add, repeated over enough pixels that every
// case goes through the vector loop as well as through the scalar tail.
TEST(Passes, AddAtTheSaturationEdges) {
    struct Case {
        unsigned sum, value, want_sum;
        uint8_t want_shown;
    };
    // 65535 - 959 plus 959 lands exactly on the limit, and starting one higher would give 65536
    // and is held. Readings of 0 add nothing rather than going negative, and sums of 1019 and 1020
    // lie on either side of the step from 254 to 255.
    const Case cases[] = {
        {100, 64, 100, 25},
        {100, 65, 101, 25},
        {0, 0, 0, 0},
        {0, 65535, 65471, 255},
        {65535 - 959, 1023, 65535, 255},
        {65535 - 958, 1023, 65535, 255},
        {65535, 1023, 65535, 255},
        {65535, 0, 65535, 255},
        {1019 - 959, 1023, 1019, 254},
        {1020 - 959, 1023, 1020, 255},
        {65534, 65, 65535, 255},
        {32767, 65535, 65535, 255},
    };
    constexpr size_t kRepeats = 7; // 84 pixels
    const size_t pixels = std::size(cases) * kRepeats;
    std::vector<uint8_t> acc(2 * pixels), frame(2 * pixels), bayer(pixels);
    for (size_t p = 0; p < pixels; ++p) {
        const Case &c = cases[p % std::size(cases)];
        acc[2 * p] = uint8_t(c.sum), acc[2 * p + 1] = uint8_t(c.sum >> 8);
        frame[2 * p] = uint8_t(c.value), frame[2 * p + 1] = uint8_t(c.value >> 8);
    }
    // One thread gets all 84 pixels as a single run, which a larger team would cut into shorter
    // ones.
    acc_add(acc.data(), frame.data(), frame.size(), bayer.data(), 1);
    for (size_t p = 0; p < pixels; ++p) {
        const Case &c = cases[p % std::size(cases)];
        EXPECT_EQ(sample(acc, p), c.want_sum) << "sum " << c.sum << " + value " << c.value << ", pixel " << p;
        EXPECT_EQ(bayer[p], c.want_shown) << "sum " << c.sum << " + value " << c.value << ", pixel " << p;
    }
}

// The passes against plain per-pixel versions written from their rules,
// on sizes with 1x1, odd sizes and shifts across every border, with
// several team sizes so that block borders fall everywhere.
#include <gtest/gtest.h>

#include <omp.h>
#include <random>
#include <vector>

#include "passes.h"
#include "sat16_reference.h"

namespace {

namespace ref = sat16_reference;

using Plane = std::vector<uint16_t>;
using View = std::vector<uint8_t>;

// Works on the flat index alone: pixel p takes read[p - dx - dy * w], so a sideways shift runs
// over row ends into the next row. Only sources outside 0..n-1 count as 0. With w = 4 and dx = 2,
// pixel 4 (row 1, column 0) takes pixel 2, near the end of row 0.
void ref_combine(Merge merge, Plane &acc, const Plane &read, View &view, int w, int h, int dx, int dy) {
    const long n = long(w) * h;
    for (long p = 0; p < n; ++p) {
        // Signed on purpose: with a positive shift the first pixels give a negative q, which the
        // range check below has to see.
        long q = p - dx - long(dy) * w;
        uint32_t src = (q >= 0 && q < n) ? read[size_t(q)] : 0;
        if (merge == Merge::Sum) {
            // The view of the sum before it is held at 65535.
            view[size_t(p)] = ref::view8(acc[size_t(p)] + src);
            // The view must be taken first, as it needs acc without src; after this line the same
            // expression would count src twice.
            acc[size_t(p)] = ref::add(acc[size_t(p)], src);
        } else {
            // src is 32 bits wide, so the type of the maximum is named; both values fit 16 bits
            // and so does the result.
            uint16_t m = uint16_t(std::max<uint32_t>(acc[size_t(p)], src));
            acc[size_t(p)] = m;
            view[size_t(p)] = ref::view8(m);
        }
    }
}

// Values spread over the whole range, with many near the top so that sums
// saturate and views clamp.
Plane random_plane(size_t n, unsigned seed) {
    // A fixed seed gives the same plane on each run with the same standard library, so a failing
    // case can be repeated.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, 3), any(0, 65535), low(0, 1100), high(60000, 65535);
    Plane p(n);
    for (auto &v : p) {
        int k = pick(gen);
        // Each of the four picks is equally likely: the full range, 0..1100 around the view's 1020
        // mark, 60000 and up so that sums overflow, or plain 0.
        v = uint16_t(k == 0 ? any(gen) : k == 1 ? low(gen) : k == 2 ? high(gen) : 0);
    }
    return p;
}

// Runs each test once per team size. The OpenMP thread count outlives a test, so it is saved
// before the change and put back afterwards; otherwise later tests would run with the last size
// used here.
class TeamSize : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        saved_ = omp_get_max_threads();
        omp_set_num_threads(GetParam());
    }
    void TearDown() override { omp_set_num_threads(saved_); }
    int saved_ = 1;
};

struct Size {
    int w, h;
};
// 1 x 1 has fewer pixels than a team of 3 or 7 has threads, so some threads get no work; 641 x 3
// has long rows with an odd width.
const Size kSizes[] = {{1, 1}, {2, 1}, {1, 7}, {3, 5}, {4, 4}, {17, 13}, {64, 48}, {641, 3}};

TEST_P(TeamSize, CombineMatchesReferenceForEveryShift) {
    unsigned seed = 1;
    for (Size sz : kSizes) {
        const size_t n = size_t(sz.w) * sz.h;
        // On the flat index {w, 0} is the same shift as {0, 1}. {n, 0} and {-n, 0} are the
        // smallest sideways shifts that leave no source pixel at all: acc must then stay as it was
        // for both merges, and the view must still be written.
        const int shifts[][2] = {{0, 0},       {2, 0},          {-2, 0},          {0, 2},    {0, -2},
                                 {3, -1},      {-1, 1},         {sz.w, 0},        {0, sz.h}, {int(n), 0},
                                 {-int(n), 0}, {int(n) + 5, 0}, {0, -(sz.h + 3)}, {250, 50}};
        for (Merge merge : {Merge::Sum, Merge::Max}) {
            for (auto &sh : shifts) {
                Plane acc = random_plane(n, seed++), read = random_plane(n, seed++);
                // Copied before combine_pass runs, because both the pass and the reference change
                // their stack in place.
                Plane want_acc = acc;
                // Both views start at 7, not 0, so a pixel that the pass fails to write does not
                // look like a correct black one.
                View view(n, 7), want_view(n, 7);
                ref_combine(merge, want_acc, read, want_view, sz.w, sz.h, sh[0], sh[1]);
                combine_pass(merge, acc.data(), read.data(), view.data(), sz.w, sz.h, sh[0], sh[1]);
                SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " shift " << sh[0] << "," << sh[1]
                                                << (merge == Merge::Sum ? " sum" : " max"));
                ASSERT_EQ(acc, want_acc);
                ASSERT_EQ(view, want_view);
            }
        }
    }
}

TEST_P(TeamSize, DarkCommitRevertMergeMatchReference) {
    unsigned seed = 100;
    for (Size sz : kSizes) {
        const size_t n = size_t(sz.w) * sz.h;
        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
        Plane read = random_plane(n, seed++), dark = random_plane(n, seed++);
        Plane want = read;
        View want_view(n);
        for (size_t p = 0; p < n; ++p) {
            want[p] = uint16_t(ref::sub(read[p], dark[p]));
            want_view[p] = ref::view8(want[p]);
        }
        // dark_pass works in place, so each call needs its own copy. The view is optional: with
        // nullptr the subtracted frame must come out the same.
        Plane r1 = read, r2 = read;
        View view(n, 9);
        dark_pass(r1.data(), dark.data(), view.data(), n);
        dark_pass(r2.data(), dark.data(), nullptr, n);
        EXPECT_EQ(r1, want);
        EXPECT_EQ(r2, want);
        EXPECT_EQ(view, want_view);

        // Dark pass and maximum in one (its team given): the frame itself
        // stays as read.
        Plane stack = random_plane(n, seed++), next(n, 5);
        const Plane raw = read;
        dark_max_pass(next.data(), stack.data(), read.data(), dark.data(), n, GetParam());
        for (size_t p = 0; p < n; ++p)
            ASSERT_EQ(next[p], std::max(stack[p], want[p])) << p;
        EXPECT_EQ(read, raw);

        // write starts at 1, which the commit has to overwrite everywhere with the stack.
        Plane acc = random_plane(n, seed++), write(n, 1);
        commit_pass(write.data(), acc.data(), n);
        EXPECT_EQ(write, acc);

        // The reverse of the commit: the stack is restored from write and the view is built anew
        // from it, both over old content of 3.
        Plane acc2(n, 3);
        View v2(n, 3);
        revert_pass(acc2.data(), v2.data(), write.data(), n);
        EXPECT_EQ(acc2, write);
        for (size_t p = 0; p < n; ++p)
            ASSERT_EQ(v2[p], ref::view8(write[p]));

        Plane macc = random_plane(n, seed++), mread = random_plane(n, seed++);
        Plane mwant(n);
        for (size_t p = 0; p < n; ++p)
            mwant[p] = std::max(macc[p], mread[p]);
        // The merge changes its stack in place, hence the second copy for the call without a view.
        // The merged maximum has to arrive in the stack and in the write plane alike.
        Plane macc2 = macc, mwrite(n), mwrite2(n);
        View mview(n);
        merge_max_pass(macc.data(), mwrite.data(), mview.data(), mread.data(), n);
        merge_max_pass(macc2.data(), mwrite2.data(), nullptr, mread.data(), n);
        EXPECT_EQ(macc, mwant);
        EXPECT_EQ(mwrite, mwant);
        EXPECT_EQ(macc2, mwant);
        EXPECT_EQ(mwrite2, mwant);
        for (size_t p = 0; p < n; ++p)
            ASSERT_EQ(mview[p], ref::view8(mwant[p]));

        Plane cleared = random_plane(n, seed++);
        clear_pass(cleared.data(), n);
        EXPECT_EQ(cleared, Plane(n, 0));
    }
}

// 17 x 13 gives 221 pixels, which neither 3 nor 7 divides, so the threads cannot all get blocks of
// the same size.
INSTANTIATE_TEST_SUITE_P(Teams, TeamSize, ::testing::Values(1, 3, 7));

// The rules themselves, on small fixtures (the reference above could share
// a misreading with the passes).

TEST(DarkPass, AtOrBelowDarkGivesZeroAndNoDarkKeepsTheFrame) {
    // 500 - 600 would wrap to 65436 in 16 bits; the rule gives 0. The view is a quarter of the
    // value, held at 255: 499 gives 124, 1019 gives 254, and from 1020 on it is 255.
    Plane read{500, 500, 499, 1200, 1019, 1020, 65535};
    Plane dark{500, 600, 0, 0, 0, 0, 0};
    View view(read.size());
    dark_pass(read.data(), dark.data(), view.data(), read.size());
    EXPECT_EQ(read, (Plane{0, 0, 499, 1200, 1019, 1020, 65535}));
    EXPECT_EQ(view, (View{0, 0, 124, 255, 254, 255, 255}));
}

// A wrapped difference would win the maximum: 500 - 600 as 65436 against a stack of 0. Held at 0,
// it leaves the stack alone. The fourth pixel shows a real gain, 1200 - 1000 = 200 over 150.
TEST(DarkMaxPass, AtOrBelowTheDarkNeverWrapsIntoTheMaximum) {
    Plane read{500, 500, 499, 1200, 7};
    Plane dark{500, 600, 0, 1000, 8};
    Plane stack{3, 0, 500, 150, 65535}, next(5);
    dark_max_pass(next.data(), stack.data(), read.data(), dark.data(), read.size());
    EXPECT_EQ(next, (Plane{3, 0, 500, 200, 65535}));
}

TEST(CombinePass, SumSaturatesAndTheViewClampsFromThe1020Mark) {
    // 40000 + 40000 = 80000 is held at 65535. 1000 + 19 = 1019 is the last sum below full white
    // (254) and 1016 + 4 = 1020 the first at 255.
    Plane acc{40000, 1000, 1016}, read{40000, 19, 4};
    View view(3);
    combine_pass(Merge::Sum, acc.data(), read.data(), view.data(), 3, 1, 0, 0);
    EXPECT_EQ(acc, (Plane{65535, 1019, 1020}));
    EXPECT_EQ(view, (View{255, 254, 255}));
}

TEST(CombinePass, MaxKeepsTheBrighterValue) {
    Plane acc{800, 800}, read{200, 900};
    View view(2);
    combine_pass(Merge::Max, acc.data(), read.data(), view.data(), 2, 1, 0, 0);
    EXPECT_EQ(acc, (Plane{800, 900}));
}

TEST(CombinePass, ShiftActsOnTheFlatIndex) {
    // 4 x 3 frame holding its own index + 1; the stack starts empty.
    const int w = 4, h = 3;
    // Values start at 1, so a 0 in the stack can only mean that no source pixel landed there.
    Plane read(w * h);
    for (int p = 0; p < w * h; ++p)
        read[p] = uint16_t(p + 1);
    View view(w * h);

    Plane acc(w * h, 0);
    combine_pass(Merge::Max, acc.data(), read.data(), view.data(), w, h, 2, 0);
    // Row 0 columns 0, 1: nothing; row 1 columns 0, 1: the end of row 0.
    EXPECT_EQ(acc[0], 0);
    EXPECT_EQ(acc[1], 0);
    // Index 4 takes 4 - 2 = 2, so it holds 3, the value of row 0, column 2.
    EXPECT_EQ(acc[w + 0], read[w - 2]);
    EXPECT_EQ(acc[w + 1], read[w - 1]);
    EXPECT_EQ(acc[w + 2], read[w + 0]);

    // A new empty stack, since the maximum would keep values from the first shift. Two rows down
    // is q = p - 8: the first eight pixels have no source and pixel 8 takes pixel 0.
    Plane acc2(w * h, 0);
    combine_pass(Merge::Max, acc2.data(), read.data(), view.data(), w, h, 0, 2);
    for (int p = 0; p < 2 * w; ++p)
        EXPECT_EQ(acc2[p], 0) << p;
    EXPECT_EQ(acc2[2 * w], read[0]);
}

} // namespace

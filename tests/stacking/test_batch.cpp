// PileBatch's walk with several files in flight against the same walk one
// file after the other: the same lines in the same order and the same
// stack files byte for byte, on an odd frame size, with unusable inputs
// and with stack files of an earlier run among the inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "say.h"
#include "temp_dir.h"
#include "variants.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 37, H = 23;

std::vector<uint16_t> random_frame(std::mt19937 &rng) {
    std::vector<uint16_t> v(size_t(W) * H);
    for (uint16_t &x : v)
        x = uint16_t(rng() % 1024);
    return v;
}

void put(const fs::path &p, const std::vector<uint16_t> &v, size_t bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(v.data()), std::streamsize(bytes));
}

std::vector<uint16_t> get(const fs::path &p) {
    std::vector<uint16_t> v(size_t(W) * H);
    std::ifstream f(p, std::ios::binary);
    f.read(reinterpret_cast<char *>(v.data()), std::streamsize(v.size() * 2));
    return v;
}

std::string bytes_of(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The frame directory, which is also the working directory: frames, a
// dark, a short and a long file, a FIFO, and two stack files of an earlier
// run, one that this run writes before the walk reaches it and one that it
// never writes.
fs::path make_run(const TempDir &tmp) {
    const fs::path d = tmp.path();
    std::mt19937 rng(7);
    const size_t bytes = size_t(W) * H * 2;
    std::vector<uint16_t> dark(size_t(W) * H);
    for (uint16_t &x : dark)
        x = uint16_t(rng() % 60);
    put(d / "dark.raw", dark, bytes);
    for (int i = 0; i < 8; ++i)
        put(d / ("F_0" + std::to_string(i) + ".raw"), random_frame(rng), bytes);
    put(d / "PileMore_0002.raw", std::vector<uint16_t>(size_t(W) * H, 1023), bytes);
    put(d / "PileMore_0050.raw", random_frame(rng), bytes);
    put(d / "Q_short.raw", random_frame(rng), bytes - 2);
    EXPECT_EQ(mkfifo((d / "R_fifo.raw").c_str(), 0644), 0);
    auto longer = random_frame(rng);
    longer.push_back(9);
    put(d / "S_long.raw", longer, bytes + 2);
    for (int i = 0; i < 3; ++i)
        put(d / ("T_0" + std::to_string(i) + ".raw"), random_frame(rng), bytes);
    // A link to a stack file that does not exist yet: read once it does.
    fs::create_symlink("PileMore_0004.raw", d / "U_link.raw");
    return d;
}

struct Outcome {
    std::string said;
    int status = -1;
    std::map<std::string, std::string> files;
};

Outcome run_batch(const fs::path &dir, int depth, std::vector<std::string> extra = {}) {
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    std::vector<std::string> args = {"PileBatch", std::to_string(W), std::to_string(H), "."};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome o;
    say_capture_begin();
    o.status = run_stack(int(args.size()), argv.data(), kPileBatch, batch_hooks(depth));
    o.said = say_capture_end();
    fs::current_path(was);
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) o.files[e.path().filename()] = bytes_of(e.path());
    return o;
}

TEST(BatchWalk, FilesInFlightGiveWhatOneFileAfterTheOtherGives) {
    const TempDir first("batch_one");
    const Outcome one = run_batch(make_run(first), 1);
    ASSERT_EQ(one.status, 0);
    // 8 frames, the held stack file, the never-written one, the long file,
    // 3 more and the link: 15 stacks and the final copy.
    EXPECT_EQ(one.files.count("PileMore_0015.raw"), 1u);
    EXPECT_EQ(one.files.count("PileMore_0016.raw"), 0u);
    EXPECT_NE(one.said.find("./Q_short.raw: 1700 bytes, shorter than a frame of 1702 bytes; skipped\n"),
              std::string::npos);
    EXPECT_NE(one.said.find("./R_fifo.raw: not a regular file; skipped\n"), std::string::npos);
    for (int depth : {2, 3, 4, 7}) {
        SCOPED_TRACE(depth);
        const TempDir tmp("batch_many");
        const Outcome many = run_batch(make_run(tmp), depth);
        EXPECT_EQ(many.status, 0);
        EXPECT_EQ(many.said, one.said);
        EXPECT_EQ(many.files, one.files);
    }
}

TEST(BatchWalk, AStackFileAmongTheInputsIsReadAsThisRunWroteIt) {
    const TempDir tmp("batch_held");
    const fs::path d = make_run(tmp);
    // The model: the stack after the 8 frames, as one file after the other
    // reads them. PileMore_0002.raw is then this run's third stack, which
    // the maximum already holds, so the stack does not change at it.
    std::vector<uint16_t> dark = get(d / "dark.raw"), stack(size_t(W) * H, 0);
    std::vector<std::vector<uint16_t>> after;
    for (int i = 0; i < 8; ++i) {
        auto f = get(d / ("F_0" + std::to_string(i) + ".raw"));
        for (size_t p = 0; p < stack.size(); ++p)
            stack[p] = std::max<uint16_t>(stack[p], f[p] > dark[p] ? uint16_t(f[p] - dark[p]) : 0);
        after.push_back(stack);
    }
    const Outcome o = run_batch(d, 8); // deep enough to reach it early
    auto plane = [&](int n) {
        const std::string &b = o.files.at("PileMore_000" + std::to_string(n) + ".raw");
        std::vector<uint16_t> v(b.size() / 2);
        memcpy(v.data(), b.data(), b.size());
        return v;
    };
    EXPECT_EQ(plane(2), after[2]);
    EXPECT_EQ(plane(7), after[7]);
    // Read as the old file (all 1023) it would have raised the stack.
    std::vector<uint16_t> held_old = after[7];
    for (size_t p = 0; p < held_old.size(); ++p)
        held_old[p] = std::max<uint16_t>(held_old[p], 1023 - dark[p]);
    EXPECT_EQ(plane(8), after[7]);
    EXPECT_NE(plane(8), held_old);
}

} // namespace

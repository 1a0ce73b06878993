// SER files: the byte layout of the reference, the round trip through the
// reader, files finished at any frame count, and failures that leave no
// fragment and no lost earlier file.
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ser.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads a little-endian integer: the byte at offset i is shifted up by 8 * i bits. Only a width of
// 4 goes through int32_t, so four ff bytes give -1 and not 4294967295. A file that is too short
// makes at() throw, which fails the test instead of reading past the end.
int64_t le(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(b.at(at + i)) << (8 * i);
    return bytes == 4 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
}

class Ser : public ::testing::Test {
  protected:
    // Files in the folder other than the ones named (temporaries left behind).
    std::vector<std::string> strays(const std::vector<std::string> &expected) {
        // Only unexpected names are returned. An expected file that is missing goes unnoticed
        // here, so tests check for it separately.
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename();
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
        }
        return out;
    }

    SerHeader header(int w, int h) {
        SerHeader s;
        s.colour = SER_BAYER_RGGB;
        s.width = w;
        s.height = h;
        s.instrument = "IMX219";
        s.observer = "someone";
        s.start_utc = ser_ticks_from_unix(1700000000.25);
        // The two times differ on purpose: swapped fields in the written header would show up in
        // the layout test.
        s.start_local = s.start_utc + 36000000000LL; // one hour ahead
        return s;
    }

    // Frame k of a w x h test burst: every byte distinct in position and k.
    static std::vector<uint8_t> frame(int w, int h, int k) {
        // Since 7 is odd, i * 7 repeats modulo 256 only after 256 bytes, so the small frames hold
        // no value twice; byte 2 of frame 1 is 14 + 31 = 45.
        std::vector<uint8_t> f(size_t(w) * h);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = uint8_t(i * 7 + k * 31);
        return f;
    }

    // Must stay declared before dir_, which is initialised from it.
    const TempDir tmp_{"ser-test"};
    const std::string dir_ = tmp_.path();
};

} // namespace

TEST_F(Ser, TicksCountHundredNanosecondsFromYearOne) {
    // 719162 days lie between 0001-01-01 and 1970-01-01, at 864000000000 ticks each.
    EXPECT_EQ(ser_ticks_from_unix(0), 621355968000000000LL);
    EXPECT_EQ(ser_ticks_from_unix(946684800.0), 630822816000000000LL); // 2000-01-01T00:00:00Z
    // 199 ns is one whole tick and a remainder, which is cut off and not rounded up to 2.
    EXPECT_EQ(ser_ticks_from_unix(int64_t(1700000000), 199) - ser_ticks_from_unix(1700000000.0), 1);
    EXPECT_DOUBLE_EQ(ser_unix_from_ticks(ser_ticks_from_unix(1700000000.5)), 1700000000.5);
    const int64_t now = ser_ticks_now();
    EXPECT_NEAR(ser_unix_from_ticks(now), double(std::time(nullptr)), 2.0);

    const char *old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned. The null check on
    // old later tells an unset TZ from an empty one.
    const std::string saved = old ? old : "";
    // POSIX counts the offset westward, so the minus sign means east.
    setenv("TZ", "XXX-02", 1); // two hours east of UTC
    tzset();
    EXPECT_EQ(ser_local_ticks(now) - now, 2 * 3600 * 10000000LL);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(Ser, FileHasTheReferenceLayout) {
    const int w = 6, h = 4;
    const std::string path = dir_ + "/a.ser";
    SerHeader hd = header(w, h);
    hd.telescope = std::string(50, 'T'); // longer than the field: cut at 40
    SerWriter s;
    ASSERT_TRUE(s.open(path, hd)) << s.error();
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(s.write_frame(frame(w, h, k).data(), w, h, 0, 1000 + k));
    EXPECT_EQ(s.frames(), 3);
    ASSERT_TRUE(s.finish()) << s.error();

    const auto b = slurp(path);
    // 178 header bytes, 72 of pixels and 24 of timestamps make 274.
    ASSERT_EQ(b.size(), 178u + 3 * w * h + 3 * 8);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 14), "LUCAM-RECORDER");
    struct Field {
        size_t at;
        int bytes;
        int64_t value;
    };
    const Field fields[] = {
        {14, 4, 0},
        {18, 4, 8},
        {22, 4, 1},
        {26, 4, w},
        {30, 4, h},
        {34, 4, 8},
        {38, 4, 3},
        {162, 8, hd.start_local},
        {170, 8, hd.start_utc},
    };
    for (const Field &f : fields)
        EXPECT_EQ(le(b, f.at, f.bytes), f.value) << "offset " << f.at;
    EXPECT_EQ(std::string(b.begin() + 42, b.begin() + 49), "someone");
    // The text starts at 42 and has 7 letters, so 49 is the first byte after it and must be zero.
    EXPECT_EQ(b[49], 0);
    EXPECT_EQ(std::string(b.begin() + 82, b.begin() + 88), "IMX219");
    // The field ends at 162, just where the local start time begins; a name not cut at 40 would
    // run into it.
    EXPECT_EQ(std::string(b.begin() + 122, b.begin() + 162), std::string(40, 'T'));
    for (int k = 0; k < 3; ++k) {
        const auto f = frame(w, h, k);
        EXPECT_TRUE(std::equal(f.begin(), f.end(), b.begin() + 178 + k * w * h)) << k;
        // The timestamps follow the last frame, 8 bytes each: at 250, 258 and 266 here.
        EXPECT_EQ(le(b, 178 + 3 * w * h + 8 * k, 8), 1000 + k);
    }
    EXPECT_EQ(strays({"a.ser"}), std::vector<std::string>{});
}

TEST_F(Ser, RoundTripThroughTheReaderWithPaddedRows) {
    const int w = 5, h = 3, stride = 8;
    const std::string path = dir_ + "/r.ser";
    SerWriter s;
    ASSERT_TRUE(s.open(path, header(w, h)));
    std::vector<std::vector<uint8_t>> packed;
    for (int k = 0; k < 4; ++k) {
        packed.push_back(frame(w, h, k));
        // Each row has 5 pixels and 3 filler bytes of 0xee. A writer that ignored the stride would
        // put filler into the file, and the comparison with the packed frames would fail.
        std::vector<uint8_t> padded(size_t(stride) * h, 0xee);
        for (int r = 0; r < h; ++r)
            std::copy_n(&packed[k][size_t(r) * w], w, &padded[size_t(r) * stride]);
        ASSERT_TRUE(s.write_frame(padded.data(), w, h, stride, 5000 + 10 * k));
    }
    ASSERT_TRUE(s.finish());

    SerReader r;
    std::string why;
    ASSERT_TRUE(r.open(path, &why)) << why;
    EXPECT_EQ(r.frames(), 4);
    EXPECT_EQ(r.header().instrument, "IMX219");
    EXPECT_EQ(r.header().colour, SER_BAYER_RGGB);
    EXPECT_EQ(r.timestamps(), (std::vector<int64_t>{5000, 5010, 5020, 5030}));
    std::vector<uint8_t> got;
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(r.read_frame(k, got));
        EXPECT_EQ(got, packed[k]) << k;
    }
    EXPECT_FALSE(r.read_frame(4, got));
    EXPECT_FALSE(r.read_frame(-1, got));
}

TEST_F(Ser, FinishedAtAnyCountTheHeaderMatchesTheFrames) {
    for (int n : {0, 1, 7}) {
        const std::string path = dir_ + "/n" + std::to_string(n) + ".ser";
        SerWriter s;
        ASSERT_TRUE(s.open(path, header(4, 2)));
        for (int k = 0; k < n; ++k)
            ASSERT_TRUE(s.write_frame(frame(4, 2, k).data(), 4, 2, 0, k));
        ASSERT_TRUE(s.finish());
        const auto b = slurp(path);
        // The writer is not told the number of frames when it opens the file, so this field has to
        // be right by the time finish returns.
        EXPECT_EQ(le(b, 38, 4), n);
        // A 4 x 2 frame costs 8 bytes of pixels and 8 of timestamp: 178, 194 and 290 bytes for the
        // three counts.
        EXPECT_EQ(b.size(), 178u + size_t(n) * (8 + 8));
        SerReader r;
        ASSERT_TRUE(r.open(path, nullptr));
        EXPECT_EQ(r.frames(), n);
        EXPECT_EQ(r.timestamps().size(), size_t(n));
    }
}

TEST_F(Ser, UnfinishedFileLeavesNothingAndAnEarlierFileIntact) {
    const std::string path = dir_ + "/keep.ser";
    std::ofstream(path) << "earlier";
    {
        SerWriter s;
        ASSERT_TRUE(s.open(path, header(4, 2)));
        ASSERT_TRUE(s.write_frame(frame(4, 2, 0).data(), 4, 2, 0, 0));
        EXPECT_EQ(strays({"keep.ser"}).size(), 1u); // the temporary while it is written
    }                                               // destroyed without finish
    EXPECT_EQ(strays({"keep.ser"}), std::vector<std::string>{});
    const auto b = slurp(path);
    EXPECT_EQ(std::string(b.begin(), b.end()), "earlier");
}

TEST_F(Ser, WriteFailuresAreReportedAndNeverCommitted) {
    // A folder that does not exist: open fails with the reason.
    SerWriter s;
    EXPECT_FALSE(s.open(dir_ + "/no/such/x.ser", header(4, 2)));
    EXPECT_EQ(s.error(), "No such file or directory");
    EXPECT_FALSE(s.finish());

    // A full device: the frame write fails, finish says so.
    SerWriter full;
    EXPECT_FALSE(full.open("/dev/full", header(4, 2))); // the header does not fit
    EXPECT_FALSE(full.write_frame(frame(4, 2, 0).data(), 4, 2, 0, 0));
    EXPECT_FALSE(full.finish());
    EXPECT_EQ(full.error(), "No space left on device");

    // A size limit reached mid-file: the earlier file of the name survives.
    const std::string path = dir_ + "/big.ser";
    std::ofstream(path) << "earlier";
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error that the writer can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits keeps the hard one, so the soft limit can be raised again without
    // privileges.
    struct rlimit small = old;
    // 8470 bytes: the header and two frames take 8370, and the third frame finds room for only 100
    // of its 4096.
    small.rlim_cur = 178 + 2 * 64 * 64 + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    SerWriter big;
    bool ok = big.open(path, header(64, 64));
    for (int k = 0; ok && k < 5; ++k)
        ok = big.write_frame(frame(64, 64, k).data(), 64, 64, 0, k);
    const bool finished = big.finish();
    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(finished);
    EXPECT_EQ(big.error(), "File too large");
    const auto b = slurp(path);
    EXPECT_EQ(std::string(b.begin(), b.end()), "earlier");
    EXPECT_EQ(strays({"big.ser"}), std::vector<std::string>{});

    // A frame of another size is refused, and so is the file.
    SerWriter odd;
    ASSERT_TRUE(odd.open(dir_ + "/odd.ser", header(4, 2)));
    EXPECT_TRUE(odd.write_frame(frame(4, 2, 0).data(), 4, 2, 0, 0));
    // 2 x 4 has the same 8 bytes as 4 x 2, so comparing byte counts would not catch it.
    EXPECT_FALSE(odd.write_frame(frame(2, 4, 0).data(), 2, 4, 0, 0));
    // One refused frame spoils the file for good, although the frame before it was accepted.
    EXPECT_FALSE(odd.finish());
    EXPECT_EQ(odd.error(), "frame size 2 x 4 differs from the file's 4 x 2");
    EXPECT_FALSE(fs::exists(dir_ + "/odd.ser"));

    // Only 8-bit frames are written.
    SerHeader deep = header(4, 2);
    deep.depth = 16;
    SerWriter d;
    EXPECT_FALSE(d.open(dir_ + "/d.ser", deep));
    EXPECT_FALSE(fs::exists(dir_ + "/d.ser"));
}

TEST_F(Ser, ReaderRefusesWhatItCannotUseAndNeverBlocks) {
    // A file shorter than its header says: the whole frames only, no trailer.
    const std::string cut = dir_ + "/cut.ser";
    {
        SerWriter s;
        ASSERT_TRUE(s.open(cut, header(4, 2)));
        for (int k = 0; k < 5; ++k)
            ASSERT_TRUE(s.write_frame(frame(4, 2, k).data(), 4, 2, 0, k));
        ASSERT_TRUE(s.finish());
    }
    // The full file has 258 bytes. Cut to 206 it keeps three frames and half of the fourth, while
    // its header still says 5.
    fs::resize_file(cut, 178 + 3 * 8 + 4);
    SerReader r;
    ASSERT_TRUE(r.open(cut, nullptr));
    EXPECT_EQ(r.frames(), 3);
    EXPECT_TRUE(r.timestamps().empty());

    const std::string fifo = dir_ + "/fifo.ser", junk = dir_ + "/junk.ser", big = dir_ + "/huge.ser";
    // Opening a pipe for reading normally waits for a writer. None ever comes here, so a reader
    // that waited would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Longer than a header, so it has to be refused for its content and not for its length.
    std::ofstream(junk) << "not a SER file, just some text that is long enough for a header........"
                        << std::string(200, '.');
    SerHeader huge = header(1, 1);
    // The frame size becomes 2^60 bytes, a product that wraps to 0 in 32 bits.
    huge.width = 1 << 30;
    huge.height = 1 << 30;
    uint8_t bytes[kSerHeaderBytes];
    ser_encode_header(huge, bytes);
    std::ofstream(big, std::ios::binary).write(reinterpret_cast<const char *>(bytes), sizeof bytes);
    struct Case {
        std::string path, why;
    };
    const Case cases[] = {
        {fifo, "not a regular file"},
        {dir_, "not a regular file"},
        {junk, "not a SER file"},
        {dir_ + "/none.ser", "No such file or directory"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_FALSE(r.open(c.path, &why)) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
        // The reader still held the three frames of the cut file before the first case, so a
        // failed open has to clear them.
        EXPECT_EQ(r.frames(), 0);
    }
    // A size too big for memory reads as a file with no whole frame.
    ASSERT_TRUE(r.open(big, nullptr));
    EXPECT_EQ(r.frames(), 0);
}

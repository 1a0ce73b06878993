// The core's start-up and file handling: frame size arguments, the walk,
// the dark frame, the frame reader and the stack-file writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "say.h"
#include "stack.h"
#include "temp_dir.h"

namespace {

// The folder leaf (a name as odd as "run[1]*" too) made in tmp.
std::string make_dir(const TempDir &tmp, const std::string &leaf) {
    const std::string dir = tmp.file(leaf);
    // create_directories returns false for a folder that already exists, so each leaf has to be
    // new within its TempDir.
    EXPECT_TRUE(std::filesystem::create_directories(dir)) << dir;
    return dir;
}

// Two bytes per value in the machine's byte order. extra_bytes makes the file longer than its
// values, even by an odd count.
void write_file(const std::string &path, const std::vector<uint16_t> &values, size_t extra_bytes = 0) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(values.data()), std::streamsize(values.size() * 2));
    for (size_t i = 0; i < extra_bytes; ++i)
        f.put('\x7f');
}

// Copies the plane so that it can be compared as a whole. The pointer carries no length: n must
// not exceed what was allocated.
std::vector<uint16_t> plane_of(const std::unique_ptr<uint16_t[]> &p, size_t n) {
    return std::vector<uint16_t>(p.get(), p.get() + n);
}

// A 2 x 2 run in dir, planes allocated.
StackState small_state(const std::string &dir) {
    // dir has to be set before set_paths, which builds the paths from it, and the size before
    // allocate, which takes it from the state. A function that returns a value cannot use
    // ASSERT_TRUE, hence EXPECT_TRUE.
    StackState s;
    s.Width = 2;
    s.Height = 2;
    s.dir = dir;
    set_paths(s);
    EXPECT_TRUE(allocate(s, Views::None));
    return s;
}

// The multiple-of-4 rule concerns the width alone and only with views. 99999999999 is more than a
// 32-bit int holds; 65536 fits, but 65536 x 65536 makes 2^32 pixels, so the product has to be
// checked as well as each side.
TEST(FrameSize, AcceptsPositiveSizesAndExplainsTheRest) {
    struct Case {
        const char *w, *h;
        bool views;
        const char *said; // empty: accepted
    } cases[] = {
        {"640", "480", true, ""},
        {"62", "7", false, ""}, // no 8-bit views: any width
        {"62", "48", true, "width 62 is not a multiple of 4\n"},
        {"0", "48", true, "width must be a positive whole number, not \"0\"\n"},
        {"-8", "48", true, "width must be a positive whole number, not \"-8\"\n"},
        {"64", "abc", true, "height must be a positive whole number, not \"abc\"\n"},
        {"64x", "48", true, "width must be a positive whole number, not \"64x\"\n"},
        {"", "48", false, "width must be a positive whole number, not \"\"\n"},
        {"99999999999", "4", false, "A frame of 99999999999 x 4 pixels is too large\n"},
        {"65536", "65536", false, "A frame of 65536 x 65536 pixels is too large\n"},
    };
    for (const Case &c : cases) {
        int w = -1, h = -1;
        say_capture_begin();
        bool ok = parse_frame_size(c.w, c.h, c.views, &w, &h);
        std::string said = say_capture_end();
        SCOPED_TRACE(std::string(c.w) + " x " + c.h);
        EXPECT_EQ(said, c.said);
        // Accepting and staying silent go together: a refusal must always give its reason.
        EXPECT_EQ(ok, *c.said == '\0');
        if (ok) {
            // atoi is only reached for accepted sizes; for a number beyond int its behaviour is
            // undefined.
            EXPECT_EQ(w, atoi(c.w));
            EXPECT_EQ(h, atoi(c.h));
        }
    }
}

TEST(Walk, SortsAsTextSkipsTheDarkAndTakesTheDirectoryLiterally) {
    const TempDir tmp("stack");
    // As a shell pattern this name would not match itself, since [1] stands for the single
    // character 1. The frames are found only if the name is taken as plain text.
    std::string dir = make_dir(tmp, "run[1]*");
    for (const char *name : {"a_9.raw", "a_10.raw", "dark.raw", "b.raw", "notes.txt"})
        write_file(dir + "/" + name, {1, 2, 3, 4});
    StackState s;
    s.dir = dir;
    set_paths(s);
    // Text order compares character by character, so a_10 comes before a_9 because '1' sorts below
    // '9'. notes.txt is left out for its ending, dark.raw as the dark.
    std::vector<std::string> want{dir + "/a_10.raw", dir + "/a_9.raw", dir + "/b.raw"};
    EXPECT_EQ(frame_files(s), want);

    // Another dark name: dark.raw is an ordinary frame then.
    s.dark_filename = "b.raw";
    // set_paths has to run again after each change of the dark's name, because the walk and the
    // loader use the path that it derives.
    set_paths(s);
    want = {dir + "/a_10.raw", dir + "/a_9.raw", dir + "/dark.raw"};
    EXPECT_EQ(frame_files(s), want);

    // An absolute dark name is still looked up inside the directory.
    s.dark_filename = "/b.raw";
    set_paths(s);
    // The name is appended after a slash, so its own slash gives two in a row, which POSIX reads
    // as one.
    EXPECT_EQ(s.dark_path, dir + "//b.raw");
}

TEST(Walk, OnlyTheDarkOrNothingGivesNoFrames) {
    const TempDir tmp("stack");
    std::string dir = make_dir(tmp, "only");
    StackState s;
    s.dir = dir;
    set_paths(s);
    EXPECT_TRUE(frame_files(s).empty());
    write_file(dir + "/dark.raw", {1, 2, 3, 4});
    EXPECT_TRUE(frame_files(s).empty());
}

// A dark must have exactly the frame size: 10 bytes are refused here, while read_frame takes the
// first frame of a file that long. A missing file gets a mild note unless the user named it, in
// which case the system's reason is given.
TEST(Dark, LoadedWhenItHasTheFrameSizeElseZeroWithTheReason) {
    const TempDir tmp("stack");
    std::string dir = make_dir(tmp, "dark");
    const std::string msg = "Can't read Drak Frame File.\n";
    const std::string path = dir + "/dark.raw";
    struct Case {
        std::vector<uint16_t> values; // empty: no file
        size_t extra;
        bool named; // given on the command line
        std::string said;
        std::vector<uint16_t> dark;
    } cases[] = {
        {{}, 0, false, "No dark frame " + path + "; no dark subtracted\n", {0, 0, 0, 0}},
        {{}, 0, true, msg + path + ": No such file or directory; no dark subtracted\n", {0, 0, 0, 0}},
        {{5, 6, 7, 8}, 0, false, "", {5, 6, 7, 8}},
        {{5, 6, 7}, 0, false, msg + path + ": 6 bytes, a frame is 8 bytes\n", {0, 0, 0, 0}},
        {{5, 6, 7, 8}, 2, true, msg + path + ": 10 bytes, a frame is 8 bytes\n", {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        // The file of the case before must go, or the cases without a file would find it.
        std::remove(path.c_str());
        if (!c.values.empty()) write_file(path, c.values, c.extra);
        // New planes for each case, so that zeros in DarkImg cannot be mistaken for, or hidden by,
        // an earlier dark.
        StackState s = small_state(dir);
        s.dark_named = c.named;
        say_capture_begin();
        load_dark(s);
        EXPECT_EQ(say_capture_end(), c.said);
        EXPECT_EQ(plane_of(s.DarkImg, 4), c.dark);
        EXPECT_EQ(s.dark_loaded, c.said.empty());
    }

    // A FIFO as the dark is refused at once, never waited on.
    std::remove(path.c_str());
    // mkfifo fails if the path exists, hence the removal of the last case's file first.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    StackState s = small_state(dir);
    say_capture_begin();
    load_dark(s);
    EXPECT_EQ(say_capture_end(), msg + path + ": not a regular file; no dark subtracted\n");
    std::remove(path.c_str());
}

TEST(ReadFrame, ShortFilesAreSkippedLongFilesGiveTheirFirstFrame) {
    const TempDir tmp("stack");
    std::string dir = make_dir(tmp, "frames");
    StackState s = small_state(dir);
    // A good frame first, so ReadImg holds known values before the files that are refused.
    write_file(dir + "/prev.raw", {9, 9, 9, 9});
    ASSERT_TRUE(read_frame(s, dir + "/prev.raw"));

    write_file(dir + "/short.raw", {1, 2, 3});
    say_capture_begin();
    EXPECT_FALSE(read_frame(s, dir + "/short.raw"));
    EXPECT_EQ(say_capture_end(), dir + "/short.raw: 6 bytes, shorter than a frame of 8 bytes; skipped\n");

    write_file(dir + "/long.raw", {1, 2, 3, 4, 5});
    say_capture_begin();
    EXPECT_TRUE(read_frame(s, dir + "/long.raw"));
    EXPECT_EQ(say_capture_end(),
              dir + "/long.raw: 10 bytes, longer than a frame of 8 bytes; its first frame is used\n");
    // Four of the five values: the frame is the start of the file and the surplus value is
    // ignored.
    EXPECT_EQ(plane_of(s.ReadImg, 4), (std::vector<uint16_t>{1, 2, 3, 4}));

    say_capture_begin();
    EXPECT_FALSE(read_frame(s, dir + "/missing.raw"));
    EXPECT_EQ(say_capture_end(), "Can't read Image File.\n");

    // Neither a directory nor a FIFO (which has no writer: opening it for
    // reading in the usual way would wait for ever) is read as a frame.
    ASSERT_EQ(system(("mkdir -p '" + dir + "/sub.raw'").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.raw").c_str(), 0600), 0);
    for (const char *name : {"/sub.raw", "/pipe.raw"}) {
        say_capture_begin();
        EXPECT_FALSE(read_frame(s, dir + name));
        EXPECT_EQ(say_capture_end(), dir + name + ": not a regular file; skipped\n");
    }
    // Files refused after the long one have not touched the plane, which still holds the last good
    // frame.
    EXPECT_EQ(plane_of(s.ReadImg, 4), (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST(WriteStack, WritesTheCommittedStackAndNeverClaimsAFailedWrite) {
    const TempDir tmp("stack");
    std::string dir = make_dir(tmp, "out");
    StackState s = small_state(dir);
    // The values are 0x0102, 0x0204, 0x0306 and 0x0408: their two bytes differ, so swapped bytes
    // in the file would show.
    for (int p = 0; p < 4; ++p)
        s.WriteImg[p] = uint16_t(0x0102 * (p + 1));

    // A printf pattern: write_stack puts the number into it, so 7 becomes 0007 in the name.
    std::string pattern = dir + "/PileUp_%04d.raw";
    say_capture_begin();
    EXPECT_TRUE(write_stack(s, pattern.c_str(), 7));
    EXPECT_EQ(say_capture_end(), "Saved RAW image to " + dir + "/PileUp_0007.raw\n");
    std::ifstream f(dir + "/PileUp_0007.raw", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("\x02\x01\x04\x02\x06\x03\x08\x04", 8)); // little-endian

    // Two ways to fail: the first path cannot be opened, while /dev/full on Linux opens normally
    // and refuses the data. With buffered output that error may appear only at the flush or close,
    // so a successful open proves nothing. The second pattern has no place for the number, which
    // is then ignored.
    for (std::string bad : {dir + "/no/such/dir/P_%04d.raw", std::string("/dev/full")}) {
        say_capture_begin();
        EXPECT_FALSE(write_stack(s, bad.c_str(), 1));
        std::string said = say_capture_end();
        EXPECT_EQ(said.find("Saved"), std::string::npos) << said;
        EXPECT_EQ(said.rfind("Can't write stack file ", 0), 0u) << said;
    }
}

} // namespace

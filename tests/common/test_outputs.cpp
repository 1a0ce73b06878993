// Command-line options and whole-or-nothing output files.
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "options.h"
#include "outfile.h"
#include "raw16.h"
#include "say.h"
#include "temp_dir.h"

namespace {

const std::vector<OptionDef> kKnown = {
    {"fits", nullptr, "also write FITS"},
    {"align", "X,Y,W,H", "align on this box"},
};

// A writable argv for take_options. The pointers in ptrs lead into the strings of text, so text
// must not change after construction, and a copy of an Argv would still point into the strings of
// the one it was copied from.
struct Argv {
    std::vector<std::string> text;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> t) : text(std::move(t)) {
        for (auto &s : text)
            ptrs.push_back(s.data());
        // A real argv ends with a null pointer after its last argument, and the tests check that
        // this still holds once options are removed.
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
    // Takes the argc that take_options has lowered, not the original count, so only the arguments
    // that remain are returned.
    std::vector<std::string> left(int argc) const {
        std::vector<std::string> out;
        for (int i = 0; i < argc; ++i)
            out.push_back(ptrs[size_t(i)]);
        return out;
    }
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // A folder that cannot be opened makes the condition null at once and gives an empty list.
    // readdir promises no order, so the callers compare folders with a single entry.
    while (dirent *e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
}

} // namespace

TEST(Options, AreTakenOutWhereverTheyStand) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> positional;
        bool fits;
        std::string align;
    } cases[] = {
        {{"p", "a", "b"}, {"p", "a", "b"}, false, ""},
        {{"p", "--fits", "a", "b"}, {"p", "a", "b"}, true, ""},
        {{"p", "a", "b", "--fits"}, {"p", "a", "b"}, true, ""},
        {{"p", "a", "--align", "1,2,3,4", "b"}, {"p", "a", "b"}, false, "1,2,3,4"},
        {{"p", "--align=5,6,7,8", "a"}, {"p", "a"}, false, "5,6,7,8"},
        {{"p", "--", "--fits", "a"}, {"p", "--fits", "a"}, false, ""}, // "--" ends the options
        {{"p", "-5", "a"}, {"p", "-5", "a"}, false, ""},               // a negative number stays positional
    };
    for (const Case &c : cases) {
        Argv a(c.args);
        int argc = a.argc();
        Options o;
        // An empty result means the program goes on; a value is the exit status it should end
        // with. argc is passed by reference and shrinks as options are taken out.
        EXPECT_FALSE(take_options(argc, a.ptrs.data(), kKnown, o).has_value());
        EXPECT_EQ(a.left(argc), c.positional);
        // The pointer list is closed up as well: with "--fits" removed from four arguments, argc
        // is 3 and ptrs[3] must be null.
        EXPECT_EQ(a.ptrs[size_t(argc)], nullptr);
        EXPECT_EQ(o.has("fits"), c.fits);
        EXPECT_EQ(o.value("align"), c.align);
    }
}

TEST(Options, BadOptionsEndWithOneLineAndStatusTwo) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"p", "a", "--fist"}, "unknown option --fist\n"},
        {{"p", "--align"}, "option --align needs a value (X,Y,W,H)\n"},
        {{"p", "--fits=1"}, "option --fits takes no value\n"},
    };
    for (const auto &[args, line] : cases) {
        Argv a(args);
        int argc = a.argc();
        Options o;
        say_capture_begin();
        auto status = take_options(argc, a.ptrs.data(), kKnown, o);
        EXPECT_EQ(say_capture_end(), line);
        // ASSERT rather than EXPECT, since reading an empty optional on the next line would be
        // undefined.
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 2);
    }
}

TEST(Options, HelpPrintsTheSummaryAndEndsWithZero) {
    Argv a({"p", "x", "--help"});
    int argc = a.argc();
    Options o;
    say_capture_begin();
    auto status = take_options(argc, a.ptrs.data(), kKnown, o);
    std::string out = say_capture_end();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(out.find("--align X,Y,W,H"), std::string::npos) << out;
    EXPECT_NE(out.find("also write FITS"), std::string::npos) << out;
}

TEST(OutputFile, ReplacesOnlyWhenCompleteAndLeavesNoTemporary) {
    const TempDir tmp("outfile");
    const std::string dir = tmp.path(), path = tmp.file("a.raw");
    { std::ofstream(path) << "old"; }

    { // not committed: the old file stays, the temporary goes
        // The inner block matters: its end destroys the uncommitted OutputFile, and the checks
        // after it look at what the destructor left behind.
        OutputFile out(path);
        ASSERT_TRUE(out.create());
        ASSERT_TRUE(out.write("new data", 8));
        EXPECT_EQ(slurp(path), "old");
    }
    EXPECT_EQ(slurp(path), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"a.raw"});

    OutputFile out(path);
    ASSERT_TRUE(out.create());
    ASSERT_TRUE(out.write("new data", 8));
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(slurp(path), "new data");
    // This object is still alive here, so commit itself, not the destructor, must have left no
    // temporary name in the folder.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"a.raw"});
}

TEST(OutputFile, AFailedWriteKeepsTheEarlierFile) {
    const TempDir tmp("outfile_fail");
    const std::string dir = tmp.path(), path = tmp.file("frame.raw");
    // The old file takes 2000 bytes and the new data 200000, so a limit of 50000 lets the first
    // write through and stops the second part-way.
    std::vector<uint16_t> old(1000, 7), fresh(100000, 9);
    ASSERT_EQ(write_raw16(path, old.data(), old.size() * 2), WriteResult::Ok);

    // A file size limit makes the write fail part-way, as a full disk does.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
    // again afterwards.
    small.rlim_cur = 50000;
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails with an error instead, and that is the path under test.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    WriteResult r = write_raw16(path, fresh.data(), fresh.size() * 2);
    // The limit holds for the whole process, so it and the signal handler are put back before any
    // check runs; the outcome is kept in r until then.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(r, WriteResult::WriteFailed);
    EXPECT_EQ(slurp(path), std::string(reinterpret_cast<const char *>(old.data()), old.size() * 2));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"frame.raw"});
}

// Replacing a path by renaming a finished file over it would turn a device node into a regular
// file. The stat checks confirm that both are still character devices, after a good write and
// after a failed one.
TEST(OutputFile, DevicesAreWrittenInPlaceNeverReplaced) {
    EXPECT_EQ(write_raw16("/dev/null", "ab", 2), WriteResult::Ok);
    EXPECT_EQ(write_raw16("/dev/full", "ab", 2), WriteResult::WriteFailed);
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// The error must show at create, before any data is written, and error() must keep the system's
// reason, here ENOENT for the absent folder.
TEST(OutputFile, AFolderThatCannotBeWrittenIsRefusedAtCreate) {
    OutputFile out("/nonexistent-folder/x.raw");
    EXPECT_FALSE(out.create());
    EXPECT_EQ(out.error(), ENOENT);
}

// FITS files written whole under exactly the name asked for: names that
// cfitsio's extended syntax would read as filters or drivers, and devices,
// which are refused rather than replaced.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fitsio.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include "fits.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Returns the pixels of the image at path and sets its width and height. cfitsio calls do nothing
// once status is non-zero, so the single check after the close covers every step before it. If the
// open fails, naxes stays at zero and the result is an empty vector.
std::vector<uint16_t> read_back(const std::string &path, long *w, long *h) {
    fitsfile *f = nullptr;
    int status = 0;
    // Opens the name as a plain disk file, without the extended syntax; fits_open_file would read
    // the brackets of "shot[1].fits" as a selection inside the file.
    fits_open_diskfile(&f, path.c_str(), READONLY, &status);
    long naxes[2] = {0, 0};
    int naxis = 0;
    fits_get_img_dim(f, &naxis, &status);
    fits_get_img_size(f, 2, naxes, &status);
    std::vector<uint16_t> v(size_t(naxes[0] * naxes[1]));
    int anynul = 0;
    fits_read_img(f, TUSHORT, 1, long(v.size()), nullptr, v.data(), &anynul, &status);
    fits_close_file(f, &status);
    EXPECT_EQ(status, 0) << path;
    *w = naxes[0];
    *h = naxes[1];
    return v;
}

} // namespace

TEST(FitsFile, NamesAreTakenLiterally) {
    const TempDir dir("fits_test");
    std::vector<uint16_t> data(6 * 4);
    // The values run from 0 to 23 * 2731 = 62813, and from i = 12 (32772) they exceed the signed
    // 16-bit range, so a signed mix-up would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint16_t(i * 2731);
    FitsInfo info;
    for (const char *name : {"shot[1].fits", "a(b).fits", "mem:x.fits", "plain.fits"}) {
        const fs::path p = dir.file(name);
        std::string why;
        ASSERT_TRUE(write_fits_u16(p.string(), data.data(), 6, 4, info, &why)) << name << ": " << why;
        long w = 0, h = 0;
        EXPECT_EQ(read_back(p.string(), &w, &h), data) << name;
        EXPECT_EQ(w, 6);
        EXPECT_EQ(h, 4);
    }
    // Nothing else: no temporaries, no file under a shortened name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(FitsFile, LongTextValuesAreKeptWhole) {
    const TempDir dir("fits_test");
    const std::string p = dir.file("long.fits");
    const std::string dark(150, 'd');
    FitsInfo info;
    // The value has 15 + 150 + 4 = 169 characters, far more than one 80-character header card
    // holds.
    info.extra.push_back({"DARKFILE", "/a/long/folder/" + dark + ".raw"});
    std::vector<uint16_t> data(4, 7);
    ASSERT_TRUE(write_fits_u16(p, data.data(), 2, 2, info, nullptr));
    fitsfile *f = nullptr;
    int status = 0;
    char *value = nullptr;
    fits_open_diskfile(&f, p.c_str(), READONLY, &status);
    // Joins a value continued over several cards into a string that cfitsio allocates, hence
    // fits_free_memory below.
    fits_read_key_longstr(f, "DARKFILE", &value, nullptr, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::string(value), "/a/long/folder/" + dark + ".raw");
    fits_free_memory(value, &status);
    fits_close_file(f, &status);
}

TEST(FitsFile, ADeviceUnderTheNameIsRefusedAndKept) {
    // A null device of our own (making one needs root), never the system's.
    const TempDir dir("fits_test");
    const std::string dev = dir.file("dev.fits");
    if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device here";
    std::string why;
    EXPECT_FALSE(write_fits_u16(dev, std::vector<uint16_t>(4).data(), 2, 2, FitsInfo{}, &why));
    EXPECT_FALSE(why.empty());
    // A path replaced by a regular file would still exist, so the file type is checked too.
    struct stat st {};
    ASSERT_EQ(stat(dev.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

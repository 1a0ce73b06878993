/*
 * Turns a buffer of 16-bit samples and its FitsInfo into a FITS file. write_fits_u16 takes a
 * temporary name from OutputFile, lets cfitsio create the file there, adds the header cards
 * through Keys, then the samples, and commits only after a close without error. One status
 * variable runs through the cfitsio calls up to the close: once it is nonzero the later ones do
 * nothing, so a single check after the close covers them all.
 */
#include "fits.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fitsio.h>
#include <unistd.h>

#include "outfile.h"

#ifndef SUITE_VERSION
#define SUITE_VERSION "0.0"
#endif

const char *suite_version() { return SUITE_VERSION; }

std::string fits_name_for(const std::string &raw_path) {
    const std::string ext = ".raw";
    // The strict > keeps a name that is nothing but ".raw" whole, giving ".raw.fits". The match is
    // case-sensitive: "x.RAW" becomes "x.RAW.fits".
    if (raw_path.size() > ext.size() && raw_path.compare(raw_path.size() - ext.size(), ext.size(), ext) == 0)
        return raw_path.substr(0, raw_path.size() - ext.size()) + ".fits";
    return raw_path + ".fits";
}

std::string utc_iso8601(double seconds) {
    // floor, unlike a plain cast, keeps the fraction non-negative before the epoch: -0.25 splits
    // into second -1 and 750 ms.
    double whole = std::floor(seconds);
    time_t t = time_t(whole);
    // Cut, not rounded, so the milliseconds never carry into the next second: a fraction of 0.9996
    // gives 999.
    int ms = int((seconds - whole) * 1000.0);
    if (ms > 999) ms = 999;
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return text;
}

namespace {

// Borrows the open file and the caller's status; it neither closes the one nor checks the other.
struct Keys {
    fitsfile *f;
    int *status;
    // A value longer than one card holds (68 characters) goes on CONTINUE
    // cards (the long-string convention) instead of being cut.
    void str(const char *key, const std::string &value, const char *comment) {
        if (value.size() > 68)
            fits_update_key_longstr(f, key, value.c_str(), comment, status);
        else
            fits_update_key(f, TSTRING, key, const_cast<char *>(value.c_str()), comment, status);
    }
    void integer(const char *key, long value, const char *comment) {
        fits_update_key(f, TLONG, key, &value, comment, status);
    }
    void real(const char *key, double value, const char *comment) {
        fits_update_key(f, TDOUBLE, key, &value, comment, status);
    }
};

std::string cfitsio_reason(int status) {
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    return text;
}

} // namespace

bool write_fits_u16(const std::string &path, const uint16_t *data, int width, int height,
                    const FitsInfo &info, std::string *why) {
    auto fail = [&](const std::string &reason) {
        if (why) *why = reason;
        return false;
    };
    // Checked before OutputFile is created, so a bad size touches nothing on disk.
    if (width <= 0 || height <= 0) return fail("bad image size");
    OutputFile out(path);
    if (!out.create()) return fail(std::strerror(out.error()));
    // cfitsio writes the file itself. Its disk driver takes the name
    // literally (no "[...]" filters or "proto://" in a folder or file name)
    // and creates only where no file is, so the empty temporary goes first,
    // and a device or FIFO under the name is refused rather than deleted.
    out.close_fd();
    if (out.temp_path() != out.path()) ::unlink(out.temp_path().c_str());

    int status = 0;
    fitsfile *f = nullptr;
    fits_create_diskfile(&f, out.temp_path().c_str(), &status);
    if (status) return fail(cfitsio_reason(status));
    long naxes[2] = {width, height};
    fits_create_img(f, USHORT_IMG, 2, naxes, &status);

    Keys k{f, &status};
    k.str("ROWORDER", "TOP-DOWN", "first row is the top of the picture");
    if (!info.date_obs.empty()) k.str("DATE-OBS", info.date_obs, "UTC start of the first frame");
    if (info.exptime >= 0) k.real("EXPTIME", info.exptime, "[s] total exposure");
    if (info.gain >= 0) k.integer("GAIN", info.gain, "analog gain register value");
    if (info.dgain >= 0) k.integer("DGAIN", info.dgain, "digital gain register value");
    if (!info.instrume.empty()) k.str("INSTRUME", info.instrume, "sensor model");
    if (!info.bayerpat.empty()) {
        k.str("BAYERPAT", info.bayerpat, "colour filter array of the stored rows");
        k.integer("XBAYROFF", info.xbayroff, "X offset of the Bayer pattern");
        k.integer("YBAYROFF", info.ybayroff, "Y offset of the Bayer pattern");
    }
    if (info.black_level >= 0) k.integer("BLKLEVEL", info.black_level, "black level of the samples");
    if (info.nframes >= 0) k.integer("NCOMBINE", info.nframes, "frames summed or stacked");
    if (info.xorigin >= 0) k.integer("XORGSUBF", info.xorigin, "readout-window origin x (sensor pixels)");
    if (info.yorigin >= 0) k.integer("YORGSUBF", info.yorigin, "readout-window origin y (sensor pixels)");
    if (!info.imagetyp.empty()) k.str("IMAGETYP", info.imagetyp, "type of image");
    if (!info.creator.empty()) k.str("CREATOR", info.creator, "program that wrote the file");
    // Cards are updated by key, so an extra entry that repeats a keyword set above replaces its
    // value instead of adding a second card.
    for (const auto &[key, value] : info.extra)
        k.str(key.c_str(), value, nullptr);
    for (const std::string &line : info.history)
        fits_write_history(f, line.c_str(), &status);
    fits_write_date(f, &status);

    // Widened before multiplying, so the product is not computed in int.
    long n = long(width) * long(height);
    // Writing starts at element 1, as cfitsio counts from one. USHORT_IMG stores signed values
    // offset by 32768: sample 0 goes to disk as -32768 and 65535 as 32767.
    fits_write_img(f, TUSHORT, 1, n, const_cast<uint16_t *>(data), &status);
    // The close has its own status, so an earlier write error is still the one reported, while a
    // failure to flush the last data is caught too.
    int close_status = 0;
    fits_close_file(f, &close_status);
    if (status) return fail(cfitsio_reason(status));
    if (close_status) return fail(cfitsio_reason(close_status));
    if (!out.commit()) return fail(std::strerror(out.error()));
    return true;
}

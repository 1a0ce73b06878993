// FITS images of RAW16 data for the processing tools of the field: one
// 16-bit unsigned primary image (BITPIX 16 with BZERO 32768), rows stored
// top-down and said so with ROWORDER, and the keywords that stacking and
// calibration read. Written with cfitsio through OutputFile, so that a file
// appears only when complete.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FitsInfo {
    std::string date_obs; // DATE-OBS, UTC "YYYY-MM-DDThh:mm:ss.sss" (utc_iso8601); empty: omitted
    double exptime = -1;  // EXPTIME in seconds; negative: omitted
    int gain = -1;        // GAIN: the analog gain register value; negative: omitted
    int dgain = -1;       // DGAIN: the digital gain register value; negative: omitted
    std::string instrume; // INSTRUME: the sensor model
    std::string bayerpat; // BAYERPAT ("RGGB", ...); empty: no pattern keywords
    int xbayroff = 0;     // XBAYROFF, YBAYROFF (with BAYERPAT)
    int ybayroff = 0;
    int black_level = -1; // BLKLEVEL; negative: omitted
    int nframes = -1;     // NCOMBINE: frames summed or stacked; negative: omitted
    int xorigin = -1;     // XORGSUBF, YORGSUBF: readout-window origin in sensor pixels
    int yorigin = -1;
    std::string imagetyp; // IMAGETYP ("Light Frame", "Dark Frame", ...); empty: omitted
    std::string creator;  // CREATOR: program name and suite version
    // Further keywords: (KEYWORD, value) as strings, e.g. ("DARKFILE", "dark.raw").
    std::vector<std::pair<std::string, std::string>> extra;
    // HISTORY lines (e.g. the frames a stack accepted).
    std::vector<std::string> history;
};

// Writes width x height samples at path. False, with a one-line reason in
// *why, when the file cannot be created or fully written; an earlier file
// of that name is then intact.
bool write_fits_u16(const std::string &path, const uint16_t *data, int width, int height,
                    const FitsInfo &info, std::string *why);

// The FITS name beside a RAW16 name: "x.raw" -> "x.fits", otherwise
// ".fits" appended.
std::string fits_name_for(const std::string &raw_path);

// seconds since the epoch (as gettimeofday gives) as UTC
// "YYYY-MM-DDThh:mm:ss.sss".
std::string utc_iso8601(double seconds);

// The suite's version, for CREATOR lines and file headers.
const char *suite_version();

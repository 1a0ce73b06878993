// The FITS image written beside a still program's RAW16 file (--fits): the
// same samples with the settings the processing tools read, taken from the
// sensor's registers at the time of the frames.
#pragma once

#include <cstddef>
#include <string>

#include "fits.h"
#include "lifecycle.h"
#include "still.h"
#include "tova.h"

// Black level of a frame's samples; a sum of (value - black) has none.
constexpr int kFrameBlackLevel = 64;

// When the frames of a still were taken: the arrival time of the first one
// (seconds since the epoch) and the frame period then (seconds, from the
// profile's rate, the frame length and the exposure in the registers).
struct StillTiming {
    double first_arrival = 0;
    double period = 0;
};

// The frame period now: (1 / fps) x max(frame_length_lines,
// coarse_integration_time + 5) / 1000, the registers read through handle.
double frame_period_now(tova_handle_t handle);

// The timing of a frame arriving now.
StillTiming frame_arriving_now(tova_handle_t handle);

// The keywords of a still of `frames` frames summed (1 for a single frame)
// whose samples carry black_level: DATE-OBS is the start of the first frame
// (its arrival less one period), EXPTIME the period times the frames; GAIN,
// DGAIN and INSTRUME from the camera state; the Bayer pattern of the stored
// top-left pixel for the readout window's origin (read from the registers)
// and that origin; CREATOR the program and the suite's version.
FitsInfo still_fits_info(tova_handle_t handle, const char *program, const StillTiming &timing, int frames,
                         int black_level);

// Writes len bytes of RAW16 samples (width x height little-endian 16-bit
// values) as FITS beside raw_name and prints "Saved FITS image to NAME", or
// one line saying why it was not written (then no new file is left). What
// happened to the RAW16 file does not matter here, and the reverse.
bool save_fits_beside(const std::string &raw_name, const void *data, size_t len, int width, int height,
                      const FitsInfo &info);

// A still's RAW16 file (save_raw16) and, when --fits was given, its FITS
// beside it (save_fits_beside with still_fits_info): each written and
// reported on its own.
void save_still(tova_handle_t handle, const std::string &raw_name, const void *data, size_t len, int width,
                int height, const char *program, const StillTiming &timing, int frames, int black_level);

// What the five still programs share without OpenCV: their life-cycle
// values (one table, one row per program), the RAW16 save with its
// messages, and the frame-size check that keeps a frame inside the buffers.
#pragma once

#include <cstddef>
#include <string>

#include "frame_release.h"
#include "lifecycle.h"
#include "raw16.h"
#include "tova.h"

// Where the still programs differ in their life cycle; each program's main
// names its row.
struct StillRow {
    const char *title;                    // banner title line
    bool use_atoi = false;                // snapBayer, snapPhoto3
    int word0 = 2;                        // 16 in snapBayer
    int frame_format = TOVA_FORMAT_RAW16; // R, G, B bytes in snapPhoto3
    bool drain_sync = true;               // flush in snapPhoto3
    bool write_exposure = true;           // Exposure is the plan in Dwell, DwellBayer
    bool fits = false;                    // takes --fits (a FITS beside each RAW16)
};

// --fits, as the programs that write RAW16 files list it.
inline const OptionDef kFitsOption{"fits", nullptr,
                                   "also write each RAW16 file as FITS beside it (NAME.fits)"};

// True when the run was asked for FITS files.
bool fits_requested();

// The row with what all five share: the usage line, argument positions, the
// still end of the life cycle.
CaptureProgram still_program(const StillRow &row);

// run_capture with the row's values. *output takes the output_file_name
// argument before the program's own parsed hook: the whole output name in
// snapBayer, snapPhoto3 and DwellBayer, the prefix of the composed names in
// snapDuo and Dwell.
int run_still(int argc, char **argv, const StillRow &row, CaptureHooks hooks, const char **output);

// Exit status when Dwell's or DwellBayer's Exposure is below 1.
constexpr int kBadExposureStatus = 3;

// An accepted exposure plan goes on (kGoOn); one below 1 is refused with a
// message and kBadExposureStatus.
HookOutcome check_exposure_plan(int plan);

// Writes len bytes as a RAW16 file and prints "Saved RAW image to <name>",
// or one line saying why it could not (the file is then not announced).
bool save_raw16(const std::string &name, const void *data, size_t len);

// The line for a write_raw16 result other than Ok (err: errno after it).
void report_raw16_failure(const std::string &name, WriteResult result, int err);

// Byte length of the frame from tova_get_frame_size. For a type the library
// does not know: prints "Unkown frame type.", len 0, false.
bool frame_length(FrameRecord *frame, int *len);

// A frame of len bytes fits buffers of capacity bytes; otherwise says so in
// one line (what refused it: "accumulation", "preview") and returns false.
bool frame_fits(int len, size_t capacity, const char *what);

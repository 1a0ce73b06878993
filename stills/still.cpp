/*
 * Turns a still program's row into a capture run and gives the programs their shared checks and
 * RAW16 save. run_still fills a CaptureProgram from the row and wraps the parsed hook, so that the
 * output name is stored before the program's own hook runs. The checks and the save print their
 * own line on a refusal, so a caller only has to act on the returned value.
 */
#include "still.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "raw16.h"
#include "say.h"

CaptureProgram still_program(const StillRow &row) {
    CaptureProgram p{};
    p.title = row.title;
    p.usage = "Usage: %s profile_file_name model_name output_file_name AnalogGain DigitalGain Exposure\n";
    p.usage_more = nullptr;
    // Six arguments follow the program name, so argc is at least 7; the two gains and the exposure
    // are argv[4] to argv[6].
    p.min_argc = 7;
    p.arg_again = 4;
    p.arg_dgain = 5;
    p.arg_exposure = 6;
    p.use_atoi = row.use_atoi;
    p.word0 = row.word0;
    p.word1 = 1;
    p.frame_format = row.frame_format;
    p.end = run_end::CountAndStop;
    p.drain_sync = row.drain_sync;
    p.read_frame_length = false;
    p.write_exposure = row.write_exposure;
    if (row.fits) p.options.push_back(kFitsOption);
    return p;
}

bool fits_requested() { return cam.options.has(kFitsOption.name); }

int run_still(int argc, char **argv, const StillRow &row, CaptureHooks hooks, const char **output) {
    auto own = std::move(hooks.parsed);
    hooks.parsed = [own, output](int argc, char **argv) {
        *output = argv[3];
        return own ? own(argc, argv) : kGoOn;
    };
    return run_capture(argc, argv, still_program(row), hooks);
}

HookOutcome check_exposure_plan(int plan) {
    if (plan >= 1) return kGoOn;
    say("Exposure must be at least 1 frame (second); %d was given.\n", plan);
    return kBadExposureStatus;
}

bool save_raw16(const std::string &name, const void *data, size_t len) {
    // Cleared first, so that a failure that sets no errno is reported as EIO and not with an
    // older, unrelated error.
    errno = 0;
    WriteResult r = write_raw16(name, data, len);
    if (r != WriteResult::Ok) {
        report_raw16_failure(name, r, errno);
        return false;
    }
    say("Saved RAW image to %s\n", name.c_str());
    return true;
}

void report_raw16_failure(const std::string &name, WriteResult result, int err) {
    const char *why = std::strerror(err ? err : EIO);
    if (result == WriteResult::OpenFailed)
        say("Can not open RAW image file %s: %s\n", name.c_str(), why);
    else
        say("Can not write RAW image to %s: %s\n", name.c_str(), why);
}

bool frame_length(FrameRecord *frame, int *len) {
    *len = 0;
    if (tova_get_frame_size(frame, len) == 0) return true;
    *len = 0;
    sayln("Unkown frame type.");
    return false;
}

bool frame_fits(int len, size_t capacity, const char *what) {
    // A length equal to the capacity still fits; a negative one is refused before the cast to
    // size_t.
    if (len >= 0 && size_t(len) <= capacity) return true;
    say("Frame of %d bytes is larger than the %zu-byte picture; not used for %s.\n", len, capacity, what);
    return false;
}

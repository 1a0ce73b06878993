// The life cycle every camera program runs in main: parse, select the
// register map, install the SIGINT handler, read the profile, open the
// camera, program gain and exposure, stream until asked to stop, then stop,
// drain and close. Written once; each program passes its values as data and
// its own steps as hooks.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "options.h"
#include "outcome.h"

#include "tova.h"

// State shared between main, the callbacks and the key handlers.
struct CameraState {
    std::atomic<int> stop_process{0};
    std::atomic<int> frame_count{0};
    const char *model_name = nullptr;
    int aGain = 0;
    int dGain = 0;
    int coarse_integration_time = 0;
    int frame_length_lines_init = 0;
    int frame_length_lines = 0;
    int Width = 0;
    int Height = 0;
    tova_handle_t handle = nullptr;
    SensorProfile *profile = nullptr;
    Options options; // the "--" options of the command line (CaptureProgram::options)
};

// The one instance every program's callbacks reach (the streaming library's
// callbacks carry no user data).
extern CameraState cam;

// What the end of the run does after the wait (the drain is
// CaptureProgram::drain_sync).
struct RunEnd {
    bool rate_line = true;             // "FrameRate = r" (frames over the streaming time)
    bool count_line = true;            // "FrameCount = n"
    bool stops_streaming = true;       // "stop streaming" and the stop; false: the frame callback owns it
    bool finalize_failure_ends = true; // after "Error during finalization." the run ends (status 0)
    bool settings_lines = true;        // "Gain:" and "coarse integration time:" after "Finalize done."
};

// The usual ends, as rows of RunEnd, named by what they do.
namespace run_end {
// Every line: the rate, the count, the stop and the settings left behind.
inline constexpr RunEnd ReportAll{};
// The frame count and the stop, no rate or settings lines.
inline constexpr RunEnd CountAndStop{.rate_line = false, .settings_lines = false};
// No lines and no stop (the frame callback has stopped streaming itself);
// a failed finalize is reported and the run goes on.
inline constexpr RunEnd CallbackStops{.rate_line = false,
                                      .count_line = false,
                                      .stops_streaming = false,
                                      .finalize_failure_ends = false,
                                      .settings_lines = false};
} // namespace run_end

struct CaptureProgram {
    const char *title;      // banner title line
    const char *usage;      // "Usage: %s ...\n"
    const char *usage_more; // extra line after the usage line, or null
    int min_argc;           // fewer arguments: banner and status 0
    // Argument positions.
    int arg_again, arg_dgain, arg_exposure;
    bool use_atoi = false; // atoi instead of strtol (same results for decimal text)
    // StreamConfig words.
    int word0 = 2;
    int word1 = 1;
    int frame_format = TOVA_FORMAT_MOSAIC8;
    RunEnd end = run_end::ReportAll;
    bool drain_sync = false;        // tova_sync_event instead of tova_flush_event
    bool read_frame_length = false; // frame_length_lines_init after programming
    bool write_exposure = true;     // the exposure register at start (false: left as the camera has it)
    const char *again_line = "Analog Gain value = %d\n";
    // Options the program accepts beside its positional arguments; they are
    // taken out of argv before anything else (an unknown one: one line and
    // status 2; --help: the banner, the options, status 0).
    std::vector<OptionDef> options = {};
};

// Program-specific steps. Any hook may be empty. parsed and prepare return
// kGoOn to go on, or the exit status to end with.
struct CaptureHooks {
    tova_frame_func on_frame = nullptr;
    tova_drop_func on_camera_drop = nullptr;                  // default: prints, goes on
    tova_drop_func on_preprocess_drop = nullptr;              // default: prints
    std::function<HookOutcome(int argc, char **argv)> parsed; // right after the numbers are read
    std::function<HookOutcome()> prepare;                     // before tova_initialize
    std::function<void()> started;     // right after streaming started (e.g. one key wait)
    std::function<bool()> wait_done;   // default: stop_process set
    std::function<void()> before_stop; // after the wait, before stopping
    std::function<void()> teardown;    // after the drain, before finalize
    std::function<void()> release;     // after finalize: images, windows
};

int run_capture(int argc, char **argv, const CaptureProgram &program, const CaptureHooks &hooks);

// The default callbacks, for programs that wrap them.
void frame_drop_func(int32_t arg);
void frame_drop_preprocess_func(int32_t arg);

// Current time in seconds (seconds + microseconds / 1e6, as gettimeofday gives).
double now_seconds();

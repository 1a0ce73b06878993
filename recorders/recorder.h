// The recorder core: one frame callback in its two modes (preview and
// recording), the end of a recording, the burst encoder and the paced
// writer. reelCap, reelCapZoom, reelCap2 and reelCapPace are values of
// RecorderVariant passed to run_recorder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "aids.h"
#include "avi.h"
#include "frame.h"
#include "recorder_keys.h"
#include "ser.h"
#include "sharpness.h"
#include "tova.h"

// Who owns the end of a recording session at a given moment.
enum class RecorderPhase : int {
    Idle = 0,     // nobody: frames come, keys are read
    Encoding = 1, // the encoder, with streaming stopped inside the callback
    Ending = 2,   // main, flushing and finalizing
};

struct RecorderVariant {
    const char *usage; // "Usage: %s ...\n"
    int min_argc = 8;  // 9 with the extra number (x or fps)
    const char *again_line = "Analog Gain value = %d\n";
    bool paced = false; // frames go straight into the open clip, no burst
    bool record_at_start = false;
    int count_every = 10;     // "frame_count" line every Nth stored frame
    int show_every = 0;       // show and read a key every Nth recorded frame (0: never)
    bool rate_factor = false; // clip rate = measured rate x the extra number
    bool one_clip = false;    // the run ends after its clip
    RecorderKeySet keys{};
    const char *overlay = "AGain:%d DGain:%d Exp:%d";
};

// How the core reaches the streaming library from inside the callback;
// tests put their own in.
struct StreamControl {
    int (*stop)(tova_handle_t) = tova_stop_streaming;
    int (*start)(tova_handle_t) = tova_start_streaming;
};

struct RecorderState {
    const RecorderVariant *variant = nullptr;
    RecorderKeyState keys; // SettingMode, GammaEnable, ExpStatus
    Burst burst;           // WaitMaxCount slots (buffered recorders), owning the frames stored
    int WaitMaxCount = 0;
    int filecount = 0;     // number of the last clip
    int magnification = 0; // x (reelCapZoom) or fps (reelCapPace)
    double tv_start = 0;   // arrival of the first frame of a burst
    std::string filename;  // clip name prefix
    cv::Mat BayerImg, RGBImg;
    OverlayFont font;
    bool show_window = true;                 // false in tests: no window layer
    int (*wait_key)(int delay_ms) = nullptr; // tests: their keys (null: the window's)
    AviWriter VideoWriter;                   // the open paced clip
    StreamControl stream;
    // Who owns the end of the session: nobody, the encoder (streaming
    // stopped inside the callback) or main (flushing and finalizing).
    std::atomic<RecorderPhase> phase{RecorderPhase::Idle};

    // --ser: the raw frames of each clip also go to <clip name>.ser.
    bool ser = false;
    // --best P: only the sharpest P percent of each burst is written (0:
    // every frame, no ranking); the scores go to <clip name>.csv.
    int best = 0;
    std::vector<int64_t> arrivals; // arrival of each frame of the burst (UTC ticks), with --ser or --best
    SerWriter ser_file;            // the open paced SER
    std::string instrument;        // the sensor model, for the SER header

    // Held by the frame callback for its whole run. When frames stopped
    // coming (a failed stop or restart of streaming), main reads the keys
    // instead, taking it only when no callback is running.
    std::mutex callback_lock;
    std::atomic<bool> keys_by_main{false};
    std::atomic<double> last_frame{0}; // arrival of the latest frame, seconds

    // The capture aids over the preview (all off at start; made anew by
    // recorder_setup). They draw on the shown picture only: clips are made
    // from the raw frames, and a paced clip's frame is written before the
    // picture is shown.
    std::unique_ptr<aids::CaptureAids> aids;
    // The library's drop reports since the start of the run.
    std::atomic<uint64_t> camera_drops{0};
    std::atomic<uint64_t> preprocess_drops{0};
};

extern RecorderState rec;

// Sets the core up for a run (what main's preparation does, without the
// window): images, font, state. Returns false when the frame buffer cannot
// be allocated.
// With ser, each clip's raw frames also go to a SER file beside it; with
// best (1..100, buffered recorders) only that percentage of the sharpest
// frames of each burst is written.
bool recorder_setup(const RecorderVariant &v, const std::string &filename, int wait_max_count,
                    int magnification, int width, int height, bool ser = false, int best = 0);
// Frees what the run still holds: frames of an unfinished burst, the frame
// buffer, the open paced clip (closed properly), the images.
void recorder_release();

// The frame and drop callbacks.
void fame_preprocess(tova_handle_t handle, FrameRecord *frame);
void recorder_drop_func(int32_t arg);
void recorder_preprocess_drop_func(int32_t arg);

// Main's wait: true once a stop is requested and no encoding pass is
// running; from then on the callback never stops or restarts streaming.
// While frames have stopped coming after a failed stop or restart, it also
// reads and applies the keys, so that q still ends the run.
bool recorder_wait_done();

// The whole program: command line, life cycle, callbacks.
int run_recorder(int argc, char **argv, const RecorderVariant &v);

// "%s_%04d_a%d_d%d_c%d.avi" with the prefix, clip number and settings.
std::string clip_name(const std::string &prefix, int filecount, int again, int dgain, int exposure);
// The SER beside a clip: the same name ending in ".ser".
std::string ser_name_for(const std::string &clip);
// A file beside a clip: the clip's name with ".avi" replaced by ext (".csv").
std::string name_beside(const std::string &clip, const std::string &ext);

// The folder the clips of a prefix go to ("." for a bare name).
std::string clip_folder(const std::string &prefix);

// Parses the value of --best: a whole percentage 1..100; false otherwise.
bool parse_best_percent(const std::string &text, int *percent);
// The sidecar of a ranked burst: a header line, then one line per frame of
// the burst, "index,arrival,score,kept" (arrival: UTC Unix seconds to
// 100 ns, as the SER time stamps; score to 6 significant digits; kept 1/0).
std::string ranking_csv(const std::vector<int64_t> &arrivals, const std::vector<double> &scores,
                        const std::vector<int> &kept);

// Live capture aids drawn over a program's pictures: a focus figure of the
// star in the zoom box with a graph of its recent values, a histogram, a
// highlight of saturated samples, a status panel (measured and sensor frame
// rate, dropped frames, exposure and frame period in time and lines, burst
// memory and free space for the recorders), a key help and a reticle.
//
// One CaptureAids object per program. All aids are off at start; with all
// off, handle_key only compares the key and the drawing calls return at
// once, so the program's pictures, lines and files are those it has without
// the aids. Everything runs on the frame callback's thread.
//
// The figures are measured on the frame's mosaic (the sensor's samples
// before demosaic and gamma): it is linear, each sample is one sensor
// reading, and every family has it (see docs/aids.md).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace aids {

// The aid keys: the same in every program, on keys no program uses for its
// own commands. Matched on the key value (the modifier bits above bit 16
// are ignored, so Num Lock or Shift do not matter).
constexpr int kKeyFocus = '1';      // focus figure and graph
constexpr int kKeyHistogram = '2';  // histogram: off, linear, logarithmic
constexpr int kKeySaturation = '3'; // saturated samples in the warning colour
constexpr int kKeyStatus = '4';     // status panel
constexpr int kKeyReticle = '5';    // reticle: off, picture centre, zoom box
constexpr int kKeyHelp = '?';       // every key of the program

// Saturated samples are painted in this colour (B, G, R): magenta, which
// neither the stars, the sky nor the program's rectangles use.
inline const cv::Scalar kWarningColour(255, 0, 255);

// A sensor stretches its frame when the exposure needs more lines than the
// frame length leaves (the frame is at least exposure + 5 lines).
constexpr int kExposureMargin = 5;

// ---- Measurements (plain functions, for tests and benchmarks) ----

// Site colour of picture pixel (x, y) in the delivered RGGB mosaic:
// 0 red, 1 green, 2 blue.
inline int site_colour(int x, int y) { return (y & 1) + (x & 1); }

struct FocusFigure {
    double x = 0, y = 0; // centre (fitted, else centroid), picture pixels; pixel i's centre is at i
    double hfd = 0;      // half-flux diameter, pixels
    double fwhm = 0;     // full width at half maximum of a fitted Gaussian, pixels
    bool fwhm_valid = false;
    double peak = 0;        // highest sample of the star, data units
    bool saturated = false; // a sample of the star is at the top of the range
    double background = 0;  // sky level subtracted (mean of the site colours), data units
    double noise = 0;       // sky noise per sample, data units
};

// Measures the brightest object in box of a one-channel picture (CV_8UC1
// or CV_16UC1; top = the highest value the data can hold) whose peak lies
// in the box's inner part (an eighth of its smaller side in from the
// edges). mosaic: the picture is an RGGB mosaic, whose site colours get
// their own sky level and are scaled to one profile. No figure when the
// box (clipped to the picture) is smaller than 8 x 8 or holds nothing above
// the sky noise.
// near (picture coordinates): the star measured last; it is kept while it
// is at least half as bright as the brightest in the box.
std::optional<FocusFigure> measure_focus(const cv::Mat &picture, cv::Rect box, int top, bool mosaic = true,
                                         std::optional<cv::Point2d> near = std::nullopt);

// Sample counts of a mosaic by site colour, 256 bins over 0..top.
struct Histogram {
    int top = 255;
    int stride = 1; // every stride-th pair of rows was counted (all rows when 1)
    std::array<std::array<uint32_t, 256>, 3> count{}; // red, green, blue sites
    uint64_t counted = 0;                             // samples in count
    uint64_t samples = 0;                             // every sample of the area
    uint64_t saturated = 0;                           // samples >= top, of every sample
    int highest = 0;                                  // highest sample, of every sample
    double saturated_percent() const { return samples ? 100.0 * double(saturated) / double(samples) : 0; }
    static int bin(int v, int top) { return v >= top ? 255 : int(int64_t(v) * 256 / (int64_t(top) + 1)); }
};

// Rows of an area holding up to this many samples are all counted; larger
// areas count every stride-th pair of rows so that about this many are.
constexpr uint64_t kHistogramSamples = uint64_t(1) << 20;

// Counts area of the mosaic (CV_8UC1 or CV_16UC1). The saturated count and
// the highest sample cover every sample. sat_rows, if given, is resized to
// the picture's rows and marks the rows holding a saturated sample.
// want_counts false: only the saturated count, highest and sat_rows.
void scan_mosaic(const cv::Mat &mosaic, cv::Rect area, int top, bool want_counts, Histogram *out,
                 std::vector<uint8_t> *sat_rows = nullptr);

// Paints every 2 x 2 mosaic cell of picture that holds a sample >= top in
// kWarningColour; only rows marked in sat_rows are looked at (all when
// empty). picture is CV_8UC3 of the mosaic's size; offset: where picture's
// top-left pixel lies in the mosaic (a zoom picture).
void paint_saturated(const cv::Mat &mosaic, int top, const std::vector<uint8_t> &sat_rows, cv::Mat &picture,
                     cv::Point offset = {0, 0});

// Exposure and frame period of a sensor whose profile rate fps holds at
// base_lines lines per frame.
struct SensorTiming {
    double line_us = 0;     // one line, microseconds
    double exposure_ms = 0; // exposure lines in time
    int frame_lines = 0;    // lines per frame: max(frame length, exposure + margin)
    double frame_ms = 0;
    double fps = 0; // the rate the sensor runs at
};
std::optional<SensorTiming> sensor_timing(int fps, int base_lines, int frame_length, int exposure);

// The sensor's frame length and exposure read from its 16-bit register
// pairs (hi, lo: byte registers; -1 where the model lacks one, which reads
// 0) through the camera access layer's byte read, which returns 0 when a
// read fails. Nothing is printed: the status panel's reading must not add
// lines to the program's output. False when a read fails.
using ReadByte = int (*)(void *handle, int reg, uint32_t *byte);
struct RegisterPair {
    int hi = -1, lo = -1;
};
bool read_register_timing(ReadByte read_byte, void *handle, RegisterPair frame_length, RegisterPair exposure,
                          int *frame_length_lines, int *exposure_lines);

// ---- The aids of one program ----

struct KeyHelp {
    std::string key;  // "q", "y u i o p", "Shift+arrows", "drag"
    std::string what; // "quit", "step +1 .. +10000"
};

struct AidsSetup {
    std::vector<KeyHelp> keys; // the program's own keys, for the key help

    // Sensor timing: the profile's fps holds at base_frame_length lines (the
    // simulated sensor's line time is 1 / (1000 x fps)). read gives the
    // sensor's frame length and exposure in lines (false: not readable); it
    // is called while the status is shown, once when it is switched on and
    // again after every key that is not an aid key (a key may have changed
    // them).
    int fps = 0;
    int base_frame_length = 1000;
    std::function<bool(int *frame_length, int *exposure)> read_timing;

    // Frame drops counted by the program's drop callbacks (null: not shown).
    const std::atomic<uint64_t> *camera_drops = nullptr;
    const std::atomic<uint64_t> *preprocess_drops = nullptr;
    const std::atomic<uint64_t> *unreadable_frames = nullptr; // frames of an unknown type

    // Recorders: the burst's memory and where the clips go.
    bool recorder = false;
    uint64_t burst_bytes = 0;
    int frames_per_clip = 0;
    std::string output_dir = ".";
};

// What the program has of the current frame.
struct AidsFrame {
    cv::Mat mosaic;               // the frame's samples, picture-sized, CV_8UC1 or CV_16UC1
    int top = 255;                // the highest value a sample can take
    std::optional<cv::Rect> zoom; // the zoom box, picture coordinates, when one is selected
};

enum class HistogramMode { Off, Linear, Log };
enum class ReticleMode { Off, Picture, ZoomBox };

class CaptureAids {
  public:
    CaptureAids();
    ~CaptureAids();
    CaptureAids(const CaptureAids &) = delete;
    CaptureAids &operator=(const CaptureAids &) = delete;

    void setup(AidsSetup s);

    // Before the program's own keys: true when key was an aid key (the
    // program then ignores it). Prints one line for each aid key.
    bool handle_key(int key);

    // After the program's overlay, before the picture is shown. Ends the
    // frame for the aids.
    void draw_main(cv::Mat &picture, const AidsFrame &frame);

    // The picture to show in the zoom window: zoom itself while the focus
    // and saturation aids are off, else a drawn copy (zoom is left as it
    // is: a program may track on it). Called before draw_main of the same
    // frame, if at all, with the same AidsFrame: what the frame needs of the
    // whole mosaic (the focus figure, the histogram, the saturated samples)
    // is taken by whichever of the two calls comes first.
    const cv::Mat &zoom_view(const cv::Mat &zoom, const AidsFrame &frame);

    // Recorders: a clip of this many bytes and frames was written (the
    // estimate of the clips that still fit follows it).
    void note_clip(uint64_t bytes, int frames);
    // A line of the program's own for the status panel ("" removes it).
    void set_status_extra(std::string line);

    bool focus() const { return focus_; }
    HistogramMode histogram() const { return histogram_; }
    bool saturation() const { return saturation_; }
    bool status() const { return status_; }
    ReticleMode reticle() const { return reticle_; }
    bool help() const { return help_; }
    bool any_on() const {
        return focus_ || histogram_ != HistogramMode::Off || saturation_ || status_ ||
               reticle_ != ReticleMode::Off || help_;
    }
    // The last focus figure (none when the star was not found) and the
    // recent half-flux diameters, oldest first (at most kFocusHistory).
    const std::optional<FocusFigure> &last_focus() const { return focus_figure_; }
    const std::deque<double> &focus_history() const { return hfd_history_; }
    // The status panel's lines as last drawn.
    const std::vector<std::string> &status_lines() const { return status_text_; }
    static constexpr size_t kFocusHistory = 100;

  private:
    struct Impl;
    void measure(const AidsFrame &frame, cv::Size picture);
    void prepare(const AidsFrame &frame, cv::Size picture);
    std::vector<std::string> make_status_lines();

    AidsSetup setup_;
    bool focus_ = false, saturation_ = false, status_ = false, help_ = false;
    HistogramMode histogram_ = HistogramMode::Off;
    ReticleMode reticle_ = ReticleMode::Off;
    bool measured_ = false; // this frame's focus figure is taken
    bool timing_stale_ = true;
    std::optional<FocusFigure> focus_figure_;
    cv::Rect focus_box_;
    std::deque<double> hfd_history_;
    std::vector<std::string> status_text_;
    std::unique_ptr<Impl> impl_;
};

// The live sharpness of the current frame (the score bursts are ranked by,
// common/sharpness.h) on an 8-bit mosaic: over the zoom box when there is
// one, else over the whole picture; 0 for any other picture or a box under
// 4 x 4.
double live_sharpness(const cv::Mat &mosaic, std::optional<cv::Rect> zoom);

// The status panel's line for a score ("sharpness 12.34 (zoom box)").
std::string sharpness_line(double score, bool zoom_box);

// While the status panel is on: the frame's live sharpness as the panel's
// extra line, so that a user sees the seeing change. Nothing otherwise.
void show_live_sharpness(CaptureAids &aids, const AidsFrame &frame);

} // namespace aids

// The simulated sensor: the scene, the brightness and timing model, and the
// frames it produces. No threads here; the session drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "models.h"
#include "registers.h"
#include "settings.h"
#include "timing.h"

namespace tova {

constexpr int kBlackLevel = 64;
constexpr int kMaxReading = 1023;

// The factor between scene signal and reading above black for the given
// analog gain, digital gain and exposure (1.0 at 0, 256, 1000).
double gain_factor(const SensorModel &model, int analog_gain, int digital_gain, int exposure);

// 64 + signal * factor, rounded, held within 0..1023.
uint16_t reading(double signal, double factor);

// Colour of the mosaic site at picture (x, y), laid out so that a BG-to-BGR
// demosaic (OpenCV code 46) gives true colours.
enum Channel { kRed = 0, kGreen = 1, kBlue = 2 };
inline Channel site_channel(int x, int y) {
    if ((x & 1) == 0 && (y & 1) == 0) return kRed;
    if ((x & 1) == 1 && (y & 1) == 1) return kBlue;
    return kGreen;
}

// What the air does to one delivered frame: a Gaussian blur of sigma and a
// shift of (dx, dy), in picture pixels (positive: right and down).
struct Seeing {
    double sigma = 0, dx = 0, dy = 0;
    bool none() const { return sigma == 0 && dx == 0 && dy == 0; }
};

// The seeing of delivered frame n: drawn from the seed and n alone, so that
// a frame and its line in the seeing log agree and a rerun gives the same
// sky. All zero when the profile has no seeing.
Seeing seeing_for(const Settings &settings, uint64_t n);

// Blurs the plane src (w x h floats, rows of w) by a Gaussian of sigma and
// moves it by (dx, dy) into dst (same size). Outside the plane counts as 0,
// or as the nearest edge value with clamp. A sigma below kMinKernelSigma
// is taken as that: a finer sampled Gaussian cannot move a picture by a
// fraction of a pixel.
constexpr double kMinKernelSigma = 0.35;
void blur_shift(const float *src, int w, int h, float *dst, const Seeing &seeing, bool clamp);

struct Star {
    double x, y;     // sky position, pixels (centre of pixel i is at i)
    double peak;     // signal at the centre, DN
    double sigma;    // width of the Gaussian profile, pixels
    float colour[3]; // red, green, blue factors
};

// A sky larger than the frame, wrapping around at its edges.
class StarField {
  public:
    // The deterministic field of a seed: sky_w x sky_h pixels.
    StarField(int64_t seed, int sky_w, int sky_h);
    // An explicit field (tests): given stars over a flat background.
    StarField(int sky_w, int sky_h, std::vector<Star> stars, double background);

    int width() const { return w_; }
    int height() const { return h_; }
    const std::vector<Star> &stars() const { return stars_; }

    // Mosaic signal of a width x height picture whose top-left pixel shows
    // sky pixel (ox, oy); out has width * height entries. With seeing, each
    // star is the Gaussian its own profile and the blur make together (the
    // sigmas add in squares, the flux stays), moved by the shift.
    void render(int ox, int oy, int width, int height, float *out, const Seeing &seeing = {}) const;

  private:
    int w_, h_;
    std::vector<Star> stars_;
    std::vector<float> col_bg_, row_bg_; // background = col_bg_[x] + row_bg_[y]
};

// A banded planet with limb darkening and up to two moons on a dark sky.
// It lives on a sky without edges: the view and the drift move over it as
// over the star field, but nothing wraps.
class Planet {
  public:
    static constexpr double kSky = 6;          // DN of the dark sky
    static constexpr double kBrightness = 600; // DN at the disk's centre, on a bright zone
    static constexpr double kMoonSigma = 0.8;  // width of a moon's image, pixels
    static constexpr double kMoonPeak = 800;

    // margin: pixels around the disk that a blur or shift can reach.
    Planet(const Settings &settings, int margin);

    double x() const { return x_; }
    double y() const { return y_; }
    double radius() const { return r_; }
    const std::vector<Star> &moons() const { return moons_; }

    // The disk at offset (u, v) from its centre in units of the radius, as
    // two layers: *light, the brightness, and *belt, the part of it in the
    // belts (0 off the disk). A channel's signal is
    // kZone[c] * light - (kZone[c] - kBelt[c]) * belt, so that a blur of
    // the two layers is a blur of every channel.
    static void surface(double u, double v, float *light, float *belt);
    static constexpr float kZone[3] = {1.0f, 0.93f, 0.80f};  // red, green, blue of the bright zones
    static constexpr float kBelt[3] = {0.62f, 0.48f, 0.36f}; // and of the dark belts

    // Mosaic signal of the picture whose top-left shows sky pixel (ox, oy).
    void render(int ox, int oy, int width, int height, float *out, const Seeing &seeing);

  private:
    void make_planes(int ox, int oy, int width, int height);

    double x_, y_, r_;
    int margin_;
    std::vector<Star> moons_;
    // the unblurred disk of the current view, one plane per channel over
    // the box [bx_, bx_ + bw_) x [by_, by_ + bh_) of picture pixels
    bool planes_valid_ = false;
    int planes_ox_ = 0, planes_oy_ = 0;
    bool planes_whole_ = false; // the box holds the whole disk (not cut by the picture's edges)
    int bx_ = 0, by_ = 0, bw_ = 0, bh_ = 0;
    std::vector<float> planes_[2]; // light, belt
    std::vector<float> blurred_[2];
};

// Produces the frames of one session in its format. Keeps the rendered
// picture and a few noise variants of it in the output format, so that a
// frame costs one copy while the registers and the view stay the same.
class FrameSource {
  public:
    static constexpr int kVariants = 4;

    // noise: standard deviation of the per-frame noise (DN of signal).
    FrameSource(const Settings &settings, const SensorModel &model, int format, double noise = 1.5);
    // A source over an explicit star field (tests).
    FrameSource(const Settings &settings, const SensorModel &model, int format, StarField field,
                double noise);

    // False when the scene cannot be used (a raw file that cannot be read).
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    size_t frame_bytes() const { return bytes_; }

    // malloc'ed room for one frame's data (the program frees it with free).
    // Large frames ask for huge pages: a fresh mapping of 4 KiB pages would
    // cost more in page faults than the copy itself.
    static void *allocate(size_t bytes);
    // Above glibc's largest mmap threshold (32 MiB) every frame is a fresh
    // mapping whose pages the kernel provides on first touch: the session
    // allocates and touches such buffers while it waits for the next frame
    // rather than when the frame is due.
    static bool allocate_ahead(size_t bytes) { return bytes > (size_t(32) << 20); }
    static void *allocate_touched(size_t bytes);

    // Writes frame number n (0 = first delivered) for the sensor state into
    // dst, which holds frame_bytes().
    void produce(uint64_t n, const SensorState &state, uint8_t *dst);

    // The sky pixel shown at the picture's top-left for frame n.
    void view_origin(uint64_t n, const SensorState &state, int *ox, int *oy) const;

  private:
    void init();
    void make_noise_table();
    void convert_readings(const uint16_t *readings, uint8_t *dst);
    void render_variant(int k, double factor, uint8_t *dst);
    void render_readings(size_t noise_at, double factor, uint8_t *dst);
    void render_signal(int ox, int oy, const Seeing &seeing);
    void produce_seeing(uint64_t n, const SensorState &state, uint8_t *dst);
    const std::vector<uint8_t> &raw_frame(size_t index);
    const std::vector<uint16_t> &raw_samples(size_t index);

    Settings s_;
    const SensorModel *model_;
    int format_;
    double noise_;
    size_t pixels_;
    size_t bytes_;
    std::string error_;

    // stars
    std::vector<StarField> field_;   // empty unless the scene is stars
    std::unique_ptr<Planet> planet_; // scene = planet
    std::vector<float> signal_;
    bool signal_valid_ = false;
    int signal_ox_ = 0, signal_oy_ = 0;
    static constexpr size_t kNoiseTable = size_t(1) << 20;
    std::vector<float> noise_table_;
    std::vector<std::vector<uint8_t>> variants_;
    std::vector<uint16_t> readings_; // scratch of a render
    std::vector<uint8_t> mosaic_;    // scratch of a format-3 conversion
    cv::Mat bgr_;
    std::vector<bool> variant_valid_;
    double variant_factor_ = -1;

    // flat: one frame, whatever the registers say
    std::vector<uint8_t> flat_;

    // raw: the files, converted on first use
    std::vector<std::string> raw_files_;
    std::vector<std::vector<uint8_t>> raw_cache_;
    std::vector<uint8_t> raw_scratch_;
    std::vector<std::vector<uint16_t>> raw_samples_; // with seeing: the readings of each file
    std::vector<uint16_t> raw_samples_scratch_;
    std::vector<float> raw_plane_, raw_blurred_;
    bool raw_cache_all_ = true;
};

} // namespace tova

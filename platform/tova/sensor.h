// The simulated sensor: the scene, the brightness and timing model, and the
// frames it produces. No threads here; the session drives it.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // sky pixel (ox, oy); out has width * height entries.
    void render(int ox, int oy, int width, int height, float *out) const;

  private:
    int w_, h_;
    std::vector<Star> stars_;
    std::vector<float> col_bg_, row_bg_; // background = col_bg_[x] + row_bg_[y]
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
    FrameSource(const Settings &settings, const SensorModel &model, int format, StarField field, double noise);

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
    const std::vector<uint8_t> &raw_frame(size_t index);

    Settings s_;
    const SensorModel *model_;
    int format_;
    double noise_;
    size_t pixels_;
    size_t bytes_;
    std::string error_;

    // stars
    std::vector<StarField> field_; // empty unless the scene is stars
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
    bool raw_cache_all_ = true;
};

} // namespace tova

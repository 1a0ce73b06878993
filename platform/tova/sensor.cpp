#include "sensor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <sys/mman.h>

namespace tova {
namespace {

// splitmix64: the seed's stream of numbers for the star field.
struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
};

int wrap(int64_t v, int n) {
    int64_t r = v % n;
    return int(r < 0 ? r + n : r);
}

// Bytes per pixel of a frame format.
size_t pixel_bytes(int format) { return format == 3 ? 3 : format == 6 ? 2 : 1; }

// Raw 16-bit readings in little-endian byte order.
void store_le16(uint8_t *dst, uint16_t v) {
    dst[0] = uint8_t(v & 0xFF);
    dst[1] = uint8_t(v >> 8);
}

} // namespace

double gain_factor(const SensorModel &model, int analog_gain, int digital_gain, int exposure) {
    const int base = model.gain_code_base;
    const int g = std::clamp(analog_gain, 0, base - 1);
    const double again = double(base) / double(base - g);
    return again * (double(digital_gain) / 256.0) * (double(exposure) / 1000.0);
}

uint16_t reading(double signal, double factor) {
    double v = std::round(double(kBlackLevel) + signal * factor);
    return uint16_t(std::clamp(v, 0.0, double(kMaxReading)));
}

StarField::StarField(int64_t seed, int sky_w, int sky_h) : w_(sky_w), h_(sky_h) {
    SplitMix rng{uint64_t(seed) * 0x2545F4914F6CDD1Dull + 0x1234567ull};
    // A gentle background gradient of 10..20 DN that wraps with the sky.
    const double phase_x = rng.uniform() * 2 * std::numbers::pi;
    const double phase_y = rng.uniform() * 2 * std::numbers::pi;
    col_bg_.resize(size_t(w_));
    row_bg_.resize(size_t(h_));
    for (int x = 0; x < w_; ++x)
        col_bg_[size_t(x)] = float(7.5 + 2.5 * std::sin(2 * std::numbers::pi * x / w_ + phase_x));
    for (int y = 0; y < h_; ++y)
        row_bg_[size_t(y)] = float(7.5 + 2.5 * std::sin(2 * std::numbers::pi * y / h_ + phase_y));

    // About one star per 1500 sky pixels; many faint ones, a few bright.
    const size_t count = std::max<size_t>(8, size_t(int64_t(w_) * h_ / 1500));
    stars_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Star s{};
        s.x = rng.uniform() * w_;
        s.y = rng.uniform() * h_;
        double u = rng.uniform();
        s.peak = 25.0 + 900.0 * u * u * u * u;
        s.sigma = 0.7 + 0.9 * rng.uniform();
        double t = 2.0 * rng.uniform() - 1.0; // from bluish to reddish
        s.colour[kRed] = float(1.0 + 0.25 * t);
        s.colour[kGreen] = 1.0f;
        s.colour[kBlue] = float(1.0 - 0.25 * t);
        stars_.push_back(s);
    }
}

StarField::StarField(int sky_w, int sky_h, std::vector<Star> stars, double background)
    : w_(sky_w), h_(sky_h), stars_(std::move(stars)), col_bg_(size_t(sky_w), float(background)),
      row_bg_(size_t(sky_h), 0.0f) {}

void StarField::render(int ox, int oy, int width, int height, float *out) const {
    const int x0 = wrap(ox, w_);
    for (int y = 0; y < height; ++y) {
        const float rb = row_bg_[size_t(wrap(int64_t(oy) + y, h_))];
        float *row = out + size_t(y) * size_t(width);
        // the row in spans that do not cross the sky's edge
        for (int x = 0, sx = x0; x < width; sx = 0) {
            const int n = std::min(width - x, w_ - sx);
            const float *bg = col_bg_.data() + sx;
            for (int i = 0; i < n; ++i)
                row[x + i] = bg[i] + rb;
            x += n;
        }
    }
    std::vector<float> gx, gy;
    for (const Star &s : stars_) {
        const double r = std::ceil(3.5 * s.sigma);
        // picture position of the star, taking the nearest copy of the sky
        double px = std::fmod(s.x - ox, double(w_));
        if (px < 0) px += w_;
        if (px >= width + r) px -= w_;
        double py = std::fmod(s.y - oy, double(h_));
        if (py < 0) py += h_;
        if (py >= height + r) py -= h_;
        if (px < -r || px >= width + r || py < -r || py >= height + r) continue;
        const int xa = std::max(0, int(std::ceil(px - r))), xb = std::min(width - 1, int(std::floor(px + r)));
        const int ya = std::max(0, int(std::ceil(py - r))),
                  yb = std::min(height - 1, int(std::floor(py + r)));
        // the Gaussian is separable: one exp per row and per column
        const double k = -1.0 / (2.0 * s.sigma * s.sigma);
        const int nx = xb - xa + 1, ny = yb - ya + 1;
        gx.resize(size_t(nx));
        gy.resize(size_t(ny));
        for (int i = 0; i < nx; ++i)
            gx[size_t(i)] = float(std::exp((xa + i - px) * (xa + i - px) * k));
        for (int j = 0; j < ny; ++j)
            gy[size_t(j)] = float(s.peak * std::exp((ya + j - py) * (ya + j - py) * k));
        for (int j = 0; j < ny; ++j) {
            const int y = ya + j;
            float *row = out + size_t(y) * size_t(width);
            // colours of the two sites of this row's parity
            const float c_even = s.colour[site_channel(0, y)], c_odd = s.colour[site_channel(1, y)];
            for (int i = 0; i < nx; ++i) {
                const int x = xa + i;
                row[x] += gy[size_t(j)] * gx[size_t(i)] * ((x & 1) ? c_odd : c_even);
            }
        }
    }
}

FrameSource::FrameSource(const Settings &settings, const SensorModel &model, int format, double noise)
    : s_(settings), model_(&model), format_(format), noise_(noise) {
    init();
}

FrameSource::FrameSource(const Settings &settings, const SensorModel &model, int format, StarField field,
                         double noise)
    : s_(settings), model_(&model), format_(format), noise_(noise) {
    s_.scene = SceneKind::Stars;
    field_.push_back(std::move(field));
    init();
}

void FrameSource::init() {
    pixels_ = size_t(s_.width) * size_t(s_.height);
    bytes_ = pixels_ * pixel_bytes(format_);
    switch (s_.scene) {
    case SceneKind::Flat: {
        std::vector<uint16_t> level(pixels_, uint16_t(s_.flat_level));
        flat_.resize(bytes_);
        convert_readings(level.data(), flat_.data());
        break;
    }
    case SceneKind::Raw: {
        std::string why;
        raw_files_ = raw_sources(s_.raw_path, uint64_t(pixels_) * 2, &why);
        if (raw_files_.empty()) {
            error_ = "tova: " + why;
            break;
        }
        // keep every converted file when they fit in 256 MiB, else read each time
        raw_cache_all_ = raw_files_.size() * bytes_ <= (size_t(256) << 20);
        raw_cache_.resize(raw_files_.size());
        break;
    }
    case SceneKind::Stars:
        if (field_.empty()) field_.emplace_back(s_.seed, 4 * s_.width, 4 * s_.height);
        make_noise_table();
        break;
    }
}

void FrameSource::make_noise_table() {
    if (noise_ == 0) return;
    // Gaussian noise of the seed (Box-Muller), read by each frame from its
    // own offset. Made with the session, not with its first frame: the
    // first frame must come as quickly as the others.
    SplitMix rng{uint64_t(s_.seed) ^ 0xD1B54A32D192ED03ull};
    noise_table_.resize(kNoiseTable);
    for (size_t i = 0; i < kNoiseTable; i += 2) {
        const double u1 = 1.0 - rng.uniform(), u2 = rng.uniform();
        const double r = std::sqrt(-2.0 * std::log(u1)) * noise_;
        noise_table_[i] = float(r * std::cos(2 * std::numbers::pi * u2));
        noise_table_[i + 1] = float(r * std::sin(2 * std::numbers::pi * u2));
    }
}

void FrameSource::view_origin(uint64_t n, const SensorState &state, int *ox, int *oy) const {
    // four sensor columns per picture pixel; drift moves the scene, not the view
    const int64_t dx = std::llround(double(n) * s_.drift_x);
    const int64_t dy = std::llround(double(n) * s_.drift_y);
    const int64_t x = int64_t(state.x_start / 4) - dx, y = int64_t(state.y_start / 4) - dy;
    if (field_.empty()) {
        *ox = int(x);
        *oy = int(y);
    } else {
        *ox = wrap(x, field_[0].width());
        *oy = wrap(y, field_[0].height());
    }
}

void FrameSource::convert_readings(const uint16_t *readings, uint8_t *dst) {
    if (format_ == 6) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(dst, readings, pixels_ * 2);
        } else {
            for (size_t i = 0; i < pixels_; ++i)
                store_le16(dst + 2 * i, readings[i]);
        }
        return;
    }
    uint8_t *m8 = dst;
    if (format_ == 3) {
        mosaic_.resize(pixels_);
        m8 = mosaic_.data();
    }
    for (size_t i = 0; i < pixels_; ++i)
        m8[i] = uint8_t(std::min(readings[i] >> 2, 255));
    if (format_ == 3) {
        // the colour picture the programs would get from the mosaic themselves
        cv::Mat bayer(s_.height, s_.width, CV_8UC1, m8);
        cv::cvtColor(bayer, bgr_, cv::COLOR_BayerBG2BGR);
        cv::Mat rgb(s_.height, s_.width, CV_8UC3, dst);
        cv::cvtColor(bgr_, rgb, cv::COLOR_BGR2RGB);
    }
}

void FrameSource::render_variant(int k, double factor, uint8_t *dst) {
    std::vector<uint16_t> &readings = readings_;
    readings.resize(pixels_);
    const float *sig = signal_.data();
    const float f = float(factor);
    const float black = float(kBlackLevel) + 0.5f; // + 0.5: rounds on truncation
    auto convert = [&](size_t i, float s) {
        const float v = std::clamp(black + s * f, 0.0f, float(kMaxReading));
        readings[i] = uint16_t(v);
    };
    if (noise_table_.empty()) {
        for (size_t i = 0; i < pixels_; ++i)
            convert(i, sig[i]);
    } else {
        // a different stretch of the table for each variant and each pass
        size_t at = (size_t(k) * 0x9E3779B1u) % kNoiseTable;
        for (size_t i = 0; i < pixels_;) {
            const size_t n = std::min(pixels_ - i, kNoiseTable - at);
            const float *noise = noise_table_.data() + at;
            for (size_t j = 0; j < n; ++j)
                convert(i + j, sig[i + j] + noise[j]);
            i += n;
            at = (at + n + 7919) % kNoiseTable;
        }
    }
    convert_readings(readings.data(), dst);
}

const std::vector<uint8_t> &FrameSource::raw_frame(size_t index) {
    std::vector<uint8_t> &slot = raw_cache_all_ ? raw_cache_[index] : raw_scratch_;
    if (raw_cache_all_ && !slot.empty()) return slot;
    std::vector<uint16_t> samples(pixels_, 0);
    std::vector<uint8_t> bytes(pixels_ * 2, 0);
    if (std::FILE *f = std::fopen(raw_files_[index].c_str(), "rb")) {
        size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        (void)got; // a short file leaves the rest black (0)
    }
    for (size_t i = 0; i < pixels_; ++i)
        samples[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    slot.resize(bytes_);
    convert_readings(samples.data(), slot.data());
    return slot;
}

void *FrameSource::allocate(size_t bytes) {
    void *p = std::malloc(bytes);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (p && bytes >= 4 * kHuge) {
        const uintptr_t begin = (uintptr_t(p) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (uintptr_t(p) + bytes) & ~(kHuge - 1);
        if (end > begin) ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
    return p;
}

void *FrameSource::allocate_touched(size_t bytes) {
    void *p = allocate(bytes);
    if (p) {
        auto *page = static_cast<volatile uint8_t *>(p);
        for (size_t i = 0; i < bytes; i += 4096)
            page[i] = 0;
    }
    return p;
}

void FrameSource::produce(uint64_t n, const SensorState &state, uint8_t *dst) {
    switch (s_.scene) {
    case SceneKind::Flat:
        std::memcpy(dst, flat_.data(), bytes_);
        return;
    case SceneKind::Raw: {
        const std::vector<uint8_t> &frame = raw_frame(size_t(n % raw_files_.size()));
        std::memcpy(dst, frame.data(), bytes_);
        return;
    }
    case SceneKind::Stars:
        break;
    }
    int ox = 0, oy = 0;
    view_origin(n, state, &ox, &oy);
    if (!signal_valid_ || ox != signal_ox_ || oy != signal_oy_) {
        signal_.resize(pixels_);
        field_[0].render(ox, oy, s_.width, s_.height, signal_.data());
        signal_valid_ = true;
        signal_ox_ = ox;
        signal_oy_ = oy;
        variant_valid_.assign(kVariants, false);
    }
    const double factor = gain_factor(*model_, state.analog_gain, state.digital_gain, state.exposure);
    if (factor != variant_factor_ || variant_valid_.size() != size_t(kVariants)) {
        variant_valid_.assign(kVariants, false);
        variant_factor_ = factor;
    }
    const int k = int(n % kVariants);
    if (variants_.size() != size_t(kVariants)) variants_.resize(kVariants);
    if (!variant_valid_[size_t(k)]) {
        variants_[size_t(k)].resize(bytes_);
        render_variant(k, factor, variants_[size_t(k)].data());
        variant_valid_[size_t(k)] = true;
    }
    std::memcpy(dst, variants_[size_t(k)].data(), bytes_);
}

} // namespace tova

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

namespace {

// Adds the Gaussian image of star s at picture (px, py) to the mosaic out,
// blurred by the seeing's sigma (0: the star's own profile, unchanged).
void add_star(const Star &s, double px, double py, double blur, int width, int height, float *out,
              std::vector<float> &gx, std::vector<float> &gy) {
    double sigma = s.sigma, peak = s.peak;
    if (blur > 0) {
        // a Gaussian seen through a Gaussian: sigmas add in squares, the flux stays
        const double v = s.sigma * s.sigma + blur * blur;
        sigma = std::sqrt(v);
        peak = s.peak * (s.sigma * s.sigma) / v;
    }
    const double r = std::ceil(3.5 * sigma);
    if (px < -r || px >= width + r || py < -r || py >= height + r) return;
    const int xa = std::max(0, int(std::ceil(px - r))), xb = std::min(width - 1, int(std::floor(px + r)));
    const int ya = std::max(0, int(std::ceil(py - r))), yb = std::min(height - 1, int(std::floor(py + r)));
    if (xa > xb || ya > yb) return;
    // the Gaussian is separable: one exp per row and per column
    const double k = -1.0 / (2.0 * sigma * sigma);
    const int nx = xb - xa + 1, ny = yb - ya + 1;
    gx.resize(size_t(nx));
    gy.resize(size_t(ny));
    for (int i = 0; i < nx; ++i)
        gx[size_t(i)] = float(std::exp((xa + i - px) * (xa + i - px) * k));
    for (int j = 0; j < ny; ++j)
        gy[size_t(j)] = float(peak * std::exp((ya + j - py) * (ya + j - py) * k));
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

// Normalised Gaussian taps w[0..2r] for offsets -r..r, centred on d: a
// signal convolved with them moves by +d.
std::vector<float> gaussian_taps(double sigma, double d, int *radius) {
    sigma = std::max(sigma, kMinKernelSigma);
    const int r = int(std::ceil(3.5 * sigma + std::fabs(d)));
    std::vector<double> w(size_t(2 * r + 1));
    double sum = 0;
    for (int k = -r; k <= r; ++k) {
        const double t = (k - d) / sigma;
        sum += w[size_t(k + r)] = std::exp(-0.5 * t * t);
    }
    // A sampled Gaussian this narrow has its centre of mass a little off d;
    // tilt it by a linear term so that it is d exactly (the sum stays 1).
    double m = 0, var = 0;
    for (int k = -r; k <= r; ++k)
        m += (w[size_t(k + r)] /= sum) * k;
    for (int k = -r; k <= r; ++k)
        var += w[size_t(k + r)] * (k - m) * (k - m);
    const double a = var > 0 ? (d - m) / var : 0;
    std::vector<float> taps(w.size());
    for (int k = -r; k <= r; ++k)
        taps[size_t(k + r)] = float(w[size_t(k + r)] * (1 + a * (k - m)));
    *radius = r;
    return taps;
}

} // namespace

void blur_shift(const float *src, int w, int h, float *dst, const Seeing &seeing, bool clamp) {
    if (w <= 0 || h <= 0) return;
    int rx = 0, ry = 0;
    const std::vector<float> tx = gaussian_taps(seeing.sigma, seeing.dx, &rx);
    const std::vector<float> ty = gaussian_taps(seeing.sigma, seeing.dy, &ry);
    // scratch kept between calls: a fresh zeroed buffer costs page faults
    thread_local std::vector<float> tmp, pad;
    tmp.resize(size_t(w) * size_t(h));
    pad.resize(size_t(w + 2 * rx));
    // along rows, through a padded copy of each row: dst[x] = sum_k t[k] src[x - k]
    for (int y = 0; y < h; ++y) {
        const float *row = src + size_t(y) * size_t(w);
        for (int i = 0; i < rx; ++i) {
            pad[size_t(i)] = clamp ? row[0] : 0.0f;
            pad[size_t(rx + w + i)] = clamp ? row[w - 1] : 0.0f;
        }
        std::memcpy(pad.data() + rx, row, size_t(w) * sizeof(float));
        float *__restrict out = tmp.data() + size_t(y) * size_t(w);
        {
            const float t = tx[0];
            const float *__restrict in = pad.data() + 2 * rx;
            for (int x = 0; x < w; ++x)
                out[x] = t * in[x];
        }
        for (int k = -rx + 1; k <= rx; ++k) {
            const float t = tx[size_t(k + rx)];
            const float *__restrict in = pad.data() + rx - k;
            for (int x = 0; x < w; ++x)
                out[x] += t * in[x];
        }
    }
    // along columns: dst row y = sum_k t[k] tmp row (y - k)
    for (int y = 0; y < h; ++y) {
        float *__restrict out = dst + size_t(y) * size_t(w);
        bool first = true;
        for (int k = -ry; k <= ry; ++k) {
            int yy = y - k;
            if (yy < 0 || yy >= h) {
                if (!clamp) continue;
                yy = std::clamp(yy, 0, h - 1);
            }
            const float t = ty[size_t(k + ry)];
            const float *__restrict in = tmp.data() + size_t(yy) * size_t(w);
            if (first) {
                for (int x = 0; x < w; ++x)
                    out[x] = t * in[x];
                first = false;
            } else {
                for (int x = 0; x < w; ++x)
                    out[x] += t * in[x];
            }
        }
        if (first) std::fill(out, out + w, 0.0f);
    }
}

Seeing seeing_for(const Settings &settings, uint64_t n) {
    Seeing s;
    if (!settings.seeing) return s;
    // a generator of its own for every frame: frame n's seeing does not
    // depend on which frames came before it
    SplitMix rng{(uint64_t(settings.seed) * 0xD6E8FEB86659FD93ull) ^ ((n + 1) * 0x9E3779B97F4A7C15ull)};
    rng.next();
    s.sigma = settings.seeing_min + (settings.seeing_max - settings.seeing_min) * rng.uniform();
    s.dx = settings.seeing_jitter * (2 * rng.uniform() - 1);
    s.dy = settings.seeing_jitter * (2 * rng.uniform() - 1);
    return s;
}

void StarField::render(int ox, int oy, int width, int height, float *out, const Seeing &seeing) const {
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
        // the widest the star can be drawn, to choose the nearest copy of the sky
        const double sigma =
            seeing.sigma > 0 ? std::sqrt(s.sigma * s.sigma + seeing.sigma * seeing.sigma) : s.sigma;
        const double r =
            std::ceil(3.5 * sigma) + std::ceil(std::max(std::fabs(seeing.dx), std::fabs(seeing.dy)));
        // picture position of the star, taking the nearest copy of the sky
        double px = std::fmod(s.x - ox, double(w_));
        if (px < 0) px += w_;
        if (px >= width + r) px -= w_;
        double py = std::fmod(s.y - oy, double(h_));
        if (py < 0) py += h_;
        if (py >= height + r) py -= h_;
        if (px < -r || px >= width + r || py < -r || py >= height + r) continue;
        add_star(s, px + seeing.dx, py + seeing.dy, seeing.sigma, width, height, out, gx, gy);
    }
}

Planet::Planet(const Settings &settings, int margin) : margin_(margin) {
    const double side = std::min(settings.width, settings.height);
    x_ = settings.planet_radius > 0 ? settings.planet_x : (settings.width - 1) / 2.0;
    y_ = settings.planet_radius > 0 ? settings.planet_y : (settings.height - 1) / 2.0;
    r_ = settings.planet_radius > 0 ? settings.planet_radius : std::max(4.0, side / 5.0);
    // the moons near the planet's equator, one on each side, at distances
    // that keep them in a frame of the default size
    const double at[2][2] = {{1.9, 0.12}, {-1.55, -0.07}};
    for (int i = 0; i < settings.planet_moons; ++i) {
        Star m{};
        m.x = x_ + at[i][0] * r_;
        m.y = y_ + at[i][1] * r_;
        m.peak = kMoonPeak * (i == 0 ? 1.0 : 0.7);
        m.sigma = kMoonSigma;
        m.colour[kRed] = m.colour[kGreen] = m.colour[kBlue] = 1.0f;
        moons_.push_back(m);
    }
}

void Planet::surface(double u, double v, float *light, float *belt) {
    const double r2 = u * u + v * v;
    if (r2 >= 1) {
        *light = *belt = 0;
        return;
    }
    // limb darkening: the disk dims toward its edge
    const double mu = std::sqrt(1 - r2);
    const double limb = 1 - 0.55 * (1 - mu);
    // belts and zones parallel to the equator, by latitude; the poles darker
    const double lat = std::asin(std::clamp(v, -1.0, 1.0));
    const double c = 0.5 + 0.5 * std::cos(9.0 * lat + 0.7);
    // broad belts, and finer streaks within them that a blur wipes out first
    const double b = std::clamp(c * c * c + 0.12 * std::cos(31.0 * lat + 1.3), 0.0, 1.0);
    const double l = lat / (std::numbers::pi / 2);
    const double polar = 1 - 0.35 * (l * l) * (l * l);
    *light = float(kBrightness * limb * polar);
    *belt = float(kBrightness * limb * polar * b);
}

void Planet::make_planes(int ox, int oy, int width, int height) {
    // the disk's box, padded by the margin, within the picture padded likewise
    const double cx = x_ - ox, cy = y_ - oy;
    const int m = margin_;
    const int fx = int(std::floor(cx - r_)) - m, fy = int(std::floor(cy - r_)) - m;
    const int fex = int(std::ceil(cx + r_)) + m + 1, fey = int(std::ceil(cy + r_)) + m + 1;
    bx_ = std::max(-m, fx);
    by_ = std::max(-m, fy);
    const int ex = std::min(width + m, fex);
    const int ey = std::min(height + m, fey);
    planes_whole_ = bx_ == fx && by_ == fy && ex == fex && ey == fey;
    bw_ = std::max(0, ex - bx_);
    bh_ = std::max(0, ey - by_);
    for (auto &p : planes_)
        p.assign(size_t(bw_) * size_t(bh_), 0.0f);
    const double inv = 1.0 / r_;
    // offsets from the centre as a whole number of sky pixels less the
    // centre's fraction: the same values from every view
    const double x0 = std::floor(x_), y0 = std::floor(y_), xf = x_ - x0, yf = y_ - y0;
    for (int j = 0; j < bh_; ++j) {
        const double py = double(int64_t(by_) + j + oy - int64_t(y0)) - yf;
        if (std::fabs(py) > r_ + 1) continue;
        for (int i = 0; i < bw_; ++i) {
            const double px = double(int64_t(bx_) + i + ox - int64_t(x0)) - xf;
            const double d = std::sqrt(px * px + py * py);
            if (d > r_ + 1) continue;
            const size_t at = size_t(j) * size_t(bw_) + size_t(i);
            float light = 0, belt = 0;
            if (std::fabs(d - r_) < 1) {
                // at the limb: the pixel's mean over 4 x 4 points
                for (int sj = 0; sj < 4; ++sj)
                    for (int si = 0; si < 4; ++si) {
                        float l = 0, b = 0;
                        surface((px + (si - 1.5) / 4) * inv, (py + (sj - 1.5) / 4) * inv, &l, &b);
                        light += l / 16;
                        belt += b / 16;
                    }
            } else {
                surface(px * inv, py * inv, &light, &belt);
            }
            planes_[0][at] = light;
            planes_[1][at] = belt;
        }
    }
    planes_valid_ = true;
    planes_ox_ = ox;
    planes_oy_ = oy;
}

void Planet::render(int ox, int oy, int width, int height, float *out, const Seeing &seeing) {
    std::fill(out, out + size_t(width) * size_t(height), float(kSky));
    if (planes_valid_ && (ox != planes_ox_ || oy != planes_oy_) && planes_whole_) {
        // A whole disk looks the same from every whole-pixel view (its
        // centre keeps its fraction of a pixel): only its box moves, as long
        // as it is still whole in this view.
        const int nx = bx_ - (ox - planes_ox_), ny = by_ - (oy - planes_oy_);
        if (nx >= -margin_ && ny >= -margin_ && nx + bw_ <= width + margin_ && ny + bh_ <= height + margin_) {
            bx_ = nx;
            by_ = ny;
            planes_ox_ = ox;
            planes_oy_ = oy;
        }
    }
    if (!planes_valid_ || ox != planes_ox_ || oy != planes_oy_) make_planes(ox, oy, width, height);
    const int xa = std::max(0, bx_), xb = std::min(width, bx_ + bw_);
    const int ya = std::max(0, by_), yb = std::min(height, by_ + bh_);
    if (xa < xb && ya < yb) {
        const float *light = planes_[0].data(), *belt = planes_[1].data();
        if (!seeing.none()) {
            for (int k = 0; k < 2; ++k) {
                blurred_[k].resize(planes_[k].size());
                blur_shift(planes_[k].data(), bw_, bh_, blurred_[k].data(), seeing, false);
            }
            light = blurred_[0].data();
            belt = blurred_[1].data();
        }
        // each site takes its own channel of the two layers
        for (int y = ya; y < yb; ++y) {
            const size_t off = size_t(y - by_) * size_t(bw_) - size_t(bx_);
            const float *l = light + off, *b = belt + off;
            float *row = out + size_t(y) * size_t(width);
            for (int parity = 0; parity < 2; ++parity) {
                const int ch = site_channel(parity, y);
                const float zone = kZone[ch], step = kZone[ch] - kBelt[ch];
                for (int x = xa + ((xa ^ parity) & 1); x < xb; x += 2)
                    row[x] += zone * l[x] - step * b[x];
            }
        }
    }
    std::vector<float> gx, gy;
    for (const Star &m : moons_)
        add_star(m, m.x - ox + seeing.dx, m.y - oy + seeing.dy, seeing.sigma, width, height, out, gx, gy);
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
    case SceneKind::Planet: {
        const int margin =
            s_.seeing ? int(std::ceil(3.5 * std::max(s_.seeing_max, kMinKernelSigma) + s_.seeing_jitter)) + 2
                      : 1;
        planet_ = std::make_unique<Planet>(s_, margin);
        make_noise_table();
        break;
    }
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
    {
        const uint16_t *__restrict in = readings;
        uint8_t *__restrict out = m8;
        for (size_t i = 0; i < pixels_; ++i)
            out[i] = uint8_t(std::min(in[i] >> 2, 255));
    }
    if (format_ == 3) {
        // the colour picture the programs would get from the mosaic themselves
        cv::Mat bayer(s_.height, s_.width, CV_8UC1, m8);
        cv::cvtColor(bayer, bgr_, cv::COLOR_BayerBG2BGR);
        cv::Mat rgb(s_.height, s_.width, CV_8UC3, dst);
        cv::cvtColor(bgr_, rgb, cv::COLOR_BGR2RGB);
    }
}

void FrameSource::render_variant(int k, double factor, uint8_t *dst) {
    // a different stretch of the noise table for each variant and each pass
    render_readings((size_t(k) * 0x9E3779B1u) % kNoiseTable, factor, dst);
}

namespace {

// Readings of a stretch of signal plus noise: 64 + s * f rounded, held
// within 0..1023 (plain loops over separate arrays, so that they
// vectorise); Out is the reading itself or its 8-bit mosaic value.
struct AsReading {
    using type = uint16_t;
    static uint16_t of(uint16_t r) { return r; }
};
struct AsMosaic8 {
    using type = uint8_t;
    static uint8_t of(uint16_t r) { return uint8_t(std::min(r >> 2, 255)); }
};
template <class Out>
void signal_to(const float *__restrict sig, const float *__restrict noise, size_t n, float f,
               typename Out::type *__restrict out) {
    const float black = float(kBlackLevel) + 0.5f; // + 0.5: rounds on truncation
    const float top = float(kMaxReading);
    if (noise) {
        for (size_t j = 0; j < n; ++j)
            out[j] = Out::of(uint16_t(std::min(std::max(black + (sig[j] + noise[j]) * f, 0.0f), top)));
    } else {
        for (size_t j = 0; j < n; ++j)
            out[j] = Out::of(uint16_t(std::min(std::max(black + sig[j] * f, 0.0f), top)));
    }
}

} // namespace

void FrameSource::render_readings(size_t noise_at, double factor, uint8_t *dst) {
    // Formats 2 and 6 are written straight from the signal; format 3 goes
    // through the readings and the demosaic.
    const bool direct6 = format_ == 6 && std::endian::native == std::endian::little;
    const bool direct2 = format_ == 2;
    if (!direct6 && !direct2) readings_.resize(pixels_);
    auto stretch = [&](size_t i, const float *noise, size_t n) {
        const float *sig = signal_.data() + i;
        const float f = float(factor);
        if (direct2)
            signal_to<AsMosaic8>(sig, noise, n, f, dst + i);
        else if (direct6)
            signal_to<AsReading>(sig, noise, n, f, reinterpret_cast<uint16_t *>(dst) + i);
        else
            signal_to<AsReading>(sig, noise, n, f, readings_.data() + i);
    };
    if (noise_table_.empty()) {
        stretch(0, nullptr, pixels_);
    } else {
        size_t at = noise_at;
        for (size_t i = 0; i < pixels_;) {
            const size_t n = std::min(pixels_ - i, kNoiseTable - at);
            stretch(i, noise_table_.data() + at, n);
            i += n;
            at = (at + n + 7919) % kNoiseTable;
        }
    }
    if (!direct6 && !direct2) convert_readings(readings_.data(), dst);
}

namespace {

// The RAW16 samples of a file; a short or unreadable file leaves the rest black (0).
void read_samples(const std::string &path, size_t pixels, std::vector<uint16_t> *samples) {
    samples->assign(pixels, 0);
    std::vector<uint8_t> bytes(pixels * 2, 0);
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        (void)got;
    }
    for (size_t i = 0; i < pixels; ++i)
        (*samples)[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

} // namespace

const std::vector<uint16_t> &FrameSource::raw_samples(size_t index) {
    // kept when all of them fit in 256 MiB, else read each time
    if (raw_samples_.size() != raw_files_.size()) raw_samples_.resize(raw_files_.size());
    const bool keep = raw_files_.size() * pixels_ * 2 <= (size_t(256) << 20);
    std::vector<uint16_t> &slot = keep ? raw_samples_[index] : raw_samples_scratch_;
    if (!keep || slot.empty()) read_samples(raw_files_[index], pixels_, &slot);
    return slot;
}

const std::vector<uint8_t> &FrameSource::raw_frame(size_t index) {
    std::vector<uint8_t> &slot = raw_cache_all_ ? raw_cache_[index] : raw_scratch_;
    if (raw_cache_all_ && !slot.empty()) return slot;
    std::vector<uint16_t> samples;
    read_samples(raw_files_[index], pixels_, &samples);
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

void FrameSource::render_signal(int ox, int oy, const Seeing &seeing) {
    signal_.resize(pixels_);
    if (planet_)
        planet_->render(ox, oy, s_.width, s_.height, signal_.data(), seeing);
    else
        field_[0].render(ox, oy, s_.width, s_.height, signal_.data(), seeing);
}

void FrameSource::produce_seeing(uint64_t n, const SensorState &state, uint8_t *dst) {
    const Seeing seeing = seeing_for(s_, n);
    if (s_.scene == SceneKind::Raw) {
        // the recorded readings blurred within each colour's sites (every
        // second pixel, so half the sigma and half the shift in their units)
        const std::vector<uint16_t> &in = raw_samples(size_t(n % raw_files_.size()));
        readings_.resize(pixels_);
        const Seeing half{seeing.sigma / 2, seeing.dx / 2, seeing.dy / 2};
        for (int py = 0; py < 2; ++py)
            for (int px = 0; px < 2; ++px) {
                const int w = (s_.width - px + 1) / 2, h = (s_.height - py + 1) / 2;
                if (w <= 0 || h <= 0) continue;
                raw_plane_.resize(size_t(w) * size_t(h));
                raw_blurred_.resize(raw_plane_.size());
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        raw_plane_[size_t(y) * size_t(w) + size_t(x)] =
                            float(in[size_t(2 * y + py) * size_t(s_.width) + size_t(2 * x + px)]);
                blur_shift(raw_plane_.data(), w, h, raw_blurred_.data(), half, true);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const float v = std::clamp(raw_blurred_[size_t(y) * size_t(w) + size_t(x)] + 0.5f,
                                                   0.0f, 65535.0f);
                        readings_[size_t(2 * y + py) * size_t(s_.width) + size_t(2 * x + px)] = uint16_t(v);
                    }
            }
        convert_readings(readings_.data(), dst);
        return;
    }
    int ox = 0, oy = 0;
    view_origin(n, state, &ox, &oy);
    render_signal(ox, oy, seeing);
    signal_valid_ = false; // the cache of the steady picture holds something else now
    const double factor = gain_factor(*model_, state.analog_gain, state.digital_gain, state.exposure);
    // noise from a stretch of the table of the frame's own
    uint64_t h = (n + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    render_readings(size_t(h % kNoiseTable), factor, dst);
}

void FrameSource::produce(uint64_t n, const SensorState &state, uint8_t *dst) {
    switch (s_.scene) {
    case SceneKind::Flat:
        // a blurred, shifted flat field is the same field: seeing changes nothing
        std::memcpy(dst, flat_.data(), bytes_);
        return;
    case SceneKind::Raw: {
        if (s_.seeing) return produce_seeing(n, state, dst);
        const std::vector<uint8_t> &frame = raw_frame(size_t(n % raw_files_.size()));
        std::memcpy(dst, frame.data(), bytes_);
        return;
    }
    case SceneKind::Stars:
    case SceneKind::Planet:
        if (s_.seeing) return produce_seeing(n, state, dst);
        break;
    }
    int ox = 0, oy = 0;
    view_origin(n, state, &ox, &oy);
    if (!signal_valid_ || ox != signal_ox_ || oy != signal_oy_) {
        render_signal(ox, oy, Seeing{});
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

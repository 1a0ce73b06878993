// Seeing and the planet: each frame's blur and shift are what its seeing
// says, measured on the frames themselves (second moments and centroids of
// stars, moons and the disk), and a scene without seeing is left alone.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sensor.h"
#include "temp_dir.h"

using namespace tova;

namespace {

constexpr double kFwhm = 2.3548; // FWHM of a Gaussian in sigmas

Settings base(SceneKind scene, int w, int h) {
    Settings s;
    s.width = w;
    s.height = h;
    s.fps = 30;
    s.scene = scene;
    s.seed = 5;
    return s;
}

Settings with_seeing(Settings s, double lo, double hi, double jitter) {
    s.seeing = true;
    s.seeing_min = lo;
    s.seeing_max = hi;
    s.seeing_jitter = jitter;
    return s;
}

// A format-6 frame as readings.
std::vector<double> frame6(FrameSource &src, uint64_t n, const SensorState &state = {}) {
    std::vector<uint8_t> bytes(src.frame_bytes());
    src.produce(n, state, bytes.data());
    std::vector<double> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    return v;
}

struct Blob {
    double x, y, sigma; // centroid and the mean of the two axes' second moments
};

// Moments of the light above the background within a box of half-size r
// around (cx, cy); the background is the median of the box's border.
Blob measure(const std::vector<double> &img, int w, double cx, double cy, int r) {
    const int x0 = int(std::lround(cx)) - r, y0 = int(std::lround(cy)) - r;
    std::vector<double> border;
    for (int i = 0; i <= 2 * r; ++i) {
        border.push_back(img[size_t(y0) * w + x0 + i]);
        border.push_back(img[size_t(y0 + 2 * r) * w + x0 + i]);
        border.push_back(img[size_t(y0 + i) * w + x0]);
        border.push_back(img[size_t(y0 + i) * w + x0 + 2 * r]);
    }
    std::nth_element(border.begin(), border.begin() + border.size() / 2, border.end());
    const double bg = border[border.size() / 2];
    double s = 0, sx = 0, sy = 0;
    for (int y = y0; y <= y0 + 2 * r; ++y)
        for (int x = x0; x <= x0 + 2 * r; ++x) {
            const double v = img[size_t(y) * w + x] - bg;
            s += v;
            sx += v * x;
            sy += v * y;
        }
    const double mx = sx / s, my = sy / s;
    double vx = 0, vy = 0;
    for (int y = y0; y <= y0 + 2 * r; ++y)
        for (int x = x0; x <= x0 + 2 * r; ++x) {
            const double v = img[size_t(y) * w + x] - bg;
            vx += v * (x - mx) * (x - mx);
            vy += v * (y - my) * (y - my);
        }
    return {mx, my, std::sqrt((vx + vy) / (2 * s))};
}

TEST(Seeing, DrawnFromSeedAndFrameWithinTheRange) {
    const Settings s = with_seeing(base(SceneKind::Stars, 64, 48), 0.5, 3, 0.4);
    double lo = 1e9, hi = -1e9, jx = 0, jy = 0, mean_dx = 0;
    for (uint64_t n = 0; n < 2000; ++n) {
        const Seeing a = seeing_for(s, n);
        lo = std::min(lo, a.sigma);
        hi = std::max(hi, a.sigma);
        jx = std::max(jx, std::fabs(a.dx));
        jy = std::max(jy, std::fabs(a.dy));
        mean_dx += a.dx / 2000;
        // frame n's seeing is its own: the same whatever was asked before
        const Seeing b = seeing_for(s, n);
        EXPECT_EQ(a.sigma, b.sigma);
        EXPECT_EQ(a.dx, b.dx);
    }
    EXPECT_GE(lo, 0.5);
    EXPECT_LE(hi, 3.0);
    EXPECT_LT(lo, 0.55); // the range is used, not a corner of it
    EXPECT_GT(hi, 2.95);
    EXPECT_LE(jx, 0.4);
    EXPECT_GT(jx, 0.38);
    EXPECT_GT(jy, 0.38);
    EXPECT_NEAR(mean_dx, 0, 0.03);

    Settings other = s;
    other.seed = 6;
    EXPECT_NE(seeing_for(s, 3).sigma, seeing_for(other, 3).sigma);
    EXPECT_NE(seeing_for(s, 3).sigma, seeing_for(s, 4).sigma);
    EXPECT_TRUE(seeing_for(base(SceneKind::Stars, 64, 48), 3).none()); // no seeing key
}

// The generic blur (the planet's disk, raw frames): a point's image takes
// the kernel's sigma and moves by the shift, in both directions.
TEST(Seeing, BlurShiftAddsSigmasInSquaresAndMovesByTheShift) {
    const int w = 61, h = 57;
    struct Case {
        double sigma, dx, dy;
    };
    for (const Case c :
         {Case{0.5, 0.3, -0.2}, Case{1.0, -0.45, 0.45}, Case{2.0, 0, 0.1}, Case{2.9, 1.7, -2.4}}) {
        // a Gaussian spot of sigma 1.2 at (30.25, 28.5)
        std::vector<float> src(size_t(w) * h), dst(src.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                src[size_t(y) * w + x] = float(
                    500 * std::exp(-((x - 30.25) * (x - 30.25) + (y - 28.5) * (y - 28.5)) / (2 * 1.44)));
        blur_shift(src.data(), w, h, dst.data(), Seeing{c.sigma, c.dx, c.dy}, false);
        const std::vector<double> img(dst.begin(), dst.end());
        const Blob b = measure(img, w, 30, 28, 24);
        EXPECT_NEAR(b.x, 30.25 + c.dx, 0.02) << c.sigma;
        EXPECT_NEAR(b.y, 28.5 + c.dy, 0.02) << c.sigma;
        EXPECT_NEAR(b.sigma, std::sqrt(1.44 + c.sigma * c.sigma), 0.02) << c.sigma;
    }
    // edges held at their value: a flat plane stays flat, to the last pixel
    std::vector<float> flat(size_t(w) * h, 300.0f), out(flat.size());
    blur_shift(flat.data(), w, h, out.data(), Seeing{2.5, 0.4, -0.4}, true);
    for (float v : out)
        ASSERT_NEAR(v, 300.0f, 0.01f);
}

// Stars of the field, through the whole frame path (without the sensor's
// noise, which would swamp a second moment over a wide box): every
// frame's FWHM is 2.3548 times the star's own sigma and the seeing's added
// in squares, and its centroid is where the shift put it.
TEST(Seeing, StarFieldFramesMatchTheirSeeing) {
    const int w = 96, h = 64;
    const double star_sigma = 0.9;
    std::vector<Star> stars;
    for (const auto &p : {std::pair{30.3, 20.6}, std::pair{70.0, 41.25}}) {
        Star s{};
        s.x = p.first;
        s.y = p.second;
        s.peak = 700;
        s.sigma = star_sigma;
        s.colour[0] = s.colour[1] = s.colour[2] = 1.0f; // grey: every site sees the same profile
        stars.push_back(s);
    }
    const Settings s = with_seeing(base(SceneKind::Stars, w, h), 0.5, 3, 0.5);
    FrameSource src(s, *find_model("IMX219"), 6, StarField(4 * w, 4 * h, stars, 12), 0);
    for (uint64_t n = 0; n < 12; ++n) {
        const Seeing t = seeing_for(s, n);
        const std::vector<double> img = frame6(src, n);
        const double expect_fwhm = kFwhm * std::sqrt(star_sigma * star_sigma + t.sigma * t.sigma);
        for (const Star &st : stars) {
            const Blob b = measure(img, w, st.x, st.y, int(std::ceil(1.8 * expect_fwhm)));
            EXPECT_NEAR(kFwhm * b.sigma, expect_fwhm, 0.04 * expect_fwhm) << "frame " << n;
            EXPECT_NEAR(b.x, st.x + t.dx, 0.06) << "frame " << n;
            EXPECT_NEAR(b.y, st.y + t.dy, 0.06) << "frame " << n;
        }
    }
}

// The planet: moons (point-like) show the frame's blur and shift, and the
// whole disk moves by the shift; a sharper frame has a sharper limb.
TEST(Seeing, PlanetFramesMatchTheirSeeing) {
    const int w = 320, h = 240;
    const Settings sharp = base(SceneKind::Planet, w, h);
    const Settings s = with_seeing(sharp, 0.5, 3, 0.5);
    FrameSource src(s, *find_model("IMX219"), 6, 0); // no noise: exact moments
    FrameSource still(sharp, *find_model("IMX219"), 6, 0);
    const Planet planet(s, 0);
    ASSERT_EQ(planet.moons().size(), 2u);
    ASSERT_NEAR(planet.radius(), 48, 1e-9); // a fifth of the smaller side
    const std::vector<double> ref = frame6(still, 0);

    // centroid of the disk's light in its box (moons outside it)
    auto disk_centroid = [&](const std::vector<double> &img, double *cx, double *cy) {
        const int r = int(planet.radius()) + 12;
        const int x0 = int(planet.x()) - r, y0 = int(planet.y()) - r;
        double sum = 0, sx = 0, sy = 0;
        for (int y = y0; y <= y0 + 2 * r; ++y)
            for (int x = x0; x <= x0 + 2 * r; ++x) {
                const double v = img[size_t(y) * w + x] - (64 + Planet::kSky);
                sum += v;
                sx += v * x;
                sy += v * y;
            }
        *cx = sx / sum;
        *cy = sy / sum;
    };
    double rx = 0, ry = 0;
    disk_centroid(ref, &rx, &ry);

    double sharpest_edge = 0, softest_edge = 1e9, sharpest_sigma = 9, softest_sigma = 0;
    for (uint64_t n = 0; n < 10; ++n) {
        const Seeing t = seeing_for(s, n);
        const std::vector<double> img = frame6(src, n);
        for (const Star &m : planet.moons()) {
            const double expect =
                kFwhm * std::sqrt(Planet::kMoonSigma * Planet::kMoonSigma + t.sigma * t.sigma);
            const Blob b = measure(img, w, m.x + t.dx, m.y + t.dy, int(std::ceil(1.8 * expect)));
            EXPECT_NEAR(kFwhm * b.sigma, expect, 0.05 * expect) << "frame " << n;
            EXPECT_NEAR(b.x, m.x + t.dx, 0.08) << "frame " << n;
            EXPECT_NEAR(b.y, m.y + t.dy, 0.08) << "frame " << n;
        }
        double cx = 0, cy = 0;
        disk_centroid(img, &cx, &cy);
        EXPECT_NEAR(cx - rx, t.dx, 0.03) << "frame " << n;
        EXPECT_NEAR(cy - ry, t.dy, 0.03) << "frame " << n;
        // steepest step along the equator at the right limb
        const int row = int(std::lround(planet.y() + t.dy));
        double edge = 0;
        for (int x = int(planet.x() + planet.radius()) - 8; x < int(planet.x() + planet.radius()) + 8; ++x)
            edge = std::max(edge, img[size_t(row) * w + x] - img[size_t(row) * w + x + 2]);
        if (t.sigma < sharpest_sigma) sharpest_sigma = t.sigma, sharpest_edge = edge;
        if (t.sigma > softest_sigma) softest_sigma = t.sigma, softest_edge = edge;
    }
    ASSERT_LT(sharpest_sigma + 1, softest_sigma); // the frames span the range
    EXPECT_GT(sharpest_edge, 1.5 * softest_edge);
}

// The disk is rendered once and moved with the view while it stays whole:
// a frame is the same whether the source came to it through other views
// (drift, the readout window) or made it first, and the disk moves with
// the drift; cut by the picture's edge, it is rendered anew for each view.
TEST(Seeing, PlanetFramesDoNotDependOnTheViewsBefore) {
    for (const bool seeing : {false, true}) {
        Settings s = base(SceneKind::Planet, 160, 120);
        s.planet_x = 100.3; // whole for a while, then cut by the right edge
        s.planet_y = 60.7;
        s.planet_radius = 20;
        s.drift_x = 1.5;
        s.drift_y = -0.5;
        if (seeing) s = with_seeing(s, 0.5, 3, 0.5);
        FrameSource walked(s, *find_model("IMX219"), 6, 0);
        SensorState window;
        for (uint64_t n = 0; n < 30; ++n) {
            window.x_start = n < 15 ? 0 : 4 * int(n % 3); // and the window moves too
            const std::vector<double> a = frame6(walked, n, window);
            FrameSource fresh(s, *find_model("IMX219"), 6, 0);
            EXPECT_EQ(a, frame6(fresh, n, window)) << "frame " << n << (seeing ? " with seeing" : "");
        }
    }
    Settings s = base(SceneKind::Planet, 160, 120);
    s.planet_x = 60;
    s.planet_y = 60;
    s.planet_radius = 20;
    s.planet_moons = 0;
    s.drift_x = 2;
    FrameSource src(s, *find_model("IMX219"), 6, 0);
    auto centroid_x = [&](const std::vector<double> &img) {
        double sum = 0, sx = 0;
        for (size_t i = 0; i < img.size(); ++i) {
            sum += img[i] - 70;
            sx += (img[i] - 70) * double(i % 160);
        }
        return sx / sum;
    };
    const double x0 = centroid_x(frame6(src, 0));
    EXPECT_NEAR(centroid_x(frame6(src, 5)) - x0, 10, 1e-3);
}

// Without seeing nothing changes (the checksums of the older scenes guard
// that); with it, a flat field stays exactly flat, and raw frames are
// blurred within each colour's sites.
TEST(Seeing, FlatStaysExactAndRawFramesBlur) {
    Settings flat = base(SceneKind::Flat, 64, 48);
    flat.flat_level = 517;
    FrameSource plain(flat, *find_model("IMX219"), 3);
    FrameSource seen(with_seeing(flat, 1, 3, 2), *find_model("IMX219"), 3);
    std::vector<uint8_t> a(plain.frame_bytes()), b(seen.frame_bytes());
    for (uint64_t n = 0; n < 3; ++n) {
        plain.produce(n, {}, a.data());
        seen.produce(n, {}, b.data());
        EXPECT_EQ(a, b);
    }

    // a grey spot of sigma 2 in a raw frame
    TempDir dir;
    const int w = 64, h = 48;
    std::string bytes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v =
                int(std::lround(64 + 800 * std::exp(-((x - 31.5) * (x - 31.5) + (y - 24) * (y - 24)) / 8.0)));
            bytes += {char(v & 0xFF), char(v >> 8)};
        }
    Settings raw = with_seeing(base(SceneKind::Raw, w, h), 0.5, 3, 0.5);
    raw.raw_path = dir.write("spot.raw", bytes);
    FrameSource src(raw, *find_model("IMX219"), 6);
    ASSERT_TRUE(src.ok()) << src.error();
    for (uint64_t n = 0; n < 6; ++n) {
        const Seeing t = seeing_for(raw, n);
        const Blob bl = measure(frame6(src, n), w, 31.5, 24, 16);
        EXPECT_NEAR(bl.sigma, std::sqrt(4 + t.sigma * t.sigma), 0.08) << "frame " << n;
        EXPECT_NEAR(bl.x, 31.5 + t.dx, 0.05) << "frame " << n;
        EXPECT_NEAR(bl.y, 24 + t.dy, 0.05) << "frame " << n;
    }
}

} // namespace

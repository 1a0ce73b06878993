#include "aids.h"
#include "sharpness.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <opencv2/imgproc.hpp>
#include <sys/statvfs.h>
#include <type_traits>

#include "say.h"

namespace aids {

namespace {

// The median of n whole-number samples of which count[v] have value v:
// value v holds the samples from cum(v - 1) to cum(v), spread evenly over
// v - 0.5 .. v + 0.5.
double counted_median(const uint32_t *count, size_t range, uint64_t n) {
    if (n == 0) return 0;
    const double half = double(n) / 2;
    uint64_t below = 0;
    for (size_t v = 0; v < range; ++v) {
        if (double(below + count[v]) >= half && count[v])
            return double(v) - 0.5 + (half - double(below)) / double(count[v]);
        below += count[v];
    }
    return double(range - 1);
}

// A sample spread evenly over its pixel widens a profile by 1/12 px^2 on
// each axis; for a Gaussian that adds 8 ln 2 / 12 px^2 to the squared
// half-flux diameter, which is taken out again.
const double kPixelSpreadHfd2 = 8.0 * std::log(2.0) / 6.0;
constexpr int kSub = 8; // sub-samples per pixel and axis for the curve of growth

// Solves the n x n system a x = b in place (a row-major; Gaussian
// elimination with partial pivoting); false when it is singular.
bool solve(double *a, double *b, int n) {
    auto A = [&](int r, int c) -> double & { return a[r * n + c]; };
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(A(r, c)) > std::fabs(A(p, c))) p = r;
        if (!(std::fabs(A(p, c)) > 1e-300)) return false;
        if (p != c) {
            for (int k = 0; k < n; ++k)
                std::swap(A(p, k), A(c, k));
            std::swap(b[p], b[c]);
        }
        for (int r = c + 1; r < n; ++r) {
            const double f = A(r, c) / A(c, c);
            for (int k = c; k < n; ++k)
                A(r, k) -= f * A(c, k);
            b[r] -= f * b[c];
        }
    }
    for (int c = n - 1; c >= 0; --c) {
        for (int k = c + 1; k < n; ++k)
            b[c] -= A(c, k) * b[k];
        b[c] /= A(c, c);
    }
    return true;
}

// The box's samples and what the measure derives from them.
struct Star {
    int w = 0, h = 0;
    std::vector<double> raw, d; // samples; sky-subtracted and colour-scaled
    std::vector<uint8_t> site;  // site colour of each sample (0 when not a mosaic)
    std::vector<double> mean3;
    std::vector<uint16_t> value;      // the samples as read
    std::vector<uint32_t> count, dev; // the sky's value counts
    int top = 0;
    int highest = 0; // of the box's samples

    double &at(std::vector<double> &v, int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }

    // Per-colour sky level and noise from the samples farther than r from
    // (cx, cy) (r < 0: all samples); false when a colour has too few. The
    // samples are whole numbers: their medians come from counts, placed
    // within the median's value by the share of it below the middle.
    bool sky(double cx, double cy, double r, std::array<double, 3> &bg, double &noise) {
        const size_t range = size_t(highest) + 1;
        // Four tables taking turns, added up after: neighbouring samples of
        // a sky often have one value, and counting them into one table
        // would wait on each count in turn. (One table for a wide range,
        // where adding the tables up would cost more.)
        const size_t tables = range <= 4096 ? 4 : 1;
        count.assign(tables * 3 * range, 0);
        uint64_t n[3] = {0, 0, 0};
        bool present[3] = {false, false, false};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                present[site[i]] = true;
                if (r < 0 || (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) {
                    ++count[((i & (tables - 1)) * 3 + site[i]) * range + value[i]];
                    ++n[site[i]];
                }
            }
        for (size_t t = 1; t < tables; ++t)
            for (size_t k = 0; k < 3 * range; ++k)
                count[k] += count[t * 3 * range + k];
        dev.assign(range + 1, 0);
        uint64_t devs = 0;
        for (int c = 0; c < 3; ++c) {
            if (!present[c]) continue;
            if (n[c] < 16) return false;
            const uint32_t *k = &count[size_t(c) * range];
            bg[size_t(c)] = counted_median(k, range, n[c]);
            for (size_t v = 0; v < range; ++v)
                if (k[v])
                    dev[std::min(range, size_t(std::lround(std::fabs(double(v) - bg[size_t(c)]))))] += k[v];
            devs += n[c];
        }
        // A median absolute deviation of 0 (quantised, quiet data) still
        // leaves the rounding noise of the samples.
        noise = std::max(1.4826 * counted_median(dev.data(), dev.size(), devs), 0.5);
        return true;
    }

    void subtract(const std::array<double, 3> &bg) {
        for (size_t i = 0; i < raw.size(); ++i)
            d[i] = raw[i] - bg[site[i]];
    }
};

} // namespace

std::optional<FocusFigure> measure_focus(const cv::Mat &picture, cv::Rect box, int top, bool mosaic,
                                         std::optional<cv::Point2d> near) {
    if (picture.empty() || picture.channels() != 1 || (picture.depth() != CV_8U && picture.depth() != CV_16U))
        return std::nullopt;
    box &= cv::Rect(0, 0, picture.cols, picture.rows);
    if (box.width < 8 || box.height < 8) return std::nullopt;

    // The buffers of a box up to 256 x 256 are kept from call to call (by
    // each thread that measures, under 2 MB each): a frame's measure would
    // otherwise spend much of its time having fresh memory mapped. A larger
    // box has buffers of its own.
    thread_local Star kept;
    Star own;
    Star &s = size_t(box.width) * size_t(box.height) <= (size_t(1) << 16) ? kept : own;
    s.w = box.width;
    s.h = box.height;
    s.top = top;
    s.highest = 0;
    const size_t n = size_t(s.w) * size_t(s.h);
    s.raw.resize(n);
    s.value.resize(n);
    s.d.resize(n);
    s.site.resize(n);
    bool has_site[3] = {false, false, false};
    auto read_box = [&](auto one) {
        using T = decltype(one);
        for (int y = 0; y < s.h; ++y) {
            const T *p = picture.ptr<T>(box.y + y) + box.x;
            for (int x = 0; x < s.w; ++x) {
                const size_t i = size_t(y) * size_t(s.w) + size_t(x);
                s.raw[i] = p[x];
                s.value[i] = p[x];
                s.highest = std::max(s.highest, int(p[x]));
                s.site[i] = uint8_t(mosaic ? site_colour(box.x + x, box.y + y) : 0);
            }
        }
    };
    if (picture.depth() == CV_16U)
        read_box(uint16_t{});
    else
        read_box(uint8_t{});
    for (uint8_t c : s.site)
        has_site[c] = true;

    std::array<double, 3> bg{};
    double noise = 0;
    if (!s.sky(0, 0, -1, bg, noise)) return std::nullopt;
    s.subtract(bg);

    // The brightest object: the highest 3 x 3 mean, well above the noise
    // (a 3 x 3 mean of sky alone has a third of its noise). Its peak must lie
    // in the inner part of the box: a star that the box's edge cuts is a
    // neighbour of the one selected, and its figures would be wrong.
    double best = -1e300;
    int px = 0, py = 0;
    const int edge = std::max(1, std::min(s.w, s.h) / 8);
    std::vector<double> &mean3 = s.mean3; // 3 x 3 sums of the inner part
    mean3.assign(n, -1e300);
    for (int y = edge; y + edge < s.h; ++y)
        for (int x = edge; x + edge < s.w; ++x) {
            double m = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    m += s.at(s.d, x + i, y + j);
            s.at(mean3, x, y) = m;
            if (m > best) best = m, px = x, py = y;
        }
    if (!(best / 9 > 3 * noise)) return std::nullopt;
    if (near) {
        // The star followed so far keeps its place while it is at least half
        // as bright as the brightest: two stars of about one brightness would
        // otherwise take turns with the sky's noise. The nearest sample that
        // bright, then uphill to its star's peak.
        const double nx = near->x - box.x, ny = near->y - box.y;
        double best_d = 1e300;
        int qx = px, qy = py;
        for (int y = edge; y + edge < s.h; ++y)
            for (int x = edge; x + edge < s.w; ++x) {
                const double d = (x - nx) * (x - nx) + (y - ny) * (y - ny);
                if (s.at(mean3, x, y) >= best / 2 && s.at(mean3, x, y) / 9 > 3 * noise && d < best_d)
                    best_d = d, qx = x, qy = y;
            }
        for (bool moved = true; moved;) {
            moved = false;
            int bx = qx, by = qy;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const int x = qx + i, y = qy + j;
                    if (x >= edge && y >= edge && x + edge < s.w && y + edge < s.h &&
                        s.at(mean3, x, y) > s.at(mean3, bx, by))
                        bx = x, by = y;
                }
            if (bx != qx || by != qy) qx = bx, qy = by, moved = true;
        }
        px = qx, py = qy;
    }

    // Size from the samples above half the peak near it; the aperture takes
    // the star out to four sigma, where no flux worth counting is left.
    const double half = s.at(s.d, px, py) / 2;
    int above = 0;
    const int reach = std::min(std::max(s.w, s.h), 32);
    for (int y = std::max(0, py - reach); y < std::min(s.h, py + reach + 1); ++y)
        for (int x = std::max(0, px - reach); x < std::min(s.w, px + reach + 1); ++x)
            if (s.at(s.d, x, y) > half && (x - px) * (x - px) + (y - py) * (y - py) < reach * reach) ++above;
    double sigma = std::max(0.5, std::sqrt(above / M_PI) / 1.1774);
    auto aperture = [&](double sg) { return std::clamp(4 * sg + 2, 4.0, double(std::max(s.w, s.h))); };
    double cx = px, cy = py, R = aperture(sigma);

    // The samples within R of (x, y) lie in this square of the box.
    struct Square {
        int x0, x1, y0, y1; // inclusive
    };
    auto square = [&](double x, double y) {
        return Square{std::max(0, int(std::floor(x - R))), std::min(s.w - 1, int(std::ceil(x + R))),
                      std::max(0, int(std::floor(y - R))), std::min(s.h - 1, int(std::ceil(y + R)))};
    };
    auto centroid = [&]() -> bool {
        for (int it = 0; it < 4; ++it) {
            double sw = 0, sx = 0, sy = 0;
            const Square q = square(cx, cy);
            for (int y = q.y0; y <= q.y1; ++y)
                for (int x = q.x0; x <= q.x1; ++x) {
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > R * R) continue;
                    const double v = s.at(s.d, x, y);
                    sw += v, sx += v * x, sy += v * y;
                }
            if (!(sw > 0)) return false;
            const double nx = sx / sw, ny = sy / sw;
            if (!(std::fabs(nx - cx) < R && std::fabs(ny - cy) < R)) return false;
            cx = nx, cy = ny;
        }
        return true;
    };

    if (!centroid()) return std::nullopt;
    // The sky again, now without the star, then the star on it.
    {
        std::array<double, 3> bg2 = bg;
        double noise2 = noise;
        if (s.sky(cx, cy, R + 1, bg2, noise2)) bg = bg2, noise = noise2;
        s.subtract(bg);
        if (!centroid()) return std::nullopt;
    }

    // Gaussian fit: m = A[colour] exp(-b r^2), b = 1 / (2 sigma^2), on the
    // unsaturated samples of the aperture, by Gauss-Newton from the moments'
    // size. Each site colour has its own amplitude: a coloured star is one
    // profile seen at three strengths. (Scaling the colours by their mean
    // flux instead would shape an undersampled star after the site it sits
    // on.)
    double peak_raw = 0;
    bool saturated = false;
    double A[3] = {0, 0, 0};
    {
        double sw = 0, sr2 = 0;
        const Square q = square(cx, cy);
        for (int y = q.y0; y <= q.y1; ++y)
            for (int x = q.x0; x <= q.x1; ++x) {
                const double r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
                if (r > R) continue;
                const size_t i = size_t(y) * size_t(s.w) + size_t(x);
                A[s.site[i]] = std::max(A[s.site[i]], s.d[i]);
                peak_raw = std::max(peak_raw, s.raw[i]);
                if (s.raw[i] >= top) saturated = true;
                if (s.d[i] > 0) sw += s.d[i], sr2 += s.d[i] * r * r;
            }
        if (sw > 0) sigma = std::clamp(std::sqrt(sr2 / sw / 2), 0.5, R / 2);
        for (int c = 0; c < 3; ++c)
            A[c] = has_site[c] ? std::max(A[c], 1e-3) : 0;
    }
    double fx = cx, fy = cy, b = 1 / (2 * sigma * sigma);
    bool fit_ok = false;
    constexpr int P = 6; // A[0..2], x, y, b
    for (int it = 0; it < 40; ++it) {
        double M[P][P] = {}, g[P] = {};
        const Square q = square(fx, fy);
        for (int y = q.y0; y <= q.y1; ++y)
            for (int x = q.x0; x <= q.x1; ++x) {
                const double dx = x - fx, dy = y - fy, r2 = dx * dx + dy * dy;
                if (r2 > R * R) continue;
                const size_t i = size_t(y) * size_t(s.w) + size_t(x);
                if (s.raw[i] >= top) continue; // clipped: says nothing of the profile
                const int c = s.site[i];
                const double e = std::exp(-b * r2), m = A[c] * e;
                double J[P] = {0, 0, 0, m * 2 * b * dx, m * 2 * b * dy, -m * r2};
                J[c] = e;
                const double res = s.d[i] - m;
                for (int p = 0; p < P; ++p) {
                    g[p] += J[p] * res;
                    for (int q = 0; q < P; ++q)
                        M[p][q] += J[p] * J[q];
                }
            }
        for (int c = 0; c < 3; ++c)
            if (!has_site[c]) M[c][c] = 1, g[c] = 0; // no such sites: the amplitude stays 0
        if (!solve(&M[0][0], g, P)) break;
        // Damped steps keep the width and the amplitudes positive.
        double step = 1;
        auto bad = [&](double st) {
            if (b + st * g[5] <= 0) return true;
            for (int c = 0; c < 3; ++c)
                if (has_site[c] && A[c] + st * g[c] <= 0) return true;
            return false;
        };
        while (step > 1e-3 && bad(step))
            step /= 2;
        for (int c = 0; c < 3; ++c)
            A[c] += step * g[c];
        fx += step * g[3], fy += step * g[4], b += step * g[5];
        if (!(std::hypot(fx - cx, fy - cy) < R) || !(b > 0) || !std::isfinite(A[0] + A[1] + A[2])) break;
        if (std::fabs(step * g[5]) < 1e-5 * b && std::fabs(step * g[3]) < 1e-4 &&
            std::fabs(step * g[4]) < 1e-4) {
            fit_ok = true;
            break;
        }
    }
    const double fit_sigma = b > 0 ? std::sqrt(1 / (2 * b)) : 0;
    fit_ok = fit_ok && std::isfinite(fit_sigma) && fit_sigma > 0.2 && fit_sigma < R;

    // Mosaic: the site colours scaled to one profile by the fitted
    // amplitudes; a colour that hardly sees the star keeps its scale
    // (scaling it up would only raise its noise).
    if (mosaic && fit_ok) {
        double mean = 0, w = 0;
        const double weight[3] = {1, 2, 1}; // sites of a 2 x 2 cell
        for (int c = 0; c < 3; ++c)
            if (has_site[c]) mean += weight[c] * A[c], w += weight[c];
        mean /= w;
        double scale[3] = {1, 1, 1};
        for (int c = 0; c < 3; ++c)
            if (has_site[c] && A[c] > 0.2 * mean) scale[c] = mean / A[c];
        for (size_t i = 0; i < n; ++i)
            s.d[i] *= scale[s.site[i]];
        if (!centroid()) return std::nullopt;
    }
    // The fitted centre weighs each sample by the profile, so the sky's
    // noise far out moves it less than it moves the flux-weighted centroid.
    if (fit_ok) cx = fx, cy = fy;

    // Half-flux diameter from the curve of growth round the centre: the
    // radius where half the aperture's flux lies inside.
    const double bin = 0.02;
    std::vector<double> growth(size_t(R / bin) + 2, 0.0);
    double total = 0;
    const int x0 = std::max(0, int(std::floor(cx - R - 1))),
              x1 = std::min(s.w - 1, int(std::ceil(cx + R + 1)));
    const int y0 = std::max(0, int(std::floor(cy - R - 1))),
              y1 = std::min(s.h - 1, int(std::ceil(cy + R + 1)));
    // The profile between the samples is the bilinear blend of its four
    // neighbours, integrated on kSub x kSub points of each cell.
    // Cells wholly outside the aperture are passed over (a margin keeps
    // every point that the test below would take).
    const double reach2 = (R + 0.01) * (R + 0.01);
    for (int y = y0; y < y1; ++y) {
        const double ny = std::max({0.0, y - cy, cy - (y + 1)});
        double dv2[kSub];
        for (int j = 0; j < kSub; ++j) {
            const double v = (j + 0.5) / kSub;
            dv2[j] = (y + v - cy) * (y + v - cy);
        }
        for (int x = x0; x < x1; ++x) {
            const double nx = std::max({0.0, x - cx, cx - (x + 1)});
            if (nx * nx + ny * ny > reach2) continue;
            double du2[kSub];
            for (int i = 0; i < kSub; ++i) {
                const double u = (i + 0.5) / kSub;
                du2[i] = (x + u - cx) * (x + u - cx);
            }
            const double a = s.at(s.d, x, y), b1 = s.at(s.d, x + 1, y), c = s.at(s.d, x, y + 1),
                         e = s.at(s.d, x + 1, y + 1);
            for (int j = 0; j < kSub; ++j) {
                const double v = (j + 0.5) / kSub;
                const double left = a + (c - a) * v, right = b1 + (e - b1) * v;
                for (int i = 0; i < kSub; ++i) {
                    const double u = (i + 0.5) / kSub;
                    const double r = std::sqrt(du2[i] + dv2[j]);
                    if (r > R) continue;
                    const double val = (left + (right - left) * u) / (kSub * kSub);
                    growth[size_t(r / bin)] += val;
                    total += val;
                }
            }
        }
    }
    if (!(total > 0)) return std::nullopt;
    double acc = 0, r_half = 0;
    for (size_t k = 0; k < growth.size(); ++k) {
        if (acc + growth[k] >= total / 2) {
            const double f = growth[k] > 0 ? (total / 2 - acc) / growth[k] : 0;
            r_half = (double(k) + f) * bin;
            break;
        }
        acc += growth[k];
    }
    const double hfd_raw = 2 * r_half;

    FocusFigure f;
    f.x = box.x + cx;
    f.y = box.y + cy;
    f.hfd = std::sqrt(std::max(hfd_raw * hfd_raw - kPixelSpreadHfd2, hfd_raw * hfd_raw / 4));
    f.fwhm_valid = fit_ok;
    f.fwhm = fit_ok ? 2 * std::sqrt(2 * std::log(2.0)) * fit_sigma : 0;
    f.peak = peak_raw;
    f.saturated = saturated;
    int colours = 0;
    for (int c = 0; c < 3; ++c)
        if (has_site[c]) f.background += bg[size_t(c)], ++colours;
    f.background /= std::max(colours, 1);
    f.noise = noise;
    if (!std::isfinite(f.hfd) || !std::isfinite(f.x) || !std::isfinite(f.y)) return std::nullopt;
    return f;
}

// ---- Histogram and saturation ----

namespace {

// Bands of a large picture for the thread pool.
constexpr int kBands = 48;

// Rows y_begin..y_end of area a into h (whose stride is set). Row pairs
// are counted from the area's first row, whatever part a call scans.
template <typename T>
void scan_rows(const cv::Mat &m, cv::Rect a, int y_begin, int y_end, int top, bool want_counts,
               const uint8_t *bins, Histogram &h, std::vector<uint8_t> *rows) {
    const int stride = h.stride;
    uint64_t sat = 0;
    int highest = 0;
    for (int y = y_begin; y < y_end; ++y) {
        const T *p = m.ptr<T>(y) + a.x;
        // The row's highest sample first (a vector maximum); only a row
        // that reaches the top is counted sample by sample.
        T row_max = 0;
        for (int x = 0; x < a.width; ++x)
            row_max = p[x] > row_max ? p[x] : row_max;
        uint32_t row_sat = 0;
        if (row_max >= top)
            for (int x = 0; x < a.width; ++x)
                row_sat += p[x] >= top;
        sat += row_sat;
        highest = std::max(highest, int(row_max));
        if (rows && row_sat) (*rows)[size_t(y)] = 1;
        if (!want_counts || ((y - a.y) / 2) % stride != 0) continue;
        // Site colour of column x: (y & 1) + (x & 1).
        auto &even = h.count[size_t((y & 1) + (a.x & 1))];
        auto &odd = h.count[size_t((y & 1) + ((a.x + 1) & 1))];
        int x = 0;
        for (; x + 1 < a.width; x += 2) {
            ++even[bins[p[x]]];
            ++odd[bins[p[x + 1]]];
        }
        if (x < a.width) ++even[bins[p[x]]];
        h.counted += uint64_t(a.width);
    }
    h.saturated += sat;
    h.highest = std::max(h.highest, highest);
}

template <typename T>
void scan_area(const cv::Mat &m, cv::Rect a, int top, bool want_counts, Histogram &h,
               std::vector<uint8_t> *rows) {
    // The bin of every value a sample can take (>= top: the last bin).
    const int values = std::is_same_v<T, uint8_t> ? 256 : 65536;
    std::vector<uint8_t> bins(size_t(values), 255);
    for (int v = 0; v < std::min(top, values); ++v)
        bins[size_t(v)] = uint8_t(Histogram::bin(v, top));
    // A large area is cut into bands of whole cell rows for the library's
    // thread pool (the one the demosaic has just used, so its threads are
    // awake), each band with its own counts, added up after. Many small
    // bands rather than one per thread: a thread that the system holds back
    // leaves its bands to the others instead of keeping them all waiting.
    const int bands = h.samples >= (uint64_t(1) << 21) ? std::clamp(a.height / 32, 1, kBands) : 1;
    if (bands == 1) {
        scan_rows<T>(m, a, a.y, a.y + a.height, top, want_counts, bins.data(), h, rows);
        return;
    }
    std::vector<Histogram> part(static_cast<size_t>(bands));
    const int cells = (a.height + 1) / 2;
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range &r) {
            Histogram &mine = part[size_t(r.start)];
            mine.stride = h.stride;
            const int y0 = a.y + 2 * int(int64_t(cells) * r.start / bands);
            const int y1 = std::min(a.y + a.height, a.y + 2 * int(int64_t(cells) * r.end / bands));
            scan_rows<T>(m, a, y0, y1, top, want_counts, bins.data(), mine, rows);
        },
        bands);
    for (const Histogram &p : part) {
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 256; ++b)
                h.count[size_t(c)][size_t(b)] += p.count[size_t(c)][size_t(b)];
        h.counted += p.counted;
        h.saturated += p.saturated;
        h.highest = std::max(h.highest, p.highest);
    }
}

} // namespace

void scan_mosaic(const cv::Mat &mosaic, cv::Rect area, int top, bool want_counts, Histogram *out,
                 std::vector<uint8_t> *sat_rows) {
    Histogram &h = *out;
    h = Histogram{};
    h.top = top;
    if (sat_rows) sat_rows->assign(size_t(std::max(mosaic.rows, 0)), 0);
    if (mosaic.empty() || mosaic.channels() != 1 || (mosaic.depth() != CV_8U && mosaic.depth() != CV_16U) ||
        top < 1)
        return;
    area &= cv::Rect(0, 0, mosaic.cols, mosaic.rows);
    if (area.empty()) return;
    h.samples = uint64_t(area.width) * uint64_t(area.height);
    if (h.samples > kHistogramSamples)
        h.stride = int((h.samples + kHistogramSamples - 1) / kHistogramSamples);
    if (mosaic.depth() == CV_8U) {
        h.top = std::min(top, 255); // an 8-bit sample is full at 255
        scan_area<uint8_t>(mosaic, area, h.top, want_counts, h, sat_rows);
    } else {
        h.top = std::min(top, 65535);
        scan_area<uint16_t>(mosaic, area, h.top, want_counts, h, sat_rows);
    }
}

namespace {

// Mosaic rows y_begin..y_end; the picture rows each paints are its own
// when the range starts and ends on a cell boundary.
template <typename T>
void paint_rows(const cv::Mat &mosaic, int top, const std::vector<uint8_t> &sat_rows, cv::Mat &picture,
                cv::Point offset, int y_begin, int y_end) {
    const cv::Vec3b colour{uint8_t(kWarningColour[0]), uint8_t(kWarningColour[1]),
                           uint8_t(kWarningColour[2])};
    const int x_begin = std::max(0, offset.x), x_end = std::min(mosaic.cols, offset.x + picture.cols);
    constexpr int kChunk = 32;
    for (int y = y_begin; y < y_end; ++y) {
        if (!sat_rows.empty() && (size_t(y) >= sat_rows.size() || !sat_rows[size_t(y)])) continue;
        const T *p = mosaic.ptr<T>(y);
        for (int x = x_begin; x < x_end;) {
            // Whole chunks below the top are passed over at vector speed.
            if (x + kChunk <= x_end) {
                T m = 0;
                for (int i = 0; i < kChunk; ++i)
                    m = p[x + i] > m ? p[x + i] : m;
                if (m < top) {
                    x += kChunk;
                    continue;
                }
            }
            const int end = std::min(x_end, x + kChunk);
            for (; x < end; ++x) {
                if (p[x] < top) continue;
                // The whole 2 x 2 cell of the sample, as far as the picture shows it.
                const int cx = x & ~1, cy = y & ~1;
                for (int j = 0; j < 2; ++j) {
                    const int py = cy + j - offset.y;
                    if (py < 0 || py >= picture.rows) continue;
                    cv::Vec3b *q = picture.ptr<cv::Vec3b>(py);
                    for (int i = 0; i < 2; ++i) {
                        const int px = cx + i - offset.x;
                        if (px >= 0 && px < picture.cols) q[px] = colour;
                    }
                }
            }
        }
    }
}

template <typename T>
void paint_area(const cv::Mat &mosaic, int top, const std::vector<uint8_t> &sat_rows, cv::Mat &picture,
                cv::Point offset) {
    // Mosaic rows that the picture shows.
    const int y_begin = std::max(0, offset.y), y_end = std::min(mosaic.rows, offset.y + picture.rows);
    if (y_end <= y_begin) return;
    const uint64_t samples = uint64_t(y_end - y_begin) * uint64_t(picture.cols);
    // As the scan: a large picture in bands of whole 2 x 2 cells for the
    // thread pool, so that no two paint the same pixel.
    const int bands = samples >= (uint64_t(1) << 21) ? std::clamp((y_end - y_begin) / 32, 1, kBands) : 1;
    if (bands == 1) {
        paint_rows<T>(mosaic, top, sat_rows, picture, offset, y_begin, y_end);
        return;
    }
    const int first_cell = y_begin / 2, cells = (y_end + 1) / 2 - first_cell;
    cv::parallel_for_(
        cv::Range(0, bands),
        [&](const cv::Range &r) {
            const int a = 2 * (first_cell + int(int64_t(cells) * r.start / bands));
            const int b = 2 * (first_cell + int(int64_t(cells) * r.end / bands));
            paint_rows<T>(mosaic, top, sat_rows, picture, offset, std::max(a, y_begin), std::min(b, y_end));
        },
        bands);
}

} // namespace

void paint_saturated(const cv::Mat &mosaic, int top, const std::vector<uint8_t> &sat_rows, cv::Mat &picture,
                     cv::Point offset) {
    if (mosaic.empty() || picture.empty() || picture.type() != CV_8UC3 || mosaic.channels() != 1) return;
    if (mosaic.depth() == CV_16U)
        paint_area<uint16_t>(mosaic, std::min(top, 65535), sat_rows, picture, offset);
    else if (mosaic.depth() == CV_8U)
        paint_area<uint8_t>(mosaic, std::min(top, 255), sat_rows, picture, offset);
}

namespace {

// The saturated samples of a whole mosaic, found band by band (bands of
// whole 2 x 2 cells) and painted later from the lists: the frame's mosaic
// is read once, and the painting only touches the cells that need it. A
// band with very many saturated samples keeps no list and is painted by
// reading its rows again.
struct SaturatedSamples {
    static constexpr size_t kMaxPerBand = size_t(1) << 15;
    bool valid = false; // found for the frame that is being drawn
    cv::Size size;
    int top = 0;
    int bands = 0;
    std::vector<std::vector<uint32_t>> at; // x | y << 16 of each saturated sample
    std::vector<uint8_t> dense;            // the band has more than kMaxPerBand

    int band_begin(int b) const { return 2 * int(int64_t((size.height + 1) / 2) * b / bands); }
    int band_end(int b) const { return std::min(size.height, band_begin(b + 1)); }

    template <typename T> void find_band(const cv::Mat &m, int b) {
        auto &list = at[size_t(b)];
        list.clear();
        dense[size_t(b)] = 0;
        constexpr int kChunk = 32;
        const T t = T(top);
        for (int y = band_begin(b); y < band_end(b); ++y) {
            const T *p = m.ptr<T>(y);
            int x = 0;
            for (; x + kChunk <= m.cols; x += kChunk) {
                T mx = 0;
                for (int i = 0; i < kChunk; ++i)
                    mx = p[x + i] > mx ? p[x + i] : mx;
                if (mx < t) continue;
                for (int i = 0; i < kChunk; ++i)
                    if (p[x + i] >= t) list.push_back(uint32_t(x + i) | uint32_t(y) << 16);
            }
            for (; x < m.cols; ++x)
                if (p[x] >= t) list.push_back(uint32_t(x) | uint32_t(y) << 16);
            if (list.size() > kMaxPerBand) {
                list.clear();
                dense[size_t(b)] = 1;
                return;
            }
        }
    }

    // Sets up the bands for mosaic m (at most 65536 x 65536); false when the
    // lists do not apply (the picture is painted by paint_saturated then).
    bool start(const cv::Mat &m, int top_value) {
        valid = false;
        if (m.empty() || m.channels() != 1 || (m.depth() != CV_8U && m.depth() != CV_16U) || m.cols > 65536 ||
            m.rows > 65536)
            return false;
        size = m.size();
        top = m.depth() == CV_8U ? std::min(top_value, 255) : std::min(top_value, 65535);
        bands = std::clamp(m.rows / 32, 1, kBands);
        at.resize(size_t(bands));
        dense.assign(size_t(bands), 0);
        return true;
    }
    void find(const cv::Mat &m, int b) {
        if (m.depth() == CV_16U)
            find_band<uint16_t>(m, b);
        else
            find_band<uint8_t>(m, b);
    }

    void paint_band(const cv::Mat &m, cv::Mat &picture, int b) const {
        if (dense[size_t(b)]) {
            if (m.depth() == CV_16U)
                paint_rows<uint16_t>(m, top, {}, picture, {0, 0}, band_begin(b), band_end(b));
            else
                paint_rows<uint8_t>(m, top, {}, picture, {0, 0}, band_begin(b), band_end(b));
            return;
        }
        const cv::Vec3b colour{uint8_t(kWarningColour[0]), uint8_t(kWarningColour[1]),
                               uint8_t(kWarningColour[2])};
        for (uint32_t v : at[size_t(b)]) {
            const int cx = int(v & 0xffff) & ~1, cy = int(v >> 16) & ~1;
            for (int j = 0; j < 2 && cy + j < picture.rows; ++j) {
                cv::Vec3b *q = picture.ptr<cv::Vec3b>(cy + j);
                for (int i = 0; i < 2 && cx + i < picture.cols; ++i)
                    q[cx + i] = colour;
            }
        }
    }
};

} // namespace

std::optional<SensorTiming> sensor_timing(int fps, int base_lines, int frame_length, int exposure) {
    if (fps <= 0 || base_lines <= 0 || frame_length < 0 || exposure < 0) return std::nullopt;
    SensorTiming t;
    t.line_us = 1e6 / (double(fps) * double(base_lines));
    t.exposure_ms = exposure * t.line_us / 1000;
    t.frame_lines = std::max(frame_length, exposure + kExposureMargin);
    t.frame_ms = t.frame_lines * t.line_us / 1000;
    t.fps = 1000 / t.frame_ms;
    return t;
}

namespace {

bool read_pair(ReadByte read_byte, void *handle, RegisterPair p, int *value) {
    uint32_t hi = 0, lo = 0;
    if (p.hi >= 0 && read_byte(handle, p.hi, &hi) == 0) return false;
    if (p.lo >= 0 && read_byte(handle, p.lo, &lo) == 0) return false;
    *value = int(((hi & 0xff) << 8) | (lo & 0xff));
    return true;
}

} // namespace

bool read_register_timing(ReadByte read_byte, void *handle, RegisterPair frame_length, RegisterPair exposure,
                          int *frame_length_lines, int *exposure_lines) {
    if (!read_byte) return false;
    int fl = 0, ex = 0;
    if (!read_pair(read_byte, handle, frame_length, &fl) || !read_pair(read_byte, handle, exposure, &ex))
        return false;
    *frame_length_lines = fl;
    *exposure_lines = ex;
    return true;
}

// ---- CaptureAids ----

namespace {

// Lines of text in their colours, kept while they are drawn frame after
// frame: drawing the glyphs at a large picture's scale costs far more than
// copying them. A line is kept as a small picture of the glyphs with their
// dark outline and the runs of pixels that they cover, each run copied
// into the picture in one go.
class TextCache {
  public:
    struct Run {
        int row, col, length;
    };
    struct Text {
        cv::Mat ink;          // CV_8UC3: the outline black, the glyphs in their colour
        std::vector<Run> all; // where the outline or the glyphs lie
        cv::Point origin;     // the baseline's start, in the runs' coordinates
    };
    std::shared_ptr<const Text> get(const std::string &s, double scale, int thick, cv::Scalar colour) {
        std::string key = s;
        key += '\x1f';
        key += std::to_string(scale) + '/' + std::to_string(thick) + '/' + std::to_string(int(colour[0])) +
               ',' + std::to_string(int(colour[1])) + ',' + std::to_string(int(colour[2]));
        auto it = texts_.find(key);
        if (it != texts_.end()) return it->second;
        if (texts_.size() > 512) texts_.clear(); // a changing figure leaves old lines behind
        const int edge = thick + 2;
        int base = 0;
        const cv::Size size = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, scale, edge, &base);
        auto made = std::make_shared<Text>();
        Text &t = *made;
        const int pad = edge;
        t.origin = cv::Point(pad, pad + size.height);
        cv::Mat mask = cv::Mat::zeros(size.height + base + 2 * pad, size.width + 2 * pad, CV_8UC1);
        cv::Mat fill = mask.clone();
        cv::putText(mask, s, t.origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), edge, cv::LINE_8);
        cv::putText(fill, s, t.origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), thick, cv::LINE_8);
        // The glyphs over their outline.
        t.ink = cv::Mat(mask.size(), CV_8UC3, cv::Scalar(0, 0, 0));
        t.ink.setTo(colour, fill);
        t.all = runs(mask | fill);
        return texts_.emplace(std::move(key), std::move(made)).first->second;
    }

    // The runs of the non-zero pixels of a CV_8UC1 mask, row by row.
    static std::vector<Run> runs(const cv::Mat &mask) {
        std::vector<Run> out;
        for (int y = 0; y < mask.rows; ++y) {
            const uint8_t *p = mask.ptr<uint8_t>(y);
            for (int x = 0; x < mask.cols;) {
                if (!p[x]) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < mask.cols && p[x])
                    ++x;
                out.push_back({y, start, x - start});
            }
        }
        return out;
    }

  private:
    // Shared: a line waiting to be painted outlives a clearing of the cache.
    std::map<std::string, std::shared_ptr<const Text>> texts_;
};

// Copies the runs of a line whose rows lie in y0..y1 into the picture, its
// origin at shift, clipped to the picture.
void paint_text(cv::Mat &img, const TextCache::Text &t, cv::Point shift, int y0 = 0, int y1 = INT_MAX) {
    y0 = std::max(y0, 0), y1 = std::min(y1, img.rows);
    // The runs go row by row: start at the first in y0.
    auto r = std::lower_bound(t.all.begin(), t.all.end(), y0 - shift.y,
                              [](const TextCache::Run &a, int row) { return a.row < row; });
    for (; r != t.all.end(); ++r) {
        const int y = r->row + shift.y;
        if (y >= y1) break;
        const int x0 = std::max(0, r->col + shift.x), x1 = std::min(img.cols, r->col + shift.x + r->length);
        if (x1 > x0)
            std::memcpy(img.ptr<uint8_t>(y) + size_t(x0) * 3,
                        t.ink.ptr<uint8_t>(r->row) + size_t(x0 - shift.x) * 3, size_t(x1 - x0) * 3);
    }
}

// What is drawn over a large picture: lines of text and insets drawn into
// small pictures of their own, painted in the order given when the layer
// is flushed. The picture is then cut into bands of rows for the thread
// pool: painting is mostly waiting for the picture's memory, which many
// threads do faster than one. Each band paints every item in order, so a
// pixel ends as it would drawn one item after the other.
class Layer {
  public:
    void text(std::shared_ptr<const TextCache::Text> t, cv::Point shift) {
        items_.push_back({std::move(t), cv::Mat(), shift});
    }
    void block(const cv::Mat &b, cv::Point at) { items_.push_back({nullptr, b, at}); }
    void flush(cv::Mat &img) {
        if (items_.empty()) return;
        const int bands = img.total() >= (size_t(1) << 21) ? std::clamp(img.rows / 16, 1, kLayerBands) : 1;
        auto paint = [&](int y0, int y1) {
            for (const Item &i : items_) {
                if (i.text) {
                    paint_text(img, *i.text, i.at, y0, y1);
                    continue;
                }
                const int x0 = std::max(0, i.at.x), x1 = std::min(img.cols, i.at.x + i.block.cols);
                if (x1 <= x0) continue;
                for (int y = std::max({y0, i.at.y, 0}); y < std::min({y1, i.at.y + i.block.rows, img.rows});
                     ++y)
                    std::memcpy(img.ptr<uint8_t>(y) + size_t(x0) * 3,
                                i.block.ptr<uint8_t>(y - i.at.y) + size_t(x0 - i.at.x) * 3,
                                size_t(x1 - x0) * 3);
            }
        };
        if (bands == 1)
            paint(0, img.rows);
        else
            cv::parallel_for_(
                cv::Range(0, bands),
                [&](const cv::Range &r) {
                    paint(int(int64_t(img.rows) * r.start / bands), int(int64_t(img.rows) * r.end / bands));
                },
                bands);
        items_.clear();
    }

  private:
    static constexpr int kLayerBands = 128;
    struct Item {
        std::shared_ptr<const TextCache::Text> text;
        cv::Mat block; // CV_8UC3, when no text
        cv::Point at;
    };
    std::vector<Item> items_;
};

// Text of the aids: a scale that follows the picture's height, drawn with
// a dark outline so that it reads on stars and sky alike.
struct Pen {
    TextCache &cache;
    double scale;
    int thick, line;
    Layer *layer = nullptr; // given: the text waits there to be painted
    Pen(TextCache &c, int height, double per_line = 1.0 / 40, Layer *l = nullptr) : cache(c), layer(l) {
        line = std::max(12, int(height * per_line));
        scale = line / 30.0;
        thick = std::max(1, line / 14);
    }
    void text(cv::Mat &img, const std::string &s, cv::Point at, cv::Scalar colour) const {
        auto t = cache.get(s, scale, thick, colour);
        if (layer)
            layer->text(t, at - t->origin);
        else
            paint_text(img, *t, at - t->origin);
    }
};

} // namespace

struct CaptureAids::Impl {
    cv::Mat zoom_copy;
    std::vector<uint8_t> sat_rows;
    Histogram hist;
    std::deque<std::chrono::steady_clock::time_point> frame_times;
    std::optional<SensorTiming> timing;
    int frame_length = 0, exposure = 0;
    // Free memory and space are read at most once a second.
    std::chrono::steady_clock::time_point resources_at{};
    bool resources_valid = false;
    uint64_t mem_available = 0, disk_free = 0;
    bool mem_known = false, disk_known = false;
    uint64_t clip_bytes = 0;
    int clip_frames = 0;
    std::string extra;
    TextCache text;
    std::chrono::steady_clock::time_point status_at{}; // the panel's figures are renewed twice a second
    // The key help's lines and where they go, for a picture of help_size.
    std::vector<std::pair<std::string, cv::Point>> help_lines;
    cv::Size help_size;
    cv::Mat zoom_base; // the zoom picture with its saturated samples, before it is enlarged
    cv::Mat inset;     // the histogram's inset
    Layer layer;
    SaturatedSamples saturated;                           // of the frame being drawn
    std::shared_ptr<const TextCache::Text> reticle_shape; // solid reticle lines, for reticle_unit / _thick
    int reticle_unit = 0, reticle_thick = 0;
    // The histogram's inset of the frame being drawn (counted and drawn
    // in prepare for a large frame), for a picture of inset_for's size.
    bool inset_ready = false;
    cv::Size inset_for;
    cv::Rect inset_at;
    std::string inset_line;
    void draw_inset(cv::Size picture, bool log);
};

CaptureAids::CaptureAids() : impl_(std::make_unique<Impl>()) {}
CaptureAids::~CaptureAids() = default;

void CaptureAids::setup(AidsSetup s) {
    setup_ = std::move(s);
    impl_->help_lines.clear(); // the key help is laid out again for the new keys
}

namespace {
const char *on_off(bool on) { return on ? "Enabled." : "Disabled."; }

// The aids with three settings go Off -> first -> second -> Off; each step
// says "NAME is set to LABEL." or "NAME is Disabled.".
template <class Mode> Mode step_three_way(Mode m, const char *name, const char *first, const char *second) {
    const Mode next = Mode((int(m) + 1) % 3);
    if (next == Mode::Off)
        say("%s is Disabled.\n", name);
    else
        say("%s is set to %s.\n", name, int(next) == 1 ? first : second);
    return next;
}
} // namespace

bool CaptureAids::handle_key(int key) {
    const int k = key & 0xffff;
    if (key == -1) return false;
    switch (k) {
    case kKeyFocus:
        focus_ = !focus_;
        if (!focus_) hfd_history_.clear(), focus_figure_.reset();
        say("Focus Aid is %s\n", on_off(focus_));
        return true;
    case kKeyHistogram:
        histogram_ = step_three_way(histogram_, "Histogram", "Linear", "Logarithmic");
        return true;
    case kKeySaturation:
        saturation_ = !saturation_;
        say("Saturation Highlight is %s\n", on_off(saturation_));
        return true;
    case kKeyStatus:
        status_ = !status_;
        timing_stale_ = true;
        impl_->frame_times.clear();
        impl_->resources_valid = false;
        say("Status Panel is %s\n", on_off(status_));
        return true;
    case kKeyReticle:
        reticle_ = step_three_way(reticle_, "Reticle", "Picture Centre", "Zoom Box");
        return true;
    case kKeyHelp:
        help_ = !help_;
        say("Key Help is %s\n", on_off(help_));
        return true;
    default:
        timing_stale_ = true; // the program's own key may change exposure or frame length
        return false;
    }
}

void CaptureAids::note_clip(uint64_t bytes, int frames) {
    impl_->clip_bytes = bytes;
    impl_->clip_frames = frames;
}

void CaptureAids::set_status_extra(std::string line) { impl_->extra = std::move(line); }

namespace {

const cv::Scalar kAidColour(80, 255, 80);     // text and graphs of the aids
const cv::Scalar kReticleColour(0, 220, 255); // amber

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

bool read_mem_available(uint64_t *bytes) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            *bytes = kb * 1024;
            return true;
        }
    }
    return false;
}

std::string size_text(uint64_t bytes) {
    const double b = double(bytes);
    if (b >= 1e9) return fmt("%.2f GB", b / 1e9);
    if (b >= 1e6) return fmt("%.1f MB", b / 1e6);
    return fmt("%.0f kB", b / 1e3);
}

// The last half-flux diameters in area, oldest at the left: each value
// dim, and their running median of five bright, whose smallest is marked
// and written above. A faint star's figure jumps with the sky's noise from
// frame to frame; the median shows where focus is best.
void draw_history(cv::Mat &img, cv::Rect area, const std::deque<double> &h, size_t capacity, const Pen &pen) {
    if (h.size() < 2 || area.width < 8 || area.height < 8) return;
    std::vector<double> med(h.size());
    for (size_t i = 0; i < h.size(); ++i) {
        double w[5];
        size_t k = 0;
        for (size_t j = i >= 4 ? i - 4 : 0; j <= i; ++j)
            w[k++] = h[j];
        std::sort(w, w + k);
        med[i] = w[k / 2];
    }
    const double lo = *std::min_element(h.begin(), h.end());
    const double hi = *std::max_element(h.begin(), h.end());
    // At least a tenth of the largest value high: the sky's noise alone
    // should not fill the graph.
    const double span = std::max({hi - lo, 0.1 * hi, 1e-6});
    const int bottom = area.y + area.height;
    auto at = [&](size_t i, double v) {
        return cv::Point(int(area.x + 2 + double(i) * (area.width - 4) / double(capacity - 1)),
                         int(bottom - (v - lo) / span * (area.height - 4)));
    };
    std::vector<cv::Point> raw, smooth;
    // The first medians have fewer than five values: the smallest is looked
    // for from the fifth on once there is one.
    const size_t first = std::min<size_t>(4, h.size() - 1);
    size_t best = first;
    for (size_t i = 0; i < h.size(); ++i) {
        if (i >= first && med[i] <= med[best]) best = i;
        raw.push_back(at(i, h[i]));
        smooth.push_back(at(i, med[i]));
    }
    const int t = std::max(1, area.height / 60);
    const int style = t == 1 ? cv::LINE_AA : cv::LINE_8;
    cv::polylines(img, raw, false, kAidColour * 0.45, t, style);
    cv::polylines(img, smooth, false, kAidColour, t, style);
    cv::circle(img, smooth[best], 3 * t, kWarningColour, -1);
    pen.text(img, fmt("min %.2f", med[best]), {area.x + 4, area.y}, kAidColour);
}

// Where the focus figure is measured without a zoom box: a square in the
// middle of the picture, where a user centres the star to focus on.
cv::Rect centre_box(cv::Size picture) {
    const int side = std::clamp(std::min(picture.width, picture.height) / 6,
                                std::min(64, std::min(picture.width, picture.height)), 400);
    return cv::Rect((picture.width - side) / 2, (picture.height - side) / 2, side, side);
}

} // namespace

void CaptureAids::measure(const AidsFrame &frame, cv::Size picture) {
    if (measured_) return;
    measured_ = true;
    if (!focus_) {
        focus_figure_.reset();
        return;
    }
    if (frame.mosaic.empty()) return; // a frame without samples: the figure stays as it was
    focus_box_ = frame.zoom ? *frame.zoom : centre_box(picture);
    std::optional<cv::Point2d> near;
    if (focus_figure_ && focus_box_.contains(cv::Point(int(focus_figure_->x), int(focus_figure_->y))))
        near = cv::Point2d(focus_figure_->x, focus_figure_->y);
    focus_figure_ = measure_focus(frame.mosaic, focus_box_, frame.top, true, near);
    if (focus_figure_) {
        hfd_history_.push_back(focus_figure_->hfd);
        while (hfd_history_.size() > kFocusHistory)
            hfd_history_.pop_front();
    }
}

// The histogram's inset for a picture of the given size: drawn into a
// small picture of its own, copied in with the text later.
void CaptureAids::Impl::draw_inset(cv::Size picture, bool log) {
    const int W = picture.width, H = picture.height;
    const Pen pen(text, H);
    // Inset at the bottom right: 256 columns scaled to a quarter of the width.
    const int k = std::max(1, W / 4 / 256);
    const int iw = 256 * k, ih = std::max(64, H / 5);
    inset_at = cv::Rect(std::max(0, W - iw - W / 64), std::max(0, H - ih - H / 64), std::min(iw, W),
                        std::min(ih, H));
    inset_for = picture;
    cv::Mat &box = inset;
    box.create(inset_at.size(), CV_8UC3);
    box.setTo(cv::Scalar(24, 24, 24));
    const Histogram &h = hist;
    auto value = [log](uint32_t n) { return log ? std::log1p(double(n)) : double(n); };
    double most = 1;
    for (const auto &ch : h.count)
        for (uint32_t n : ch)
            most = std::max(most, value(n));
    const cv::Scalar colours[3] = {cv::Scalar(60, 60, 255), cv::Scalar(60, 255, 60),
                                   cv::Scalar(255, 120, 60)};
    int peak_bin = 0;
    for (int b = 1; b < 256; ++b)
        if (h.count[0][size_t(b)] + h.count[1][size_t(b)] + h.count[2][size_t(b)] >
            h.count[0][size_t(peak_bin)] + h.count[1][size_t(peak_bin)] + h.count[2][size_t(peak_bin)])
            peak_bin = b;
    const int text_h = pen.line + 4;
    const int plot_h = std::max(8, inset_at.height - text_h - 4);
    for (int c = 0; c < 3; ++c) {
        std::vector<cv::Point> pts;
        pts.reserve(256);
        for (int b = 0; b < 256 && b * k < inset_at.width; ++b)
            pts.emplace_back(b * k + k / 2,
                             inset_at.height - 2 - int(value(h.count[size_t(c)][size_t(b)]) / most * plot_h));
        cv::polylines(box, pts, false, colours[c], 1, cv::LINE_8);
    }
    const int peak_value = int((int64_t(peak_bin) * (int64_t(h.top) + 1) + 128) / 256);
    inset_line = fmt("%s max %d peak %d sat %.3f%%", log ? "log" : "lin", h.highest, peak_value,
                     h.saturated_percent());
    text.get(inset_line, pen.scale, pen.thick, kAidColour); // drawn here if it is new
}

// Once a frame, in whichever of zoom_view and draw_main comes first: the
// focus measure and the search for the saturated samples, side by side on
// the thread pool (the one reads a small box, the others the whole frame).
void CaptureAids::prepare(const AidsFrame &frame, cv::Size picture) {
    Impl &im = *impl_;
    const bool want_focus = focus_ && !measured_;
    const bool want_saturated = saturation_ && !im.saturated.valid &&
                                frame.mosaic.total() >= (size_t(1) << 21) &&
                                im.saturated.start(frame.mosaic, frame.top);
    if (!want_saturated) {
        if (want_focus) measure(frame, picture);
        return;
    }
    // The histogram and its inset too, when the frame is the picture's size
    // (draw_main counts and draws them itself otherwise).
    const bool want_inset = histogram_ != HistogramMode::Off && frame.mosaic.size() == picture;
    const bool log = histogram_ == HistogramMode::Log;
    const int bands = im.saturated.bands, focus_task = want_focus ? 0 : -1,
              inset_task = want_inset ? (want_focus ? 1 : 0) : -1, first = int(want_focus) + int(want_inset);
    cv::parallel_for_(
        cv::Range(0, bands + first),
        [&](const cv::Range &r) {
            for (int i = r.start; i < r.end; ++i)
                if (i == focus_task) {
                    measure(frame, picture);
                } else if (i == inset_task) {
                    scan_mosaic(frame.mosaic, frame.zoom ? *frame.zoom : cv::Rect({0, 0}, picture), frame.top,
                                true, &im.hist);
                    if (im.hist.samples > 0) im.draw_inset(picture, log);
                } else {
                    im.saturated.find(frame.mosaic, i - first);
                }
        },
        bands + first);
    im.saturated.valid = true;
    im.inset_ready = want_inset && im.hist.samples > 0;
}

const cv::Mat &CaptureAids::zoom_view(const cv::Mat &zoom, const AidsFrame &frame) {
    if ((!focus_ && !saturation_) || zoom.empty() || zoom.type() != CV_8UC3) return zoom;
    Impl &im = *impl_;
    const cv::Point offset = frame.zoom ? frame.zoom->tl() : cv::Point(0, 0);
    // Into buffers kept from frame to frame: the zoom itself is left as it is.
    const bool paint = saturation_ && !frame.mosaic.empty();
    const int k = std::clamp(480 / std::max(1, std::max(zoom.cols, zoom.rows)), 1, 8);
    cv::Mat &base = k > 1 ? im.zoom_base : im.zoom_copy;
    const cv::Mat *from = &zoom;
    if (paint || k == 1) {
        zoom.copyTo(base);
        if (paint) paint_saturated(frame.mosaic, frame.top, {}, base, offset);
        from = &base;
    }
    // A small zoom is enlarged (whole pixels) so that the figures fit and the
    // star's shape shows.
    if (k > 1) cv::resize(*from, im.zoom_copy, cv::Size(), k, k, cv::INTER_NEAREST);
    prepare(frame, frame.mosaic.size());
    if (!focus_) return im.zoom_copy;

    cv::Mat &z = im.zoom_copy;
    const Pen pen(im.text, std::max(z.rows, 240), 1.0 / 16);
    const auto &f = focus_figure_;
    int y = pen.line;
    if (f) {
        const cv::Point2d c((f->x - offset.x + 0.5) * k, (f->y - offset.y + 0.5) * k);
        const int r = std::max(2, int(std::lround(f->hfd / 2 * k)));
        cv::circle(z, cv::Point(int(c.x), int(c.y)), r, kAidColour, 1, cv::LINE_AA);
        cv::drawMarker(z, cv::Point(int(c.x), int(c.y)), kAidColour, cv::MARKER_CROSS, std::max(6, 2 * r + 6),
                       1);
        pen.text(z, fmt("HFD %.2f  FWHM %s", f->hfd, f->fwhm_valid ? fmt("%.2f", f->fwhm).c_str() : "-"),
                 {4, y}, kAidColour);
        y += pen.line;
        pen.text(z, fmt("peak %.0f%s", f->peak, f->saturated ? "  SATURATED" : ""), {4, y},
                 f->saturated ? kWarningColour : kAidColour);
        y += pen.line;
        pen.text(z, fmt("at %.1f, %.1f", f->x, f->y), {4, y}, kAidColour);
    } else {
        pen.text(z, "no star", {4, y}, kAidColour);
    }
    const int gh = std::max(24, z.rows / 4);
    draw_history(z, cv::Rect(0, z.rows - gh - 2, z.cols, gh), hfd_history_, kFocusHistory, pen);
    return z;
}

std::vector<std::string> CaptureAids::make_status_lines() {
    Impl &im = *impl_;
    std::vector<std::string> out;
    const auto &t = im.frame_times;
    if (t.size() >= 2) {
        const double s = std::chrono::duration<double>(t.back() - t.front()).count();
        out.push_back(s > 0 ? fmt("rate %.2f fps measured", double(t.size() - 1) / s) : "rate -");
    } else {
        out.push_back("rate -");
    }
    if (timing_stale_) {
        timing_stale_ = false;
        int fl = 0, ex = 0;
        im.timing.reset();
        if (setup_.read_timing && setup_.read_timing(&fl, &ex)) {
            im.frame_length = fl;
            im.exposure = ex;
            im.timing = sensor_timing(setup_.fps, setup_.base_frame_length, fl, ex);
        }
    }
    if (im.timing) {
        const SensorTiming &s = *im.timing;
        out.back() += fmt(", sensor %.2f fps", s.fps);
        out.push_back(fmt("exposure %d lines = %.3f ms", im.exposure, s.exposure_ms));
        out.push_back(fmt("frame %d lines = %.3f ms (line %.2f us)", s.frame_lines, s.frame_ms, s.line_us));
    }
    if (setup_.camera_drops || setup_.preprocess_drops || setup_.unreadable_frames) {
        std::string d = "dropped";
        if (setup_.camera_drops) d += fmt(" %llu camera", (unsigned long long)setup_.camera_drops->load());
        if (setup_.preprocess_drops)
            d += fmt(" %llu late", (unsigned long long)setup_.preprocess_drops->load());
        if (setup_.unreadable_frames)
            d += fmt(" %llu unreadable", (unsigned long long)setup_.unreadable_frames->load());
        out.push_back(d);
    }
    if (setup_.recorder) {
        const auto now = std::chrono::steady_clock::now();
        if (!im.resources_valid || now - im.resources_at > std::chrono::seconds(1)) {
            im.resources_valid = true;
            im.resources_at = now;
            im.mem_known = read_mem_available(&im.mem_available);
            struct statvfs v {};
            im.disk_known = statvfs(setup_.output_dir.c_str(), &v) == 0;
            if (im.disk_known) im.disk_free = uint64_t(v.f_bavail) * uint64_t(v.f_frsize);
        }
        std::string line = "burst " + size_text(setup_.burst_bytes);
        if (setup_.frames_per_clip > 0) line += fmt(" (%d frames)", setup_.frames_per_clip);
        if (im.mem_known) line += ", free memory " + size_text(im.mem_available);
        out.push_back(line);
        if (im.disk_known) {
            // A written clip's size when there is one, else the burst's.
            const uint64_t clip = im.clip_bytes ? im.clip_bytes : setup_.burst_bytes;
            std::string l = "free at " + setup_.output_dir + ": " + size_text(im.disk_free);
            if (clip) l += fmt(", %llu more clips fit", (unsigned long long)(im.disk_free / clip));
            if (im.clip_bytes)
                l += fmt(" (last %s, %d frames)", size_text(im.clip_bytes).c_str(), im.clip_frames);
            if (im.mem_known && setup_.burst_bytes && im.mem_available < setup_.burst_bytes)
                l += "; burst exceeds free memory";
            out.push_back(l);
        }
    }
    if (!im.extra.empty()) out.push_back(im.extra);
    return out;
}

void CaptureAids::draw_main(cv::Mat &picture, const AidsFrame &frame) {
    if (!any_on()) {
        measured_ = false;
        impl_->saturated.valid = false;
        impl_->inset_ready = false;
        return;
    }
    Impl &im = *impl_;
    if (picture.empty() || picture.type() != CV_8UC3) {
        measured_ = false;
        im.saturated.valid = false;
        im.inset_ready = false;
        return;
    }
    const int W = picture.cols, H = picture.rows;
    const bool have_mosaic = !frame.mosaic.empty() && frame.mosaic.size() == picture.size();
    // The insets and lines of text wait in a layer painted at once; the
    // layer is flushed before anything drawn straight into the picture that
    // could lie over them, so that each pixel ends as drawn in turn.
    Layer &layer = im.layer;
    const Pen pen(im.text, H), pen_later(im.text, H, 1.0 / 40, &layer);

    prepare(frame, picture.size());

    // The histogram covers the zoom box when there is one, the highlight the
    // whole picture. A whole-picture histogram's scan marks the rows that
    // the highlight then looks at; else the highlight looks at every row in
    // one pass of its own (a marking scan first would read the frame twice).
    const bool want_hist = histogram_ != HistogramMode::Off;
    if (have_mosaic && (want_hist || saturation_)) {
        const cv::Rect whole(0, 0, W, H);
        const cv::Rect area = (want_hist && frame.zoom) ? *frame.zoom : whole;
        // Found in prepare for a large frame: painted from the lists.
        const bool listed = saturation_ && im.saturated.valid && im.saturated.size == picture.size();
        const bool marked = want_hist && saturation_ && !listed && area == whole;
        if (want_hist && !(im.inset_ready && im.inset_for == picture.size()))
            scan_mosaic(frame.mosaic, area, frame.top, true, &im.hist, marked ? &im.sat_rows : nullptr);
        if (!marked) im.sat_rows.clear();
        if (listed) {
            const SaturatedSamples &sat = im.saturated;
            cv::parallel_for_(
                cv::Range(0, sat.bands),
                [&](const cv::Range &r) {
                    for (int b = r.start; b < r.end; ++b)
                        sat.paint_band(frame.mosaic, picture, b);
                },
                sat.bands);
        } else if (saturation_) {
            paint_saturated(frame.mosaic, frame.top, im.sat_rows, picture);
        }
    }

    if (reticle_ != ReticleMode::Off) {
        cv::Point c(W / 2, H / 2);
        int unit = std::min(W, H) / 8;
        if (reticle_ == ReticleMode::ZoomBox && frame.zoom) {
            c = (frame.zoom->tl() + frame.zoom->br()) / 2;
            unit = std::max(4, std::min(frame.zoom->width, frame.zoom->height) / 4);
        }
        const int t = std::max(1, H / 480);
        const int style = t == 1 ? cv::LINE_AA : cv::LINE_8; // thick smooth lines cost more than they show
        auto draw = [&](cv::Mat &img, cv::Point at, cv::Scalar colour) {
            cv::line(img, {at.x - 4 * unit, at.y}, {at.x + 4 * unit, at.y}, colour, t, style);
            cv::line(img, {at.x, at.y - 4 * unit}, {at.x, at.y + 4 * unit}, colour, t, style);
            for (int r = 1; r <= 3; ++r)
                cv::circle(img, at, r * unit, colour, t, style);
        };
        if (style == cv::LINE_AA) {
            draw(picture, c, kReticleColour); // blended with what lies below
        } else {
            // Solid lines: drawn once for their size, then copied like text
            // wherever the centre is.
            auto &shape = im.reticle_shape;
            if (!shape || im.reticle_unit != unit || im.reticle_thick != t) {
                const int half = 4 * unit + t + 2;
                cv::Mat mask = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_8UC1);
                draw(mask, {half, half}, cv::Scalar(255));
                auto made = std::make_shared<TextCache::Text>();
                made->ink = cv::Mat(mask.size(), CV_8UC3, cv::Scalar(0, 0, 0));
                made->ink.setTo(kReticleColour, mask);
                made->all = TextCache::runs(mask);
                made->origin = {half, half};
                shape = std::move(made);
                im.reticle_unit = unit, im.reticle_thick = t;
            }
            layer.text(shape, c - shape->origin);
        }
    }

    if (want_hist && im.hist.samples > 0) { // a frame without samples shows the last counts
        if (!im.inset_ready || im.inset_for != picture.size())
            im.draw_inset(picture.size(), histogram_ == HistogramMode::Log);
        layer.block(im.inset, im.inset_at.tl());
        pen_later.text(picture, im.inset_line, {im.inset_at.x + 4, im.inset_at.y + pen.line}, kAidColour);
    }

    if (status_) {
        im.frame_times.push_back(std::chrono::steady_clock::now());
        while (im.frame_times.size() > 31)
            im.frame_times.pop_front();
        const auto now = im.frame_times.back();
        // Renewed twice a second, and at once when the first rate can be given.
        if (status_text_.empty() || timing_stale_ || im.frame_times.size() == 2 ||
            now - im.status_at >= std::chrono::milliseconds(500)) {
            status_text_ = make_status_lines();
            im.status_at = now;
        }
        // Below the program's settings line (its baseline is at height / 16).
        int y = H / 16 + pen.line + pen.line / 2;
        for (const auto &l : status_text_) {
            pen_later.text(picture, l, {W / 320 + 1, y}, kAidColour);
            y += pen.line;
        }
    }
    // What follows draws straight into the picture only for the focus
    // square without a zoom box.
    if (focus_ && !frame.zoom) layer.flush(picture);

    if (focus_ && !frame.zoom) {
        // No zoom window: the centre square, its figures below it.
        const cv::Rect box = centre_box(picture.size());
        const int t = std::max(1, H / 480);
        cv::rectangle(picture, box, kAidColour, t, cv::LINE_8);
        int y = std::min(H - 2, box.y + box.height + pen.line + t);
        const auto &f = focus_figure_;
        if (f) {
            const cv::Point c(int(std::lround(f->x)), int(std::lround(f->y)));
            cv::circle(picture, c, std::max(2, int(std::lround(f->hfd / 2))), kAidColour, t, cv::LINE_8);
            pen.text(picture,
                     fmt("HFD %.2f FWHM %s", f->hfd, f->fwhm_valid ? fmt("%.2f", f->fwhm).c_str() : "-"),
                     {box.x, y}, kAidColour);
            y += pen.line;
            pen.text(picture, fmt("peak %.0f%s", f->peak, f->saturated ? " SATURATED" : ""), {box.x, y},
                     f->saturated ? kWarningColour : kAidColour);
        } else {
            pen.text(picture, "no star", {box.x, y}, kAidColour);
        }
        y += pen.line / 2;
        draw_history(picture,
                     cv::Rect(box.x, y + pen.line, std::min(W - box.x, 2 * box.width), box.height / 2),
                     hfd_history_, kFocusHistory, pen);
    } else if (focus_ && focus_figure_) {
        // The figure beside the zoom box too, for a zoom window out of sight.
        const cv::Rect &z = *frame.zoom;
        pen_later.text(picture, fmt("HFD %.2f", focus_figure_->hfd),
                       {z.x, std::min(H - 2, z.y + z.height + pen.line)},
                       focus_figure_->saturated ? kWarningColour : kAidColour);
    }

    if (help_) {
        // The keys do not change between frames: their places are worked out
        // once for the picture's size.
        const Pen small(im.text, H, 1.0 / 48, &layer);
        if (im.help_size != picture.size() || im.help_lines.empty()) {
            im.help_size = picture.size();
            im.help_lines.clear();
            std::vector<KeyHelp> keys = setup_.keys;
            keys.push_back({"1", "focus figure of the zoomed star"});
            keys.push_back({"2", "histogram: linear, logarithmic, off"});
            keys.push_back({"3", "saturated samples in magenta"});
            keys.push_back({"4", "status: rates, drops, timing"});
            keys.push_back({"5", "reticle: centre, zoom box, off"});
            keys.push_back({"?", "this help"});
            int y = std::max(small.line, (H - int(keys.size()) * small.line) / 2 + small.line);
            // The descriptions start after the widest key, the block is
            // centred where it fits (else it starts near the left edge).
            int key_w = 0, what_w = 0;
            for (const auto &e : keys) {
                key_w = std::max(
                    key_w, cv::getTextSize(e.key, cv::FONT_HERSHEY_SIMPLEX, small.scale, small.thick, nullptr)
                               .width);
                what_w = std::max(what_w, cv::getTextSize(e.what, cv::FONT_HERSHEY_SIMPLEX, small.scale,
                                                          small.thick, nullptr)
                                              .width);
            }
            const int gap = 2 * small.line;
            const int x = std::max(W / 64, (W - key_w - gap - what_w) / 2);
            for (const auto &e : keys) {
                im.help_lines.push_back({e.key, {x, y}});
                im.help_lines.push_back({e.what, {x + key_w + gap, y}});
                y += small.line;
            }
        }
        for (const auto &l : im.help_lines)
            small.text(picture, l.first, l.second, cv::Scalar(255, 255, 255));
    }
    layer.flush(picture);
    measured_ = false;
    im.saturated.valid = false;
    im.inset_ready = false;
}

double live_sharpness(const cv::Mat &mosaic, std::optional<cv::Rect> zoom) {
    if (mosaic.empty() || mosaic.type() != CV_8UC1) return 0;
    const int stride = int(mosaic.step[0]);
    if (!zoom) return mosaic_sharpness(mosaic.data, mosaic.cols, mosaic.rows, stride);
    const cv::Rect b = *zoom & cv::Rect(0, 0, mosaic.cols, mosaic.rows);
    if (b.width < 4 || b.height < 4) return 0; // (a zero width would mean the whole frame)
    return mosaic_sharpness(mosaic.data, mosaic.cols, mosaic.rows, stride, {b.x, b.y, b.width, b.height});
}

std::string sharpness_line(double score, bool zoom_box) {
    char line[80];
    std::snprintf(line, sizeof line, "sharpness %.2f (%s)", score, zoom_box ? "zoom box" : "picture");
    return line;
}

void show_live_sharpness(CaptureAids &aids, const AidsFrame &frame) {
    if (!aids.status() || frame.mosaic.empty() || frame.mosaic.type() != CV_8UC1) return;
    aids.set_status_extra(sharpness_line(live_sharpness(frame.mosaic, frame.zoom), frame.zoom.has_value()));
}

} // namespace aids

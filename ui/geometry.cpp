#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace ui {

View fit_view(int area_w, int area_h, int pic_w, int pic_h, bool scaled) {
    View v;
    if (!scaled || pic_w <= 0 || pic_h <= 0 || area_w <= 0 || area_h <= 0) return v;
    v.scale = std::min(double(area_w) / pic_w, double(area_h) / pic_h);
    v.x0 = (area_w - pic_w * v.scale) / 2.0;
    v.y0 = (area_h - pic_h * v.scale) / 2.0;
    return v;
}

void to_picture(const View &view, double wx, double wy, int &x, int &y) {
    double fx = (wx - view.x0) / view.scale;
    double fy = (wy - view.y0) / view.scale;
    // Limit to int before converting: a pointer far outside a tiny picture
    // must not make the conversion overflow.
    constexpr double lim = 1 << 30;
    x = static_cast<int>(std::floor(std::clamp(fx, -lim, lim)));
    y = static_cast<int>(std::floor(std::clamp(fy, -lim, lim)));
}

Rect initial_size(int pic_w, int pic_h, const Rect &screen) {
    Rect r{0, 0, std::max(pic_w, 1), std::max(pic_h, 1)};
    if (screen.w <= 0 || screen.h <= 0 || (r.w <= screen.w && r.h <= screen.h)) return r;
    double s = std::min(double(screen.w) / r.w, double(screen.h) / r.h);
    r.w = std::max(1, static_cast<int>(r.w * s));
    r.h = std::max(1, static_cast<int>(r.h * s));
    return r;
}

Rect place_window(const std::vector<Rect> &open, int w, int h, const Rect &screen) {
    constexpr int gap = 8, step = 32;
    Rect r{screen.x, screen.y, w, h};
    if (open.empty()) return r;
    auto overlaps = [&](int x, int y) {
        return std::any_of(open.begin(), open.end(), [&](const Rect &o) {
            return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
        });
    };
    auto fits = [&](int x, int y) {
        return x + w <= screen.x + screen.w && y + h <= screen.y + screen.h && !overlaps(x, y);
    };
    // Side by side: the topmost, then leftmost place that covers no open
    // window, with its top at an open window's top edge or just under one,
    // and its left edge at the screen's or just right of a window.
    std::vector<int> ys{screen.y}, xs{screen.x};
    for (const Rect &o : open) {
        ys.push_back(o.y);
        ys.push_back(o.y + o.h + gap);
        xs.push_back(o.x + o.w + gap);
    }
    std::sort(ys.begin(), ys.end());
    std::sort(xs.begin(), xs.end());
    for (int y : ys)
        for (int x : xs)
            if (fits(x, y)) {
                r.x = x;
                r.y = y;
                return r;
            }
    // Cascade: the first free diagonal slot that no open window starts at.
    for (int k = 1;; ++k) {
        int x = screen.x + k * step, y = screen.y + k * step;
        bool taken =
            std::any_of(open.begin(), open.end(), [&](const Rect &o) { return o.x == x && o.y == y; });
        bool off = x + std::min(w, screen.w / 2) > screen.x + screen.w ||
                   y + std::min(h, screen.h / 2) > screen.y + screen.h;
        if (!taken || off) {
            r.x = off ? screen.x + step : x;
            r.y = off ? screen.y + step : y;
            return r;
        }
    }
}

} // namespace ui

// Where a picture sits in its window and where windows open: plain
// arithmetic, free of GTK, shared by the drawing and the mouse handling.
#pragma once

#include <vector>

namespace ui {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// A picture pixel (px, py) covers the window area starting at
// (x0 + px * scale, y0 + py * scale), scale window pixels wide.
struct View {
    double scale = 1.0;
    double x0 = 0.0, y0 = 0.0;
};

// Resizable windows scale the picture to the window keeping its aspect
// ratio, centred; auto-size windows show it 1:1 from the top-left corner.
View fit_view(int area_w, int area_h, int pic_w, int pic_h, bool scaled);

// Window position -> picture pixel, the inverse of the view. Positions left
// of or above the picture give negative values, those past its end values
// beyond its size: a drag that leaves the window keeps being reported.
void to_picture(const View &view, double wx, double wy, int &x, int &y);

// Size a resizable window first opens at: the picture's own (1:1), or, for
// a picture larger than the screen area, the largest size of the same
// aspect ratio that fits.
Rect initial_size(int pic_w, int pic_h, const Rect &screen);

// Where a new window of w x h opens: side by side with the windows already
// open (at the end of a row, or in a new row under them) without covering
// any; when the screen has no such room, in a cascade from the top-left
// corner, so that no new window lands exactly over an earlier one.
Rect place_window(const std::vector<Rect> &open, int w, int h, const Rect &screen);

} // namespace ui

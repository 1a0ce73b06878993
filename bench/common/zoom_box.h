// The selection the viewer benchmarks track: a 100 x 148 box (inner
// template) in the middle of a w x h picture, made by the mouse as a user
// drags it.
#pragma once

#include "say.h"
#include "zoom.h"

inline void select_centre_box(ZoomState &zoom, int w, int h) {
    zoom.Width = w;
    zoom.Height = h;
    const cv::Point a(w / 2 - 50, h / 2 - 74);
    say_capture_begin();
    zoom_mouse(zoom, Geometry::Inner, 1, a.x, a.y);
    zoom_mouse(zoom, Geometry::Inner, 0, a.x + 103, a.y + 151); // 100 x 148
    zoom_mouse(zoom, Geometry::Inner, 4, a.x + 103, a.y + 151);
    say_capture_end();
}

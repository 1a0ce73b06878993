// The gain and exposure line drawn into the viewer picture.
#pragma once

#include <opencv2/core.hpp>
#include <string>

struct OverlayFont {
    double hscale; // width * 5 / 3200
    double vscale; // height * 5 / 2400
    int thickness; // width / 320
};

OverlayFont viewer_font(int width, int height);

// Baseline origin of the text: (width / 320 + 1, height / 16).
cv::Point overlay_origin(int width, int height);

// Hershey simplex, anti-aliased, colour (200, 200, 200). The glyphs are
// drawn at the vertical scale; when the horizontal scale differs they are
// drawn into a mask that is then stretched horizontally by hscale / vscale
// and blended in, so that both scales hold.
void draw_overlay(cv::Mat &rgb, const std::string &text, const OverlayFont &font, cv::Point origin);

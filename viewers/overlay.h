// The gain and exposure line drawn into the viewer picture.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct OverlayFont {
    double hscale; // width * 5 / 3200
    double vscale; // height * 5 / 2400
    int thickness; // width / 320
};

OverlayFont viewer_font(int width, int height);

// Baseline origin of the text: (width / 320 + 1, height / 16).
cv::Point overlay_origin(int width, int height);

// Hershey simplex, anti-aliased, colour (200, 200, 200). The glyphs are
// drawn at the vertical scale into a coverage mask; when the horizontal
// scale differs by more than 1 % the mask is stretched horizontally by
// hscale / vscale, so that both scales hold. The mask is then blended into
// the picture, which gives what drawing the text straight into it gives.
// The mask is kept until the text, the font or the origin changes: the line
// changes only when a key changes a value.
class OverlayText {
  public:
    void draw(cv::Mat &rgb, const std::string &text, const OverlayFont &font, cv::Point origin);

  private:
    void render(const std::string &text, const OverlayFont &font, cv::Point origin);

    std::string text_;
    OverlayFont font_{};
    cv::Point origin_;
    bool valid_ = false;
    cv::Mat mask_; // coverage, 0..255
    cv::Point at_; // picture position of the mask's top-left pixel
    struct Run {
        int row, col, length; // in mask coordinates; coverage non-zero throughout
    };
    std::vector<Run> runs_; // the glyphs cover a fraction of the mask
};

// One-off form of OverlayText::draw.
void draw_overlay(cv::Mat &rgb, const std::string &text, const OverlayFont &font, cv::Point origin);

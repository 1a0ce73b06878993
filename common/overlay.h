// The settings line every live picture carries: Hershey simplex,
// anti-aliased, colour (200, 200, 200), with a horizontal scale of
// width * 5 / 3200, a vertical one of height * 5 / 2400 and a thickness of
// width / 320, its baseline starting at (width / 320 + 1, height / 16).
//
// A line that would run past the picture's right edge (leaving less margin
// there than the origin leaves on the left) is drawn smaller: both scales,
// and the thickness, shrink by one factor until it fits; its origin stays.
// A line that fits is drawn with the font as given.
//
// cv::putText has one scale. Where the two differ, the glyphs are drawn at
// the vertical scale into a coverage mask that is stretched horizontally by
// hscale / vscale and blended into the picture, so each scale holds on its
// own axis. Text reaching past the picture's edges is clipped.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct OverlayFont {
    double hscale = 0; // width * 5 / 3200
    double vscale = 0; // height * 5 / 2400
    int thickness = 0; // width / 320
};

OverlayFont overlay_font(int width, int height);
cv::Point overlay_origin(int width, int height);

inline const cv::Scalar kOverlayColour(200, 200, 200);

// The font that fits text at origin into a picture picture_width wide: font
// itself when the text fits (or when the origin leaves no room at all).
OverlayFont fit_overlay_font(const std::string &text, const OverlayFont &font, cv::Point origin,
                             int picture_width);

// One-off drawing: equal scales are OpenCV's own text.
void draw_overlay(cv::Mat &img, const std::string &text, const OverlayFont &font, cv::Point origin);

// The same line drawn every frame (the viewers): the mask is kept until the
// text, the font or the origin changes, and scales within 1 % of each other
// are drawn at one scale (a 4:3 picture's are: 6.3375 and 6.3333 at
// 4056 x 3040).
class OverlayText {
  public:
    void draw(cv::Mat &img, const std::string &text, const OverlayFont &font, cv::Point origin);

  private:
    void render(const std::string &text, const OverlayFont &font, cv::Point origin, int cols);

    std::string text_;
    OverlayFont font_{}; // as asked for; the mask is drawn with the fitted one
    cv::Point origin_;
    int cols_ = 0; // picture width the mask was fitted to
    bool valid_ = false;
    cv::Mat mask_; // coverage, 0..255
    cv::Point at_; // picture position of the mask's top-left pixel
    struct Run {
        int row, col, length; // in mask coordinates; coverage non-zero throughout
    };
    std::vector<Run> runs_; // the glyphs cover a fraction of the mask
};

// The preview of snapDuo, Dwell and DwellBayer: the window "Tova Viewer",
// the 8-bit mosaic view BayerImg, its colour version BGRImg, and the
// overlay font.
#pragma once

#include <opencv2/core.hpp>
#include <string>

inline constexpr const char *kStillWindow = "Tova Viewer";

// Hershey simplex with a horizontal scale of width * 5 / 3200 and a
// vertical one of height * 5 / 2400, thickness width / 320, anti-aliased.
struct OverlayFont {
    double hscale = 0, vscale = 0;
    int thickness = 0;
    static OverlayFont for_size(int width, int height);
};

// Draws text with its baseline starting at org in colour; each scale of
// the font applies to its own axis.
void draw_overlay(cv::Mat &image, const std::string &text, cv::Point org, const OverlayFont &font,
                  cv::Scalar colour = cv::Scalar(200, 200, 200));

struct StillView {
    cv::Mat BayerImg; // CV_8UC1, one contiguous run of width x height bytes
    cv::Mat BGRImg;   // CV_8UC3
    OverlayFont font;

    // The window and the images of the profile's size.
    void create(int width, int height);
    // Bytes of BayerImg (pixels the preview passes may write).
    size_t pixels() const { return BayerImg.total(); }
    // BayerImg demosaiced into BGRImg (conversion code 46).
    void demosaic();
    void show();
    // Releases the images and destroys the window.
    void release();
};

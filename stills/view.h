// The preview of snapDuo, Dwell and DwellBayer: the main window
// (ui::kMainWindow), the 8-bit mosaic view BayerImg, its colour version
// BGRImg, and the overlay font.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "overlay.h"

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

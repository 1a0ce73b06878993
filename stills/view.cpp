/*
 * Samples written to BayerImg pass through demosaic into BGRImg, the image that show puts in the
 * window.
 */
#include "view.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "window.h"

void StillView::create(int width, int height) {
    ui::named_window(ui::kMainWindow, ui::WINDOW_NORMAL);
    // A negative size becomes 0, giving an empty image.
    BayerImg.create(std::max(height, 0), std::max(width, 0), CV_8UC1);
    BayerImg.setTo(cv::Scalar(0));
    BGRImg.create(std::max(height, 0), std::max(width, 0), CV_8UC3);
    BGRImg.setTo(cv::Scalar(0, 0, 0));
    font = overlay_font(width, height);
}

void StillView::demosaic() {
    // cvtColor throws on an empty source, so a zero-sized picture skips it.
    if (!BayerImg.empty()) cv::cvtColor(BayerImg, BGRImg, cv::COLOR_BayerBG2BGR);
}

void StillView::show() { ui::imshow(ui::kMainWindow, BGRImg); }

void StillView::release() {
    BayerImg.release();
    BGRImg.release();
    ui::destroy_window(ui::kMainWindow);
}

#include "view.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "window.h"

OverlayFont OverlayFont::for_size(int width, int height) {
    OverlayFont f;
    f.hscale = width * 5.0 / 3200.0;
    f.vscale = height * 5.0 / 2400.0;
    f.thickness = width / 320;
    return f;
}

void draw_overlay(cv::Mat &image, const std::string &text, cv::Point org, const OverlayFont &font,
                  cv::Scalar colour) {
    if (font.vscale <= 0 || font.hscale <= 0 || image.empty()) return;
    const int face = cv::FONT_HERSHEY_SIMPLEX;
    if (std::abs(font.hscale - font.vscale) < 1e-9) {
        cv::putText(image, text, org, face, font.vscale, colour, font.thickness, cv::LINE_AA);
        return;
    }
    // putText has one scale: draw at the vertical scale into a coverage
    // mask, stretch the mask horizontally by hscale / vscale and blend it in.
    int baseline = 0;
    const int t = std::max(font.thickness, 1);
    cv::Size size = cv::getTextSize(text, face, font.vscale, t, &baseline);
    const int margin = t + 1;
    cv::Mat mask(size.height + baseline + 2 * margin, size.width + 2 * margin, CV_8UC1, cv::Scalar(0));
    const cv::Point at(margin, margin + size.height);
    cv::putText(mask, text, at, face, font.vscale, cv::Scalar(255), font.thickness, cv::LINE_AA);
    const double stretch = font.hscale / font.vscale;
    const int cols = std::max(1, int(std::lround(mask.cols * stretch)));
    cv::Mat wide;
    cv::resize(mask, wide, cv::Size(cols, mask.rows), 0, 0, cv::INTER_LINEAR);

    // Where the mask's origin lands in the image, and the part that is inside.
    const int x0 = org.x - int(std::lround(margin * stretch)), y0 = org.y - at.y;
    cv::Rect in_image = cv::Rect(x0, y0, wide.cols, wide.rows) & cv::Rect(0, 0, image.cols, image.rows);
    if (in_image.empty()) return;
    const int channels = image.channels();
    for (int y = in_image.y; y < in_image.y + in_image.height; ++y) {
        const uchar *m = wide.ptr<uchar>(y - y0);
        uchar *px = image.ptr<uchar>(y);
        for (int x = in_image.x; x < in_image.x + in_image.width; ++x) {
            const int a = m[x - x0];
            if (a == 0) continue;
            for (int c = 0; c < channels; ++c) {
                uchar &v = px[x * channels + c];
                v = uchar((v * (255 - a) + int(colour[c]) * a + 127) / 255);
            }
        }
    }
}

void StillView::create(int width, int height) {
    ui::named_window(kStillWindow, ui::WINDOW_NORMAL);
    BayerImg.create(std::max(height, 0), std::max(width, 0), CV_8UC1);
    BayerImg.setTo(cv::Scalar(0));
    BGRImg.create(std::max(height, 0), std::max(width, 0), CV_8UC3);
    BGRImg.setTo(cv::Scalar(0, 0, 0));
    font = OverlayFont::for_size(width, height);
}

void StillView::demosaic() {
    if (!BayerImg.empty()) cv::cvtColor(BayerImg, BGRImg, cv::COLOR_BayerBG2BGR);
}

void StillView::show() { ui::imshow(kStillWindow, BGRImg); }

void StillView::release() {
    BayerImg.release();
    BGRImg.release();
    ui::destroy_window(kStillWindow);
}

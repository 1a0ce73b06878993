#include "overlay.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {
const cv::Scalar kTextColour(200, 200, 200);
}

OverlayFont viewer_font(int width, int height) {
    return {double(width) * 5 / 3200, double(height) * 5 / 2400, width / 320};
}

cv::Point overlay_origin(int width, int height) { return {width / 320 + 1, height / 16}; }

void draw_overlay(cv::Mat &rgb, const std::string &text, const OverlayFont &font, cv::Point origin) {
    if (font.vscale <= 0 || font.hscale <= 0) return;
    if (std::fabs(font.hscale - font.vscale) < 1e-9) {
        cv::putText(rgb, text, origin, cv::FONT_HERSHEY_SIMPLEX, font.vscale, kTextColour, font.thickness,
                    cv::LINE_AA);
        return;
    }
    int baseline = 0;
    const int pad = font.thickness + 2;
    const cv::Size size =
        cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, font.vscale, font.thickness, &baseline);
    cv::Mat mask(size.height + baseline + 2 * pad, size.width + 2 * pad, CV_8UC1, cv::Scalar(0));
    const cv::Point at(pad, pad + size.height);
    cv::putText(mask, text, at, cv::FONT_HERSHEY_SIMPLEX, font.vscale, cv::Scalar(255), font.thickness,
                cv::LINE_AA);
    const double fx = font.hscale / font.vscale;
    cv::Mat stretched;
    cv::resize(mask, stretched, cv::Size(std::max(1, int(std::lround(mask.cols * fx))), mask.rows), 0, 0,
               cv::INTER_LINEAR);
    // Place the stretched mask so that its text origin lands on origin.
    const int x0 = origin.x - int(std::lround(at.x * fx)), y0 = origin.y - at.y;
    const cv::Rect dst_rect =
        cv::Rect(x0, y0, stretched.cols, stretched.rows) & cv::Rect(0, 0, rgb.cols, rgb.rows);
    for (int r = dst_rect.y; r < dst_rect.y + dst_rect.height; ++r) {
        const uchar *a = stretched.ptr<uchar>(r - y0);
        cv::Vec3b *p = rgb.ptr<cv::Vec3b>(r);
        for (int c = dst_rect.x; c < dst_rect.x + dst_rect.width; ++c) {
            const int alpha = a[c - x0];
            if (alpha == 0) continue;
            for (int ch = 0; ch < 3; ++ch)
                p[c][ch] = uchar((p[c][ch] * (255 - alpha) + int(kTextColour[ch]) * alpha + 127) / 255);
        }
    }
}

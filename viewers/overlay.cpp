/*
 * Draws a line of text onto a three-channel, 8-bit picture, with separate horizontal and vertical
 * scales. The text is first rendered into a coverage mask, which is then indexed as runs of
 * non-zero pixels. Drawing blends the text colour into the picture along those runs. Mask, runs
 * and position are kept between calls and rebuilt only when the text, font or origin changes.
 */
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {
const cv::Scalar kTextColour(200, 200, 200); // one value in all three channels
// A 4:3 picture has scales within a fraction of a per cent (6.3375 and
// 6.3333 at 4056 x 3040): one scale is as good there.
constexpr double kSameScale = 0.01;
} // namespace

// At 640 x 480 this gives scales of 1.0 and 1.0 and a thickness of 2.
OverlayFont viewer_font(int width, int height) {
    return {double(width) * 5 / 3200, double(height) * 5 / 2400, width / 320};
}

cv::Point overlay_origin(int width, int height) { return {width / 320 + 1, height / 16}; }

void OverlayText::render(const std::string &text, const OverlayFont &font, cv::Point origin) {
    text_ = text;
    font_ = font;
    origin_ = origin;
    valid_ = true;
    // Non-positive scales leave the mask empty, which draw takes as nothing to paint, so the old
    // runs are not used.
    mask_.release();
    if (font.vscale <= 0 || font.hscale <= 0) return;
    int baseline = 0;
    // The margin keeps thick, antialiased strokes from being cut off at the mask's border.
    const int pad = font.thickness + 2;
    const cv::Size size =
        cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, font.vscale, font.thickness, &baseline);
    cv::Mat mask(size.height + baseline + 2 * pad, size.width + 2 * pad, CV_8UC1, cv::Scalar(0));
    const cv::Point text_at(pad, pad + size.height); // the text origin inside the mask
    cv::putText(mask, text, text_at, cv::FONT_HERSHEY_SIMPLEX, font.vscale, cv::Scalar(255), font.thickness,
                cv::LINE_AA);
    // The text is drawn at the vertical scale, then only its width is stretched: scales 2.0 and
    // 1.0 double the columns and keep the rows.
    double fx = font.hscale / font.vscale;
    if (std::fabs(fx - 1) <= kSameScale) {
        fx = 1;
        mask_ = mask;
    } else {
        cv::resize(mask, mask_, cv::Size(std::max(1, int(std::lround(mask.cols * fx))), mask.rows), 0, 0,
                   cv::INTER_LINEAR);
    }
    // Places the mask so that the text origin inside it, stretched like the columns, lands on
    // origin.
    at_ = {origin.x - int(std::lround(text_at.x * fx)), origin.y - text_at.y};
    runs_.clear();
    for (int r = 0; r < mask_.rows; ++r) {
        const uchar *a = mask_.ptr<uchar>(r);
        for (int c = 0; c < mask_.cols;) {
            if (a[c] == 0) {
                ++c;
                continue;
            }
            const int start = c;
            while (c < mask_.cols && a[c] != 0)
                ++c;
            runs_.push_back({r, start, c - start});
        }
    }
}

void OverlayText::draw(cv::Mat &rgb, const std::string &text, const OverlayFont &font, cv::Point origin) {
    if (!valid_ || text != text_ || origin != origin_ || font.hscale != font_.hscale ||
        font.vscale != font_.vscale || font.thickness != font_.thickness)
        render(text, font, origin);
    if (mask_.empty()) return;
    // (p * (255 - a) + 200 * a + 127) / 255 for every coverage a and sample p;
    // the colour is the same in all three channels.
    static const std::vector<uchar> blend = [] {
        std::vector<uchar> t(256 * 256);
        const int c = int(kTextColour[0]);
        for (int a = 0; a < 256; ++a)
            for (int p = 0; p < 256; ++p)
                t[size_t(a) * 256 + p] = uchar((p * (255 - a) + c * a + 127) / 255);
        return t;
    }();
    for (const Run &run : runs_) {
        const int y = at_.y + run.row;
        if (y < 0 || y >= rgb.rows) continue;
        // the run's part inside the picture
        const int x0 = std::max(at_.x + run.col, 0), x1 = std::min(at_.x + run.col + run.length, rgb.cols);
        // Shifted by at_.x so that the picture column x indexes the mask too.
        const uchar *a = mask_.ptr<uchar>(run.row) - at_.x;
        uchar *p = rgb.ptr<uchar>(y);
        for (int x = x0; x < x1; ++x) {
            const uchar *row = &blend[size_t(a[x]) * 256];
            uchar *px = p + 3 * x;
            px[0] = row[px[0]];
            px[1] = row[px[1]];
            px[2] = row[px[2]];
        }
    }
}

void draw_overlay(cv::Mat &rgb, const std::string &text, const OverlayFont &font, cv::Point origin) {
    // The temporary keeps nothing, so each call renders anew.
    OverlayText().draw(rgb, text, font, origin);
}

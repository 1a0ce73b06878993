#include "frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "gamma.h"

namespace {
// Below this many bytes a frame is copied on the calling thread: starting
// the team costs more than the copy.
constexpr long kParallelCopyBytes = 1L << 20;
const cv::Scalar kOverlayColour(200, 200, 200, 0);
} // namespace

cv::Mat make_mosaic_image(int width, int height) {
    if (width <= 0 || height <= 0) return cv::Mat();
    cv::Mat store(height, mosaic_pitch(width), CV_8UC1, cv::Scalar(0));
    return store(cv::Rect(0, 0, width, height));
}

void copy_mosaic(const uint8_t *src, int src_width, int src_height, cv::Mat &dst, bool one_thread) {
    if (!src || dst.empty() || src_width <= 0 || src_height <= 0) return;
    const int rows = std::min(dst.rows, src_height);
    const size_t cols = size_t(std::min(dst.cols, src_width));
    const size_t src_pitch = size_t(src_width);
    const bool parallel = !one_thread && long(rows) * long(cols) >= kParallelCopyBytes;
    if (!parallel && cols == src_pitch && dst.step == cols) { // no padding either side: one block
        std::memcpy(dst.data, src, size_t(rows) * cols);
        return;
    }
#pragma omp parallel for schedule(static) if (parallel)
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst.ptr<uint8_t>(r), src + size_t(r) * src_pitch, cols);
}

void develop(const cv::Mat &bayer, cv::Mat &rgb, bool gamma) {
    if (bayer.empty()) return;
    cv::cvtColor(bayer, rgb, cv::COLOR_BayerBG2BGR);
    if (gamma) GammaCorrection(rgb, rgb);
}

void convert_frame(const FrameRecord &frame, cv::Mat &bayer, cv::Mat &rgb, bool gamma) {
    copy_mosaic(static_cast<const uint8_t *>(frame.data), frame.width, frame.height, bayer);
    develop(bayer, rgb, gamma);
}

OverlayFont overlay_font(int width, int height) {
    OverlayFont f;
    f.hscale = double(width) * 5 / 3200;
    f.vscale = double(height) * 5 / 2400;
    f.thickness = width / 320;
    return f;
}

void draw_overlay(cv::Mat &img, const std::string &text, cv::Point origin, const OverlayFont &font) {
    if (img.empty() || text.empty() || !(font.hscale > 0) || !(font.vscale > 0)) return;
    const int face = cv::FONT_HERSHEY_SIMPLEX;
    if (std::abs(font.hscale - font.vscale) < 1e-9) {
        cv::putText(img, text, origin, face, font.vscale, kOverlayColour, font.thickness, cv::LINE_AA);
        return;
    }
    // Coverage mask at the vertical scale, stretched across, then blended.
    int baseline = 0;
    const int thick = std::max(font.thickness, 1);
    cv::Size size = cv::getTextSize(text, face, font.vscale, thick, &baseline);
    const int pad = thick + 2;
    cv::Mat mask(size.height + baseline + 2 * pad, size.width + 2 * pad, CV_8UC1, cv::Scalar(0));
    const cv::Point at(pad, pad + size.height);
    cv::putText(mask, text, at, face, font.vscale, cv::Scalar(255), font.thickness, cv::LINE_AA);
    const double stretch = font.hscale / font.vscale;
    const int wide = std::max(1, int(std::lround(mask.cols * stretch)));
    cv::Mat stretched;
    cv::resize(mask, stretched, cv::Size(wide, mask.rows), 0, 0, cv::INTER_LINEAR);

    // Mask pixel (x, y) lands on image pixel (x + dx, y + dy).
    const int dx = origin.x - int(std::lround(at.x * stretch));
    const int dy = origin.y - at.y;
    const cv::Rect onto =
        cv::Rect(dx, dy, stretched.cols, stretched.rows) & cv::Rect(0, 0, img.cols, img.rows);
    if (onto.empty()) return;
    for (int y = onto.y; y < onto.y + onto.height; ++y) {
        const uint8_t *m = stretched.ptr<uint8_t>(y - dy);
        uint8_t *p = img.ptr<uint8_t>(y);
        const int cn = img.channels();
        for (int x = onto.x; x < onto.x + onto.width; ++x) {
            const int a = m[x - dx];
            if (a == 0) continue;
            for (int c = 0; c < cn; ++c) {
                uint8_t &v = p[x * cn + c];
                v = uint8_t((v * (255 - a) + int(kOverlayColour[c]) * a + 127) / 255);
            }
        }
    }
}

void free_frame(FrameRecord *frame) {
    if (!frame) return;
    std::free(frame->data);
    std::free(frame);
}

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


void free_frame(FrameRecord *frame) {
    if (!frame) return;
    std::free(frame->data);
    std::free(frame);
}

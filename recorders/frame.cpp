#include "frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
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

void develop_rows(const cv::Mat &bayer, int y0, int y1, const cv::Mat &lut, cv::Mat &scratch, cv::Mat &band) {
    y0 = std::max(y0, 0);
    y1 = std::min(y1, bayer.rows);
    if (bayer.empty() || y1 <= y0) {
        band.release();
        return;
    }
    // Bilinear demosaic reads one row either side; two keep the mosaic's
    // phase (the band starts on an even row, as the picture does). The
    // outer rows of a band are the demosaic's own border copies and are
    // dropped, except where they are the picture's border too.
    const int r0 = std::max(0, y0 - 2), r1 = std::min(bayer.rows, y1 + 2);
    if ((r0 & 1) != 0) { // only a band starting on an odd row
        develop(bayer, scratch, true);
        scratch.rowRange(y0, y1).copyTo(band);
        return;
    }
    cv::cvtColor(bayer.rowRange(r0, r1), scratch, cv::COLOR_BayerBG2BGR);
    band = scratch.rowRange(y0 - r0, y1 - r0);
    cv::LUT(band, lut, band);
}

void convert_frame(const FrameRecord &frame, cv::Mat &bayer, cv::Mat &rgb, bool gamma) {
    copy_mosaic(static_cast<const uint8_t *>(frame.data), frame.width, frame.height, bayer);
    develop(bayer, rgb, gamma);
}

Burst::~Burst() { clear(); }

bool Burst::reset(int capacity) {
    clear();
    slots_.reset();
    capacity_ = 0;
    if (capacity < 0) return false;
    if (capacity == 0) return true;
    slots_.reset(new (std::nothrow) std::atomic<FrameRecord *>[size_t(capacity)]);
    if (!slots_) return false;
    for (int i = 0; i < capacity; ++i)
        slots_[size_t(i)].store(nullptr, std::memory_order_relaxed);
    capacity_ = capacity;
    return true;
}

bool Burst::put(int i, OwnedFrame frame) {
    if (i < 0 || i >= capacity_) return false; // frame released on the way out
    OwnedFrame earlier(slots_[size_t(i)].exchange(frame.release(), std::memory_order_acq_rel));
    return true;
}

const FrameRecord *Burst::peek(int i) const {
    if (i < 0 || i >= capacity_) return nullptr;
    return slots_[size_t(i)].load(std::memory_order_acquire);
}

int Burst::held_count() const {
    int held = 0;
    for (int i = 0; i < capacity_; ++i)
        held += peek(i) != nullptr;
    return held;
}

OwnedFrame Burst::take(int i) {
    if (i < 0 || i >= capacity_) return nullptr;
    return OwnedFrame(slots_[size_t(i)].exchange(nullptr, std::memory_order_acq_rel));
}

void Burst::clear() {
    for (int i = 0; i < capacity_; ++i)
        take(i); // released as it goes
}

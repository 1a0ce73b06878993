#include "avi.h"

#include <cmath>
#include <opencv2/videoio.hpp>

namespace {
// OpenCV's FFmpeg backend keeps a fractional rate exactly (29.97, 187.34,
// 0.5) but from about 600 frames per second on it clamps the header to 600
// and drops frames whose time stamps then collide. OpenCV's own MJPEG
// writer keeps every frame at any rate and stores the rate as a whole
// number, which from 600 on is within 0.1 %; it cannot store rates below 1.
constexpr double kFfmpegRateLimit = 600.0;
} // namespace

struct AviWriter::Impl {
    cv::VideoWriter writer;
    cv::Size size;
};

AviWriter::AviWriter() : impl_(std::make_unique<Impl>()) {}
AviWriter::~AviWriter() { close(); }

bool AviWriter::open(const std::string &path, double fps, cv::Size size) {
    close();
    impl_->size = size;
    // The rate goes into the header as a fraction; one that is not a
    // positive finite number (a burst timed at zero seconds) has none.
    if (!std::isfinite(fps) || fps <= 0) return false;
    const int api = fps < kFfmpegRateLimit ? cv::CAP_FFMPEG : cv::CAP_OPENCV_MJPEG;
    return impl_->writer.open(path, api, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size, true);
}

bool AviWriter::is_open() const { return impl_->writer.isOpened(); }

bool AviWriter::write(const cv::Mat &frame) {
    if (!is_open() || frame.size() != impl_->size || frame.type() != CV_8UC3) return false;
    impl_->writer.write(frame);
    return true;
}

void AviWriter::close() {
    if (impl_ && impl_->writer.isOpened()) impl_->writer.release();
}

#include "avi.h"

#include <opencv2/videoio.hpp>

struct AviWriter::Impl {
    cv::VideoWriter writer;
    cv::Size size;
};

AviWriter::AviWriter() : impl_(std::make_unique<Impl>()) {}
AviWriter::~AviWriter() { close(); }

bool AviWriter::open(const std::string &path, double fps, cv::Size size) {
    close();
    impl_->size = size;
    return impl_->writer.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size, true);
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

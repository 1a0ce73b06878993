// The suite's clip format: Motion-JPEG AVI ("MJPG"), 8-bit BGR frames, a
// frame rate given as a double. Every clip writer goes through this.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>

class AviWriter {
  public:
    AviWriter();
    ~AviWriter();
    AviWriter(const AviWriter &) = delete;
    AviWriter &operator=(const AviWriter &) = delete;

    // False when the file cannot be created or fps is not a positive finite
    // number.
    bool open(const std::string &path, double fps, cv::Size size);
    bool is_open() const;
    // frame: CV_8UC3, BGR, the size given to open.
    bool write(const cv::Mat &frame);
    // Completes and closes the file.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

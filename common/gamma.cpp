/*
 * Maps 8-bit samples through a 256-entry table whose results are truncated: gamma 2.0 takes 64 to
 * 127.
 */
#include "gamma.h"

#include <cmath>
#include <opencv2/core.hpp>

cv::Mat gamma_table(double gamma) {
    cv::Mat lut(1, 256, CV_8U);
    for (int i = 0; i < 256; ++i)
        lut.at<uchar>(i) = uchar(int(std::pow(i / 255.0, 1.0 / gamma) * 255.0));
    return lut;
}

void GammaCorrection(const cv::Mat &src, cv::Mat &dst, double gamma) {
    cv::LUT(src, gamma_table(gamma), dst);
}

// The gamma table: entry i = (int)(255 * (i / 255)^(1 / 2.2)), applied with
// OpenCV's look-up table to every channel.
#pragma once

#include <opencv2/core.hpp>

// 1 x 256, CV_8U. Built on every call, as the programs rebuild it per use.
cv::Mat gamma_table(double gamma = 2.2);

// dst may be src.
void GammaCorrection(const cv::Mat &src, cv::Mat &dst, double gamma = 2.2);

/*
 * Finds where a template best fits an image with OpenCV, and copies blocks between images after a
 * bounds check.
 */
#include "track.h"

#include <opencv2/imgproc.hpp>

MatchResult best_match(const cv::Mat &search, const cv::Mat &templ) {
    cv::Mat result;
    cv::matchTemplate(search, templ, result, cv::TM_CCORR_NORMED);
    MatchResult r;
    cv::minMaxLoc(result, nullptr, &r.maxval, nullptr, &r.loc);
    return r;
}

bool imageCopy(int x, int y, const cv::Mat &src, cv::Mat &dst) {
    // In a 100-wide src, a 10-wide block fits at x = 90 but not at 91.
    if (x < 0 || y < 0 || x + dst.cols > src.cols || y + dst.rows > src.rows) return false;
    src(cv::Rect(x, y, dst.cols, dst.rows)).copyTo(dst);
    return true;
}

/*
 * Narrows a picture to 8 bits per channel if needed, then expands it to four channels straight in
 * the caller's buffer, ordering the bytes by machine endianness.
 */
#include "convert.h"

#include <bit>
#include <opencv2/imgproc.hpp>

namespace ui {

int rgb24_stride(int w) { return w * 4; }

bool to_rgb24(const cv::Mat &src, std::uint8_t *dst, int stride) {
    if (src.empty() || src.dims != 2) return false;
    int cn = src.channels();
    if (cn != 1 && cn != 3 && cn != 4) return false;
    // Shares src's pixels; convertTo below gives it a buffer of its own, so src stays unchanged.
    cv::Mat in = src;
    if (src.depth() != CV_8U) {
        double scale = 1.0;
        // convertTo rounds and saturates: 65535 / 256 = 255.996 becomes 255.
        if (src.depth() == CV_16U) scale = 1.0 / 256;
        if (src.depth() == CV_32F || src.depth() == CV_64F) scale = 255.0;
        src.convertTo(in, CV_8U, scale);
    }
    // Wraps dst without owning it. Size and type already match the results, so OpenCV writes into
    // dst instead of reallocating.
    cv::Mat out(src.rows, src.cols, CV_8UC4, dst, static_cast<size_t>(stride));
    // cairo keeps a pixel as one native-endian word 0xXXRRGGBB.
    if constexpr (std::endian::native == std::endian::little) {
        if (cn == 1)
            cv::cvtColor(in, out, cv::COLOR_GRAY2BGRA);
        else if (cn == 3)
            cv::cvtColor(in, out, cv::COLOR_BGR2BGRA);
        else
            in.copyTo(out);
    } else {
        cv::Mat bgra;
        if (cn == 1)
            cv::cvtColor(in, bgra, cv::COLOR_GRAY2BGRA);
        else if (cn == 3)
            cv::cvtColor(in, bgra, cv::COLOR_BGR2BGRA);
        else
            bgra = in;
        // Big-endian word order: unused, R, G, B.
        int from_to[] = {3, 0, 2, 1, 1, 2, 0, 3};
        cv::mixChannels(&bgra, 1, &out, 1, from_to, 4);
    }
    return true;
}

} // namespace ui

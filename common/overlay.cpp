/*
 * Draws one line of text into an 8-bit picture, shrunk if needed to fit the width. Text with equal
 * scales can go straight through cv::putText; otherwise make_mask() renders a coverage mask and
 * stretches it across, and blend_span() mixes it into the picture row by row. OverlayText keeps
 * that mask between frames with a list of its non-zero runs, so a repeated line costs only the
 * blending. Fitting comes before masking, since the mask depends on the final scales and
 * thickness.
 */
#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kFace = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kSameScale = 0.01;

struct TextMask {
    cv::Mat mask; // coverage, 0..255
    cv::Point at; // picture position of the mask's top-left pixel
};

// The text drawn at the vertical scale, stretched across by fx.
TextMask make_mask(const std::string &text, const OverlayFont &font, cv::Point origin, double fx) {
    TextMask m;
    int baseline = 0;
    // Room for strokes and anti-aliasing that reach outside the box getTextSize() reports.
    const int pad = std::max(font.thickness, 1) + 2;
    const cv::Size size = cv::getTextSize(text, kFace, font.vscale, std::max(font.thickness, 1), &baseline);
    cv::Mat mask(size.height + baseline + 2 * pad, size.width + 2 * pad, CV_8UC1, cv::Scalar(0));
    const cv::Point text_at(pad, pad + size.height); // the text origin inside the mask
    cv::putText(mask, text, text_at, kFace, font.vscale, cv::Scalar(255), font.thickness, cv::LINE_AA);
    if (fx == 1)
        m.mask = mask;
    else
        cv::resize(mask, m.mask, cv::Size(std::max(1, int(std::lround(mask.cols * fx))), mask.rows), 0, 0,
                   cv::INTER_LINEAR);
    // The offset of the text origin is stretched like the mask, so the text still starts at
    // origin: with a pad of 8 and fx 1.25 the mask begins 10 columns to the left.
    m.at = {origin.x - int(std::lround(text_at.x * fx)), origin.y - text_at.y};
    return m;
}

// (p * (255 - a) + 200 * a + 127) / 255 for every coverage a and sample p;
// the colour is the same in every channel.
const uchar *blend_row(int a) {
    // Built once, on first use: 256 coverages by 256 samples. Coverage 0 leaves a sample as it is,
    // 255 gives 200, and coverage 128 over sample 100 gives (12700 + 25600 + 127) / 255 = 150.
    static const std::vector<uchar> blend = [] {
        std::vector<uchar> t(256 * 256);
        const int c = int(kOverlayColour[0]);
        for (int a = 0; a < 256; ++a)
            for (int p = 0; p < 256; ++p)
                t[size_t(a) * 256 + p] = uchar((p * (255 - a) + c * a + 127) / 255);
        return t;
    }();
    return &blend[size_t(a) * 256];
}

// Blends mask columns [c0, c1) of mask row r into picture row y.
void blend_span(cv::Mat &img, const cv::Mat &mask, cv::Point at, int r, int c0, int c1) {
    const int y = at.y + r;
    if (y < 0 || y >= img.rows) return;
    const int x0 = std::max(at.x + c0, 0), x1 = std::min(at.x + c1, img.cols);
    // Shifted by at.x so that mask and picture are both indexed by picture column x.
    const uchar *a = mask.ptr<uchar>(r) - at.x;
    uchar *p = img.ptr<uchar>(y);
    const int ch = img.channels();
    for (int x = x0; x < x1; ++x) {
        if (a[x] == 0) continue;
        const uchar *row = blend_row(a[x]);
        uchar *px = p + ch * x;
        for (int c = 0; c < ch; ++c)
            px[c] = row[px[c]];
    }
}

bool usable(const cv::Mat &img, const OverlayFont &font) {
    return !img.empty() && img.depth() == CV_8U && font.hscale > 0 && font.vscale > 0;
}

// Width of the text's ink box at the font, the horizontal stretch included.
double text_width(const std::string &text, const OverlayFont &font) {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kFace, font.vscale, std::max(font.thickness, 1), &baseline);
    return double(size.width) * font.hscale / font.vscale;
}

} // namespace

OverlayFont fit_overlay_font(const std::string &text, const OverlayFont &font, cv::Point origin,
                             int picture_width) {
    if (text.empty() || !(font.hscale > 0 && font.vscale > 0)) return font;
    // The right margin equals the left one: width 3200 with origin x 11 leaves 3200 - 11 - 11 =
    // 3178. A negative origin reserves no margin.
    const double room = double(picture_width) - double(origin.x) - double(std::max(origin.x, 0));
    if (room <= 0) return font;
    OverlayFont f = font;
    // The thickness is rounded after scaling, which changes the width a
    // little: a few rounds settle it.
    for (int round = 0; round < 8; ++round) {
        const double w = text_width(text, f);
        if (w <= room) break;
        // The first factor is the exact ratio; later rounds take 2 % more off, so that rounding
        // does not hold the width just above the limit.
        const double k = room / w * (round == 0 ? 1.0 : 0.98);
        f.hscale *= k;
        f.vscale *= k;
        if (font.thickness > 0) f.thickness = std::max(1, int(std::lround(f.thickness * k)));
    }
    return f;
}

OverlayFont overlay_font(int width, int height) {
    return {double(width) * 5 / 3200, double(height) * 5 / 2400, width / 320};
}

cv::Point overlay_origin(int width, int height) { return {width / 320 + 1, height / 16}; }

void draw_overlay(cv::Mat &img, const std::string &text, const OverlayFont &asked, cv::Point origin) {
    if (!usable(img, asked) || text.empty()) return;
    const OverlayFont font = fit_overlay_font(text, asked, origin, img.cols);
    if (std::abs(font.hscale - font.vscale) < 1e-9) {
        cv::putText(img, text, origin, kFace, font.vscale, kOverlayColour, font.thickness, cv::LINE_AA);
        return;
    }
    const TextMask m = make_mask(text, font, origin, font.hscale / font.vscale);
    for (int r = 0; r < m.mask.rows; ++r)
        blend_span(img, m.mask, m.at, r, 0, m.mask.cols);
}

void OverlayText::render(const std::string &text, const OverlayFont &asked, cv::Point origin, int cols) {
    text_ = text;
    font_ = asked;
    origin_ = origin;
    cols_ = cols;
    // Set before the early return below, so a font without positive scales is remembered too and
    // not tried again on every frame.
    valid_ = true;
    mask_.release();
    runs_.clear();
    if (!(asked.hscale > 0 && asked.vscale > 0)) return;
    const OverlayFont font = fit_overlay_font(text, asked, origin, cols);
    double fx = font.hscale / font.vscale;
    if (std::fabs(fx - 1) <= kSameScale) fx = 1;
    TextMask m = make_mask(text, font, origin, fx);
    mask_ = m.mask;
    at_ = m.at;
    for (int r = 0; r < mask_.rows; ++r) {
        const uchar *a = mask_.ptr<uchar>(r);
        for (int c = 0; c < mask_.cols;) {
            if (a[c] == 0) {
                ++c;
                continue;
            }
            const int start = c;
            while (c < mask_.cols && a[c] != 0)
                ++c;
            // A row with coverage 0 0 90 255 40 0 gives one run at column 2 of length 3.
            runs_.push_back({r, start, c - start});
        }
    }
}

void OverlayText::draw(cv::Mat &img, const std::string &text, const OverlayFont &font, cv::Point origin) {
    // The font is compared as asked, since a shrunk one would differ each frame and force a new
    // mask. Picture height is not compared because blend_span() clips rows at every call.
    if (!valid_ || text != text_ || origin != origin_ || img.cols != cols_ || font.hscale != font_.hscale ||
        font.vscale != font_.vscale || font.thickness != font_.thickness)
        render(text, font, origin, img.cols);
    if (mask_.empty() || !usable(img, font)) return;
    for (const Run &run : runs_)
        blend_span(img, mask_, at_, run.row, run.col, run.col + run.length);
}

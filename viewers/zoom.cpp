#include "zoom.h"

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "cci.h"
#include "isreg.h"
#include "say.h"
#include "track.h"

namespace {

// The rectangles are drawn with line type 10 and no fractional bits: an
// 8-connected line of OpenCV's drawing code.
constexpr int kRectLineType = 10;

// One axis of a drag: the rectangle's start and width.
void drag_range(int pos, int limit, int start_pos, int cur_from, int cur_to, int *start, int *width) {
    if (pos < 0 || pos > limit) { // outside the picture: keep the current range
        *start = cur_from;
        *width = cur_to - cur_from;
    } else if (pos < start_pos) {
        *start = pos;
        *width = start_pos - pos;
    } else {
        *start = start_pos;
        *width = pos - start_pos;
    }
}

void set_inner(ZoomState &z) {
    z.MARGIN = 2 * (z.zWidth / 8);
    const cv::Point m(z.MARGIN, z.MARGIN);
    z.tfrom = z.from + m;
    z.tto = z.to - m;
    z.tWidth = z.zWidth - 2 * z.MARGIN;
    z.tHeight = z.zHeight - 2 * z.MARGIN;
    z.tpos = m;
    z.sfrom = z.from;
    z.sto = z.to;
    z.sWidth = z.zWidth;
    z.sHeight = z.zHeight;
}

void set_whole_zoom(ZoomState &z) {
    z.MARGIN = 4 * (z.zWidth / 8);
    z.sfrom = {std::max(z.from.x - z.MARGIN, 0), std::max(z.from.y - z.MARGIN, 0)};
    z.sto.x = z.to.x + z.MARGIN < z.Width ? z.to.x + z.MARGIN : z.Width;
    z.sto.y = z.to.y + z.MARGIN < z.Height ? z.to.y + z.MARGIN : z.Height;
    z.sWidth = z.sto.x - z.sfrom.x;
    z.sHeight = z.sto.y - z.sfrom.y;
    z.tpos = z.from - z.sfrom;
}

// Whether [start - d, end - d) stays within [0, limit].
bool inside(int start, int end, int d, int limit) { return start - d >= 0 && end - d <= limit; }

} // namespace

void ZoomState::reset() {
    ZoomMode = ZoomOff;
    from = to = {0, 0};
    readout_lag = {0, 0};
}

MouseAction zoom_mouse(ZoomState &z, Geometry geometry, int event, int x, int y) {
    switch (event) {
    case 1: // left button down: a new selection, also while tracking
        say("From x:%03d y:%03d\n", x, y);
        // A press beside a letterboxed picture starts the drag at the
        // picture's edge, so that a selection never reaches outside it.
        z.mfrom = z.mto = {std::clamp(x, 0, z.Width), std::clamp(y, 0, z.Height)};
        z.ZoomMode = ZoomDragging;
        return MouseAction::None;
    case 0: { // move
        if (z.ZoomMode != ZoomDragging) return MouseAction::None;
        say("To   x:%03d y:%03d\n", x, y);
        z.mto = {x, y};
        if (std::abs(x - z.mfrom.x) <= 3 || std::abs(y - z.mfrom.y) <= 3) return MouseAction::None;
        int sx, w, sy, h;
        drag_range(x, z.Width, z.mfrom.x, z.from.x, z.to.x, &sx, &w);
        drag_range(y, z.Height, z.mfrom.y, z.from.y, z.to.y, &sy, &h);
        z.from = {sx, sy};
        z.zWidth = w / 4 * 4;
        z.zHeight = h / 4 * 4;
        z.to = z.from + cv::Point(z.zWidth, z.zHeight);
        if (z.zWidth == 0 || z.zHeight == 0) return MouseAction::None;
        if (geometry == Geometry::Inner) set_inner(z);
        if (geometry == Geometry::WholeZoom) set_whole_zoom(z);
        return MouseAction::None;
    }
    case 4: { // left button up
        say("Width:%d Height:%d\n", z.zWidth, z.zHeight);
        if (z.zWidth < 4 || z.zHeight < 4) { // no selection yet: nothing to show
            z.ZoomMode = ZoomOff;
            return MouseAction::CloseZoom;
        }
        z.ZoomImg = cv::Mat(z.zHeight, z.zWidth, CV_8UC3, cv::Scalar::all(0));
        z.offset = {0, 0};
        z.readout_lag = {0, 0}; // a new selection is drawn where it was made
        z.opened = true;
        if (geometry == Geometry::None) {
            z.ZoomMode = ZoomShown;
        } else if (geometry == Geometry::Inner && (z.tWidth <= 0 || z.tHeight <= 0)) {
            // Too flat for a template with rows and columns: show it, do not track.
            sayln("Template is empty: the selection is shown but not tracked.");
            z.ZoomMode = ZoomShown;
        } else {
            z.SrchBGRImg = cv::Mat(z.sHeight, z.sWidth, CV_8UC3, cv::Scalar::all(0));
            if (geometry == Geometry::Inner)
                z.TempBGRImg = cv::Mat(z.tHeight, z.tWidth, CV_8UC3, cv::Scalar::all(0));
            z.ZoomMode = ZoomSelected;
        }
        return MouseAction::OpenZoom;
    }
    default:
        return MouseAction::None;
    }
}

detect::Result detect_from_score(double maxval, cv::Point loc, cv::Point tpos, cv::Point &offset,
                                 bool match_lines) {
    if (maxval > kMatchThreshold) {
        offset = {even_toward_zero(tpos.x - loc.x), even_toward_zero(tpos.y - loc.y)};
        if (match_lines) say("Match Position:%4d,%4d Offset:%4d,%4d\n", loc.x, loc.y, offset.x, offset.y);
        return offset.x == 0 && offset.y == 0 ? detect::InPlace : detect::Moved;
    }
    sayln("not found match");
    return detect::NotFound;
}

detect::Result AutoDetect(const cv::Mat &search, const cv::Mat &templ, cv::Point tpos, cv::Point &offset,
                          bool match_lines) {
    const MatchResult r = best_match(search, templ);
    if (match_lines) say("  maxval:%lf ", r.maxval);
    return detect_from_score(r.maxval, r.loc, tpos, offset, match_lines);
}

void shift_rectangles(ZoomState &z, int ox, int oy) {
    const cv::Point d(ox, oy);
    z.from -= d;
    z.to -= d;
    z.sfrom -= d;
    z.sto -= d;
    z.tfrom -= d;
    z.tto -= d;
}

void limit_to_edges(ZoomState &z, Geometry) {
    int ox = z.offset.x, oy = z.offset.y;
    if (z.from.x - ox <= 0) ox = 0;
    if (z.to.x - ox >= z.Width) ox = 0;
    if (z.from.y - oy <= 0) oy = 0;
    if (z.to.y - oy >= z.Height) oy = 0;
    z.offset = {ox, oy};
}

void limit_to_picture(ZoomState &z, Geometry geometry) {
    int ox = z.offset.x, oy = z.offset.y;
    bool x_ok = inside(z.from.x, z.to.x, ox, z.Width) && inside(z.sfrom.x, z.sto.x, ox, z.Width);
    bool y_ok = inside(z.from.y, z.to.y, oy, z.Height) && inside(z.sfrom.y, z.sto.y, oy, z.Height);
    if (geometry == Geometry::Inner) {
        x_ok = x_ok && inside(z.tfrom.x, z.tto.x, ox, z.Width);
        y_ok = y_ok && inside(z.tfrom.y, z.tto.y, oy, z.Height);
    }
    z.offset = {x_ok ? ox : 0, y_ok ? oy : 0};
}

namespace {
// One axis of the readout-window move: the window moves by four sensor
// pixels per picture pixel and the rectangles go back by d. A move that
// would take the window's start below 0 (a 16-bit register) is not made;
// the rectangles then keep the shift.
bool move_window_axis(tova_handle_t handle, const RegPair &rs, const RegPair &re, int d) {
    const int s = CCIRegReadW(handle, rs.hi, rs.lo);
    const int e = CCIRegReadW(handle, re.hi, re.lo);
    if (s - 4 * d < 0) return false;
    CCIRegWriteW(handle, rs.hi, rs.lo, s - 4 * d);
    CCIRegWriteW(handle, re.hi, re.lo, e - 4 * d);
    return true;
}
} // namespace

WindowMoved follow_readout_window(ZoomState &z, tova_handle_t handle) {
    WindowMoved moved;
    if (z.clip_wait > 0) {
        --z.clip_wait;
        return moved;
    }
    const SensorRegMap &m = *isregp;
    const int ox = z.offset.x, oy = z.offset.y;
    if (z.from.x < z.Width / 20 || z.to.x > z.Width * 95 / 100) {
        if (move_window_axis(handle, m.x_start, m.x_end, ox)) {
            shift_rectangles(z, -ox, 0);
            z.clip_wait = 5;
            moved.x = true;
        }
    }
    if (z.from.y < z.Height / 20 || z.to.y > z.Height * 95 / 100) {
        if (move_window_axis(handle, m.y_start, m.y_end, oy)) {
            shift_rectangles(z, 0, -oy);
            z.clip_wait = 5;
            moved.y = true;
        }
    }
    return moved;
}

namespace {
// glance4's follow: the rectangles shift by the whole displacement first, so
// that at the picture's edge the readout-window rule still sees it and can
// hand it to the window; only a shift that neither the window took nor the
// picture has room for is taken back (the kept template measures it again
// next frame). Limiting the shift first would leave a box that reached the
// edge there for good, with the window never moving again.
void follow_readout_window_within_picture(ZoomState &z, tova_handle_t handle) {
    const cv::Point full = z.offset;
    limit_to_picture(z, Geometry::Inner);
    const cv::Point room = z.offset;
    z.offset = full;
    shift_rectangles(z, full.x, full.y);
    const WindowMoved moved = follow_readout_window(z, handle);
    const int back_x = !moved.x && room.x != full.x ? full.x : 0;
    const int back_y = !moved.y && room.y != full.y ? full.y : 0;
    shift_rectangles(z, -back_x, -back_y);
    // Where the window took the move, this frame's object is still where
    // the shift put it (inside the picture: the shift had room or was taken).
    z.readout_lag = {moved.x && room.x == full.x ? full.x : 0, moved.y && room.y == full.y ? full.y : 0};
}
} // namespace

void zoom_step(ZoomState &z, const ZoomVariant &v, const cv::Mat &rgb, tova_handle_t handle,
               const ServoFollow &servo) {
    const int m = z.ZoomMode;
    if (m == ZoomShown) {
        imageCopy(z.from.x, z.from.y, rgb, z.ZoomImg);
        return;
    }
    if (v.geometry == Geometry::None || (m != ZoomSelected && m != ZoomTracking)) return;

    // The template is taken once, from the frame after the selection, and
    // kept: each match then measures where the object is now against where
    // it was in the box when the template was taken, so whatever part of a
    // displacement was not applied (odd pixels, an axis held at an edge, a
    // drift of a fraction of a pixel a frame) is measured again next frame
    // and adds up until it is applied. A template taken again after a move
    // would start from the rounded position and lose that remainder.
    if (m == ZoomSelected) {
        imageCopy(z.from.x, z.from.y, rgb, z.ZoomImg);
        if (v.geometry == Geometry::Inner)
            imageCopy(z.tfrom.x, z.tfrom.y, rgb, z.TempBGRImg);
        else
            z.TempBGRImg = z.ZoomImg.clone(); // whole zoom: the zoom area itself
        z.ZoomMode = ZoomTracking;
    }
    imageCopy(z.sfrom.x, z.sfrom.y, rgb, z.SrchBGRImg);
    z.readout_lag = {0, 0};
    if (AutoDetect(z.SrchBGRImg, z.TempBGRImg, z.tpos, z.offset, v.match_lines) == detect::Moved) {
        if (v.follow == Follow::ReadoutWindow) {
            follow_readout_window_within_picture(z, handle);
        } else {
            if (v.follow == Follow::EdgeLimited)
                limit_to_edges(z, v.geometry);
            else
                limit_to_picture(z, v.geometry);
            shift_rectangles(z, z.offset.x, z.offset.y);
            if (v.follow == Follow::Servo && servo) servo(-z.offset.x, z.offset.y);
        }
    }
    // What "Zoom" shows is always the latest frame's zoom area.
    const cv::Point shown = z.from - z.readout_lag;
    imageCopy(shown.x, shown.y, rgb, z.ZoomImg);
}

void draw_rectangles(const ZoomState &z, cv::Mat &rgb, bool search_rectangle) {
    const cv::Point from = z.from - z.readout_lag, to = z.to - z.readout_lag;
    cv::rectangle(rgb, from, to, cv::Scalar(0, 0, 0), 12, kRectLineType, 0);
    cv::rectangle(rgb, from, to, cv::Scalar(0, 0, 255), 4, kRectLineType, 0);
    if (search_rectangle) {
        cv::rectangle(rgb, z.sfrom, z.sto, cv::Scalar(0, 0, 0), 12, kRectLineType, 0);
        cv::rectangle(rgb, z.sfrom, z.sto, cv::Scalar(255, 0, 0), 4, kRectLineType, 0);
    }
}

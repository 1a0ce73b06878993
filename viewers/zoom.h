// The zoom window chosen with the mouse and the template tracking of the
// selected object: selection geometry, AutoDetect and the follow rules.
// Window work stays with the caller; this is the state and its rules.
#pragma once

#include <functional>
#include <opencv2/core.hpp>

#include "tova.h"
#include "track.h"

// How the template and the search image relate to the zoom rectangle.
enum class Geometry {
    None,      // zoom window only, no tracking
    Inner,     // template = zoom rectangle shrunk by MARGIN; search = zoom rectangle
    WholeZoom, // template = the zoom area; search = zoom rectangle grown by MARGIN
};

// What a detected move does besides moving the rectangles.
enum class Follow {
    None,
    Servo,         // turn the pan/tilt servos by the displacement
    ReadoutWindow, // near the picture's edges move the sensor's readout window instead
    EdgeLimited,   // never let the rectangles reach the picture's edges
    Shift,         // only shift the rectangles
};

struct ZoomVariant {
    Geometry geometry = Geometry::None;
    Follow follow = Follow::None;
    bool match_lines = false; // "  maxval:" and "Match Position:" lines
};

// ZoomMode values.
enum { ZoomOff = 0, ZoomDragging = 1, ZoomShown = 2, ZoomSelected = 3, ZoomTracking = 4 };

struct ZoomState {
    int ZoomMode = ZoomOff;
    cv::Point mfrom, mto;        // drag start, latest drag position
    cv::Point from, to;          // zoom rectangle, bottom-right exclusive
    int zWidth = 0, zHeight = 0; // multiples of 4
    cv::Point tfrom, tto;        // template rectangle (inner template)
    int tWidth = 0, tHeight = 0;
    cv::Point sfrom, sto; // search rectangle
    int sWidth = 0, sHeight = 0;
    cv::Point tpos; // template position in the search image when nothing moved
    int MARGIN = 0;
    cv::Point offset;          // template position minus match position
    int clip_wait = 0;         // matched moves left before the readout window may move again
    int Width = 0, Height = 0; // picture size
    // ZoomImg: the latest frame's zoom area, what "Zoom" shows. TempBGRImg:
    // the template, taken in the first frame after the selection and kept
    // (both geometries). SrchBGRImg: the search image.
    cv::Mat ZoomImg, TempBGRImg, SrchBGRImg;
    bool opened = false; // a zoom window was opened during the run
    // glance4: the displacement handed to the readout window in this frame.
    // The frame in hand was read out before the window moved, so its zoom
    // area and rectangle are shown that much further on; from the next
    // frame the window's move has brought the object back.
    cv::Point readout_lag;

    // The r key: no zoom, rectangle at the origin; the images are kept.
    void reset();
};

enum class MouseAction { None, OpenZoom, CloseZoom };

// Mouse event (0 move, 1 left down, 4 left up) at picture position (x, y).
// Prints the drag lines. OpenZoom: the caller opens "Zoom" (auto-size);
// CloseZoom: a release without a selection, the caller closes it.
MouseAction zoom_mouse(ZoomState &z, Geometry geometry, int event, int x, int y);

// Normalised cross-correlation of templ over search. 0: match with a
// non-zero displacement (in offset), 1: match where expected, 2: no match
// (offset unchanged).
detect::Result AutoDetect(const cv::Mat &search, const cv::Mat &templ, cv::Point tpos, cv::Point &offset,
                          bool match_lines);

// The decision of AutoDetect once the best score and its place are known:
// a match only above the threshold (strictly); displacements even, toward 0.
detect::Result detect_from_score(double maxval, cv::Point loc, cv::Point tpos, cv::Point &offset,
                                 bool match_lines);

// Subtracts (ox, oy) from the six rectangle corners.
void shift_rectangles(ZoomState &z, int ox, int oy);

// Edge-limited rule: an axis whose shift would bring the zoom rectangle to
// or past the picture's edge is not shifted. Stores the result in offset.
void limit_to_edges(ZoomState &z, Geometry geometry);

// An axis whose shift would move any rectangle that is copied partly
// outside the picture is not shifted. Stores the result in offset.
void limit_to_picture(ZoomState &z, Geometry geometry);

// Readout-window rule after a shift by offset: near the picture's edges the
// sensor's window moves by four sensor pixels per picture pixel instead.
// Returns the axes on which the window moved (and the rectangles went back).
struct WindowMoved {
    bool x = false, y = false;
};
WindowMoved follow_readout_window(ZoomState &z, tova_handle_t handle);

// Called with (-ox, oy) after a detected move (the servo follower).
using ServoFollow = std::function<void(int dx, int dy)>;

// The frame's zoom and tracking step on picture rgb (nothing drawn on it yet).
void zoom_step(ZoomState &z, const ZoomVariant &v, const cv::Mat &rgb, tova_handle_t handle,
               const ServoFollow &servo);

// Zoom rectangle (black 12, red 4) and, if asked, the search rectangle
// (black 12, blue 4).
void draw_rectangles(const ZoomState &z, cv::Mat &rgb, bool search_rectangle);

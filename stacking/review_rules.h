// The rules of the interactive review, apart from its windows: the mouse
// selection, the search area, the template match and the review keys.
// All coordinates are frame pixels, x to the right, y downwards.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "track.h"

// TempMode of the review: whether the first selection has set the template
// and the search area.
namespace temp_mode {
enum Value : int { Unset = 0, Set = 1 };
} // namespace temp_mode

struct ReviewState {
    cv::Point offset;   // the frame's pixel (x, y) lands at (x, y) + offset of the stack
    cv::Point from, to; // last selection, top-left and bottom-right
    int zWidth = 0, zHeight = 0;
    cv::Point sfrom, sto; // search area, fixed by the first selection
    int sWidth = 0, sHeight = 0;
    cv::Point tpos; // template's top-left inside the search area
    int tWidth = 0, tHeight = 0;
    int TempMode = temp_mode::Unset; // Set: template and search area are set
    int ZoomMode = 0;                // 1: a selection exists
    cv::Mat ZoomImg, TempBGRImg, SrchBGRImg;
};

// Left button down: "from" at the press, rounded to even toward zero.
// Positions outside the frame are first moved onto its edge, so that a
// selection never reaches outside the frame.
void selection_press(ReviewState &r, int x, int y, int width, int height);

// Left button up: the selection between the press and (x, y), its size cut
// to multiples of 4. True when it has both width and height.
bool selection_release(ReviewState &r, int x, int y, int width, int height);

// The selection rule alone, silent: the release at (x, y) (already on the
// frame) against r.from; true when the selection has width and height.
bool selection_rule(ReviewState &r, int x, int y);

// A selection given as a box, as a press at (x, y) and a release at
// (x + w, y + h) would make it, silently.
bool select_box(ReviewState &r, int x, int y, int w, int h, int width, int height);

// The first selection: the search area (the selection grown by 256 pixels
// on every side, cut to the frame) and the template's place in it.
void set_search_area(ReviewState &r, int width, int height);

// Matches templ in search. 0: match, offset set and not (0, 0); 1: match
// at the expected place; 2: no match, offset kept. 0 when no template is set.
detect::Result AutoDetect(ReviewState &r, const cv::Mat &search, const cv::Mat &templ);

// AutoDetect's rule without its lines and without the TempMode check; the
// score and place of the best match in *found.
detect::Result detect_offset(ReviewState &r, const cv::Mat &search, const cv::Mat &templ, MatchResult *found);

enum class ReviewAction {
    Stop,   // Esc, q
    Accept, // space, y
    Reject, // n
    Save,   // s
    Detect, // a
    Move,   // arrows: offset moved
    Other
};

// The action of a key code (key value | modifiers << 16); arrow keys move
// offset by the modifier step (Shift 10, Control 50, Alt 250, else 2).
ReviewAction review_key(int key, cv::Point &offset);

// Where and how big the overlay text of the stacking windows is drawn:
// Hershey simplex at scale 5.0, thickness 10, baseline from (11, 150), as
// long as the text fits the picture; in a smaller picture all of it (scale,
// thickness, position) shrinks by one factor until the text fits.
struct TextFit {
    double scale = 5.0;
    int thickness = 10;
    cv::Point origin{11, 150};
};
TextFit fit_overlay_text(const std::string &text, cv::Size picture);

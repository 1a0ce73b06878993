/*
 * Turns mouse positions, boxes and key codes into changes of a ReviewState and works out how far a
 * frame must move to lie on the stack. A selection leaves from, to and its size; set_search_area
 * derives the search rectangle and tpos from them, so it has to follow a selection. detect_offset
 * compares the place where the template matched with tpos and writes the offset. The overlay text
 * fit stands apart and shares no state with the rest.
 */
#include "review_rules.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "keys.h"
#include "say.h"
#include "track.h"

namespace {
constexpr int kSearchMargin = 256;

} // namespace

void selection_press(ReviewState &r, int x, int y, int width, int height) {
    x = std::clamp(x, 0, width);
    y = std::clamp(y, 0, height);
    say("Zoom     Area: %4d,%4d", x, y);
    r.from = {even_toward_zero(x), even_toward_zero(y)};
}

bool selection_release(ReviewState &r, int x, int y, int width, int height) {
    x = std::clamp(x, 0, width);
    y = std::clamp(y, 0, height);
    say(" - %4d,%4d", x, y);
    bool made = selection_rule(r, x, y);
    say(" (%4d x %4d)\n", r.zWidth, r.zHeight);
    return made;
}

bool select_box(ReviewState &r, int x, int y, int w, int h, int width, int height) {
    x = std::clamp(x, 0, width);
    y = std::clamp(y, 0, height);
    r.from = {even_toward_zero(x), even_toward_zero(y)};
    // Only the start is rounded to even, so an odd x lengthens the drag by one and the cut to 4
    // takes it back: x 101 and w 8 give from.x 100, a drag of 9 and a width of 8.
    return selection_rule(r, std::clamp(x + w, 0, width), std::clamp(y + h, 0, height));
}

bool selection_rule(ReviewState &r, int x, int y) {
    // Dragged up or left: the release point, as it is, becomes the corner.
    int dx = x - r.from.x;
    if (dx < 0) {
        dx = r.from.x - x;
        r.from.x = x;
    }
    int dy = y - r.from.y;
    if (dy < 0) {
        dy = r.from.y - y;
        r.from.y = y;
    }
    // The cut comes off the right and bottom. From x 100, a release at 207 gives 107, cut to 104,
    // so to.x is 204. A drag under 4 pixels becomes 0 and fails, yet the old selection is
    // overwritten all the same.
    int w = dx / 4 * 4, h = dy / 4 * 4;
    r.to = {r.from.x + w, r.from.y + h};
    r.zWidth = w;
    r.zHeight = h;
    return w != 0 && h != 0;
}

void set_search_area(ReviewState &r, int width, int height) {
    r.sfrom = {r.from.x > kSearchMargin ? r.from.x - kSearchMargin : 0,
               r.from.y > kSearchMargin ? r.from.y - kSearchMargin : 0};
    r.sto = {std::min(r.to.x + kSearchMargin, width), std::min(r.to.y + kSearchMargin, height)};
    r.sWidth = r.sto.x - r.sfrom.x;
    r.sHeight = r.sto.y - r.sfrom.y;
    r.tWidth = r.zWidth;
    r.tHeight = r.zHeight;
    // tpos.x is 256 unless the frame edge cut the margin: from.x 300 gives sfrom.x 44 and tpos.x
    // 256, from.x 100 gives 0 and 100.
    r.tpos = r.from - r.sfrom;
    say("Template Area: %4d,%4d - %04d,%04d (%4d x %4d)\n", r.from.x, r.from.y, r.to.x, r.to.y, r.zWidth,
        r.zHeight);
    say("Search   Area: %4d,%4d - %04d,%04d (%4d x %4d)\n", r.sfrom.x, r.sfrom.y, r.sto.x, r.sto.y, r.sWidth,
        r.sHeight);
}

detect::Result detect_offset(ReviewState &r, const cv::Mat &search, const cv::Mat &templ,
                             MatchResult *found) {
    MatchResult m;
    if (!templ.empty() && templ.cols <= search.cols && templ.rows <= search.rows)
        m = best_match(search, templ);
    if (found) *found = m;
    // Written so that a NaN score (a black template) is no match either.
    if (!(m.maxval > kMatchThreshold)) return detect::NotFound;
    // Expected place minus found place: tpos.x 256 and loc.x 249 give 7, rounded to 6. A match one
    // pixel off therefore rounds to 0 and counts as InPlace.
    r.offset = {even_toward_zero(r.tpos.x - m.loc.x), even_toward_zero(r.tpos.y - m.loc.y)};
    return r.offset == cv::Point(0, 0) ? detect::InPlace : detect::Moved;
}

detect::Result AutoDetect(ReviewState &r, const cv::Mat &search, const cv::Mat &templ) {
    if (r.TempMode != temp_mode::Set) return detect::Moved; // no template: 0, the offset untouched
    MatchResult m;
    const detect::Result result = detect_offset(r, search, templ, &m);
    say("  maxval:%lf ", m.maxval);
    if (result == detect::NotFound) {
        sayln("not found match");
        return detect::NotFound;
    }
    say("Match Position:%4d,%4d Offset:%4d,%4d\n", m.loc.x, m.loc.y, r.offset.x, r.offset.y);
    return result;
}

ReviewAction review_key(int key, cv::Point &offset) {
    int c = key & 0xFF;
    switch (c) {
    case 27:
    case 'q':
        return ReviewAction::Stop;
    case ' ':
    case 'y':
        return ReviewAction::Accept;
    case 'n':
        return ReviewAction::Reject;
    case 's':
        return ReviewAction::Save;
    case 'a':
        return ReviewAction::Detect;
    case kKeyLeft:
        // c has lost the modifier bits, so the step comes from the whole key.
        offset.x -= modifier_step(key);
        return ReviewAction::Move;
    case kKeyUp:
        offset.y -= modifier_step(key);
        return ReviewAction::Move;
    case kKeyRight:
        offset.x += modifier_step(key);
        return ReviewAction::Move;
    case kKeyDown:
        offset.y += modifier_step(key);
        return ReviewAction::Move;
    default:
        return ReviewAction::Other;
    }
}

TextFit fit_overlay_text(const std::string &text, cv::Size picture) {
    const TextFit full;
    // The box the text covers from its origin: thickness spreads the
    // strokes by half of it on every side.
    auto reach = [&](const TextFit &f, int *right, int *bottom) {
        int baseline = 0;
        cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, f.scale, f.thickness, &baseline);
        *right = f.origin.x + size.width + f.thickness / 2 + 1;
        *bottom = f.origin.y + baseline / 2 + f.thickness / 2 + 1;
    };
    int right = 0, bottom = 0;
    reach(full, &right, &bottom);
    if (right <= picture.width && bottom <= picture.height) return full;
    double k = std::min(double(picture.width) / right, double(picture.height) / bottom);
    // Thickness and origin are rounded and thickness stops at 1, so the text does not shrink
    // exactly with k and each try takes off another 3 percent. The fortieth result is returned
    // whether it fits or not.
    for (int tries = 0; tries < 40; ++tries, k *= 0.97) {
        TextFit f;
        f.scale = full.scale * k;
        f.thickness = std::max(1, int(std::lround(full.thickness * k)));
        f.origin = {int(std::lround(full.origin.x * k)), int(std::lround(full.origin.y * k))};
        reach(f, &right, &bottom);
        if ((right <= picture.width && bottom <= picture.height) || tries == 39) return f;
    }
    return full; // not reached
}

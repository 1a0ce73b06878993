// The interactive review of PileUp and PileMore: the windows, the mouse
// selection and the review loop over the rules of review_rules.h.
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "review_rules.h"
#include "say.h"
#include "track.h"
#include "variants.h"
#include "window.h"

namespace {

const char *const kRead = "Read";
const char *const kWrite = "Write";
const char *const kWork = "Work";
const char *const kZoom = "Zoom";
const char *const kTemplate = "Tenmpate";
const char *const kSearch = "SearchArea";
constexpr const char *kStackPattern = "PileUp_%04d.raw";

const cv::Scalar kTextColour(200, 200, 200);
const cv::Scalar kZoomColour(255, 255, 200); // B, G, R
const cv::Scalar kSearchColour(0, 0, 255);

// The mouse callback has only its window's name, so the review keeps one
// state that it reaches.
struct Review {
    // Null outside the time between the windows and finish hooks; onMouse ignores events then.
    StackState *s = nullptr;
    Merge merge = Merge::Sum;
    ReviewState r;
};
Review review;

// Hershey simplex at scale 5.0, thickness 10, anti-aliased; smaller where
// the picture is too small for the text.
void overlay(cv::Mat &img, const std::string &text) {
    TextFit f = fit_overlay_text(text, img.size());
    cv::putText(img, text, f.origin, cv::FONT_HERSHEY_SIMPLEX, f.scale, kTextColour, f.thickness,
                cv::LINE_AA);
}

// Thickness 2; the old line type 10 draws as an 8-connected line.
void frame_rect(cv::Mat &img, cv::Point a, cv::Point b, const cv::Scalar &colour) {
    cv::rectangle(img, a, b, colour, 2, cv::LINE_8, 0);
}

void demosaic(const cv::Mat &bayer, cv::Mat &bgr) { cv::cvtColor(bayer, bgr, cv::COLOR_BayerBG2BGR); }

void onMouse(int event, int x, int y, int, void *param) {
    // param is the window name given at registration. Events from "Write" arrive here too and are
    // dropped, so selections are made in "Work" alone.
    if (!param || std::strcmp(static_cast<const char *>(param), kWork) != 0 || !review.s) return;
    StackState &s = *review.s;
    ReviewState &r = review.r;
    if (event == ui::EVENT_LBUTTONDOWN) {
        selection_press(r, x, y, s.Width, s.Height);
        return;
    }
    if (event != ui::EVENT_LBUTTONUP) return;
    if (!selection_release(r, x, y, s.Width, s.Height)) return;

    // BGRImg is a shared scratch picture that may carry rectangles or text from earlier drawing.
    // It is rebuilt from the stack's view so that the zoom and the template are cut from plain
    // pixels; the rectangles are drawn after the cuts.
    demosaic(s.BayerImg, s.BGRImg);
    r.ZoomImg = cv::Mat(r.zHeight, r.zWidth, CV_8UC3);
    r.ZoomMode = 1;
    imageCopy(r.from.x, r.from.y, s.BGRImg, r.ZoomImg);
    ui::named_window(kZoom, ui::WINDOW_NORMAL);
    ui::imshow(kZoom, r.ZoomImg);

    // Only the first selection fixes the template and the search area: the
    // template is cut from "Work" as it shows now.
    if (r.TempMode == temp_mode::Unset) {
        // Later selections skip this block and move the zoom only, so the search rectangle drawn
        // below stays where the first selection put it.
        set_search_area(r, s.Width, s.Height);
        r.TempBGRImg = cv::Mat(r.tHeight, r.tWidth, CV_8UC3);
        imageCopy(r.from.x, r.from.y, s.BGRImg, r.TempBGRImg);
        ui::named_window(kTemplate, ui::WINDOW_NORMAL);
        ui::imshow(kTemplate, r.TempBGRImg);
        r.SrchBGRImg = cv::Mat(r.sHeight, r.sWidth, CV_8UC3);
        imageCopy(r.sfrom.x, r.sfrom.y, s.BGRImg, r.SrchBGRImg);
        ui::named_window(kSearch, ui::WINDOW_NORMAL);
        ui::imshow(kSearch, r.SrchBGRImg);
        r.TempMode = temp_mode::Set;
    }
    frame_rect(s.BGRImg, r.from, r.to, kZoomColour);
    frame_rect(s.BGRImg, r.sfrom, r.sto, kSearchColour);
    ui::imshow(kWork, s.BGRImg);
}

void show_read(StackState &s, const std::string &path) {
    ReviewState &r = review.r;
    demosaic(s.ReadBayerImg, s.ReadBGRImg);
    // The drawing goes on a copy: review_frame cuts the search area from ReadBGRImg afterwards,
    // and a rectangle or text in it would disturb the matching.
    s.ReadBGRImg.copyTo(s.BGRImg);
    if (r.TempMode == temp_mode::Set) frame_rect(s.BGRImg, r.sfrom, r.sto, kSearchColour);
    // Shows the last path component: "night/a.raw" as "a.raw", and a path without a slash whole.
    size_t slash = path.rfind('/');
    overlay(s.BGRImg, "FileName: " + (slash == std::string::npos ? path : path.substr(slash + 1)));
    ui::imshow(kRead, s.BGRImg);
}

void show_write(StackState &s) {
    demosaic(s.BayerImg, s.BGRImg);
    overlay(s.BGRImg, "FrameCount: " + std::to_string(s.FrameCount));
    ui::imshow(kWrite, s.BGRImg);
}

// Lets the user place one frame on the stack. WriteImg holds the accepted stack and AccImg the
// trial with this frame joined in. Each turn of the loop joins the frame at the current offset,
// shows it and takes a key; unless the key accepts or stops, AccImg is restored from WriteImg
// before the next trial.
void review_frame(StackState &s, const std::string &path) {
    ReviewState &r = review.r;
    // Every frame starts unshifted, so the offset of the previous one is not carried over.
    r.offset = {0, 0};
    show_read(s, path);
    show_write(s);

    if (r.TempMode == temp_mode::Set) {
        imageCopy(r.sfrom.x, r.sfrom.y, s.ReadBGRImg, r.SrchBGRImg);
        ui::imshow(kSearch, r.SrchBGRImg);
        const detect::Result found = AutoDetect(r, r.SrchBGRImg, r.TempBGRImg);
        if (found == detect::InPlace) sayln("Confirm the Position !");
        // Leaves before the first combine_pass, so the stack, its view and FrameCount are as they
        // were.
        if (found == detect::NotFound) return; // dropped: no match at the start
    }

    for (;;) {
        // Relies on AccImg being equal to WriteImg here. With a stack value of 100 and a frame
        // value of 40, Sum gives 140; a second turn without the revert would give 180.
        combine_pass(review.merge, s.AccImg.get(), s.ReadImg.get(), s.BayerImg.data, s.Width, s.Height,
                     r.offset.x, r.offset.y);
        demosaic(s.BayerImg, s.BGRImg);
        if (r.ZoomMode == 1) {
            // Copied before the rectangles are drawn, so they do not show up in the zoom window.
            imageCopy(r.from.x, r.from.y, s.BGRImg, r.ZoomImg);
            ui::imshow(kZoom, r.ZoomImg);
            frame_rect(s.BGRImg, r.from, r.to, kZoomColour);
        }
        if (r.TempMode == temp_mode::Set) frame_rect(s.BGRImg, r.sfrom, r.sto, kSearchColour);
        ui::imshow(kWork, s.BGRImg);

        if (stack_interrupted()) return; // came during the passes or a save
        stack_key_wait(true);
        int key = ui::wait_key(0);
        stack_key_wait(false);
        if (key == -1) {
            // An endless wait returns nothing only when no window is left
            // (or there is no display): no key can ever come.
            sayln("No window left to take keys; stopping.");
            s.stop_process = 1;
            return;
        }
        ReviewAction a = review_key(key, r.offset);
        if (a == ReviewAction::Stop) {
            s.stop_process = 1;
            return;
        }
        if (a == ReviewAction::Accept) {
            say("%s Added\n", path.c_str());
            // Makes the trial the new base that later reverts return to. BayerImg already shows
            // it, so no redraw is needed.
            commit_pass(s.WriteImg.get(), s.AccImg.get(), s.pixels);
            s.accepted.push_back({path, r.offset.x, r.offset.y});
            ++s.FrameCount;
            return;
        }
        // Restored by copying, since neither join can be undone by arithmetic: 65000 + 1000 is
        // held as 65535, and a maximum forgets the smaller value.
        revert_pass(s.AccImg.get(), s.BayerImg.data, s.WriteImg.get(), s.pixels);
        switch (a) {
        case ReviewAction::Reject:
            say("%s Not added\n", path.c_str());
            return;
        case ReviewAction::Save:
            // Comes after the revert, so AccImg and WriteImg both hold the accepted stack without
            // the frame under review. The loop then joins that frame again at the same offset.
            write_stack(s, kStackPattern, s.FrameCount);
            break;
        case ReviewAction::Detect:
            // The result is ignored: unlike the search at the start, a failed one here does not
            // drop the frame, and the user still decides.
            if (r.TempMode == temp_mode::Set) AutoDetect(r, r.SrchBGRImg, r.TempBGRImg);
            break;
        // Any other action just goes round again, which redraws the trial at the current r.offset.
        default:
            break;
        }
    }
}

} // namespace

StackProgram review_program(const char *name) {
    return {.name = name,
            .usage = kUsageStack,
            .min_args = 3,
            .dark_arg = 4,
            .views = Views::ReadAndStack,
            .announce_read = true,
            .options = {kFitsOption}};
}

StackHooks review_hooks(Merge merge) {
    // Stored before the hooks run: the windows hook names the merge from it and review_frame
    // passes it to combine_pass.
    review.merge = merge;
    StackHooks h;
    h.windows = [](StackState &s) {
        // Set before the callbacks are registered, so that the first mouse event already finds the
        // state.
        review.s = &s;
        s.merge_name = review.merge == Merge::Sum ? "sum" : "maximum";
        for (const char *name : {kRead, kWrite, kWork})
            ui::named_window(name, ui::WINDOW_NORMAL);
        // The callback takes a plain void pointer, hence the cast; onMouse only reads the name.
        // The literals live as long as the program, so the pointers stay valid.
        ui::set_mouse_callback(kWrite, onMouse, const_cast<char *>(kWrite));
        ui::set_mouse_callback(kWork, onMouse, const_cast<char *>(kWork));
    };
    h.frame = review_frame;
    h.save = [](StackState &s, int n) { write_stack(s, kStackPattern, n); };
    h.finish = [](StackState &) {
        ui::destroy_all_windows();
        // Cleared last, so an event delivered while the windows close still finds a state, and one
        // after that is ignored.
        review.s = nullptr;
    };
    return h;
}

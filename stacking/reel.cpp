#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "avi.h"
#include "say.h"
#include "variants.h"
#include "window.h"

namespace {

const char *const kWrite = "Write";

// The clip of the run.
struct Reel {
    AviWriter VideoWriter;
    std::string filename;
    int magnification = 0; // frames per second
    bool failed = false;   // a write failed: said once, then as without a writer
};
Reel reel;

// The current picture as video frame n.
void write_frame(const StackState &s, int n) {
    say("Write frame %04d\n", n);
    if (!reel.VideoWriter.is_open() || reel.failed) {
        sayln("OpenCV Error: VideoWriter");
        return;
    }
    if (!reel.VideoWriter.write(s.BGRImg)) {
        // The clip cannot be completed (a full disk, say): one line naming
        // it and why; the earlier file of its name, if any, stays.
        reel.failed = true;
        sayln(reel.VideoWriter.failure().c_str());
    }
}

} // namespace

StackHooks reel_hooks() {
    StackHooks h;
    h.parsed = [](StackState &, int, char **argv) {
        reel.filename = argv[4];
        reel.magnification = std::atoi(argv[5]);
        return kGoOn;
    };
    h.windows = [](StackState &) { ui::named_window(kWrite, ui::WINDOW_NORMAL); };
    h.started = [](StackState &s) {
        say("FrameRate = %f\n", double(reel.magnification));
        // A rate the writer cannot use leaves no writer, as a failed creation does.
        if (reel.magnification > 0)
            reel.VideoWriter.open(reel.filename, reel.magnification, {s.Width, s.Height});
    };
    h.frame = [](StackState &s, const std::string &) {
        merge_max_pass(s.AccImg.get(), s.WriteImg.get(), s.BayerImg.data, s.ReadImg.get(), s.pixels);
        cv::cvtColor(s.BayerImg, s.BGRImg, cv::COLOR_BayerBG2BGR);
        ui::imshow(kWrite, s.BGRImg);
        ui::wait_key(2);
        write_frame(s, s.FrameCount);
        ++s.FrameCount;
    };
    // The clip ends with its last picture twice.
    h.save = [](StackState &s, int n) { write_frame(s, n); };
    h.finish = [](StackState &) {
        // Completes the clip (also after an interrupt: the frames so far
        // play); a clip that could not be completed is said once.
        if (reel.VideoWriter.is_open() && !reel.VideoWriter.close() && !reel.failed)
            sayln(reel.VideoWriter.failure().c_str());
        ui::destroy_all_windows();
    };
    return h;
}

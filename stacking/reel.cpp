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
};
Reel reel;

// The current picture as video frame n.
void write_frame(const StackState &s, int n) {
    say("Write frame %04d\n", n);
    if (!reel.VideoWriter.is_open() || !reel.VideoWriter.write(s.BGRImg)) sayln("OpenCV Error: VideoWriter");
}

} // namespace

StackHooks reel_hooks() {
    StackHooks h;
    h.parsed = [](StackState &, int, char **argv) {
        reel.filename = argv[4];
        reel.magnification = std::atoi(argv[5]);
        return -1;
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
        reel.VideoWriter.close();
        ui::destroy_all_windows();
    };
    return h;
}

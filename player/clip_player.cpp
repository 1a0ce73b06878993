#include "clip_player.h"

#include <opencv2/videoio.hpp>

#include "say.h"
#include "window.h"

int play_clip(const std::string &path, const PlayerIo &io) {
    cv::Mat frame; // one matrix for every frame of every pass
    for (;;) {
        // The file is opened anew for every pass; no seek. The clip format is
        // FFmpeg's to read: no other backend guesses at the path.
        cv::VideoCapture capture(path, cv::CAP_FFMPEG);
        if (!capture.isOpened()) {
            say("Can not open video %s\n", path.c_str());
            return 1;
        }
        const int n = int(capture.get(cv::CAP_PROP_FRAME_COUNT));
        if (n <= 0) {
            say("No frames to play in %s\n", path.c_str());
            return 1;
        }
        sayln("video start");
        int shown = 0;
        for (int i = 0; i < n; ++i) {
            // A frame that cannot be read ends the pass.
            if (!capture.read(frame) || frame.empty()) break;
            ++shown;
            io.show(frame);
            if (io.wait_key(2) == kQuitKey) {
                capture.release();
                frame.release();
                return 0;
            }
        }
        if (shown == 0) {
            say("No frames to play in %s\n", path.c_str());
            return 1;
        }
        sayln("video end");
        capture.release();
    }
}

int clip_player_main(int argc, char **argv) {
    if (argc < 2) {
        say("Usage: %s video_file\n", argv[0]);
        return 1;
    }
    const std::string window = "Clip Player";
    PlayerIo io{
        // The first picture opens the window, auto-sized to the clip.
        .show =
            [&, opened = false](const cv::Mat &frame) mutable {
                if (!opened) ui::named_window(window, ui::WINDOW_AUTOSIZE);
                opened = true;
                ui::imshow(window, frame);
            },
        .wait_key = [](int delay_ms) { return ui::wait_key(delay_ms); },
    };
    return play_clip(argv[1], io);
}

// Opens a window, shows a picture in it and prints every key code and
// mouse event the window layer hands out, one line each, for the window
// tests to drive with xdotool.
//
//   ui_probe [--name NAME] [--size WxH] [--autosize] [--grey] [--delay MS]
//            [--thread] [--busy MS] [--timeouts] [--max-waits N]
//            [--second NAME] [--keep-open] [--final-wait]
//
// Lines: "ready" once the first picture was shown; "key 0x..." per key;
// "mouse EVENT X Y FLAGS THREAD PARAM" per mouse event, THREAD being
// "waiter" when the callback runs on the thread inside wait_key and
// "other" when not; "timeout" per wait that timed out (with --timeouts);
// "final CODE" for a wait_key(0) after all windows were closed (with
// --final-wait); "bye" at the end. Plain q (code 0x71) ends the probe.
#include "window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <thread>

namespace {

std::atomic<std::thread::id> waiter;

void on_mouse(int event, int x, int y, int flags, void *param) {
    const char *where = std::this_thread::get_id() == waiter.load() ? "waiter" : "other";
    std::printf("mouse %d %d %d %d %s %s\n", event, x, y, flags, where, static_cast<const char *>(param));
    std::fflush(stdout);
}

// Left half blue, right half red (B, G, R order), or a grey ramp.
cv::Mat test_picture(int w, int h, bool grey) {
    if (grey) {
        cv::Mat m(h, w, CV_8UC1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m.at<uint8_t>(y, x) = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
        return m;
    }
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(255, 0, 0));
    m.colRange(w / 2, w).setTo(cv::Scalar(0, 0, 255));
    return m;
}

} // namespace

int main(int argc, char **argv) {
    std::string name = "Tova Viewer", second;
    int w = 320, h = 240, delay = 2, busy = 0, max_waits = 0;
    bool autosize = false, grey = false, threaded = false, timeouts = false, keep_open = false,
         final_wait = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ui_probe: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--name")
            name = next();
        else if (a == "--size") {
            if (std::sscanf(next(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return 2;
        } else if (a == "--autosize")
            autosize = true;
        else if (a == "--grey")
            grey = true;
        else if (a == "--delay")
            delay = std::atoi(next());
        else if (a == "--thread")
            threaded = true;
        else if (a == "--busy")
            busy = std::atoi(next());
        else if (a == "--timeouts")
            timeouts = true;
        else if (a == "--max-waits")
            max_waits = std::atoi(next());
        else if (a == "--second")
            second = next();
        else if (a == "--keep-open")
            keep_open = true;
        else if (a == "--final-wait")
            final_wait = true;
        else {
            std::fprintf(stderr, "ui_probe: unknown argument %s\n", a.c_str());
            return 2;
        }
    }

    cv::Mat picture = test_picture(w, h, grey);
    cv::Mat small(48, 64, CV_8UC3, cv::Scalar(0, 255, 0));

    // As the camera programs do: main makes the windows, the loop may run
    // on another thread.
    ui::named_window(name, autosize ? ui::WINDOW_AUTOSIZE : ui::WINDOW_NORMAL);
    ui::set_mouse_callback(name, on_mouse, const_cast<char *>(name.c_str()));
    if (!second.empty()) ui::named_window(second, ui::WINDOW_AUTOSIZE);

    auto loop = [&] {
        waiter = std::this_thread::get_id();
        for (int waits = 1;; ++waits) {
            ui::imshow(name, picture);
            if (!second.empty()) ui::imshow(second, small);
            if (waits == 1) {
                std::puts("ready");
                std::fflush(stdout);
            }
            int k = ui::wait_key(delay);
            if (k == -1) {
                if (timeouts) std::puts("timeout");
            } else {
                std::printf("key 0x%x\n", static_cast<unsigned>(k));
            }
            std::fflush(stdout);
            if (k == 'q') break;
            if (max_waits > 0 && waits >= max_waits) break;
            if (busy > 0) std::this_thread::sleep_for(std::chrono::milliseconds(busy));
        }
    };
    if (threaded) {
        std::thread t(loop);
        t.join();
    } else {
        loop();
    }

    if (!keep_open) ui::destroy_all_windows();
    if (final_wait) std::printf("final %d\n", ui::wait_key(0)); // no window left: must not hang
    std::puts("bye");
    std::fflush(stdout);
    return 0;
}

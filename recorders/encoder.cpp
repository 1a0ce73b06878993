#include "encoder.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "frame.h"
#include "say.h"

namespace {

// Hand-over between the converter and the writer: picture j % 2 holds
// frame j once converted > j, and may be refilled once written > j.
struct HandOver {
    std::mutex m;
    std::condition_variable cv;
    int converted = 0; // frames developed into their picture
    int written = 0;   // frames the writer is done with
    bool cancel = false;
};

constexpr int kPictures = 2;

void convert_ahead(FrameRecord **frames, int n, cv::Mat &bayer, cv::Mat *pictures[kPictures], HandOver &h) {
    for (int j = 0; j < n; ++j) {
        {
            std::unique_lock<std::mutex> lock(h.m);
            h.cv.wait(lock, [&] { return h.cancel || j < h.written + kPictures; });
            if (h.cancel) return;
        }
        FrameRecord *frame = frames[j];
        frames[j] = nullptr;
        // The writer waits for the first frame with nothing to do: that one
        // is converted with all the threads, the rest on this one alone.
        const bool alone = j > 0;
        copy_mosaic(static_cast<const uint8_t *>(frame->data), frame->width, frame->height, bayer, alone);
        free_frame(frame); // memory shrinks as the pass goes on
        develop(bayer, *pictures[j % kPictures], true);
        if (j == 0) cv::setNumThreads(1);
        {
            std::lock_guard<std::mutex> lock(h.m);
            h.converted = j + 1;
        }
        h.cv.notify_all();
    }
}

// Every step on the calling thread, one frame after the other.
int encode_in_turn(FrameRecord **frames, int n, AviWriter &writer, cv::Mat &bayer, cv::Mat &picture,
                   const std::function<bool()> &stop_requested) {
    for (int i = 0; i < n; ++i) {
        say("\rEncoding %3d%%", encode_percent(i, n));
        FrameRecord *frame = frames[i];
        frames[i] = nullptr;
        copy_mosaic(static_cast<const uint8_t *>(frame->data), frame->width, frame->height, bayer);
        free_frame(frame);
        develop(bayer, picture, true);
        writer.write(picture);
        if (stop_requested()) return i;
    }
    return n;
}

} // namespace

int encode_frames(FrameRecord **frames, int n, AviWriter &writer, cv::Mat &bayer, cv::Mat &first,
                  cv::Mat &second, const std::function<bool()> &stop_requested, bool converter_thread) {
    if (n <= 0) return 0;
    if (!converter_thread) return encode_in_turn(frames, n, writer, bayer, first, stop_requested);
    cv::Mat *pictures[kPictures] = {&first, &second};
    // The writer encodes on one thread and is the slower side by far;
    // conversion spread over the cores would only take them from it (on a
    // loaded machine the pass fell to 0.94 of the writer's speed at
    // 4056 x 3040 with OpenCV's full team, 1.0 with one thread). So after
    // the first frame the converter runs OpenCV on one thread, while the
    // writer is busy; nothing else uses OpenCV while a burst is encoded
    // (streaming is stopped). The thread count is restored at the end.
    const int team = cv::getNumThreads();
    HandOver h;
    std::thread converter;
    try {
        converter = std::thread(convert_ahead, frames, n, std::ref(bayer), pictures, std::ref(h));
    } catch (const std::system_error &) { // no thread to be had: the pass still runs
        return encode_in_turn(frames, n, writer, bayer, first, stop_requested);
    }
    int reached = n;
    for (int i = 0; i < n; ++i) {
        say("\rEncoding %3d%%", encode_percent(i, n));
        {
            std::unique_lock<std::mutex> lock(h.m);
            h.cv.wait(lock, [&] { return h.converted > i; });
        }
        writer.write(*pictures[i % kPictures]);
        {
            std::lock_guard<std::mutex> lock(h.m);
            h.written = i + 1;
        }
        h.cv.notify_all();
        if (stop_requested()) {
            reached = i;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(h.m);
        h.cancel = true;
    }
    h.cv.notify_all();
    converter.join();
    cv::setNumThreads(team);
    return reached;
}

#include "encoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gamma.h"
#include "say.h"

namespace {

// Rows developed and handed to the JPEG coder at a time: even (the mosaic's
// phase), a multiple of the 16-row MCU, small enough to stay in cache.
constexpr int kBandRows = 64;

// Where the frames come from: a slot is taken once, by one coding thread.
using TakeFrame = std::function<OwnedFrame(int)>;

// One coding thread's buffers, reused from frame to frame.
class FrameCoder {
  public:
    FrameCoder(cv::Size size, const cv::Mat &lut) : size_(size), lut_(lut) {}

    // Develops frame and codes it into out. False with error set when the
    // picture could not be coded; false with error empty when cancelled.
    bool code(OwnedFrame frame, std::vector<uint8_t> &out, const std::atomic<bool> *cancel,
              std::string &error) {
        error.clear();
        try {
            return code_bands(std::move(frame), out, cancel, error);
        } catch (const std::exception &e) { // OpenCV out of memory, among others
            error = e.what();
            return false;
        }
    }

  private:
    bool code_bands(OwnedFrame frame, std::vector<uint8_t> &out, const std::atomic<bool> *cancel,
                    std::string &error) {
        cv::Mat bayer;
        if (frame->width == size_.width && frame->height == size_.height && frame->data) {
            // The frame's own rows, read in place; released once coded.
            bayer = cv::Mat(size_, CV_8UC1, frame->data);
        } else {
            if (mosaic_.empty()) mosaic_ = make_mosaic_image(size_.width, size_.height);
            mosaic_.setTo(0);
            copy_mosaic(static_cast<const uint8_t *>(frame->data), frame->width, frame->height, mosaic_,
                        true);
            frame.reset();
            bayer = mosaic_;
        }
        if (!jpeg_.begin(size_, out)) {
            error = jpeg_.error();
            return false;
        }
        for (int y0 = 0; y0 < size_.height; y0 += kBandRows) {
            if (cancel && cancel->load(std::memory_order_relaxed)) return false;
            develop_rows(bayer, y0, std::min(y0 + kBandRows, size_.height), lut_, scratch_, band_);
            if (!jpeg_.rows(band_)) {
                error = jpeg_.error();
                return false;
            }
        }
        if (!jpeg_.finish()) {
            error = jpeg_.error();
            return false;
        }
        return true;
    }

    cv::Size size_;
    const cv::Mat &lut_;
    JpegCoder jpeg_;
    cv::Mat mosaic_, scratch_, band_;
};

// A coded frame waiting for its turn in the clip.
struct Coded {
    enum State { Pending, Ready, Empty, Failed, Cancelled } state = Pending;
    std::vector<uint8_t> data;
    std::string error;
};

// Appends one coded frame; false when the clip has failed.
bool append(AviWriter &writer, Coded &c) {
    switch (c.state) {
    case Coded::Ready:
        return writer.write_coded(c.data.data(), c.data.size());
    case Coded::Failed:
        writer.fail(c.error);
        return false;
    default:
        return true; // an empty slot
    }
}

// Every step on the calling thread, one frame after the other.
int encode_in_turn(const TakeFrame &take, int n, cv::Size size, AviWriter &writer,
                   const std::function<bool()> &stop_requested) {
    const cv::Mat lut = gamma_table();
    FrameCoder coder(size, lut);
    Coded c;
    for (int i = 0; i < n; ++i) {
        say("\rEncoding %3d%%", encode_percent(i, n));
        OwnedFrame frame = take(i);
        if (!frame)
            c.state = Coded::Empty;
        else
            c.state = coder.code(std::move(frame), c.data, nullptr, c.error) ? Coded::Ready : Coded::Failed;
        if (!append(writer, c)) return i;
        if (stop_requested()) return i;
    }
    return n;
}

// The pool: coding threads claim slots in order, never more than `window`
// ahead of the muxer; the calling thread appends them in order.
class Pass {
  public:
    Pass(const TakeFrame &take, int n, cv::Size size, int threads)
        : take_(take), n_(n), size_(size), window_(2 * threads), ring_(size_t(window_)), lut_(gamma_table()) {
    }

    // Starts up to `threads` coding threads; the number started.
    int start(int threads) {
        for (int t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back(&Pass::work, this);
            } catch (const std::system_error &) {
                break;
            }
        }
        return int(workers_.size());
    }

    int run(AviWriter &writer, const std::function<bool()> &stop_requested) {
        int reached = n_;
        for (int i = 0; i < n_; ++i) {
            say("\rEncoding %3d%%", encode_percent(i, n_));
            Coded &c = ring_[size_t(i % window_)];
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return c.state != Coded::Pending; });
            }
            const bool ok = append(writer, c);
            {
                std::lock_guard<std::mutex> lock(m_);
                c.state = Coded::Pending; // free for frame i + window
                written_ = i + 1;
            }
            cv_.notify_all();
            if (!ok || stop_requested()) {
                reached = i;
                break;
            }
        }
        return reached;
    }

    // Ends the coding threads: a frame in progress is abandoned between bands.
    void stop() {
        cancel_.store(true);
        {
            std::lock_guard<std::mutex> lock(m_);
            cancelled_ = true;
        }
        cv_.notify_all();
        for (std::thread &t : workers_)
            t.join();
        workers_.clear();
    }

    ~Pass() { stop(); }

  private:
    void work() {
        FrameCoder coder(size_, lut_);
        std::vector<uint8_t> data;
        std::string error;
        for (;;) {
            int j = 0;
            OwnedFrame frame;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return cancelled_ || next_ >= n_ || next_ < written_ + window_; });
                if (cancelled_ || next_ >= n_) return;
                j = next_++;
                frame = take_(j);
            }
            Coded::State state = Coded::Empty;
            if (frame)
                state = coder.code(std::move(frame), data, &cancel_, error) ? Coded::Ready : Coded::Failed;
            if (state == Coded::Failed && error.empty()) state = Coded::Cancelled;
            {
                std::lock_guard<std::mutex> lock(m_);
                Coded &c = ring_[size_t(j % window_)];
                c.data.swap(data); // the slot's old buffer is reused for the next frame
                c.error = error;
                c.state = state;
            }
            cv_.notify_all();
        }
    }

    const TakeFrame &take_;
    const int n_;
    const cv::Size size_;
    const int window_;
    std::vector<Coded> ring_;
    const cv::Mat lut_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_;
    int next_ = 0;    // the next slot to claim
    int written_ = 0; // slots the muxer is done with
    bool cancelled_ = false;
    std::atomic<bool> cancel_{false};
};

int encode_with(const TakeFrame &take, int n, cv::Size size, AviWriter &writer,
                const std::function<bool()> &stop_requested, int threads) {
    if (n <= 0) return 0;
    if (threads == 0) threads = encode_threads_default();
    if (threads < 0) return encode_in_turn(take, n, size, writer, stop_requested);
    threads = std::min(threads, n); // no idle coders for a short burst
    // Each coding thread develops its own frame: OpenCV's own team would only
    // take cores from the others.
    const int team = cv::getNumThreads();
    cv::setNumThreads(1);
    int reached;
    {
        Pass pass(take, n, size, threads);
        if (pass.start(threads) == 0) {
            pass.stop();
            reached = encode_in_turn(take, n, size, writer, stop_requested);
        } else {
            reached = pass.run(writer, stop_requested);
        }
    }
    cv::setNumThreads(team);
    return reached;
}

} // namespace

int encode_threads_default() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int encode_burst(Burst &burst, int n, cv::Size size, AviWriter &writer,
                 const std::function<bool()> &stop_requested, int threads) {
    n = std::min(n, burst.capacity());
    const TakeFrame take = [&burst](int i) { return burst.take(i); };
    return encode_with(take, n, size, writer, stop_requested, threads);
}

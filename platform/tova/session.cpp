#include "session.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace tova {
namespace {

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

void say_error(const std::string &line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

namespace {
bool same_state(const SensorState &a, const SensorState &b) {
    return a.analog_gain == b.analog_gain && a.digital_gain == b.digital_gain && a.exposure == b.exposure &&
           a.frame_length == b.frame_length && a.x_start == b.x_start && a.y_start == b.y_start;
}
} // namespace

Session::Session(const Settings &settings, const SensorModel &model, const StreamConfig &config)
    : s_(settings), model_(&model), config_(config) {}

Session::~Session() {
    if (thread_.joinable()) finish();
    std::free(spare_);
    std::free(ahead_);
    if (seeing_log_) std::fclose(seeing_log_);
}

int Session::open() {
    apply_defaults(regs_, *model_, s_.width, s_.height);
    regs_.set_failing(s_.fail_registers);
    if (!s_.register_log.empty()) {
        std::string why;
        if (!regs_.open_log(s_.register_log, &why)) {
            say_error(why);
            return kErrLog;
        }
    }
    if (!s_.seeing_log.empty()) {
        // appended to, like the register log: each session's frames count from 0
        seeing_log_ = std::fopen(s_.seeing_log.c_str(), "a");
        if (!seeing_log_) {
            say_error("tova: seeing log '" + s_.seeing_log + "': " + std::strerror(errno));
            return kErrLog;
        }
    }
    source_ = std::make_unique<FrameSource>(s_, *model_, config_.frame_format);
    if (!source_->ok()) {
        say_error(source_->error());
        return kErrScene;
    }
    // The delivery thread takes no asynchronous signals: the program's
    // handlers (SIGINT) run on its own threads, and a file write in the
    // frame callback is not cut short by one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int code = 0;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        code = kErrThread;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return code;
}

double Session::period_seconds() const {
    SensorState st = read_state(regs_, *model_);
    return frame_period(s_.fps, st.frame_length, st.exposure);
}

int Session::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) return kErrFinalized;
    if (s_.fail_start != 0) return s_.fail_start;
    if (!streaming_) {
        streaming_ = true;
        ++epoch_;
        next_due_ = Clock::now() + seconds(period_seconds());
        cv_.notify_all();
    }
    return 0;
}

int Session::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failing stop still stops delivery: the program gives up on the
    // session then and must not be called back while it shuts down.
    if (streaming_) {
        streaming_ = false;
        ++epoch_;
        cv_.notify_all();
    }
    return s_.fail_stop;
}

int Session::flush() {
    if (on_delivery_thread()) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = begun_;
    cv_.wait(lock, [&] { return done_ >= target; });
    return 0;
}

int Session::finish() {
    if (on_delivery_thread()) return kErrOwnThread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
        streaming_ = false;
        ++epoch_;
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return s_.fail_finalize;
}

FrameRecord *Session::make_frame(uint64_t n, const SensorState &state) {
    auto *frame = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
    if (!frame) return nullptr;
    void *data = nullptr;
    if (ahead_ && ahead_n_ == n && same_state(ahead_state_, state)) {
        data = ahead_; // made while the thread waited
    } else {
        std::free(ahead_);
        data = spare_ ? spare_ : FrameSource::allocate(source_->frame_bytes());
        spare_ = nullptr;
        if (data) source_->produce(n, state, static_cast<uint8_t *>(data));
    }
    ahead_ = nullptr;
    if (!data) {
        std::free(frame);
        return nullptr;
    }
    frame->type = config_.frame_format;
    if (s_.fail_frame_size > 0 && (n + 1) % uint64_t(s_.fail_frame_size) == 0)
        frame->type = kUnknownFrameType;
    frame->width = s_.width;
    frame->height = s_.height;
    frame->format = config_.frame_format;
    frame->data = data;
    return frame;
}

void Session::prepare_spare() {
    const size_t bytes = source_->frame_bytes();
    if (!spare_ && FrameSource::allocate_ahead(bytes)) spare_ = FrameSource::allocate_touched(bytes);
}

void Session::prepare_ahead() {
    // Only where a frame costs a rendering of its own: otherwise it is one
    // copy of a cached picture, quicker than this bookkeeping.
    if (!s_.seeing || s_.scene == SceneKind::Flat || ahead_) return;
    uint64_t n = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t limit = s_.frames > 0 ? uint64_t(s_.frames) : UINT64_MAX;
        if (finishing_ || delivered_ >= limit) return;
        n = delivered_;
    }
    void *data = spare_ ? spare_ : FrameSource::allocate(source_->frame_bytes());
    spare_ = nullptr;
    if (!data) return;
    ahead_state_ = read_state(regs_, *model_);
    source_->produce(n, ahead_state_, static_cast<uint8_t *>(data));
    ahead_ = data;
    ahead_n_ = n;
}

void Session::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t limit = s_.frames > 0 ? uint64_t(s_.frames) : UINT64_MAX;
    while (true) {
        cv_.wait(lock, [&] { return finishing_ || (streaming_ && delivered_ < limit); });
        if (finishing_) break;
        const uint64_t epoch = epoch_;
        if (cv_.wait_until(lock, next_due_, [&] { return finishing_ || epoch_ != epoch; })) continue;

        // The frame that is due now, in the registers' state of this moment.
        const Clock::time_point due = next_due_;
        const SensorState state = read_state(regs_, *model_);
        const double period = frame_period(s_.fps, state.frame_length, state.exposure);
        const uint64_t n = delivered_;
        ++begun_;
        lock.unlock();
        FrameRecord *frame = make_frame(n, state);
        lock.lock();
        if (!frame || finishing_ || epoch_ != epoch) {
            // stopped meanwhile: the frame is never delivered
            if (frame) std::free(frame->data);
            std::free(frame);
            ++done_;
            cv_.notify_all();
            if (!frame && !finishing_ && epoch_ == epoch) next_due_ = Clock::now() + seconds(period);
            continue;
        }

        if (seeing_log_) {
            // the truth about the frame about to be delivered, there before the program sees it
            // (and the wall-clock time of the hand-over, the programs' own clock,
            // so that a program's frames can be matched with their lines)
            const Seeing seeing = seeing_for(s_, n);
            const double wall =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            std::fprintf(seeing_log_, "%llu %.4f %+.4f %+.4f %.6f\n", (unsigned long long)n, seeing.sigma,
                         seeing.dx, seeing.dy, wall);
            std::fflush(seeing_log_);
        }
        const Clock::time_point began = Clock::now();
        lock.unlock();
        config_.on_frame(static_cast<tova_handle_t>(this), frame);
        lock.lock();
        const Clock::time_point ended = Clock::now();
        ++delivered_;

        // Frames that came due while the callback was busy are dropped; not
        // when streaming was stopped meanwhile (a restart sets its own time).
        const bool camera_drop = s_.drop_camera > 0 && delivered_ % uint64_t(s_.drop_camera) == 0;
        uint64_t dropped = 0;
        if (streaming_ && epoch_ == epoch && !finishing_) {
            const AfterFrame after = after_frame(due, began, ended, seconds(period), camera_drop);
            dropped = delivered_ >= limit ? 0 : after.dropped;
            next_due_ = after.next;
        }
        lock.unlock();
        if (camera_drop && config_.on_camera_drop) config_.on_camera_drop(0);
        if (config_.on_preprocess_drop)
            for (uint64_t i = 0; i < dropped; ++i)
                config_.on_preprocess_drop(int32_t(i));
        lock.lock();
        ++done_; // the frame's drop reports belong to its handling
        cv_.notify_all();
        lock.unlock();
        prepare_spare(); // only this thread touches the spare and ahead buffers
        prepare_ahead();
        lock.lock();
    }
}

} // namespace tova

// One camera session: register file, frame source and the delivery thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "registers.h"
#include "sensor.h"
#include "settings.h"
#include "timing.h"
#include "tova.h"

namespace tova {

// Error codes of the simulated library (0 is success).
enum : int {
    kErrProfile = 0x101,   // the profile failed to read
    kErrArgument = 0x102,  // null pointer or unknown handle
    kErrFormat = 0x103,    // frame_format other than 2, 3, 6
    kErrFinalized = 0x104, // start after finalize began
    kErrThread = 0x105,    // the delivery thread could not start
    kErrOwnThread = 0x106, // finalize called from the frame callback
    kErrLog = 0x107,       // the register log cannot be opened
    kErrScene = 0x108,     // the raw scene cannot be used
};

// Frame type of a frame that tova_get_frame_size does not know.
constexpr int32_t kUnknownFrameType = 0x7f;

class Session {
  public:
    Session(const Settings &settings, const SensorModel &model, const StreamConfig &config);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Prepares the session; 0, or an error code after printing the reason.
    int open();

    int start();
    int stop();
    int flush(); // returns once the frame in hand (if any) has been handled
    // Stops delivery and joins the thread; the caller then deletes the session.
    int finish();
    bool on_delivery_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

    RegisterFile &registers() { return regs_; }

  private:
    void run();
    FrameRecord *make_frame(uint64_t n, const SensorState &state);
    void prepare_spare();
    double period_seconds() const;

    Settings s_;
    const SensorModel *model_;
    StreamConfig config_;
    RegisterFile regs_;
    std::unique_ptr<FrameSource> source_;
    void *spare_ = nullptr; // data buffer of the next frame, made ready ahead (delivery thread only)

    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread thread_;
    bool streaming_ = false;
    bool finishing_ = false;
    uint64_t epoch_ = 0;     // counts starts and stops
    uint64_t delivered_ = 0; // frames handed to on_frame
    uint64_t begun_ = 0;     // frames taken in hand (made or being delivered)
    uint64_t done_ = 0;      // frames whose handling has ended
    Clock::time_point next_due_;
};

} // namespace tova

// The sensor's byte registers: 64 KiB per session, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "models.h"

namespace tova {

class RegisterFile {
  public:
    RegisterFile();
    ~RegisterFile();
    RegisterFile(const RegisterFile &) = delete;
    RegisterFile &operator=(const RegisterFile &) = delete;

    void set_failing(const std::vector<int> &regs);
    // Appends one line per byte access to path; false with the reason in *error.
    bool open_log(const std::string &path, std::string *error);

    // The accesses of the sensor-control interface: logged, and failing for
    // the registers of fail.registers and addresses outside 0..0xffff.
    bool read(int reg, uint32_t *byte);
    bool write(int reg, int byte);

    // The sensor's own view: neither logged nor failing. An absent register
    // (-1) of a pair is skipped, as the control side does.
    int pair(Reg16 p) const;
    void set_pair(Reg16 p, int value);
    uint8_t peek(int reg) const;

  private:
    void log(const char *what, int reg, int byte, bool ok);

    mutable std::mutex mutex_;
    std::array<uint8_t, 65536> bytes_{};
    std::vector<bool> failing_ = std::vector<bool>(65536, false);
    std::FILE *log_ = nullptr;
};

// What the sensor does with its registers, read at one moment.
struct SensorState {
    int analog_gain = 0;
    int digital_gain = 256;
    int exposure = 1000; // coarse integration time, lines
    int frame_length = 1000;
    int x_start = 0;
    int y_start = 0;
};

// The values a session starts with (frame length 1000 gives the profile's fps).
void apply_defaults(RegisterFile &regs, const SensorModel &model, int width, int height);
SensorState read_state(const RegisterFile &regs, const SensorModel &model);

} // namespace tova

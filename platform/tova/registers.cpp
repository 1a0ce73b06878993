/*
 * Stores the sensor's registers as bytes and offers two ways in: a logged one that can be told to
 * fail, for the control side, and a plain one that joins two bytes into a 16-bit quantity, for the
 * sensor itself. One mutex guards bytes, failure marks and log. A session's defaults are written,
 * and the state for a frame is read, through the plain way, so neither shows in the log nor trips
 * a failing register.
 */
#include "registers.h"

#include <cerrno>
#include <cstring>

namespace tova {

RegisterFile::RegisterFile() = default;

RegisterFile::~RegisterFile() {
    if (log_) std::fclose(log_);
}

void RegisterFile::set_failing(const std::vector<int> &regs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Marks are only added, never cleared. Addresses out of range can be ignored, since read and
    // write refuse them anyway.
    for (int r : regs)
        if (r >= 0 && r <= 0xFFFF) failing_[size_t(r)] = true;
}

bool RegisterFile::open_log(const std::string &path, std::string *error) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::FILE *f = std::fopen(path.c_str(), "a");
    if (!f) {
        *error = "tova: register log " + path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // The old log is closed only once the new one is open, so a failed open leaves logging as it
    // was.
    if (log_) std::fclose(log_);
    log_ = f;
    return true;
}

// The caller must hold mutex_; locking it again here would deadlock.
void RegisterFile::log(const char *what, int reg, int byte, bool ok) {
    if (!log_) return;
    std::fprintf(log_, "%s 0x%04x 0x%02x %s\n", what, unsigned(reg), unsigned(byte) & 0xFFu,
                 ok ? "ok" : "failed");
    std::fflush(log_);
}

bool RegisterFile::read(int reg, uint32_t *byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The range test must come before failing_ is indexed. On failure *byte stays untouched and
    // the log shows 0x00.
    bool ok = reg >= 0 && reg <= 0xFFFF && !failing_[size_t(reg)] && byte;
    int value = ok ? bytes_[size_t(reg)] : 0;
    if (ok) *byte = uint32_t(value);
    log("read", reg, value, ok);
    return ok;
}

bool RegisterFile::write(int reg, int byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool ok = reg >= 0 && reg <= 0xFFFF && !failing_[size_t(reg)];
    if (ok) bytes_[size_t(reg)] = uint8_t(byte & 0xFF);
    log("write", reg, byte, ok);
    return ok;
}

int RegisterFile::pair(Reg16 p) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int v = 0;
    // High byte 0x03 and low byte 0xE8 give 0x0300 | 0xE8 = 1000; an absent byte counts as 0.
    if (p.hi >= 0 && p.hi <= 0xFFFF) v = bytes_[size_t(p.hi)] << 8;
    if (p.lo >= 0 && p.lo <= 0xFFFF) v |= bytes_[size_t(p.lo)];
    return v;
}

void RegisterFile::set_pair(Reg16 p, int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (p.hi >= 0 && p.hi <= 0xFFFF) bytes_[size_t(p.hi)] = uint8_t((value >> 8) & 0xFF);
    if (p.lo >= 0 && p.lo <= 0xFFFF) bytes_[size_t(p.lo)] = uint8_t(value & 0xFF);
}

uint8_t RegisterFile::peek(int reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reg >= 0 && reg <= 0xFFFF ? bytes_[size_t(reg)] : 0;
}

void apply_defaults(RegisterFile &regs, const SensorModel &m, int width, int height) {
    // Gain code 0, digital gain 256 and exposure 1000 each make a factor of 1 in gain_factor, so a
    // new session shows the scene unscaled.
    regs.set_pair(m.analogue_gain, 0);
    for (const Reg16 &dg : m.digital_gain)
        regs.set_pair(dg, 256);
    regs.set_pair(m.coarse_integration_time, 1000);
    regs.set_pair(m.frame_length_lines, 1000);
    regs.set_pair(m.x_addr_start, 0);
    // Four sensor columns make one picture pixel, and the end address is inclusive: width 1920
    // gives 7679.
    regs.set_pair(m.x_addr_end, 4 * width - 1);
    regs.set_pair(m.y_addr_start, 0);
    regs.set_pair(m.y_addr_end, 4 * height - 1);
}

SensorState read_state(const RegisterFile &regs, const SensorModel &m) {
    SensorState s;
    s.analog_gain = regs.pair(m.analogue_gain);
    s.digital_gain = regs.pair(m.digital_gain[0]);
    s.exposure = regs.pair(m.coarse_integration_time);
    s.frame_length = regs.pair(m.frame_length_lines);
    s.x_start = regs.pair(m.x_addr_start);
    s.y_start = regs.pair(m.y_addr_start);
    return s;
}

} // namespace tova

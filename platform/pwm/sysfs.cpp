// PWM through the kernel's sysfs interface: /sys/class/pwm/pwmchipN with
// export, and per channel pwmK/{period,duty_cycle,enable} in nanoseconds.
// The PWM unit's range and divisor become the period; each pulse becomes
// the duty cycle of its pin's channel.
#include "pwm_sysfs.h"
#include "wiringpi.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Channel {
    bool output = false;  // pinMode PWM_OUTPUT
    bool enabled = false; // enable written as 1
    bool has_value = false;
    int value = 0;          // last pwmWrite, in counts
    int64_t period_ns = -1; // as written, -1 unknown
    int64_t duty_ns = -1;   // as written, -1 unknown
};

struct State {
    std::string root_override;
    std::string root;
    int divisor = 0;
    unsigned range = 0;
    Channel ch[2];
};

State &state() {
    static State s;
    return s;
}

std::string chip_root() {
    State &s = state();
    if (!s.root_override.empty()) return s.root_override;
    const char *env = std::getenv("PWM_SYSFS_ROOT");
    return env && *env ? std::string(env) : std::string(pwm_sysfs::kDefaultRoot);
}

// Writes one value; a failure is reported on stderr (the calls return nothing).
bool write_file(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "pwm: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ssize_t n = ::write(fd, text.data(), text.size());
    int err = errno;
    ::close(fd);
    if (n != ssize_t(text.size())) {
        std::fprintf(stderr, "pwm: cannot write %s to %s: %s\n", text.c_str(), path.c_str(),
                     n < 0 ? std::strerror(err) : "short write");
        return false;
    }
    return true;
}

// The chip folder named at set-up (or now, for calls made before it).
const std::string &root() {
    State &s = state();
    if (s.root.empty()) s.root = chip_root();
    return s.root;
}

std::string channel_dir(int ch) { return root() + "/pwm" + std::to_string(ch); }

bool is_dir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Exports a channel unless it already is; the kernel creates pwmK at once,
// udev may take a moment longer to make its files writable.
void export_channel(int ch) {
    if (is_dir(channel_dir(ch))) return;
    if (!write_file(root() + "/export", std::to_string(ch))) return;
    std::string enable = channel_dir(ch) + "/enable";
    for (int i = 0; i < 100 && ::access(enable.c_str(), W_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Brings a driving channel's files in line with the range, divisor and pulse.
void sync(int ch) {
    State &s = state();
    Channel &c = s.ch[ch];
    if (!c.output || s.divisor <= 0 || s.range == 0) return;
    const std::string dir = channel_dir(ch);
    int64_t period = pwm_sysfs::counts_to_ns(s.range, s.divisor);
    // The kernel refuses a duty cycle longer than the period: values beyond
    // the range drive the pin constantly, as the PWM unit does; negative
    // values (from angles far outside the servo's travel) give no pulse.
    int64_t duty = c.has_value ? pwm_sysfs::counts_to_ns(c.value, s.divisor) : 0;
    if (duty < 0) duty = 0;
    if (duty > period) duty = period;
    if (period != c.period_ns) {
        if (c.duty_ns < 0 || c.duty_ns > period) {
            if (write_file(dir + "/duty_cycle", "0")) c.duty_ns = 0;
        }
        if (write_file(dir + "/period", std::to_string(period))) c.period_ns = period;
    }
    if (duty != c.duty_ns && write_file(dir + "/duty_cycle", std::to_string(duty))) c.duty_ns = duty;
    if (!c.enabled && write_file(dir + "/enable", "1")) c.enabled = true;
}

void sync_all() {
    sync(0);
    sync(1);
}

} // namespace

extern "C" int wiringPiSetupGpio(void) {
    State &s = state();
    s.root = chip_root();
    if (!is_dir(s.root)) return -1;
    // Opening export has no effect until something is written to it.
    int fd = ::open((s.root + "/export").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

extern "C" void pinMode(int pin, int mode) {
    int ch = pwm_sysfs::channel_of(pin);
    if (ch < 0) {
        std::fprintf(stderr, "pwm: BCM %d has no PWM channel\n", pin);
        return;
    }
    State &s = state();
    Channel &c = s.ch[ch];
    if (mode == PWM_OUTPUT) {
        export_channel(ch);
        c.output = true;
        sync(ch);
    } else if (mode == INPUT) {
        c.output = false;
        if (write_file(channel_dir(ch) + "/enable", "0")) c.enabled = false;
    } else {
        std::fprintf(stderr, "pwm: pin mode %d is not supported\n", mode);
    }
}

extern "C" void pwmSetMode(int mode) {
    // sysfs PWM is always mark-space.
    if (mode != PWM_MODE_MS) std::fprintf(stderr, "pwm: only mark-space mode is available\n");
}

extern "C" void pwmSetClock(int divisor) {
    state().divisor = divisor;
    sync_all();
}

extern "C" void pwmSetRange(unsigned int range) {
    state().range = range;
    sync_all();
}

extern "C" void pwmWrite(int pin, int value) {
    int ch = pwm_sysfs::channel_of(pin);
    if (ch < 0) {
        std::fprintf(stderr, "pwm: BCM %d has no PWM channel\n", pin);
        return;
    }
    Channel &c = state().ch[ch];
    c.has_value = true;
    c.value = value;
    sync(ch);
}

namespace pwm_sysfs {

void set_root(const std::string &root) { state().root_override = root; }

void reset() {
    std::string keep = state().root_override;
    state() = State{};
    state().root_override = keep;
}

int channel_of(int bcm) {
    switch (bcm) {
    case 18:
        return 0;
    case 13:
        return 1;
    default:
        return -1;
    }
}

int64_t counts_to_ns(int64_t counts, int divisor) {
    // counts x divisor / 19.2 MHz = counts x divisor x 625 / 12 ns.
    __int128 num = __int128(counts) * divisor * 625;
    bool neg = num < 0;
    if (neg) num = -num;
    __int128 ns = (num * 2 + 12) / 24;
    if (ns > INT64_MAX) ns = INT64_MAX;
    return neg ? -int64_t(ns) : int64_t(ns);
}

} // namespace pwm_sysfs

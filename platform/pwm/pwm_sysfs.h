// The Linux sysfs PWM backend. The board's two-channel PWM overlay puts
// channel 0 on BCM 18 and channel 1 on BCM 13. Times are written in
// nanoseconds: one count lasts divisor / 19.2 MHz.
//
// Environment:
//   PWM_SYSFS_ROOT=DIR  the PWM chip (default /sys/class/pwm/pwmchip0).
#pragma once

#include <cstdint>
#include <string>

namespace pwm_sysfs {

constexpr const char *kDefaultRoot = "/sys/class/pwm/pwmchip0";

// Overrides the chip folder (tests); an empty root returns to PWM_SYSFS_ROOT or the default.
void set_root(const std::string &root);
// Forgets all state (exported channels, clock, range).
void reset();

// Channel of a BCM pin, -1 for pins without a PWM channel.
int channel_of(int bcm);
// Nanoseconds of counts at a clock divisor, rounded to the nearest.
int64_t counts_to_ns(int64_t counts, int divisor);

} // namespace pwm_sysfs

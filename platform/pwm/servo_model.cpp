#include "servo_model.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace servo {

namespace {

int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// pwm_clock x 10 as the divisions see it; callers have checked the divisor.
int64_t scaled(int64_t pwm_clock) { return pwm_clock * 10; }

} // namespace

std::string divisor_error(int64_t pwm_clock) {
    if (pwm_clock < 1)
        return "clock divisor " + std::to_string(pwm_clock) + " is not allowed: it must be 1 or more";
    // 120960 / (pwm_clock x 10) and 480000 / (pwm_clock x 10) are 32-bit
    // divisions; beyond 48000 pwm_max is 0 and no pulse range is left.
    if (pwm_clock > INT32_MAX / 10 || 480000 / scaled(pwm_clock) <= 120960 / scaled(pwm_clock))
        return "clock divisor " + std::to_string(pwm_clock) +
               " is too large: it leaves no pulse range between pwm_min and pwm_max";
    return "";
}

bool parse_divisor(const char *text, int32_t &pwm_clock, std::string &error) {
    const char *p = text;
    while (std::isspace((unsigned char)*p))
        ++p;
    const char *start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = std::isdigit((unsigned char)*p);
    while (std::isdigit((unsigned char)*p))
        ++p;
    while (std::isspace((unsigned char)*p))
        ++p;
    if (!digits || *p != '\0') {
        error = std::string("clock divisor '") + text + "' is not a whole number";
        return false;
    }
    errno = 0;
    long long v = std::strtoll(start, nullptr, 10);
    if (errno == ERANGE) v = v < 0 ? INT64_MIN : INT64_MAX;
    error = divisor_error(v);
    if (!error.empty()) return false;
    pwm_clock = int32_t(v);
    return true;
}

IntModel int_model(int32_t pwm_clock) {
    int32_t d = int32_t(scaled(pwm_clock));
    return {120960 / d, 480000 / d};
}

FloatModel float_model(int32_t pwm_clock) {
    IntModel m = int_model(pwm_clock);
    return {float(m.pwm_min), float(m.pwm_max)};
}

int32_t pulse(const IntModel &m, int32_t angle) {
    int32_t step = (m.pwm_max - m.pwm_min) / 180;
    return clamp32((int64_t(90) - angle) * step + m.pwm_min);
}

float pulse(const FloatModel &m, float angle) {
    // Built with -ffp-contract=off: no fused multiply-add may change the
    // rounding of this product and sum.
    return (m.pwm_max - m.pwm_min) / 180.0f * (90.0f - angle) + m.pwm_min;
}

int32_t pwm_value(float pulse) {
    if (std::isnan(pulse)) return 0;
    if (pulse >= 2147483648.0f) return INT32_MAX;
    if (pulse <= -2147483648.0f) return INT32_MIN;
    return int32_t(pulse);
}

int32_t parse_angle_int(const char *text) {
    // strtol reads the same leading number as atoi; out-of-range values
    // are held at the ends instead of being undefined.
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    return clamp32(v);
}

float parse_angle_float(const char *text) {
    double v = std::atof(text);
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    return float(v);
}

int32_t add_angle(int32_t angle, int32_t delta) { return clamp32(int64_t(angle) + delta); }

} // namespace servo

#include "servo_model.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Pulses of both number forms, the value pwmWrite receives.
struct PulseCase {
    int32_t divisor;
    int32_t angle;
    int32_t integer_form;
    int32_t single_form;
};

const PulseCase kPulses[] = {
    // divisor 96: pwm_min 126, pwm_max 500; integer step 2 per degree.
    {96, 90, 126, 126},
    {96, 45, 216, 219},
    {96, 0, 306, 313},
    {96, -45, 396, 406},
    {96, -90, 486, 500},   // integer: 126 + 180 x 2 falls short of pwm_max
    {96, 100, 106, 105},   // beyond +90: below pwm_min, not limited
    {96, 270, -234, -248}, // negative pulses are passed on unchanged
    // divisor 100: both forms give 120 + 2 x (90 - a).
    {100, 90, 120, 120},
    {100, 0, 300, 300},
    {100, -90, 480, 480},
    {100, 37, 226, 226},
    {100, -135, 570, 570},
    // divisor 192: pwm_min 63, pwm_max 250, integer step 1.
    {192, 90, 63, 63},
    {192, 0, 153, 156},
    {192, -90, 243, 250},
};

TEST(ServoModel, PulsesOfBothForms) {
    for (const PulseCase &c : kPulses) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " angle " << c.angle);
        EXPECT_EQ(servo::pulse(servo::int_model(c.divisor), c.angle), c.integer_form);
        EXPECT_EQ(servo::pwm_value(servo::pulse(servo::float_model(c.divisor), float(c.angle))),
                  c.single_form);
    }
}

TEST(ServoModel, LimitsFromTheDivisor) {
    struct {
        int32_t divisor, pwm_min, pwm_max;
    } cases[] = {{96, 126, 500}, {100, 120, 480}, {192, 63, 250}, {1, 12096, 48000}, {48000, 0, 1}};
    for (const auto &c : cases) {
        servo::IntModel m = servo::int_model(c.divisor);
        EXPECT_EQ(m.pwm_min, c.pwm_min) << c.divisor;
        EXPECT_EQ(m.pwm_max, c.pwm_max) << c.divisor;
        servo::FloatModel f = servo::float_model(c.divisor);
        EXPECT_EQ(f.pwm_min, float(c.pwm_min));
        EXPECT_EQ(f.pwm_max, float(c.pwm_max));
    }
}

// The pan/tilt follower at divisor 100 uses the angles cx / 30 and cy / 30.
TEST(ServoModel, FollowerPulsesAtDivisor100) {
    const servo::FloatModel m = servo::float_model(100);
    struct {
        float displacement;
        int32_t written;
    } cases[] = {{0, 300}, {30, 298}, {-60, 304}, {14, 299}, {-14, 300}};
    for (const auto &c : cases) {
        float p = servo::pulse(m, c.displacement / 30);
        // Same arithmetic as 2 x (90 - c / 30) + 120 in floats.
        EXPECT_EQ(p, 2.0f * (90.0f - c.displacement / 30) + 120.0f) << c.displacement;
        EXPECT_EQ(servo::pwm_value(p), c.written) << c.displacement;
    }
    EXPECT_FLOAT_EQ(servo::pulse(m, 14.0f / 30), 299.0667f);
}

TEST(ServoModel, DivisorArguments) {
    struct {
        const char *text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"96", true, 96},    {" 96 ", true, 96},      {"+100", true, 100},
        {"1", true, 1},      {"48000", true, 48000},  {"0", false, 0},
        {"-1", false, 0},    {"abc", false, 0},       {"", false, 0},
        {"12abc", false, 0}, {"96.5", false, 0},      {"-", false, 0},
        {"48001", false, 0}, {"214748365", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const auto &c : cases) {
        int32_t v = -7;
        std::string error;
        bool ok = servo::parse_divisor(c.text, v, error);
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "': " << error;
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(v, -7) << c.text;
            EXPECT_NE(error.find("clock divisor"), std::string::npos) << error;
        }
    }
}

TEST(ServoModel, AnglesAndValuesStayDefinedAtTheExtremes) {
    // Command-line angles read like atoi / atof.
    EXPECT_EQ(servo::parse_angle_int("12.7"), 12);
    EXPECT_EQ(servo::parse_angle_int("-45"), -45);
    EXPECT_EQ(servo::parse_angle_int("abc"), 0);
    EXPECT_EQ(servo::parse_angle_int("99999999999"), INT32_MAX);
    EXPECT_EQ(servo::parse_angle_int("-99999999999"), INT32_MIN);
    EXPECT_EQ(servo::parse_angle_float("12.7"), 12.7f);
    EXPECT_EQ(servo::parse_angle_float("x"), 0.0f);
    EXPECT_TRUE(std::isinf(servo::parse_angle_float("1e300")));

    // Far outside the travel the integer pulse is held at the 32-bit ends.
    EXPECT_EQ(servo::pulse(servo::int_model(96), INT32_MIN), INT32_MAX);
    EXPECT_EQ(servo::pulse(servo::int_model(96), INT32_MAX), INT32_MIN);
    EXPECT_EQ(servo::add_angle(INT32_MAX, 10), INT32_MAX);
    EXPECT_EQ(servo::add_angle(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(servo::add_angle(5, -10), -5);

    // Truncation toward zero, and defined values for what a float can hold.
    EXPECT_EQ(servo::pwm_value(299.9f), 299);
    EXPECT_EQ(servo::pwm_value(-2.7f), -2);
    EXPECT_EQ(servo::pwm_value(1e10f), INT32_MAX);
    EXPECT_EQ(servo::pwm_value(-INFINITY), INT32_MIN);
    EXPECT_EQ(servo::pwm_value(NAN), 0);
}

} // namespace

// The sysfs backend against a fake PWM chip in a temporary folder.
#include "pwm_sysfs.h"
#include "wiringpi.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

class FakeChip : public testing::Test {
  protected:
    void SetUp() override {
        touch(root_ / "export");
        touch(root_ / "unexport");
        pwm_sysfs::set_root(root_.string());
        pwm_sysfs::reset();
    }
    void TearDown() override {
        pwm_sysfs::set_root("");
        pwm_sysfs::reset();
    }

    // An exported channel as the kernel shows it.
    void add_channel(int ch) {
        fs::path d = root_ / ("pwm" + std::to_string(ch));
        fs::create_directories(d);
        for (const char *f : {"period", "duty_cycle", "enable", "polarity"})
            touch(d / f, "0\n");
    }

    static void touch(const fs::path &p, const std::string &text = "") { std::ofstream(p) << text; }

    std::string read(const std::string &rel) const {
        std::ifstream in(root_ / rel);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir dir_{"pwmchip"};
    const fs::path root_ = dir_.path();
};

TEST(SysfsNumbers, CountsToNanoseconds) {
    EXPECT_EQ(pwm_sysfs::counts_to_ns(4000, 96), 20000000);  // 20 ms period
    EXPECT_EQ(pwm_sysfs::counts_to_ns(126, 96), 630000);     // pwm_min: 0.63 ms
    EXPECT_EQ(pwm_sysfs::counts_to_ns(500, 96), 2500000);    // pwm_max: 2.5 ms
    EXPECT_EQ(pwm_sysfs::counts_to_ns(4000, 100), 20833333); // 20833333.3
    EXPECT_EQ(pwm_sysfs::counts_to_ns(1, 1), 52);            // 52.08
    EXPECT_EQ(pwm_sysfs::counts_to_ns(2, 1), 104);           // 104.17
    EXPECT_EQ(pwm_sysfs::counts_to_ns(-234, 96), -1170000);
    EXPECT_EQ(pwm_sysfs::counts_to_ns(INT32_MAX, INT32_MAX), INT64_MAX);
    EXPECT_EQ(pwm_sysfs::channel_of(18), 0);
    EXPECT_EQ(pwm_sysfs::channel_of(13), 1);
    EXPECT_EQ(pwm_sysfs::channel_of(12), -1);
}

TEST_F(FakeChip, ServoSetUpWritesPeriodDutyAndEnable) {
    add_channel(0);
    add_channel(1);
    ASSERT_EQ(wiringPiSetupGpio(), 0);
    pinMode(13, PWM_OUTPUT);
    pinMode(18, PWM_OUTPUT);
    pwmSetMode(PWM_MODE_MS);
    pwmSetClock(96);
    pwmSetRange(4000);
    pwmWrite(18, 306);
    pwmWrite(13, 126);
    EXPECT_EQ(read("export"), ""); // both already exported
    EXPECT_EQ(read("pwm0/period"), "20000000");
    EXPECT_EQ(read("pwm0/duty_cycle"), "1530000");
    EXPECT_EQ(read("pwm0/enable"), "1");
    EXPECT_EQ(read("pwm1/period"), "20000000");
    EXPECT_EQ(read("pwm1/duty_cycle"), "630000");
    EXPECT_EQ(read("pwm1/enable"), "1");

    // A new pulse changes only the duty cycle of its own pin's channel.
    pwmWrite(13, 500);
    EXPECT_EQ(read("pwm1/duty_cycle"), "2500000");
    EXPECT_EQ(read("pwm0/duty_cycle"), "1530000");

    // A new divisor changes both periods and rescales the pulses.
    pwmSetClock(100);
    EXPECT_EQ(read("pwm0/period"), "20833333");
    EXPECT_EQ(read("pwm0/duty_cycle"), "1593750");
    EXPECT_EQ(read("pwm1/duty_cycle"), "2604167");

    // INPUT stops the channel driving its servo.
    pinMode(13, INPUT);
    pinMode(18, INPUT);
    EXPECT_EQ(read("pwm1/enable"), "0");
    EXPECT_EQ(read("pwm0/enable"), "0");
}

TEST_F(FakeChip, PulsesOutsideTheRangeStayWithinThePeriod) {
    add_channel(0);
    ASSERT_EQ(wiringPiSetupGpio(), 0);
    pwmWrite(18, 300); // before the pin drives: kept for later
    pinMode(18, PWM_OUTPUT);
    EXPECT_EQ(read("pwm0/enable"), "0\n"); // no period yet
    pwmSetClock(100);
    pwmSetRange(4000);
    EXPECT_EQ(read("pwm0/duty_cycle"), "1562500");
    EXPECT_EQ(read("pwm0/enable"), "1");
    pwmWrite(18, 5000);
    EXPECT_EQ(read("pwm0/duty_cycle"), "20833333");
    pwmWrite(18, -234);
    EXPECT_EQ(read("pwm0/duty_cycle"), "0");
    // A shorter period than the duty cycle in force: the duty follows.
    pwmWrite(18, 4000);
    pwmSetRange(1000);
    EXPECT_EQ(read("pwm0/period"), "5208333");
    EXPECT_EQ(read("pwm0/duty_cycle"), "5208333");
}

TEST_F(FakeChip, ExportsAChannelNotYetThere) {
    add_channel(0);
    ASSERT_EQ(wiringPiSetupGpio(), 0);
    pinMode(18, PWM_OUTPUT);
    EXPECT_EQ(read("export"), "");
    pinMode(13, PWM_OUTPUT); // pwm1 does not appear in a fake tree: export was asked for
    EXPECT_EQ(read("export"), "1");
}

TEST_F(FakeChip, SetUpFailsWithoutAWritableChip) {
    EXPECT_EQ(wiringPiSetupGpio(), 0);

    pwm_sysfs::set_root((root_ / "missing").string());
    EXPECT_EQ(wiringPiSetupGpio(), -1);

    fs::remove(root_ / "export");
    pwm_sysfs::set_root(root_.string());
    EXPECT_EQ(wiringPiSetupGpio(), -1);

    fs::create_directory(root_ / "export"); // there, but not a file one can write
    EXPECT_EQ(wiringPiSetupGpio(), -1);
}

TEST_F(FakeChip, RootFromTheEnvironment) {
    pwm_sysfs::set_root("");
    setenv("PWM_SYSFS_ROOT", root_.c_str(), 1);
    EXPECT_EQ(wiringPiSetupGpio(), 0);
    setenv("PWM_SYSFS_ROOT", (root_ / "missing").c_str(), 1);
    EXPECT_EQ(wiringPiSetupGpio(), -1);
    unsetenv("PWM_SYSFS_ROOT");
}

} // namespace

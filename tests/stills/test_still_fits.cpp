// The FITS keywords a still takes from the sensor's registers: the Bayer
// pattern for the readout window's origin (also where the keys cannot move
// it: by an odd number of sensor pixels) and the exposure from the frame
// period.
#include <gtest/gtest.h>
#include <string>

#include "cci.h"
#include "isreg.h"
#include "session.h"
#include "still_fits.h"

TEST(StillFits, PatternAndOriginFollowTheReadoutWindow) {
    SimSession sim("IMX219");
    ASSERT_EQ(sim.status(), 0);
    const SensorRegMap &m = *isregp;
    struct Case {
        int x, y;
        const char *pattern;
    } const cases[] = {{0, 0, "RGGB"}, {2, 10, "RGGB"}, {1, 0, "GRBG"}, {0, 1, "GBRG"}, {3, 5, "BGGR"}};
    for (const Case &c : cases) {
        CCIRegWriteW(sim.handle(), m.x_start.hi, m.x_start.lo, c.x);
        CCIRegWriteW(sim.handle(), m.y_start.hi, m.y_start.lo, c.y);
        const FitsInfo info = still_fits_info(sim.handle(), "snapDuo", {1.0e9, 0.01}, 1, kFrameBlackLevel);
        EXPECT_EQ(info.bayerpat, c.pattern) << c.x << "," << c.y;
        EXPECT_EQ(info.xbayroff, 0);
        EXPECT_EQ(info.ybayroff, 0);
        EXPECT_EQ(info.xorigin, c.x);
        EXPECT_EQ(info.yorigin, c.y);
    }
}

TEST(StillFits, ExposureIsTheFramePeriodTimesTheFramesAndStartsOnePeriodEarlier) {
    SimSession sim("IMX408");
    ASSERT_EQ(sim.status(), 0);
    SensorProfile profile{0, 64, 48, 100, 10};
    cam.profile = &profile;
    cam.aGain = 512;
    cam.dGain = 300;
    cam.model_name = "IMX408";
    const SensorRegMap &m = *isregp;
    struct Case {
        int frame_length, exposure;
        double period;
    } const cases[] = {{1000, 500, 0.01}, {2000, 500, 0.02}, {2000, 2500, 0.02505}};
    for (const Case &c : cases) {
        CCIRegWriteW(sim.handle(), m.frame_length_lines.hi, m.frame_length_lines.lo, c.frame_length);
        CCIRegWriteW(sim.handle(), m.coarse_integration_time.hi, m.coarse_integration_time.lo, c.exposure);
        EXPECT_DOUBLE_EQ(frame_period_now(sim.handle()), c.period);
    }
    const double arrived = 1767225600.5; // 2026-01-01T00:00:00.5 UTC
    const FitsInfo info = still_fits_info(sim.handle(), "Dwell", {arrived, 0.25}, 12, 0);
    EXPECT_DOUBLE_EQ(info.exptime, 3.0);
    EXPECT_EQ(info.date_obs, "2026-01-01T00:00:00.250");
    EXPECT_EQ(info.nframes, 12);
    EXPECT_EQ(info.black_level, 0);
    EXPECT_EQ(info.gain, 512);
    EXPECT_EQ(info.dgain, 300);
    EXPECT_EQ(info.instrume, "IMX408");
    EXPECT_EQ(info.creator.rfind("Dwell ", 0), 0u) << info.creator;

    // An exposure with no frame added has no start time to give.
    EXPECT_EQ(still_fits_info(sim.handle(), "DwellBayer", {}, 0, 0).date_obs, "");
    cam.profile = nullptr;
}

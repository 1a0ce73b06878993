// The still programs' RAW16 save and start checks: a failed write is
// reported in one line and never announced as saved.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "say.h"
#include "still.h"
#include "temp_dir.h"

TEST(SaveRaw16, WritesTheBytesOrSaysWhyInOneLine) {
    const TempDir tmp("stills-save");
    const std::string &base = tmp.path();
    const std::vector<uint8_t> frame = {0x2C, 0x01, 0xFF, 0x03, 0x40, 0x00};
    struct Case {
        std::string path;
        bool ok;
        // Only the start of the line is fixed; the reason that follows the colon is left open.
        std::string line_start;
    };
    // The two failures come at different steps: a missing directory stops the open, while
    // /dev/full opens normally and then refuses the data for lack of space.
    const Case cases[] = {
        {base + "/a.raw", true, "Saved RAW image to " + base + "/a.raw\n"},
        {base + "/no/such/dir.raw", false, "Can not open RAW image file " + base + "/no/such/dir.raw: "},
        {"/dev/full", false, "Can not write RAW image to /dev/full: "},
    };
    for (const Case &c : cases) {
        say_capture_begin();
        EXPECT_EQ(save_raw16(c.path, frame.data(), frame.size()), c.ok) << c.path;
        std::string out = say_capture_end();
        // Searching backwards from position 0 can only match at the very start, so nothing may be
        // printed before the expected text.
        EXPECT_EQ(out.rfind(c.line_start, 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        if (!c.ok) {
            EXPECT_EQ(out.find("Saved"), std::string::npos) << out;
        }
    }
    std::ifstream in(base + "/a.raw", std::ios::binary);
    // Stream buffer iterators skip no whitespace, so the bytes come back exactly as stored.
    std::vector<uint8_t> back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(back, frame);
}

TEST(StillChecks, ExposurePlanBelowOneIsRefused) {
    for (int plan : {1, 2, 10000})
        EXPECT_EQ(check_exposure_plan(plan), kGoOn) << plan;
    // Each refused plan gets its own capture, so the number must appear in the message for that
    // plan and not in an earlier one.
    for (int plan : {0, -1, -2, -100}) {
        say_capture_begin();
        EXPECT_EQ(check_exposure_plan(plan), kBadExposureStatus) << plan;
        EXPECT_NE(say_capture_end().find(std::to_string(plan)), std::string::npos);
    }
}

TEST(StillChecks, FramesLargerThanTheBuffersAreRefused) {
    say_capture_begin();
    // The limit is inclusive and an empty frame fits too; neither prints anything.
    EXPECT_TRUE(frame_fits(614400, 614400, "the exposure"));
    EXPECT_TRUE(frame_fits(0, 614400, "the exposure"));
    EXPECT_EQ(say_capture_end(), "");
    // 614402 is one 16-bit pixel too long. The negative length needs its own case because it would
    // pass a plain signed comparison with the upper limit.
    for (int len : {614402, -2}) {
        say_capture_begin();
        EXPECT_FALSE(frame_fits(len, 614400, "the exposure")) << len;
        std::string out = say_capture_end();
        EXPECT_NE(out.find("not used for the exposure"), std::string::npos) << out;
    }
}

TEST(StillChecks, FrameLengthSaysWhenTheTypeIsUnknown) {
    struct Case {
        int32_t type;
        bool known;
        int len;
    } const cases[] = {
        {TOVA_FORMAT_RAW16, true, 64 * 48 * 2}, {TOVA_FORMAT_RGB24, true, 64 * 48 * 3}, {0x7f, false, 0}};
    for (const Case &c : cases) {
        // The data pointer is null, so the length has to come from the type and the size: 64 * 48
        // * 2 = 6144 bytes for RAW16 and 9216 for RGB24.
        FrameRecord frame{c.type, 64, 48, c.type, nullptr};
        // Starting from -1 shows that an unknown type sets the length to 0 and doesn't just leave
        // it as it was.
        int len = -1;
        say_capture_begin();
        EXPECT_EQ(frame_length(&frame, &len), c.known) << c.type;
        EXPECT_EQ(say_capture_end(), c.known ? "" : "Unkown frame type.\n") << c.type;
        EXPECT_EQ(len, c.len) << c.type;
    }
}

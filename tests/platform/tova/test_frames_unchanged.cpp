// Frames of the existing scenes, byte for byte: checksums recorded from the
// frame source before the per-frame effects (seeing) were added. A change
// here changes every stored test result and every picture a user compared.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sensor.h"
#include "temp_dir.h"

using namespace tova;

namespace {

// Takes the hash so far and returns it extended, so calling it frame after frame equals hashing
// all frames as one run of bytes. The product wraps at 64 bits, which unsigned arithmetic defines.
uint64_t fnv1a(const std::vector<uint8_t> &bytes, uint64_t h) {
    for (uint8_t b : bytes)
        h = (h ^ b) * 0x100000001B3ull;
    return h;
}

struct Case {
    const char *name;
    SceneKind scene;
    int width, height, format;
    int64_t seed;
    double drift_x, drift_y;
    SensorState state;
    uint64_t checksum; // of frames 0..5, in order
};

TEST(FramesUnchanged, ChecksumsOfTheExistingScenes) {
    TempDir dir;
    // two raw files of a fixed pattern (name order a, b)
    for (int f = 0; f < 2; ++f) {
        std::string bytes;
        for (int i = 0; i < 40 * 24; ++i) {
            // Values run from 0 to 1099, so some exceed the 10-bit maximum of 1023. The second
            // file is shifted by 501 to make the two frames differ.
            const int v = (i * 37 + f * 501) % 1100;
            // Two bytes per pixel, low byte first: 501 is 0x01F5 and is stored as F5 01. The 960
            // pixels make 1920 bytes, which is why the raw cases are 40 x 24.
            bytes += {char(v & 0xFF), char(v >> 8)};
        }
        dir.write(f == 0 ? "a.raw" : "b.raw", bytes);
    }
    const SensorState plain;
    // Filled by position, so reordering the fields of SensorState would change what these numbers
    // set and with it the checksums.
    const SensorState changed{128, 300, 500, 1200, 40, 8};
    const std::vector<Case> cases = {
        {"stars 2", SceneKind::Stars, 64, 48, 2, 1, 0, 0, plain, 0x3f4aa086732170e2ull},
        {"stars 3", SceneKind::Stars, 64, 48, 3, 1, 0, 0, plain, 0x6fee6876b4b4275eull},
        {"stars 6", SceneKind::Stars, 64, 48, 6, 1, 0, 0, plain, 0x444eb0213df04beeull},
        {"stars 6 seed 7 320x240", SceneKind::Stars, 320, 240, 6, 7, 0, 0, plain, 0xd2683c856bfaab16ull},
        {"stars 2 drift", SceneKind::Stars, 320, 240, 2, 7, 0.5, 0.25, plain, 0x689d1a9fe538c2b7ull},
        {"stars 6 registers", SceneKind::Stars, 64, 48, 6, 3, -1.5, 0.75, changed, 0x783e2c08e29c8edaull},
        {"stars 3 registers", SceneKind::Stars, 64, 48, 3, 3, 0, 0, changed, 0xf078b6122bf12576ull},
        {"flat 2", SceneKind::Flat, 64, 48, 2, 1, 0, 0, changed, 0x6e88bfac15e3cb25ull},
        {"flat 3", SceneKind::Flat, 64, 48, 3, 1, 0, 0, changed, 0xb239fbd290671b25ull},
        {"flat 6", SceneKind::Flat, 64, 48, 6, 1, 0, 0, changed, 0xa5aa2b73d87ae325ull},
        {"raw 2", SceneKind::Raw, 40, 24, 2, 1, 1, 1, changed, 0x21e2f5a03d182ff4ull},
        {"raw 3", SceneKind::Raw, 40, 24, 3, 1, 1, 1, changed, 0x89b3d140f31c2908ull},
        {"raw 6", SceneKind::Raw, 40, 24, 6, 1, 1, 1, changed, 0x385d87830fd6c4ceull},
    };
    for (const Case &c : cases) {
        // Fresh settings for each case, so nothing carries over from the one before. Seeing is not
        // set here and keeps its default.
        Settings s;
        s.width = c.width;
        s.height = c.height;
        s.fps = 30;
        s.scene = c.scene;
        s.flat_level = 300;
        s.raw_path = dir.path();
        s.seed = c.seed;
        s.drift_x = c.drift_x;
        s.drift_y = c.drift_y;
        FrameSource src(s, *find_model("IMX219"), c.format);
        ASSERT_TRUE(src.ok()) << c.name << ": " << src.error();
        uint64_t h = 0xCBF29CE484222325ull;
        std::vector<uint8_t> frame(src.frame_bytes());
        // The buffer is reused, so each frame is hashed before the next one overwrites it. Both
        // the frame numbers and their order enter the checksum.
        for (uint64_t n = 0; n < 6; ++n) {
            src.produce(n, c.state, frame.data());
            h = fnv1a(frame, h);
        }
        // A failure prints the new checksum in hexadecimal, the form used in the table.
        EXPECT_EQ(h, c.checksum) << c.name << ": 0x" << std::hex << h;
    }
}

} // namespace

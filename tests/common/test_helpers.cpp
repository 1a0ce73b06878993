// Names, RAW16 files and the message writer.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "names.h"
#include "raw16.h"
#include "sat16_reference.h"
#include "say.h"
#include "temp_dir.h"

// The 500-character prefix shows that the name is not cut to a fixed length; the second check
// shows that %04d pads to at least four digits and never cuts, so 12345 keeps all five.
TEST(Names, LongPrefixesAreHeldInFull) {
    std::string prefix(500, 'p');
    std::string name = format_name("%s_%04d_a%d_d%d_c%d.avi", prefix.c_str(), 1, 200, 256, 1000);
    EXPECT_EQ(name, prefix + "_0001_a200_d256_c1000.avi");
    EXPECT_EQ(format_name("%s_%04d", "x", 12345), "x_12345");
}

// The rows fit one rule: subtract 64, divide by 4 rounding down, and hold the result within 0 to
// 255. So 67 gives 3 / 4 = 0, 68 gives 1, 1023 gives 959 / 4 = 239, and from 1084 (1020 / 4 = 255)
// the value stays at 255.
TEST(Raw16, PreviewConversionTable) {
    const std::pair<int, int> cases[] = {{0, 0},      {64, 0},     {65, 0},     {67, 0},     {68, 1},
                                         {1023, 239}, {1083, 254}, {1084, 255}, {65535, 255}};
    for (auto [v, want] : cases)
        EXPECT_EQ(raw16_preview_value(uint16_t(v)), want) << v;
    const uint8_t raw[] = {0x44, 0x00, 0xff, 0x03, 0x3c, 0x04}; // 68, 1023, 1084
    uint8_t out[3] = {9, 9, 9};
    raw16_preview(raw, sizeof raw, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 239);
    EXPECT_EQ(out[2], 255);
}

// Every 16-bit value once, through the vector loop and its tail, against
// the plain rule; an odd last byte is not a pixel and is left alone.
TEST(Raw16, PreviewOfEverySampleValueFollowsThePlainRule) {
    std::vector<uint8_t> raw(2 * 65536 + 1, 0x7f);
    for (uint32_t v = 0; v < 65536; ++v) {
        raw[2 * v] = uint8_t(v);
        raw[2 * v + 1] = uint8_t(v >> 8);
    }
    // One output byte more than there are pixels, preset to 9, shows whether the odd last input
    // byte was wrongly turned into a pixel.
    std::vector<uint8_t> out(65536 + 1, 9);
    raw16_preview(raw.data(), raw.size(), out.data());
    for (uint32_t v = 0; v < 65536; ++v)
        ASSERT_EQ(out[v], sat16_reference::raw16_preview(v)) << v;
    EXPECT_EQ(out[65536], 9);
}

TEST(Raw16, WriteReadAndFailures) {
    const TempDir dir("raw16");
    const std::string path = dir.file("raw16_roundtrip.raw");
    std::vector<uint16_t> samples = {1, 300, 1023, 65535};
    ASSERT_EQ(write_raw16(path, samples.data(), samples.size() * 2), WriteResult::Ok);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The explicit length 8 is needed because the second byte is zero and would otherwise end the
    // string; 300 is 0x012c, hence 2c 01.
    EXPECT_EQ(bytes, std::string("\x01\x00\x2c\x01\xff\x03\xff\xff", 8)); // little-endian, no header
    std::vector<uint16_t> back(4);
    long size = 0;
    EXPECT_EQ(read_raw16(path, back.data(), 8, &size), 8);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(back, samples);

    EXPECT_EQ(write_raw16("/nonexistent-dir/x.raw", samples.data(), 8), WriteResult::OpenFailed);
    // /dev/full can be opened but every write to it fails for lack of space, which tells
    // WriteFailed apart from OpenFailed.
    EXPECT_EQ(write_raw16("/dev/full", samples.data(), 8), WriteResult::WriteFailed);
    EXPECT_EQ(read_raw16("/nonexistent-dir/x.raw", back.data(), 8, &size), 0);
    // A file that cannot be opened reports size -1, so the caller can tell it from an empty one,
    // although both read 0 bytes.
    EXPECT_EQ(size, -1);
}

TEST(Raw16, FrameSizeChecks) {
    EXPECT_EQ(raw16_bytes(640, 480), 614400u);
    EXPECT_EQ(raw16_bytes(0, 480), 0u);
    EXPECT_EQ(raw16_bytes(-4, 480), 0u);
    // The product, 2 to the power 80, does not fit in 64 bits; an overflow must give 0 like the
    // other impossible sizes, not a wrapped small number.
    EXPECT_EQ(raw16_bytes(1L << 40, 1L << 40), 0u);
}

TEST(Say, CapturesFormattedMessages) {
    say_capture_begin();
    say("not found name %s\n", "XYZ");
    sayln("Quit");
    say("\rEncoding %3d%%", 33);
    // %3d pads 33 to three places, which gives the two spaces after "Encoding".
    EXPECT_EQ(say_capture_end(), "not found name XYZ\nQuit\n\rEncoding  33%");
}

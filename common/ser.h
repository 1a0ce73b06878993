// SER video files: the planetary and lunar capture format that stacking
// tools read, lossless frames with a colour-filter code in the header and
// a UTC time stamp per frame.
//
// Reference: "SER format description", version 3 (2014), by Heiko Wilkens
// and Grischa Hahn. Layout, all integers little-endian:
//
//   header, 178 bytes
//     0   FileID               14 bytes  "LUCAM-RECORDER"
//     14  LuID                 int32     0
//     18  ColorID              int32     0 mono, 8 RGGB, 9 GRBG, 10 GBRG, 11 BGGR,
//                                        100 RGB, 101 BGR
//     22  LittleEndian         int32     1: 16-bit samples are little-endian
//     26  ImageWidth           int32
//     30  ImageHeight          int32
//     34  PixelDepthPerPlane   int32     1..16 bits
//     38  FrameCount           int32
//     42  Observer             40 bytes  text, zero-padded
//     82  Instrument           40 bytes
//     122 Telescope            40 bytes
//     162 DateTime             int64     start, local time
//     170 DateTime_UTC         int64     start, UTC
//   frames: FrameCount x width x height x planes x (1 or 2 bytes), rows
//     top-down, no padding
//   trailer (optional): FrameCount int64 UTC time stamps, one per frame
//
// Times are counted in 100 ns units since 0001-01-01 00:00:00.
//
// The writer goes through OutputFile: the file is written under a hidden
// temporary name and renamed into place by finish(), whatever the number
// of frames it then holds, so a recording cut short is still a valid SER
// of the frames it has, and nothing partial ever sits under the final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int kSerHeaderBytes = 178;

enum SerColour : int32_t {
    SER_MONO = 0,
    SER_BAYER_RGGB = 8,
    SER_BAYER_GRBG = 9,
    SER_BAYER_GBRG = 10,
    SER_BAYER_BGGR = 11,
    SER_RGB = 100,
    SER_BGR = 101,
};

// 100 ns ticks since 0001-01-01 of a Unix time (UTC), from whole seconds
// and nanoseconds, or from seconds in a double (microsecond precision at
// today's dates).
int64_t ser_ticks_from_unix(int64_t seconds, int64_t nanoseconds);
int64_t ser_ticks_from_unix(double unix_seconds);
// The system clock now, in ticks (UTC).
int64_t ser_ticks_now();
// A UTC tick count on the local clock (the zone's offset at that moment).
int64_t ser_local_ticks(int64_t utc_ticks);
double ser_unix_from_ticks(int64_t ticks);

struct SerHeader {
    int32_t colour = SER_MONO;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 8;       // bits per sample
    int32_t frame_count = 0; // what the header says
    int32_t little_endian = 1;
    std::string observer, instrument, telescope; // at most 40 bytes each are kept
    int64_t start_local = 0;                     // DateTime
    int64_t start_utc = 0;                       // DateTime_UTC
};

// Samples per pixel of a colour id (3 for RGB and BGR, else 1).
int ser_planes(int32_t colour);

// The 178 header bytes of h.
void ser_encode_header(const SerHeader &h, uint8_t out[kSerHeaderBytes]);
// Parses 178 header bytes; false with a reason when they are not a SER
// header this suite can use.
bool ser_decode_header(const uint8_t in[kSerHeaderBytes], SerHeader *h, std::string *why);

// Writes 8-bit frames of one size into a SER file.
class SerWriter {
  public:
    SerWriter();
    ~SerWriter(); // an unfinished file is removed (the final name untouched)
    SerWriter(const SerWriter &) = delete;
    SerWriter &operator=(const SerWriter &) = delete;

    // Creates the temporary file and writes a header that holds no frames
    // yet. h.frame_count is ignored; h.depth must be 8.
    bool open(const std::string &path, const SerHeader &h);
    bool is_open() const;
    // One frame of width x height pixels (planes bytes each), rows stride
    // bytes apart (0: packed); refused when its size is not the file's.
    // utc_ticks is the frame's time stamp for the trailer.
    bool write_frame(const uint8_t *data, int width, int height, size_t stride, int64_t utc_ticks);
    // Writes the trailer and the header with the frame count reached and
    // renames the file into place. False, the file removed, on any failure
    // (also an earlier one of write_frame).
    bool finish();
    // Removes the unfinished file.
    void discard();

    int frames() const;
    const SerHeader &header() const;
    const std::string &path() const;
    // One-line reason of the first failure ("" when none).
    const std::string &error() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads frames of a SER file. Opening never blocks: anything that is not a
// regular file is refused.
class SerReader {
  public:
    // False with a one-line reason in *why.
    bool open(const std::string &path, std::string *why);
    const SerHeader &header() const { return header_; }
    // Frames the file really holds: the header's count, or fewer when the
    // file is shorter than it says.
    int frames() const { return frames_; }
    size_t frame_bytes() const { return frame_bytes_; }
    // Reads frame i (0-based) into out (frame_bytes() bytes, samples as
    // stored). False on a read error or an index out of range.
    bool read_frame(int i, std::vector<uint8_t> &out);
    // The trailer's time stamps, empty when the file has none.
    const std::vector<int64_t> &timestamps() const { return stamps_; }

  private:
    std::shared_ptr<FILE> file_;
    SerHeader header_;
    int frames_ = 0;
    size_t frame_bytes_ = 0;
    std::vector<int64_t> stamps_;
};

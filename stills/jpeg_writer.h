// JPEG stills through libjpeg's 6.2 interface: quality 75 with baseline
// forced, every row in one jpeg_write_scanlines call. An encoder error ends
// the one image it happened in and is returned as text; it never ends the
// process (the standard error manager would, in the middle of a camera
// session).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class OutputFile;

// Row buffers of width x 3 bytes and their pointer array, allocated once
// and reused for every image.
class JpegRows {
  public:
    JpegRows() = default;
    JpegRows(int width, int height) { allocate(width, height); }
    void allocate(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    uint8_t *row(int i) { return rows_[size_t(i)].get(); }
    uint8_t **pointers() { return pointers_.data(); }
    bool empty() const { return rows_.empty(); }

  private:
    int width_ = 0, height_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> rows_;
    std::vector<uint8_t *> pointers_;
};

enum class JpegOrder { RGB, BGR };

// One compression object with its own error manager. The set-up (create,
// attach a file, set the picture) and the encoding can happen at different
// times, as in the program that encodes the first frame of its session.
class JpegEncoder {
  public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;

    // False when the compression object could not be created.
    bool ok() const { return created_; }
    // The stdio destination; the file stays the caller's.
    bool attach(FILE *file);
    // Size, 3 components, colour order; then the defaults and quality 75.
    bool set_picture(int width, int height, JpegOrder order);
    // Starts (writing all tables), passes rows[0..height) in one call, finishes.
    bool encode(uint8_t **rows, int height);
    // What went wrong in the last failed call.
    const std::string &error() const { return error_; }

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    bool created_ = false;
    std::string error_;
};

// A JPEG file that appears whole or not at all: the encoder writes through
// a stdio stream into a temporary file in the destination's folder, which
// finish() flushes, closes and renames over the final name. Until then, and
// after a failure or discard(), an earlier file of that name is intact and
// no new one exists. Destroying an unfinished one discards it.
class JpegOutput {
  public:
    explicit JpegOutput(std::string path);
    ~JpegOutput();
    JpegOutput(const JpegOutput &) = delete;
    JpegOutput &operator=(const JpegOutput &) = delete;

    // Creates the temporary file and its stream; false with error() set.
    bool open();
    FILE *file() const { return file_; }
    // Flushes and closes the stream, then renames the file into place;
    // false with error() set (the temporary file is removed).
    bool finish();
    void discard();
    const std::string &path() const;
    const std::string &error() const { return error_; }

  private:
    std::unique_ptr<OutputFile> out_;
    FILE *file_ = nullptr;
    std::string error_;
};

enum class JpegResult { Ok, OpenFailed, EncodeFailed, WriteFailed, TooLarge };

// Writes a picture of packed 3-byte pixels (B, G, R), rows stride bytes
// apart, through the row buffers, as one JPEG file at path (a JpegOutput:
// after any failure no new file is left and an earlier one is intact).
// detail receives the reason of a failure (errno text or the encoder's
// message).
JpegResult write_jpeg_bgr(const std::string &path, const uint8_t *pixels, size_t stride, int width,
                          int height, JpegRows &rows, std::string *detail = nullptr);

// write_jpeg_bgr with the programs' messages: "Saved JPEG image to <path>",
// or one line saying why the file was not written.
bool save_jpeg_bgr(const std::string &path, const uint8_t *pixels, size_t stride, int width, int height,
                   JpegRows &rows);

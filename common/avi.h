// The suite's clip format: Motion-JPEG AVI ("MJPG"), 8-bit BGR frames coded
// as baseline JPEG 4:2:0 with the clip quantisation table, a frame rate
// given as a double. Every clip writer goes through this.
//
// A clip is written to a hidden temporary name in its folder and renamed
// over its final name only when close() has completed it; every write is
// checked. A clip that could not be completed leaves no file under its name
// (and an earlier file of that name as it was):
//
//   AviWriter w;
//   if (!w.open(name, fps, size)) ...          // w.failure() says why
//   for (...) w.write(picture);                // false once the clip has failed
//   if (!w.close()) sayln(w.failure());        // "Can not write NAME: REASON."
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// Codes BGR pictures as the clip's JPEG frames. One per thread; reusable.
// A picture can be given whole or in bands of rows, top to bottom.
class JpegCoder {
  public:
    JpegCoder();
    ~JpegCoder();
    JpegCoder(const JpegCoder &) = delete;
    JpegCoder &operator=(const JpegCoder &) = delete;

    // Starts a picture of size into out (cleared, then grown as needed).
    bool begin(cv::Size size, std::vector<uint8_t> &out);
    // The next rows of the picture: CV_8UC3 BGR, the picture's width.
    bool rows(const cv::Mat &band);
    // Ends the picture: out holds the whole JPEG stream.
    bool finish();
    // begin, rows of the whole picture, finish.
    bool encode(const cv::Mat &bgr, std::vector<uint8_t> &out);
    // libjpeg's message for the last failure.
    const std::string &error() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The header rate of a clip: fps as numerator / denominator, the smallest
// power-of-ten denominator that keeps it within 0.001 frames a second
// (29.97 is 2997/100, 187.3422 is 93671/500), reduced. False for a rate
// that is not a positive finite number or that the header cannot hold.
bool clip_rate(double fps, int *num, int *den);

class AviWriter {
  public:
    AviWriter();
    ~AviWriter(); // a clip still open is closed (completed) here
    AviWriter(const AviWriter &) = delete;
    AviWriter &operator=(const AviWriter &) = delete;

    // False when the file cannot be created or fps is not a positive finite
    // number (failure() then says why).
    bool open(const std::string &path, double fps, cv::Size size);
    bool is_open() const;
    // frame: CV_8UC3, BGR, the size given to open. False for a frame of
    // another kind (the clip goes on) and once the clip has failed.
    bool write(const cv::Mat &frame);
    // Appends one frame already coded (a JpegCoder's output).
    bool write_coded(const uint8_t *data, size_t size);
    // Marks the open clip as failed, for a frame that could not be coded.
    void fail(const std::string &why);
    // Completes the clip and renames it into place. True when the clip is
    // whole under its name; false when it is not (nothing then replaces a
    // file of that name) or when no clip was open.
    bool close();

    // Frames appended to the open (or last) clip.
    int frames() const;
    const std::string &path() const;
    // Why the last open, write or close failed ("" when none did).
    const std::string &error() const;
    // One line for the user: "Can not write PATH: REASON."
    std::string failure() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

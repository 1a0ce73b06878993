#include "clip_player.h"

#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/stat.h>
#include <vector>

#include "gamma.h"
#include "say.h"
#include "ser.h"
#include "window.h"

namespace {

// The frames of one pass over the file.
class Pass {
  public:
    virtual ~Pass() = default;
    virtual bool open(const std::string &path) = 0;
    virtual int frames() = 0;
    // The next frame, 8-bit BGR; false when it cannot be read.
    virtual bool read(cv::Mat &frame) = 0;
};

// Clips and anything else FFmpeg reads. The clip format is FFmpeg's to
// read: no other backend guesses at the path.
class VideoPass : public Pass {
  public:
    bool open(const std::string &path) override { return capture_.open(path, cv::CAP_FFMPEG); }
    int frames() override { return int(capture_.get(cv::CAP_PROP_FRAME_COUNT)); }
    bool read(cv::Mat &frame) override { return capture_.read(frame) && !frame.empty(); }

  private:
    cv::VideoCapture capture_;
};

// OpenCV's demosaic code for each SER Bayer layout (OpenCV names a pattern
// by the second row's middle pair: RGGB is its "BG").
int demosaic_code(int32_t colour) {
    switch (colour) {
    case SER_BAYER_RGGB:
        return cv::COLOR_BayerBG2BGR;
    case SER_BAYER_GRBG:
        return cv::COLOR_BayerGB2BGR;
    case SER_BAYER_GBRG:
        return cv::COLOR_BayerGR2BGR;
    case SER_BAYER_BGGR:
        return cv::COLOR_BayerRG2BGR;
    default:
        return -1;
    }
}

// SER sequences: raw frames demosaiced with the file's colour code and
// shown with the 1/2.2 gamma table, as the recorders develop their clips.
class SerPass : public Pass {
  public:
    bool open(const std::string &path) override { return reader_.open(path, nullptr); }
    int frames() override { return reader_.frames(); }
    bool read(cv::Mat &frame) override {
        try {
            return develop(frame);
        } catch (const cv::Exception &) { // a size OpenCV cannot convert
            return false;
        }
    }

  private:
    bool develop(cv::Mat &frame) {
        if (!reader_.read_frame(next_++, bytes_)) return false;
        const SerHeader &h = reader_.header();
        const int planes = ser_planes(h.colour);
        cv::Mat samples;
        if (h.depth > 8) {
            // 16-bit samples, scaled to 8 bits from the depth they have.
            cv::Mat wide(h.height, h.width, CV_16UC(planes));
            const uint8_t *p = bytes_.data();
            uint16_t *q = wide.ptr<uint16_t>();
            for (size_t i = 0, n = wide.total() * size_t(planes); i < n; ++i, p += 2)
                q[i] = h.little_endian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
            wide.convertTo(samples, CV_8U, 1.0 / double(1 << (h.depth - 8)));
        } else {
            samples = cv::Mat(h.height, h.width, CV_8UC(planes), bytes_.data());
        }
        const int code = demosaic_code(h.colour);
        if (code >= 0 && h.width >= 2 && h.height >= 2) // a demosaic needs a 2 x 2 block
            cv::cvtColor(samples, frame, code);
        else if (h.colour == SER_RGB)
            cv::cvtColor(samples, frame, cv::COLOR_RGB2BGR);
        else if (h.colour == SER_BGR)
            samples.copyTo(frame);
        else
            cv::cvtColor(samples, frame, cv::COLOR_GRAY2BGR);
        GammaCorrection(frame, frame);
        return true;
    }

    SerReader reader_;
    std::vector<uint8_t> bytes_;
    int next_ = 0;
};

bool starts_as_ser(const std::string &path) {
    char id[14] = {};
    std::ifstream f(path, std::ios::binary);
    return f.read(id, sizeof id) && std::string(id, sizeof id) == "LUCAM-RECORDER";
}

} // namespace

int play_clip(const std::string &path, const PlayerIo &io) {
    // A FIFO or device would hold the open (or the first read) up for
    // ever: only regular files are played.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        say("Can not open video %s\n", path.c_str());
        return 1;
    }
    const bool ser = starts_as_ser(path);
    cv::Mat frame; // one matrix for every frame of every pass
    for (;;) {
        // The file is opened anew for every pass; no seek.
        std::unique_ptr<Pass> pass;
        if (ser)
            pass.reset(new SerPass);
        else
            pass.reset(new VideoPass);
        if (!pass->open(path)) {
            say("Can not open video %s\n", path.c_str());
            return 1;
        }
        const int n = pass->frames();
        if (n <= 0) {
            say("No frames to play in %s\n", path.c_str());
            return 1;
        }
        sayln("video start");
        int shown = 0;
        for (int i = 0; i < n; ++i) {
            // A frame that cannot be read ends the pass.
            if (!pass->read(frame)) break;
            ++shown;
            io.show(frame);
            if (io.wait_key(2) == kQuitKey) {
                pass.reset();
                frame.release();
                return 0;
            }
        }
        if (shown == 0) {
            say("No frames to play in %s\n", path.c_str());
            return 1;
        }
        sayln("video end");
        pass.reset();
    }
}

int clip_player_main(int argc, char **argv) {
    if (argc < 2) {
        say("Usage: %s video_file\n", argv[0]);
        return 1;
    }
    const std::string window = "Clip Player";
    PlayerIo io{
        // The first picture opens the window, auto-sized to the clip.
        .show =
            [&, opened = false](const cv::Mat &frame) mutable {
                if (!opened) ui::named_window(window, ui::WINDOW_AUTOSIZE);
                opened = true;
                ui::imshow(window, frame);
            },
        .wait_key = [](int delay_ms) { return ui::wait_key(delay_ms); },
    };
    return play_clip(argv[1], io);
}

// The single-frame JPEG saver (snapPhoto3): the encoder is set up and the
// file opened before the session, as a temporary beside the final name that
// takes the name only once the image is complete. Interrupted before the
// frame, the run leaves no new file.
#include <cstring>

#include "jpeg_writer.h"
#include "say.h"
#include "snap.h"

namespace {

// The status when the JPEG output cannot be set up: main returns -1, which
// the process reports as 255.
constexpr int kExitNoOutput = -1;

class JpegSaver : public SnapSaver {
  public:
    explicit JpegSaver(const char *output) : output_(output) {}

    HookOutcome prepare() override {
        file_ = std::make_unique<JpegOutput>(output_);
        if (!file_->open()) {
            sayln("JPEG file cannot be opened.");
            return kExitNoOutput;
        }
        if (!encoder_.attach(file_->file()) || !encoder_.set_picture(cam.Width, cam.Height, JpegOrder::RGB)) {
            say("JPEG encoder cannot be set up: %s\n", encoder_.error().c_str());
            return kExitNoOutput;
        }
        return kGoOn;
    }

    void save(tova_handle_t, FrameRecord *frame, double) override {
        const int width = frame->width, height = frame->height;
        if (width < cam.Width || height < cam.Height) {
            say("Frame of %d x %d is smaller than the %d x %d picture; not encoded.\n", width, height,
                cam.Width, cam.Height);
            return;
        }
        rows_.allocate(width, height);
        const auto *data = static_cast<const uint8_t *>(frame->data);
        const size_t row_bytes = size_t(width) * 3;
        for (int i = 0; i < height; ++i)
            std::memcpy(rows_.row(i), data + size_t(i) * row_bytes, row_bytes);
        if (!encoder_.encode(rows_.pointers(), height))
            say("JPEG image %s not saved: %s\n", output_, encoder_.error().c_str());
        else if (!file_->finish())
            say("JPEG image %s not saved: %s\n", output_, file_->error().c_str());
        else
            sayln("Save JPEG image");
    }

  private:
    const char *output_;
    // Destroyed in reverse: the encoder, the rows, then the file (an image
    // not finished is discarded).
    std::unique_ptr<JpegOutput> file_;
    JpegRows rows_;
    JpegEncoder encoder_;
};

} // namespace

std::unique_ptr<SnapSaver> jpeg_snap_saver(const SnapRow &, const char *output) {
    return std::make_unique<JpegSaver>(output);
}

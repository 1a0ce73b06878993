// snapPhoto3: the first frame of the stream, delivered as R, G, B bytes, as
// one JPEG file.
#include <atomic>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "jpeg_writer.h"
#include "lifecycle.h"
#include "say.h"
#include "still.h"

namespace {

constexpr StillRow kSnapPhoto3{.title = "Tova library still sample program in JPEG",
                               .use_atoi = true,
                               .frame_format = TOVA_FORMAT_RGB24,
                               .drain_sync = false};

// The status when the JPEG output cannot be set up: main returns -1, which
// the process reports as 255.
constexpr int kExitNoOutput = -1;

std::unique_ptr<JpegEncoder> encoder; // lives from before the session until shutdown
// The file is opened before the session, as a temporary beside the final
// name; it takes that name only once the image is complete. Interrupted
// before the first frame, the run leaves no new file.
std::unique_ptr<JpegOutput> jpeg_file;
JpegRows img;
int ImgWidth = 0, ImgHeight = 0;

// 0: no image yet, 1: encoding, 2: finished (or refused). Set to 1 before
// frame_count becomes 1, so that main waits for the image to be complete.
std::atomic<int> image_state{0};

void encode_first_frame(const FrameRecord *frame) {
    ImgWidth = frame->width;
    ImgHeight = frame->height;
    if (ImgWidth < cam.Width || ImgHeight < cam.Height) {
        say("Frame of %d x %d is smaller than the %d x %d picture; not encoded.\n", ImgWidth, ImgHeight,
            cam.Width, cam.Height);
        return;
    }
    img.allocate(ImgWidth, ImgHeight);
    const auto *data = static_cast<const uint8_t *>(frame->data);
    const size_t row_bytes = size_t(ImgWidth) * 3;
    for (int i = 0; i < ImgHeight; ++i)
        std::memcpy(img.row(i), data + size_t(i) * row_bytes, row_bytes);
    if (!encoder->encode(img.pointers(), ImgHeight))
        say("JPEG image %s not saved: %s\n", filename, encoder->error().c_str());
    else if (!jpeg_file->finish())
        say("JPEG image %s not saved: %s\n", filename, jpeg_file->error().c_str());
    else
        sayln("Save JPEG image");
}

void fame_preprocess(tova_handle_t, FrameRecord *frame) {
    const int n = cam.frame_count.load() + 1;
    if (n == 1) image_state = 1;
    cam.frame_count = n;
    say("frame_count = %d\n", n);
    if (n == 1) {
        encode_first_frame(frame);
        image_state = 2;
    }
    free_frame(frame);
}

HookOutcome prepare() {
    encoder = std::make_unique<JpegEncoder>();
    jpeg_file = std::make_unique<JpegOutput>(filename);
    if (!jpeg_file->open()) {
        sayln("JPEG file cannot be opened.");
        return kExitNoOutput;
    }
    if (!encoder->attach(jpeg_file->file()) || !encoder->set_picture(cam.Width, cam.Height, JpegOrder::RGB)) {
        say("JPEG encoder cannot be set up: %s\n", encoder->error().c_str());
        return kExitNoOutput;
    }
    return kGoOn;
}

} // namespace

int main(int argc, char **argv) {
    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    hooks.prepare = prepare;
    hooks.wait_done = [] { return (cam.frame_count >= 1 || cam.stop_process != 0) && image_state != 1; };
    hooks.teardown = [] {
        while (image_state == 1)
            usleep(1000);
        encoder.reset();
        img = JpegRows();
        jpeg_file.reset(); // an image not finished is discarded
    };
    return run_still(argc, argv, kSnapPhoto3, hooks);
}

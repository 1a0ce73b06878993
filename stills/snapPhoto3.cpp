// snapPhoto3: the first frame of the stream, delivered as R, G, B bytes, as
// one JPEG file.
#include <atomic>
#include <cstdio>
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

// A hook's -1 means "go on"; the process status of main returning -1 is 255.
constexpr int kExitMinusOne = 255;

std::unique_ptr<JpegEncoder> encoder; // lives from before the session until shutdown
FILE *jpeg_file = nullptr;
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
    if (encoder->encode(img.pointers(), ImgHeight))
        sayln("Save JPEG image");
    else
        say("JPEG image %s not saved: %s\n", filename, encoder->error().c_str());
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

int prepare() {
    encoder = std::make_unique<JpegEncoder>();
    jpeg_file = std::fopen(filename, "wb");
    if (!jpeg_file) {
        sayln("JPEG file cannot be opened.");
        return kExitMinusOne;
    }
    if (!encoder->attach(jpeg_file) || !encoder->set_picture(cam.Width, cam.Height, JpegOrder::RGB)) {
        say("JPEG encoder cannot be set up: %s\n", encoder->error().c_str());
        return kExitMinusOne;
    }
    return -1; // go on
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
        if (jpeg_file && std::fclose(jpeg_file) != 0) say("JPEG file %s could not be closed.\n", filename);
        jpeg_file = nullptr;
    };
    return run_still(argc, argv, kSnapPhoto3, hooks);
}

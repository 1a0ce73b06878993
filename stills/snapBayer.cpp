// snapBayer: the fifth frame of the stream as one RAW16 file.
#include <atomic>
#include <string>
#include <unistd.h>

#include "lifecycle.h"
#include "raw16.h"
#include "say.h"
#include "still.h"
#include "still_fits.h"

namespace {

constexpr StillRow kSnapBayer{
    .title = "Tova library still sample program in RAW16", .use_atoi = true, .word0 = 16, .fits = true};

// Set before frame_count reaches 5 and cleared once the file is complete, so
// that main never stops the stream under a write.
std::atomic<bool> saving{false};

void fame_preprocess(tova_handle_t handle, FrameRecord *frame) {
    const double arrived = now_seconds();
    const int n = cam.frame_count.load() + 1;
    if (n == 5) saving = true;
    cam.frame_count = n;
    if (n % 10 == 0) say("frame_count = %d\n", n);
    usleep(1000);
    if (n == 5) {
        int len = 0;
        // A frame of unknown length writes no file: an earlier file of
        // that name stays as it was.
        if (frame_length(frame, &len))
            save_still(handle, filename, frame->data, size_t(len), frame->width, frame->height, "snapBayer",
                       {arrived, frame_period_now(handle)}, 1, kFrameBlackLevel);
        saving = false;
    }
    free_frame(frame);
}

} // namespace

int main(int argc, char **argv) {
    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    hooks.wait_done = [] { return (cam.frame_count >= 5 || cam.stop_process != 0) && !saving; };
    // A stop request can come just before the fifth frame: its file is
    // finished before the session is closed.
    hooks.teardown = [] {
        while (saving)
            usleep(1000);
    };
    return run_still(argc, argv, kSnapBayer, hooks);
}

#include "snap.h"

#include <atomic>
#include <unistd.h>

#include "lifecycle.h"
#include "say.h"

namespace {

struct SnapRun {
    const SnapRow *row = nullptr;
    const char *output = nullptr; // output_file_name
    std::unique_ptr<SnapSaver> saver;
    // Set before frame_count reaches the row's frame and cleared once its
    // file is written (or refused), so that main waits for it.
    std::atomic<bool> saving{false};
};

// The run in progress (the library's callbacks carry no user data).
SnapRun *g_run = nullptr;

void snap_frame(tova_handle_t handle, FrameRecord *raw) {
    const OwnedFrame frame = own_frame(raw);
    const SnapRow &row = *g_run->row;
    const double arrived = now_seconds();
    const int n = cam.frame_count.load() + 1;
    if (n == row.frame) g_run->saving = true;
    cam.frame_count = n;
    if (n % row.count_every == 0) say("frame_count = %d\n", n);
    if (row.frame_wait_us) usleep(row.frame_wait_us);
    if (n == row.frame) {
        g_run->saver->save(handle, frame.get(), arrived);
        g_run->saving = false;
    }
}

} // namespace

int run_snap(int argc, char **argv, const SnapRow &row) {
    SnapRun run;
    run.row = &row;
    g_run = &run;
    CaptureHooks hooks;
    hooks.on_frame = snap_frame;
    hooks.prepare = [&run, &row] {
        run.saver = row.saver(row, run.output);
        return run.saver->prepare();
    };
    hooks.wait_done = [&run, &row] {
        return (cam.frame_count >= row.frame || cam.stop_process != 0) && !run.saving;
    };
    // A stop request can come just before the frame: its file is finished
    // before the session is closed, and what the saver holds let go after.
    hooks.teardown = [&run] {
        while (run.saving)
            usleep(1000);
        run.saver.reset();
    };
    return run_still(argc, argv, row.still, std::move(hooks), &run.output);
}

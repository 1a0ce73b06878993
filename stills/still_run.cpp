/*
 * Runs a preview still program by wrapping its hooks: the library's callbacks first count unknown
 * frames and drops, then go on to the program's callbacks or the default drop handlers. The
 * buffers are made in prepare and given back in two stages, the JPEG rows and the sum at teardown,
 * the window at release. The callbacks find the run through file-level pointers, so only one run
 * can be in progress at a time, and parts must outlive it.
 */
#include "still_run.h"

#include "lifecycle.h"
#include "raw16.h"
#include "window.h"

namespace {

// The run in progress and the program's callbacks behind the counting ones
// (the library's callbacks carry no user data).
StillParts *g_parts = nullptr;
tova_frame_func g_on_frame = nullptr;
tova_drop_func g_camera_drop = nullptr;
tova_drop_func g_preprocess_drop = nullptr;

void counting_frame(tova_handle_t handle, FrameRecord *frame) {
    // Counted before the program's callback, which may release the frame before it returns.
    count_unknown_frame(g_parts->drops, frame);
    g_on_frame(handle, frame);
}

void counting_camera_drop(int32_t arg) {
    g_parts->drops.camera.fetch_add(1, std::memory_order_relaxed);
    g_camera_drop(arg);
}

void counting_preprocess_drop(int32_t arg) {
    g_parts->drops.preprocess.fetch_add(1, std::memory_order_relaxed);
    g_preprocess_drop(arg);
}

} // namespace

int run_still_preview(int argc, char **argv, const PreviewRow &row, CaptureHooks hooks, StillParts &parts) {
    g_parts = &parts;
    parts.drops.reset();
    if (hooks.on_frame) {
        g_on_frame = hooks.on_frame;
        hooks.on_frame = counting_frame;
    }
    // The default handlers stand in for missing hooks because the counting callbacks call these
    // pointers without a test.
    g_camera_drop = hooks.on_camera_drop ? hooks.on_camera_drop : frame_drop_func;
    g_preprocess_drop = hooks.on_preprocess_drop ? hooks.on_preprocess_drop : frame_drop_preprocess_func;
    hooks.on_camera_drop = counting_camera_drop;
    hooks.on_preprocess_drop = counting_preprocess_drop;

    auto prepare = std::move(hooks.prepare);
    hooks.prepare = [prepare, &row, &parts]() -> HookOutcome {
        // The program's own step goes first; if it refuses, the run ends before any buffer or
        // window is made.
        if (prepare) {
            const HookOutcome status = prepare();
            if (status) return status;
        }
        parts.view.create(cam.Width, cam.Height);
        if (row.sum) parts.sum.assign(raw16_bytes(cam.Width, cam.Height), 0);
        if (row.jpeg) parts.jpeg.allocate(cam.Width, cam.Height);
        parts.aids.setup(still_aids_setup(row.keys ? row.keys() : std::vector<aids::KeyHelp>{},
                                          cam.profile ? cam.profile->fps : 0, parts.drops));
        return kGoOn;
    };
    auto teardown = std::move(hooks.teardown);
    hooks.teardown = [teardown, &parts] {
        // The program's teardown comes first, while the rows and the sum still exist for it to
        // use.
        if (teardown) teardown();
        parts.jpeg = JpegRows();
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity.
        std::vector<uint8_t>().swap(parts.sum);
    };
    auto release = std::move(hooks.release);
    hooks.release = [release, &parts] {
        if (release) release();
        parts.view.release();
    };
    return run_still(argc, argv, row.still, std::move(hooks), &parts.output);
}

int show_and_wait(StillParts &parts, const std::string &text, int width, int height,
                  const aids::AidsFrame &frame) {
    draw_overlay(parts.view.BGRImg, text, parts.view.font, overlay_origin(width, height));
    parts.aids.draw_main(parts.view.BGRImg, frame);
    parts.view.show();
    const int key = ui::wait_key(2);
    // A key the aids have taken is passed on as -1, the code for no key, so the program does not
    // act on it a second time.
    return parts.aids.handle_key(key) ? -1 : key;
}

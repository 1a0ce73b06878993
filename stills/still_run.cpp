#include "still_run.h"

#include "lifecycle.h"
#include "raw16.h"
#include "window.h"

int run_still_preview(int argc, char **argv, const PreviewRow &row, CaptureHooks hooks, StillParts &parts) {
    auto prepare = std::move(hooks.prepare);
    hooks.prepare = [prepare, &row, &parts] {
        if (prepare) {
            int status = prepare();
            if (status != -1) return status;
        }
        parts.view.create(cam.Width, cam.Height);
        if (row.sum) parts.sum.assign(raw16_bytes(cam.Width, cam.Height), 0);
        if (row.jpeg) parts.jpeg.allocate(cam.Width, cam.Height);
        return -1;
    };
    auto teardown = std::move(hooks.teardown);
    hooks.teardown = [teardown, &parts] {
        if (teardown) teardown();
        parts.jpeg = JpegRows();
        std::vector<uint8_t>().swap(parts.sum);
    };
    auto release = std::move(hooks.release);
    hooks.release = [release, &parts] {
        if (release) release();
        parts.view.release();
    };
    return run_still(argc, argv, row.still, std::move(hooks));
}

int show_and_wait(StillParts &parts, const std::string &text, int width, int height) {
    draw_overlay(parts.view.BGRImg, text, parts.view.font, overlay_origin(width, height));
    parts.view.show();
    return ui::wait_key(2);
}

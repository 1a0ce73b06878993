// snapDuo: a live colour preview with the recorders' keys; each Space saves
// the next frame as a RAW16 file and a JPEG of what the window shows.
#include <string>

#include "gamma.h"
#include "jpeg_writer.h"
#include "lifecycle.h"
#include "names.h"
#include "raw16.h"
#include "recorder_keys.h"
#include "say.h"
#include "still.h"
#include "still_fits.h"
#include "still_run.h"

namespace {

constexpr PreviewRow kSnapDuo{
    .still = {.title = "Tova library still sample program in RAW16 and JPEG", .fits = true},
    .jpeg = true,
    .keys = snapduo_key_help};

StillParts parts;
RecorderKeyState keys; // ExpStatus 1: no capture pending; gamma off; analog gain mode
int filecount = 0;

void capture(tova_handle_t handle, const FrameRecord *frame, int len, double arrived) {
    ++filecount;
    const std::string raw =
        format_name("%s_%04d_g%d_c%d.raw", filename, filecount, cam.aGain, cam.coarse_integration_time);
    const std::string jpg =
        format_name("%s_%04d_g%d_c%d.jpg", filename, filecount, cam.aGain, cam.coarse_integration_time);
    save_still(handle, raw, frame->data, size_t(len), frame->width, frame->height, "snapDuo",
               {arrived, frame_period_now(handle)}, 1, kFrameBlackLevel);
    const cv::Mat &bgr = parts.view.BGRImg;
    save_jpeg_bgr(jpg, bgr.data, bgr.step, frame->width, frame->height, parts.jpeg);
    keys.ExpStatus = rec_status::Previewing; // done, whether or not the files could be written
}

void fame_preprocess(tova_handle_t handle, FrameRecord *frame) {
    const double arrived = now_seconds();
    say("frame_count = %d\n", ++cam.frame_count);
    int len = 0;
    if (!frame_length(frame, &len) || !frame_fits(len, parts.view.pixels() * 2, "the preview")) {
        free_frame(frame);
        return;
    }
    raw16_preview(static_cast<const uint8_t *>(frame->data), size_t(len), parts.view.BayerImg.data);
    parts.view.demosaic();
    if (keys.GammaEnable == 1) GammaCorrection(parts.view.BGRImg, parts.view.BGRImg, 2.2);
    if (keys.ExpStatus == rec_status::Recording) capture(handle, frame, len, arrived);

    const std::string str = format_name("Gain:%d Expose:%d", cam.aGain, cam.coarse_integration_time);
    const aids::AidsFrame seen = raw16_aids_frame(frame, len, parts.view.BGRImg.size());
    recorder_key({handle, *isregp, cam}, show_and_wait(parts, str, frame->width, frame->height, seen), keys,
                 kSnapDuoKeys);
    free_frame(frame);
}

} // namespace

int main(int argc, char **argv) {
    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    return run_still_preview(argc, argv, kSnapDuo, hooks, parts);
}

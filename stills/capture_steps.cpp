/*
 * Shows each accepted frame as an 8-bit preview and, while ExpStatus is Recording, writes the
 * frame as a raw file and the picture as a JPEG. The pass leaves the byte length in run.len for
 * the save, so it has to run first. Gamma changes BGRImg in place; the raw file takes the frame's
 * own bytes.
 */
#include "capture_steps.h"

#include "gamma.h"
#include "isreg.h"
#include "jpeg_writer.h"
#include "names.h"
#include "raw16.h"
#include "say.h"

bool capture_preview_pass(CaptureRun &run, tova_handle_t, FrameRecord *frame) {
    say("frame_count = %d\n", ++cam.frame_count);
    // The preview turns two bytes into one, so this limit keeps it inside BayerImg: a 640 x 480
    // view takes up to 614400 bytes. A refused frame has already been counted.
    if (!frame_length(frame, &run.len) || !frame_fits(run.len, run.parts.view.pixels() * 2, "the preview"))
        return false;
    raw16_preview(static_cast<const uint8_t *>(frame->data), size_t(run.len), run.parts.view.BayerImg.data);
    return true;
}

void capture_gamma(CaptureRun &run) {
    if (run.state.keys.GammaEnable == 1) GammaCorrection(run.parts.view.BGRImg, run.parts.view.BGRImg, 2.2);
}

void capture_save(CaptureRun &run, tova_handle_t handle, const FrameRecord *frame) {
    if (run.state.keys.ExpStatus != rec_status::Recording) return;
    // Raised before writing, so a failed save still uses up its number.
    const int n = ++run.state.filecount;
    const std::string raw =
        format_name("%s_%04d_g%d_c%d.raw", run.parts.output, n, cam.aGain, cam.coarse_integration_time);
    const std::string jpg =
        format_name("%s_%04d_g%d_c%d.jpg", run.parts.output, n, cam.aGain, cam.coarse_integration_time);
    save_still(handle, raw, frame->data, size_t(run.len), frame->width, frame->height, run.program,
               {run.arrived, frame_period_now(handle)}, 1, kFrameBlackLevel);
    const cv::Mat &bgr = run.parts.view.BGRImg;
    save_jpeg_bgr(jpg, bgr.data, bgr.step, frame->width, frame->height, run.parts.jpeg);
    run.state.keys.ExpStatus = rec_status::Previewing; // done, whether or not the files could be written
}

std::string capture_overlay(const CaptureRun &) {
    return format_name("Gain:%d Expose:%d", cam.aGain, cam.coarse_integration_time);
}

void capture_keys(CaptureRun &run, tova_handle_t handle, int key) {
    recorder_key({handle, isregp, cam}, key, run.state.keys, kSnapDuoKeys);
}

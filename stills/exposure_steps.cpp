#include "exposure_steps.h"

#include "isreg.h"
#include "jpeg_writer.h"
#include "raw16.h"
#include "run_pass.h"
#include "say.h"

namespace {

// The sum takes the size and picture of the frames it is made of.
void sum_of(StillSum &sum, size_t bytes, const FrameRecord *frame) {
    sum.bytes = bytes;
    sum.width = frame->width;
    sum.height = frame->height;
}

// Which pass DwellBayer's frame runs, or None when it does not fit the buffers.
Pass dwell_bayer_next_pass(DwellBayerRun &run, FrameRecord *frame) {
    const DwellBayerState &st = run.state;
    if (st.ExpStatus == bayer_status::Exposing && st.frame_count == 0) {
        // The first frame sets the size of the sum: one of unknown length
        // would leave it empty for the whole exposure, so it is not used.
        int len = 0;
        if (!frame_length(frame, &len) || !frame_fits(len, run.parts.view.pixels() * 2, "the exposure")) {
            run.sum.bytes = 0;
            return Pass::None;
        }
        run.parts.sum.assign(size_t(len), 0);
        sum_of(run.sum, size_t(len), frame);
    } else if (st.ExpStatus == bayer_status::Exposing &&
               raw16_bytes(frame->width, frame->height) < run.sum.bytes) {
        // The sum reads its size of every frame it adds.
        say("Frame of %d x %d is shorter than the %d-byte exposure; not added.\n", frame->width,
            frame->height, int(run.sum.bytes));
        return Pass::None;
    }
    return st.ExpStatus == bayer_status::Exposing ? dwell_bayer_frame(run.state) : Pass::ShowSum;
}

} // namespace

bool dwell_pass(DwellRun &run, tova_handle_t handle, FrameRecord *frame) {
    // A frame of unknown length is not used: counted with no length it would
    // add nothing, and an exposure completed on it would save an empty file.
    if (frame_length(frame, &run.len) && frame_fits(run.len, run.parts.sum.size(), "the exposure")) {
        const Pass pass = dwell_frame(run.state);
        run_pass(pass, run.parts.sum.data(), frame->data, size_t(run.len), run.parts.view.BayerImg.data);
        if (pass == Pass::Clear || pass == Pass::Add) sum_of(run.sum, size_t(run.len), frame);
        if (pass == Pass::Add && run.state.ExpTime == 1)
            run.sum.timing = {run.arrived, frame_period_now(handle)};
    }
    return true;
}

void dwell_save(DwellRun &run, tova_handle_t handle, const FrameRecord *frame) {
    DwellState &st = run.state;
    if (!exposure_complete(st)) return;
    ++st.filecount;
    const int seconds = st.frame_count - 2;
    const std::string raw = format_name("%s_%04d_g%d_d%d_%dsec.raw", run.parts.output, st.filecount,
                                        cam.aGain, cam.dGain, seconds);
    const std::string jpg = format_name("%s_%04d_g%d_d%d_%dsec.jpg", run.parts.output, st.filecount,
                                        cam.aGain, cam.dGain, seconds);
    save_still(handle, raw, run.parts.sum.data(), run.sum.bytes, run.sum.width, run.sum.height, run.program,
               run.sum.timing, st.ExpTime, 0);
    const cv::Mat &bgr = run.parts.view.BGRImg;
    save_jpeg_bgr(jpg, bgr.data, bgr.step, frame->width, frame->height, run.parts.jpeg);
    dwell_finished(st);
}

void dwell_keys(DwellRun &run, tova_handle_t handle, int key) {
    dwell_key({handle, isregp, cam}, key, run.state);
}

bool dwell_bayer_pass(DwellBayerRun &run, tova_handle_t handle, FrameRecord *frame) {
    const Pass pass = dwell_bayer_next_pass(run, frame);
    if (pass == Pass::Add && run.state.ExpTime == 1) run.sum.timing = {run.arrived, frame_period_now(handle)};
    run_pass(pass, run.parts.sum.data(), frame->data, run.sum.bytes, run.parts.view.BayerImg.data);
    return true;
}

void dwell_bayer_save(DwellBayerRun &run, tova_handle_t handle, const FrameRecord *) {
    if (!exposure_complete(run.state) || run.sum.saved) return;
    // Once, though frames may still arrive before the stream has stopped.
    run.sum.saved = true;
    save_still(handle, run.parts.output, run.parts.sum.data(), run.parts.sum.size(), run.sum.width,
               run.sum.height, run.program, run.sum.timing, run.state.ExpTime, 0);
    cam.stop_process = 1;
}

void dwell_bayer_keys(DwellBayerRun &run, tova_handle_t, int key) { dwell_bayer_key(key, run.state); }

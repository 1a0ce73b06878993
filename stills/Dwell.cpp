// Dwell: a live preview in which Space starts a long exposure summed from
// many frames; each finished exposure is saved as a RAW16 file and a JPEG.
#include <string>

#include "exposure.h"
#include "jpeg_writer.h"
#include "lifecycle.h"
#include "names.h"
#include "run_pass.h"
#include "say.h"
#include "still.h"
#include "still_fits.h"
#include "still_run.h"

namespace {

constexpr PreviewRow kDwell{.still = {.title = "Tova library still sample program in RAW16 and JPEG",
                                      .write_exposure = false,
                                      .fits = true},
                            .jpeg = true,
                            .sum = true,
                            .keys = dwell_key_help};

StillParts parts; // parts.sum: the running sum, profile size
DwellState st;
int size = 0;                      // byte length of the current frame
size_t sum_size = 0;               // bytes of the sum: the length of the frames it was made of
int sum_width = 0, sum_height = 0; // the picture those frames hold
StillTiming sum_timing;            // of the first frame added

void save_exposure(tova_handle_t handle, const FrameRecord *frame) {
    ++st.filecount;
    const int seconds = st.frame_count - 2;
    const std::string raw =
        format_name("%s_%04d_g%d_d%d_%dsec.raw", filename, st.filecount, cam.aGain, cam.dGain, seconds);
    const std::string jpg =
        format_name("%s_%04d_g%d_d%d_%dsec.jpg", filename, st.filecount, cam.aGain, cam.dGain, seconds);
    save_still(handle, raw, parts.sum.data(), sum_size, sum_width, sum_height, "Dwell", sum_timing,
               st.ExpTime, 0);
    const cv::Mat &bgr = parts.view.BGRImg;
    save_jpeg_bgr(jpg, bgr.data, bgr.step, frame->width, frame->height, parts.jpeg);
    dwell_finished(st);
}

void fame_preprocess(tova_handle_t handle, FrameRecord *frame) {
    const double arrived = now_seconds();
    // A frame of unknown length is not used: counted with no length it would
    // add nothing, and an exposure completed on it would save an empty file.
    if (frame_length(frame, &size) && frame_fits(size, parts.sum.size(), "the exposure")) {
        const Pass pass = dwell_frame(st);
        run_pass(pass, parts.sum.data(), frame->data, size_t(size), parts.view.BayerImg.data);
        if (pass == Pass::Clear || pass == Pass::Add) {
            sum_size = size_t(size);
            sum_width = frame->width;
            sum_height = frame->height;
        }
        if (pass == Pass::Add && st.ExpTime == 1) sum_timing = {arrived, frame_period_now(handle)};
    }
    parts.view.demosaic();
    if (exposure_complete(st)) save_exposure(handle, frame);
    cam.frame_count = st.frame_count;

    const std::string str = format_name("AGain:%d DGain:%d Expose:%dsec(%dsec)", cam.aGain, cam.dGain,
                                        st.ExpTime, st.ExpTimePlan);
    // The aids see this frame's own readings (the picture may show the sum).
    const aids::AidsFrame seen = raw16_aids_frame(frame, size, parts.view.BGRImg.size());
    dwell_key({handle, *isregp, cam}, show_and_wait(parts, str, cam.Width, cam.Height, seen), st);
    free_frame(frame);
}

} // namespace

int main(int argc, char **argv) {
    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    hooks.parsed = [](int, char **) { return start_plan(st, cam.coarse_integration_time); };
    return run_still_preview(argc, argv, kDwell, hooks, parts);
}

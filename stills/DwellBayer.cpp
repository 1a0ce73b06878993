// DwellBayer: one long exposure summed from many frames from the start,
// saved as one RAW16 file; then the program ends.
#include <string>
#include <unistd.h>

#include "exposure.h"
#include "lifecycle.h"
#include "names.h"
#include "raw16.h"
#include "run_pass.h"
#include "say.h"
#include "still.h"
#include "still_fits.h"
#include "still_run.h"

namespace {

constexpr PreviewRow kDwellBayer{
    .still = {.title = "Tova library still sample program in RAW16", .write_exposure = false, .fits = true},
    .keys = dwell_bayer_key_help};

StillParts parts; // parts.sum: the running sum, sized on the first exposure frame
DwellBayerState st;
int size = 0;                      // byte length of the first exposure frame
int sum_width = 0, sum_height = 0; // the picture it holds
StillTiming sum_timing;            // of the first frame added
bool saved = false;

// Which pass this frame runs, or None when it does not fit the buffers.
Pass next_pass(FrameRecord *frame) {
    if (st.ExpStatus == bayer_status::Exposing && st.frame_count == 0) {
        // The first frame sets the size of the sum: one of unknown length
        // would leave it empty for the whole exposure, so it is not used.
        if (!frame_length(frame, &size) || !frame_fits(size, parts.view.pixels() * 2, "the exposure")) {
            size = 0;
            return Pass::None;
        }
        parts.sum.assign(size_t(size), 0);
        sum_width = frame->width;
        sum_height = frame->height;
    } else if (st.ExpStatus == bayer_status::Exposing &&
               raw16_bytes(frame->width, frame->height) < size_t(size)) {
        // The sum reads size bytes of every frame it adds.
        say("Frame of %d x %d is shorter than the %d-byte exposure; not added.\n", frame->width,
            frame->height, size);
        return Pass::None;
    }
    return st.ExpStatus == bayer_status::Exposing ? dwell_bayer_frame(st) : Pass::ShowSum;
}

void fame_preprocess(tova_handle_t handle, FrameRecord *frame) {
    const double arrived = now_seconds();
    usleep(10000);
    const Pass pass = next_pass(frame);
    if (pass == Pass::Add && st.ExpTime == 1) sum_timing = {arrived, frame_period_now(handle)};
    run_pass(pass, parts.sum.data(), frame->data, size_t(size), parts.view.BayerImg.data);
    parts.view.demosaic();
    cam.frame_count = st.frame_count;

    const std::string str = format_name("AGain:%d DGain:%d Expose:%dsec(%dsec)", cam.aGain, cam.dGain,
                                        st.ExpTime, st.ExpTimePlan);
    // The aids see this frame's own readings: the view of the sum is held at
    // 255 after a few frames, and would show the whole picture clipped.
    const int key =
        show_and_wait(parts, str, cam.Width, cam.Height, raw16_aids_frame(frame, parts.view.BGRImg.size()));
    free_frame(frame);
    dwell_bayer_key(key, st);

    if (exposure_complete(st) && !saved) {
        // Saved before the stop flag is set, so that main never closes the
        // session under the write; once, though frames may still arrive.
        saved = true;
        save_still(handle, filename, parts.sum.data(), parts.sum.size(), sum_width, sum_height, "DwellBayer",
                   sum_timing, st.ExpTime, 0);
        cam.stop_process = 1;
    }
}

} // namespace

int main(int argc, char **argv) {
    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    hooks.parsed = [](int, char **) { return start_plan(st, cam.coarse_integration_time); };
    return run_still_preview(argc, argv, kDwellBayer, hooks, parts);
}

// The steps of the long exposures over the still run: Dwell (a live preview
// in which Space starts an exposure, each finished one saved as a RAW16 file
// and a JPEG) and DwellBayer (one exposure from the first frame, saved as
// one RAW16 file, then the program ends). The rules themselves (which pass a
// frame runs, when an exposure is complete, the keys) are exposure.h's.
#pragma once

#include <string>

#include "exposure.h"
#include "names.h"
#include "still_program.h"

using DwellRun = StillRun<DwellState>;
using DwellBayerRun = StillRun<DwellBayerState>;

// The Exposure argument as the plan, refused below 1.
template <class State> HookOutcome exposure_plan(StillRun<State> &run) {
    return start_plan(run.state, cam.coarse_integration_time);
}

// The frames counted in the exposure, as cam.frame_count.
template <class State> int exposure_frame_count(const StillRun<State> &run) { return run.state.frame_count; }

// "AGain:A DGain:D Expose:Tsec(Nsec)".
template <class State> std::string exposure_overlay(const StillRun<State> &run) {
    return format_name("AGain:%d DGain:%d Expose:%dsec(%dsec)", cam.aGain, cam.dGain, run.state.ExpTime,
                       run.state.ExpTimePlan);
}

// Dwell: the frame's pass over the profile-sized sum; a frame of unknown
// length or one larger than the sum runs none and is not counted.
bool dwell_pass(DwellRun &run, tova_handle_t handle, FrameRecord *frame);
// A complete exposure as PREFIX_NNNN_gA_dD_Nsec.raw (and its FITS) and .jpg
// of the picture, then back to the preview.
void dwell_save(DwellRun &run, tova_handle_t handle, const FrameRecord *frame);
void dwell_keys(DwellRun &run, tova_handle_t handle, int key);

// DwellBayer: the first exposure frame sets the size of the sum (one of
// unknown length, or larger than the preview, is not used); a later frame
// shorter than that is not added.
bool dwell_bayer_pass(DwellBayerRun &run, tova_handle_t handle, FrameRecord *frame);
// The complete exposure as output_file_name (and its FITS), once, then the
// stop request: the file is written before main may close the session.
void dwell_bayer_save(DwellBayerRun &run, tova_handle_t handle, const FrameRecord *frame);
void dwell_bayer_keys(DwellBayerRun &run, tova_handle_t handle, int key);

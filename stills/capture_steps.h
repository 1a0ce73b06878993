// snapDuo's steps over the still run: a live RAW16 preview with the
// recorders' keys, and on Space the next frame saved as a RAW16 file and a
// JPEG of what the window shows.
#pragma once

#include <string>

#include "recorder_keys.h"
#include "still_program.h"

struct CaptureState {
    RecorderKeyState keys; // ExpStatus Previewing: no capture pending; gamma off; analog gain mode
    int filecount = 0;     // captures so far (the NNNN of the names)
};

using CaptureRun = StillRun<CaptureState>;

// "frame_count = n", then the frame's preview into BayerImg; false for a
// frame of unknown length or one larger than the preview.
bool capture_preview_pass(CaptureRun &run, tova_handle_t handle, FrameRecord *frame);
// The gamma curve on the shown (and saved) picture while gamma is on.
void capture_gamma(CaptureRun &run);
// With a capture pending: PREFIX_NNNN_gA_cE.raw (and its FITS) and .jpg of
// the picture, then back to the preview whether or not they were written.
void capture_save(CaptureRun &run, tova_handle_t handle, const FrameRecord *frame);
// "Gain:A Expose:E".
std::string capture_overlay(const CaptureRun &run);
void capture_keys(CaptureRun &run, tova_handle_t handle, int key);

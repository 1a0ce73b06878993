// The capture aids of the preview still programs (snapDuo, Dwell,
// DwellBayer): the key help of each, the frame's samples as the aids see
// them, and the counters of the frames the library dropped or could not
// type. The still run (still_run.h) sets them up and draws them; this part
// needs no window.
#pragma once

#include <atomic>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "aids.h"
#include "recorder_keys.h"
#include "tova.h"

// snapDuo's keys: the recorders' set, Space saving the next frame.
inline constexpr RecorderKeySet kSnapDuoKeys{.space_help = "save the next frame (RAW16, JPEG)"};

// The keys each program answers to, for the key help: the lines of the
// table its handler runs (recorder_keys, dwell_keys, dwell_bayer_keys).
std::vector<aids::KeyHelp> snapduo_key_help();
std::vector<aids::KeyHelp> dwell_key_help();
std::vector<aids::KeyHelp> dwell_bayer_key_help();

// The frame's own 16-bit readings (0..1023) as the aids' mosaic: a RAW16
// frame of len bytes (from tova_get_frame_size) that holds the whole
// picture. Anything else (unknown type, too short, another size) gives an
// empty mosaic, on which the aids keep their last figures.
aids::AidsFrame raw16_aids_frame(const FrameRecord *frame, int len, cv::Size picture);
// The same with the length asked of the library, quietly.
aids::AidsFrame raw16_aids_frame(FrameRecord *frame, cv::Size picture);

// The frames lost since the start, as the streaming library reported them.
struct StillDrops {
    std::atomic<uint64_t> camera{0};     // camera-drop callbacks
    std::atomic<uint64_t> preprocess{0}; // preprocess-drop callbacks
    std::atomic<uint64_t> unknown{0};    // delivered frames of a type the library does not know
    void reset() {
        camera = 0;
        preprocess = 0;
        unknown = 0;
    }
};

// Counts frame when tova_get_frame_size does not know its type.
void count_unknown_frame(StillDrops &drops, FrameRecord *frame);

// The aids' setup of a still program: its keys, the profile's rate, the
// sensor's frame length and exposure read quietly through the selected
// register map (none before the camera is open), and the drop counters.
aids::AidsSetup still_aids_setup(std::vector<aids::KeyHelp> keys, int fps, const StillDrops &drops);

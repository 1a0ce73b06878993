// The capture aids in the viewers: the key help of each variant, the sensor
// timing read through the register map, the drop counters the streaming
// library's drop callbacks increment, the zoom box the aids measure on and
// the live sharpness score on the status panel. No window work: the
// pipeline shows what these give.
#pragma once

#include <atomic>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "aids.h"
#include "sensor_timing.h"
#include "tova.h"
#include "zoom.h"

// The keys a viewer of this kind answers to, for the key help: the lines of
// viewer_key's own table (viewer_keys), then the mouse's drag.
std::vector<aids::KeyHelp> viewer_key_help(const ZoomVariant &zoom, bool r_resets_zoom);

// The rectangle "Zoom" shows, in picture coordinates, while a selection is
// shown or tracked; none while there is none or one is being dragged.
std::optional<cv::Rect> aids_zoom_box(const ZoomState &z);

struct ViewerAids {
    aids::CaptureAids aids;
    // Incremented by viewer_camera_drop / viewer_preprocess_drop, and by
    // note_frame for frames whose type the library does not know.
    std::atomic<uint64_t> camera_drops{0}, preprocess_drops{0}, unreadable_frames{0};

    // keys: the program's own; fps: the profile's rate; handle: where the
    // camera handle will be once the camera is open (read when the status
    // panel asks for the timing, on the frame callback's thread).
    void setup(std::vector<aids::KeyHelp> keys, int fps, tova_handle_t const *handle);

    // Before the frame's record is freed.
    void note_frame(FrameRecord *frame);

    // The frame as the aids see it: the 8-bit mosaic and the zoom box.
    static aids::AidsFrame frame(const cv::Mat &mosaic, const ZoomState &z);

    // While the status panel is on: the sharpness of this frame (the zoom
    // box when there is one, else the picture) as the panel's own line.
    // Nothing is computed while it is off.
    void live_score(const aids::AidsFrame &frame);
};

// The drop callbacks for the streaming library: count on the installed
// ViewerAids, then print the usual line.
void install_drop_counters(ViewerAids *aids);
void viewer_camera_drop(int32_t arg);
void viewer_preprocess_drop(int32_t arg);

// The live score and its panel line are the aids' own (common/aids.h).
using aids::live_sharpness;
inline std::string score_line(double score, bool zoom_box) { return aids::sharpness_line(score, zoom_box); }

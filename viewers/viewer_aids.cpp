/*
 * Feeds the capture aids from the viewer's state: key help from the key table, the zoom rectangle
 * from the zoom state, and frame counts. The drop callbacks carry no user data, so they reach the
 * counters through one pointer set by install_drop_counters; before that, drops are passed on
 * uncounted. setup gives the aids the counters' addresses, so this object must stay in place while
 * they are in use.
 */
#include "viewer_aids.h"

#include <cstdio>

#include "isreg.h"
#include "lifecycle.h"
#include "viewer_keys.h"

namespace {

ViewerAids *g_counters = nullptr;

// Geometry is tested before follow because zoom_step does no tracking for Geometry::None, whatever
// follow says.
std::string follow_text(const ZoomVariant &zoom) {
    // Short: the help's second column starts at 5/12 of the picture's width.
    if (zoom.geometry == Geometry::None) return "select the zoom box";
    switch (zoom.follow) {
    case Follow::Servo:
        return "track an object with the servos";
    case Follow::ReadoutWindow:
        return "track; readout window at the edges";
    case Follow::EdgeLimited:
        return "track an object, short of the edges";
    default:
        return "track an object";
    }
}

} // namespace

std::vector<aids::KeyHelp> viewer_key_help(const ZoomVariant &zoom, bool r_resets_zoom) {
    std::vector<aids::KeyHelp> keys;
    for (auto &[k, what] : key_help(viewer_keys(r_resets_zoom)))
        keys.push_back({k, what});
    keys.push_back({"drag", follow_text(zoom)});
    return keys;
}

std::optional<cv::Rect> aids_zoom_box(const ZoomState &z) {
    // A filled ZoomImg alone proves nothing: after a reset or during a new drag it still holds the
    // previous selection.
    if ((z.ZoomMode != ZoomShown && z.ZoomMode != ZoomSelected && z.ZoomMode != ZoomTracking) ||
        z.ZoomImg.empty())
        return std::nullopt;
    // Where this frame's zoom picture was copied from (glance4 shows it
    // where the frame was read out, before the window's move).
    const cv::Point shown = z.from - z.readout_lag;
    // With from (200, 100), readout_lag (8, 0) and a 64 by 48 ZoomImg, the box is (192, 100, 64,
    // 48).
    return cv::Rect(shown.x, shown.y, z.ZoomImg.cols, z.ZoomImg.rows);
}

void ViewerAids::setup(std::vector<aids::KeyHelp> keys, int fps, tova_handle_t const *handle) {
    aids::AidsSetup s;
    s.keys = std::move(keys);
    s.fps = fps;
    s.read_timing = [handle](int *fl, int *ex) { return handle && read_sensor_timing(*handle, fl, ex); };
    s.camera_drops = &camera_drops;
    s.preprocess_drops = &preprocess_drops;
    s.unreadable_frames = &unreadable_frames;
    aids.setup(std::move(s));
}

void ViewerAids::note_frame(FrameRecord *frame) {
    int len = 0;
    if (frame && tova_get_frame_size(frame, &len) != 0)
        unreadable_frames.fetch_add(1, std::memory_order_relaxed);
}

aids::AidsFrame ViewerAids::frame(const cv::Mat &mosaic, const ZoomState &z) {
    return aids::AidsFrame{mosaic, 255, aids_zoom_box(z)};
}

void ViewerAids::live_score(const aids::AidsFrame &f) { aids::show_live_sharpness(aids, f); }

void install_drop_counters(ViewerAids *aids) { g_counters = aids; }

void viewer_camera_drop(int32_t arg) {
    // Relaxed order is enough, since the count publishes no other data.
    if (g_counters) g_counters->camera_drops.fetch_add(1, std::memory_order_relaxed);
    frame_drop_func(arg);
}

void viewer_preprocess_drop(int32_t arg) {
    if (g_counters) g_counters->preprocess_drops.fetch_add(1, std::memory_order_relaxed);
    frame_drop_preprocess_func(arg);
}

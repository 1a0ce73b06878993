/*
 * Prepares what the capture aids take from a still program: its key help, a view of the frame's
 * samples, and a setup tied to the running drop counters. A frame that cannot serve as a full
 * RAW16 picture comes back as an empty mosaic, without a message.
 */
#include "still_aids.h"

#include "exposure.h"
#include "isreg.h"
#include "lifecycle.h"
#include "raw16.h"
#include "sensor_timing.h"

namespace {

std::vector<aids::KeyHelp> help_of(const KeyHelpLines &lines) {
    std::vector<aids::KeyHelp> k;
    for (auto &[keys, what] : lines)
        k.push_back({keys, what});
    return k;
}

} // namespace

std::vector<aids::KeyHelp> snapduo_key_help() { return help_of(recorder_key_table(kSnapDuoKeys)); }
std::vector<aids::KeyHelp> dwell_key_help() { return help_of(key_help(dwell_keys())); }
std::vector<aids::KeyHelp> dwell_bayer_key_help() { return help_of(key_help(dwell_bayer_keys())); }

aids::AidsFrame raw16_aids_frame(const FrameRecord *frame, int len, cv::Size picture) {
    aids::AidsFrame f{cv::Mat(), 1023, std::nullopt};
    if (!frame || !frame->data || frame->type != TOVA_FORMAT_RAW16) return f;
    if (frame->width != picture.width || frame->height != picture.height || picture.empty()) return f;
    if (len < 0 || size_t(len) < raw16_bytes(frame->width, frame->height)) return f;
    // The Mat wraps the frame's memory without copying it, so the mosaic must not be used once the
    // frame is released.
    f.mosaic = cv::Mat(frame->height, frame->width, CV_16UC1, frame->data);
    return f;
}

aids::AidsFrame raw16_aids_frame(FrameRecord *frame, cv::Size picture) {
    int len = 0;
    if (!frame || tova_get_frame_size(frame, &len) != 0) len = 0;
    return raw16_aids_frame(frame, len, picture);
}

void count_unknown_frame(StillDrops &drops, FrameRecord *frame) {
    int len = 0;
    // A null frame is not counted. Relaxed order is enough, as the count guards no other data.
    if (frame && tova_get_frame_size(frame, &len) != 0) drops.unknown.fetch_add(1, std::memory_order_relaxed);
}

aids::AidsSetup still_aids_setup(std::vector<aids::KeyHelp> keys, int fps, const StillDrops &drops) {
    aids::AidsSetup s;
    s.keys = std::move(keys);
    s.fps = fps;
    s.read_timing = [](int *fl, int *ex) { return read_sensor_timing(cam.handle, fl, ex); };
    // The setup takes addresses, not values, so drops must live as long as the setup is in use.
    s.camera_drops = &drops.camera;
    s.preprocess_drops = &drops.preprocess;
    s.unreadable_frames = &drops.unknown;
    return s;
}

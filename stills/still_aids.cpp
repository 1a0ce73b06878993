#include "still_aids.h"

#include "isreg.h"
#include "lifecycle.h"
#include "raw16.h"
#include "sensor_timing.h"

namespace {

const std::vector<aids::KeyHelp> &step_keys() {
    static const std::vector<aids::KeyHelp> k = {
        {"y u i o p", "step +1 +10 +100 +1000 +10000"},
        {"h j k l ;", "step -1 -10 -100 -1000 -10000"},
    };
    return k;
}

const aids::KeyHelp kWindowKeys{"arrows", "readout window 2 (Shift 10, Ctrl 50, Alt 250)"};

} // namespace

std::vector<aids::KeyHelp> snapduo_key_help() {
    std::vector<aids::KeyHelp> k = {{"g d s", "set analog gain, digital gain, exposure"}};
    k.insert(k.end(), step_keys().begin(), step_keys().end());
    k.push_back(kWindowKeys);
    k.push_back({"0", "gamma curve on / off"});
    k.push_back({"space", "save the next frame (RAW16, JPEG)"});
    k.push_back({"q", "quit"});
    return k;
}

std::vector<aids::KeyHelp> dwell_key_help() {
    std::vector<aids::KeyHelp> k = {{"g d s", "set analog gain, digital gain, seconds"}};
    k.insert(k.end(), step_keys().begin(), step_keys().end());
    k.push_back(kWindowKeys);
    k.push_back({"space", "start an exposure"});
    k.push_back({"p", "pause the exposure"});
    k.push_back({"u d", "paused: one second more / less"});
    k.push_back({"q", "quit"});
    return k;
}

std::vector<aids::KeyHelp> dwell_bayer_key_help() {
    return {
        {"p", "pause the exposure"},
        {"s", "go on with the exposure"},
        {"u d", "one second more / less"},
        {"q", "save the sum so far and end"},
    };
}

aids::AidsFrame raw16_aids_frame(const FrameRecord *frame, int len, cv::Size picture) {
    aids::AidsFrame f{cv::Mat(), 1023, std::nullopt};
    if (!frame || !frame->data || frame->type != TOVA_FORMAT_RAW16) return f;
    if (frame->width != picture.width || frame->height != picture.height || picture.empty()) return f;
    if (len < 0 || size_t(len) < raw16_bytes(frame->width, frame->height)) return f;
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
    if (frame && tova_get_frame_size(frame, &len) != 0) drops.unknown.fetch_add(1, std::memory_order_relaxed);
}

aids::AidsSetup still_aids_setup(std::vector<aids::KeyHelp> keys, int fps, const StillDrops &drops) {
    aids::AidsSetup s;
    s.keys = std::move(keys);
    s.fps = fps;
    s.read_timing = [](int *fl, int *ex) { return read_sensor_timing(cam.handle, fl, ex); };
    s.camera_drops = &drops.camera;
    s.preprocess_drops = &drops.preprocess;
    s.unreadable_frames = &drops.unknown;
    return s;
}

#include "recorder.h"

#include <cstdlib>
#include <new>

#include "encoder.h"
#include "lifecycle.h"
#include "names.h"
#include "say.h"
#include "window.h"

RecorderState rec;

namespace {

const char *const kWindow = "Tova Viewer";

// "Memory Exhausted." ends the program with -1, which the shell sees as 255.
constexpr int kExitMemoryExhausted = 255;
constexpr int kExitBadArgument = 1;

void show_and_read_key(tova_handle_t handle, const FrameRecord &frame) {
    std::string text = format_name(rec.variant->overlay, cam.aGain, cam.dGain, cam.coarse_integration_time);
    draw_overlay(rec.RGBImg, text, rec.font, overlay_origin(frame.width, frame.height));
    int key = -1;
    if (rec.show_window) {
        ui::imshow(kWindow, rec.RGBImg);
        key = ui::wait_key(2);
    }
    recorder_key(handle, key, rec.keys, rec.variant->keys);
}

void preview(tova_handle_t handle, const FrameRecord &frame) {
    convert_frame(frame, rec.BayerImg, rec.RGBImg, rec.keys.GammaEnable == 1);
    show_and_read_key(handle, frame);
}

// Frees every frame still held in the burst; the next recording starts at
// slot 0.
void release_burst() {
    const int held = std::min(cam.frame_count.load(), rec.WaitMaxCount);
    for (int i = 0; i < held && rec.frame_buffer; ++i) {
        free_frame(rec.frame_buffer[i]);
        rec.frame_buffer[i] = nullptr;
    }
    cam.frame_count = 0;
}

bool burst_has_profile_size(int *bad_w, int *bad_h) {
    for (int i = 0; i < rec.WaitMaxCount; ++i) {
        const FrameRecord *f = rec.frame_buffer[i];
        if (f->width != rec.BayerImg.cols || f->height != rec.BayerImg.rows) {
            *bad_w = f->width;
            *bad_h = f->height;
            return false;
        }
    }
    return true;
}

// Writes the burst into one clip; returns with streaming stopped. A stop
// request cuts the pass short after the current frame.
void write_burst(double rate, int width, int height) {
    const int n = rec.WaitMaxCount;
    std::string name =
        clip_name(rec.filename, rec.filecount, cam.aGain, cam.dGain, cam.coarse_integration_time);
    int bad_w = 0, bad_h = 0;
    if (!burst_has_profile_size(&bad_w, &bad_h)) {
        say("Frame size %d x %d differs from the profile's %d x %d: %s not written.\n", bad_w, bad_h,
            rec.BayerImg.cols, rec.BayerImg.rows, name.c_str());
        return;
    }
    AviWriter writer;
    if (!writer.open(name, rate, cv::Size(width, height))) {
        sayln("OpenCV Error: VideoWriter");
        return;
    }
    // The second picture lives for the pass only: the converter fills one
    // while the writer encodes the other.
    cv::Mat second;
    const int reached = encode_frames(rec.frame_buffer, n, writer, rec.BayerImg, rec.RGBImg, second,
                                      [] { return cam.stop_process.load() != 0; });
    say("\rEncoding %3d%%", encode_percent(reached, n));
    sayln("  Done.");
    writer.close();
}

void encode_burst(tova_handle_t handle, double rate, int width, int height) {
    int idle = 0;
    if (!rec.phase.compare_exchange_strong(idle, 1)) {
        // Main is already flushing the session: no stop or restart now.
        release_burst();
        return;
    }
    if (cam.stop_process.load() != 0) { // asked to stop before the pass began
        release_burst();
        rec.phase = 0;
        return;
    }
    sayln("stop streaming");
    int code = rec.stream.stop(handle);
    if (code != 0) {
        say("Can not stop streaming. %x\n", code);
        release_burst();
        rec.phase = 0;
        return;
    }
    write_burst(rate, width, height);
    release_burst(); // what the pass did not get to
    rec.keys.ExpStatus = 1;
    if (cam.stop_process.load() == 0) {
        code = rec.stream.start(handle);
        if (code != 0)
            say("Can not start streaming. %x\n", code);
        else if (rec.variant->one_clip)
            cam.stop_process = 1;
    }
    // A stop request stays set: main ends the run with streaming stopped.
    rec.phase = 0;
}

void end_of_recording(tova_handle_t handle, int width, int height) {
    ++rec.filecount;
    rec.keys.ExpStatus = 1;
    const double elapsed = now_seconds() - rec.tv_start;
    double rate = double(rec.WaitMaxCount) / elapsed;
    if (rec.variant->rate_factor) rate *= double(rec.magnification);
    say("FrameRate = %f\n", rate);
    say("FrameCount = %d\n", cam.frame_count.load());
    say("Time = %f\n", elapsed);
    encode_burst(handle, rate, width, height);
}

void buffered_frame(tova_handle_t handle, FrameRecord *frame) {
    if (rec.keys.ExpStatus != 0) {
        preview(handle, *frame);
        free_frame(frame);
        return;
    }
    const int n = cam.frame_count.load();
    if (n >= rec.WaitMaxCount) { // not reachable with the burst released after every end
        free_frame(frame);
        return;
    }
    if (n % rec.variant->count_every == 0) say("frame_count = %d\n", n);
    rec.frame_buffer[n] = frame;
    cam.frame_count = n + 1;
    if (n == 0) {
        rec.tv_start = now_seconds();
        return;
    }
    if (n + 1 == rec.WaitMaxCount) {
        end_of_recording(handle, frame->width, frame->height);
        return;
    }
    if (rec.variant->show_every > 0 && (n + 1) % rec.variant->show_every == 0)
        preview(handle, *frame); // kept
}

void paced_frame(tova_handle_t handle, FrameRecord *frame) {
    FrameRecord shape = *frame;
    shape.data = nullptr;
    copy_mosaic(static_cast<const uint8_t *>(frame->data), frame->width, frame->height, rec.BayerImg);
    free_frame(frame);
    develop(rec.BayerImg, rec.RGBImg, rec.keys.GammaEnable == 1);

    if (rec.keys.ExpStatus == 0) {
        const int n = ++cam.frame_count;
        if (n == 1) {
            ++rec.filecount;
            say("FrameRate = %f\n", double(rec.magnification));
            say("FrameCount = %d\n", n);
            std::string name =
                clip_name(rec.filename, rec.filecount, cam.aGain, cam.dGain, cam.coarse_integration_time);
            if (shape.width != rec.RGBImg.cols || shape.height != rec.RGBImg.rows)
                say("Frame size %d x %d differs from the profile's %d x %d: %s not written.\n", shape.width,
                    shape.height, rec.RGBImg.cols, rec.RGBImg.rows, name.c_str());
            else
                rec.VideoWriter.open(name, double(rec.magnification), cv::Size(shape.width, shape.height));
        }
        say("frame_count = %d\n", n);
        if (rec.VideoWriter.is_open())
            rec.VideoWriter.write(rec.RGBImg);
        else
            sayln("OpenCV Error: VideoWriter");
        if (n >= rec.WaitMaxCount) {
            rec.VideoWriter.close();
            cam.frame_count = 0;
            rec.keys.ExpStatus = 1;
            sayln("PAUSE");
        }
    }
    show_and_read_key(handle, shape);
}

} // namespace

std::string clip_name(const std::string &prefix, int filecount, int again, int dgain, int exposure) {
    return format_name("%s_%04d_a%d_d%d_c%d.avi", prefix.c_str(), filecount, again, dgain, exposure);
}

void fame_preprocess(tova_handle_t handle, FrameRecord *frame) {
    if (!frame) return;
    if (rec.variant->paced)
        paced_frame(handle, frame);
    else
        buffered_frame(handle, frame);
}

void recorder_drop_func(int32_t) {
    sayln("Frame dropped by camera.");
    cam.stop_process = 1;
}

bool recorder_wait_done() {
    if (cam.stop_process.load() == 0) return false;
    int idle = 0;
    return rec.phase.compare_exchange_strong(idle, 2) || rec.phase.load() == 2;
}

bool recorder_setup(const RecorderVariant &v, const std::string &filename, int wait_max_count,
                    int magnification, int width, int height) {
    rec.variant = &v;
    rec.keys = RecorderKeyState{};
    rec.keys.ExpStatus = v.record_at_start ? 0 : 1;
    rec.filename = filename;
    rec.WaitMaxCount = wait_max_count;
    rec.magnification = magnification;
    rec.filecount = 0;
    rec.phase = 0;
    cam.frame_count = 0;
    rec.BayerImg = make_mosaic_image(width, height);
    rec.RGBImg = width > 0 && height > 0 ? cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0)) : cv::Mat();
    rec.font = overlay_font(width, height);
    if (v.paced) return true;
    // calloc checks the size product itself.
    rec.frame_buffer =
        static_cast<FrameRecord **>(std::calloc(size_t(wait_max_count), sizeof(FrameRecord *)));
    return rec.frame_buffer != nullptr;
}

void recorder_release() {
    if (rec.frame_buffer) {
        release_burst();
        std::free(rec.frame_buffer);
        rec.frame_buffer = nullptr;
    }
    rec.VideoWriter.close();
    rec.RGBImg.release();
    rec.BayerImg.release();
}

int run_recorder(int argc, char **argv, const RecorderVariant &v) {
    CaptureProgram program{
        .title = "Tova library video sample program in Raw",
        .usage = v.usage,
        .usage_more = nullptr,
        .min_argc = v.min_argc,
        .arg_again = 5,
        .arg_dgain = 6,
        .arg_exposure = 7,
        .word0 = 2,
        .word1 = 1,
        .frame_format = TOVA_FORMAT_MOSAIC8,
        .end = EndStyle::Recorder,
        .drain_sync = false,
        .read_frame_length = false,
        .write_exposure = true,
        .again_line = v.again_line,
    };
    std::string filename;
    int wait_max_count = 0, magnification = 0;

    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    hooks.on_camera_drop = recorder_drop_func;
    hooks.parsed = [&](int argc_, char **argv_) {
        filename = argv_[3];
        wait_max_count = int(std::strtol(argv_[4], nullptr, 10));
        if (v.min_argc > 8 && argc_ > 8) magnification = int(std::strtol(argv_[8], nullptr, 10));
        // A burst needs a first frame that starts the clock and a last one
        // that ends it.
        if (!v.paced && wait_max_count < 2) {
            say("WaitMaxCount must be at least 2 (got %d).\n", wait_max_count);
            return kExitBadArgument;
        }
        return -1;
    };
    hooks.prepare = [&] {
        ui::named_window(kWindow, ui::WINDOW_NORMAL);
        if (!recorder_setup(v, filename, wait_max_count, magnification, cam.Width, cam.Height)) {
            sayln("Memory Exhausted.");
            return kExitMemoryExhausted;
        }
        return -1;
    };
    hooks.wait_done = recorder_wait_done;
    hooks.release = [] {
        recorder_release();
        ui::destroy_window(kWindow);
    };
    return run_capture(argc, argv, program, hooks);
}

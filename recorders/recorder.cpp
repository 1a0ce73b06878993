#include "recorder.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "encoder.h"
#include "isreg.h"
#include "lifecycle.h"
#include "mosaic.h"
#include "names.h"
#include "outfile.h"
#include "say.h"
#include "sensor_timing.h"
#include "window.h"

RecorderState rec;

namespace {

// "Memory Exhausted." ends the program with -1, which the shell sees as 255.
constexpr int kExitMemoryExhausted = 255;
constexpr int kExitBadArgument = 1;
constexpr int kExitBadOption = 2; // as for an unknown option
// After a failed stop or restart, main takes over the keys once no frame
// has come for this long.
constexpr double kKeysByMainAfter = 0.2;

// The 2 ms key wait of the preview.
int read_key() {
    if (rec.wait_key) return rec.wait_key(2);
    return rec.show_window ? ui::wait_key(2) : -1;
}

// --- SER files beside the clips ---------------------------------------------

SerHeader ser_header(int width, int height, int64_t start_utc) {
    SerHeader h;
    h.colour = ser_colour_id(mosaic_pattern());
    h.width = width;
    h.height = height;
    h.depth = 8;
    h.instrument = rec.instrument;
    h.start_utc = start_utc;
    h.start_local = ser_local_ticks(start_utc);
    return h;
}

void say_ser_failure(const SerWriter &w) {
    say("Can not write %s: %s\n", w.path().c_str(), w.error().c_str());
}

// Completes the file and says how it ended, in one line.
void finish_ser(SerWriter &w) {
    const int n = w.frames();
    if (w.finish())
        say("Saved %s (%d frames)\n", w.path().c_str(), n);
    else
        say_ser_failure(w);
}

// Appends a frame as delivered; the first failure is said once and the
// file dropped (the clip beside it goes on).
void add_to_ser(SerWriter &w, const FrameRecord &f, int64_t arrival) {
    if (!w.is_open()) return;
    if (!w.write_frame(static_cast<const uint8_t *>(f.data), f.width, f.height, 0, arrival)) {
        say_ser_failure(w);
        w.discard();
    }
}

// The burst's raw frames, before the encoder frees them. A stop request
// cuts the file short after the current frame; it is still whole.
void write_burst_ser(const std::string &clip, int n, int64_t start) {
    SerWriter w;
    if (!w.open(ser_name_for(clip), ser_header(rec.BayerImg.cols, rec.BayerImg.rows, start))) {
        say_ser_failure(w);
        return;
    }
    for (int i = 0; i < n && w.is_open(); ++i) {
        add_to_ser(w, *rec.burst.peek(i), rec.arrivals[size_t(i)]);
        if (cam.stop_process.load() != 0) break;
    }
    if (w.is_open()) finish_ser(w);
}

// --- Keeping the sharpest frames of a burst ----------------------------------

// Scores the burst, writes the sidecar beside the clip, releases the frames
// not kept and moves the kept ones (and their arrival times) to the front
// of the burst in time order. Returns how many are kept.
int keep_best_frames(const std::string &clip) {
    const int n = rec.WaitMaxCount;
    std::vector<double> scores(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        const FrameRecord &f = *rec.burst.peek(i);
        scores[size_t(i)] =
            mosaic_sharpness(static_cast<const uint8_t *>(f.data), f.width, f.height, f.width);
    }
    const std::vector<int> kept = best_frames(scores, rec.best);
    const std::string csv_name = name_beside(clip, ".csv");
    const std::string csv = ranking_csv(rec.arrivals, scores, kept);
    OutputFile out(csv_name);
    if (out.create() && out.write(csv.data(), csv.size()) && out.commit())
        say("Kept %d of %d frames: %s\n", int(kept.size()), n, csv_name.c_str());
    else
        say("Can not write %s: %s\n", csv_name.c_str(), std::strerror(out.error()));
    // The frames not kept go now, before the clip is written.
    size_t next = 0;
    for (int i = 0; i < n; ++i) {
        OwnedFrame f = rec.burst.take(i); // released here unless kept
        if (next < kept.size() && kept[next] == i) {
            rec.burst.put(int(next), std::move(f));
            rec.arrivals[next] = rec.arrivals[size_t(i)];
            ++next;
        }
    }
    return int(kept.size());
}

// Frames stopped coming: main reads the keys until one comes again.
void hand_keys_to_main() {
    rec.last_frame = now_seconds();
    rec.keys_by_main = true;
}

void key_by_main() {
    std::unique_lock<std::mutex> lock(rec.callback_lock, std::try_to_lock);
    if (!lock.owns_lock() || !rec.keys_by_main.load()) return;
    recorder_key({cam.handle, isregp, cam}, read_key(), rec.keys, rec.variant->keys);
}

// --- Capture aids over the preview ------------------------------------------

void setup_aids(const RecorderVariant &v, int width, int height) {
    rec.aids = std::make_unique<aids::CaptureAids>();
    rec.camera_drops = 0;
    rec.preprocess_drops = 0;
    aids::AidsSetup s;
    for (auto &[k, what] : recorder_key_table(v.keys))
        s.keys.push_back({k, what});
    s.fps = cam.profile ? cam.profile->fps : 0;
    s.read_timing = [](int *fl, int *ex) { return read_sensor_timing(cam.handle, fl, ex); };
    s.camera_drops = &rec.camera_drops;
    s.preprocess_drops = &rec.preprocess_drops;
    s.recorder = true;
    // A paced clip holds no burst: its frames go out as they come.
    if (!v.paced && width > 0 && height > 0)
        s.burst_bytes = uint64_t(rec.WaitMaxCount) * uint64_t(width) * uint64_t(height);
    s.frames_per_clip = rec.WaitMaxCount;
    s.output_dir = clip_folder(rec.filename);
    rec.aids->setup(std::move(s));
}

// The aids over the shown picture, with the current frame's sharpness in
// the status panel while it is on.
void draw_aids() {
    if (!rec.aids || rec.RGBImg.empty()) return;
    const aids::AidsFrame frame{rec.BayerImg, 255, std::nullopt};
    aids::show_live_sharpness(*rec.aids, frame);
    rec.aids->draw_main(rec.RGBImg, frame);
}

// The aid keys are taken while previewing; reelCap2, which records from its
// first frame on, has only the frames it shows while recording as its
// preview. Any other key is the program's.
void apply_key(tova_handle_t handle, int key) {
    const bool previewing = rec.keys.ExpStatus != rec_status::Recording || rec.variant->record_at_start;
    if (previewing && rec.aids && rec.aids->handle_key(key)) return;
    recorder_key({handle, isregp, cam}, key, rec.keys, rec.variant->keys);
}

// A clip is whole under its name: its size and frames go to the status
// panel's estimate of the clips that still fit.
void note_clip(const std::string &path, int frames) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (!ec && rec.aids) rec.aids->note_clip(uint64_t(bytes), frames);
}

void show_and_read_key(tova_handle_t handle, const FrameRecord &frame) {
    std::string text = format_name(rec.variant->overlay, cam.aGain, cam.dGain, cam.coarse_integration_time);
    draw_overlay(rec.RGBImg, text, rec.font, overlay_origin(frame.width, frame.height));
    draw_aids();
    if (rec.show_window) ui::imshow(ui::kMainWindow, rec.RGBImg);
    apply_key(handle, read_key());
}

void preview(tova_handle_t handle, const FrameRecord &frame) {
    convert_frame(frame, rec.BayerImg, rec.RGBImg, rec.keys.GammaEnable == 1);
    show_and_read_key(handle, frame);
}

// Frees every frame still held in the burst; the next recording starts at
// slot 0.
void release_burst() {
    rec.burst.clear();
    cam.frame_count = 0;
}

bool burst_has_profile_size(int *bad_w, int *bad_h) {
    for (int i = 0; i < rec.WaitMaxCount; ++i) {
        const FrameRecord *f = rec.burst.peek(i);
        if (f && (f->width != rec.BayerImg.cols || f->height != rec.BayerImg.rows)) {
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
    int n = rec.WaitMaxCount;
    std::string name =
        clip_name(rec.filename, rec.filecount, cam.aGain, cam.dGain, cam.coarse_integration_time);
    int bad_w = 0, bad_h = 0;
    if (!burst_has_profile_size(&bad_w, &bad_h)) {
        say("Frame size %d x %d differs from the profile's %d x %d: %s not written.\n", bad_w, bad_h,
            rec.BayerImg.cols, rec.BayerImg.rows, name.c_str());
        return;
    }
    // The whole burst is in memory and streaming is stopped: it is ranked
    // there, and the SER is written from the frames as delivered before the
    // pass frees them.
    const int64_t start = rec.arrivals.empty() ? 0 : rec.arrivals[0]; // the burst's first frame
    if (rec.best > 0) n = keep_best_frames(name);
    if (rec.ser) write_burst_ser(name, n, start);
    AviWriter writer;
    if (!writer.open(name, rate, cv::Size(width, height))) {
        sayln("OpenCV Error: VideoWriter");
        return;
    }
    const int reached =
        encode_burst(rec.burst, n, rec.BayerImg.size(), writer, [] { return cam.stop_process.load() != 0; });
    say("\rEncoding %3d%%", encode_percent(reached, n));
    // Done only once the clip is whole under its name.
    if (writer.close()) {
        sayln("  Done.");
        note_clip(name, writer.frames());
    } else {
        sayln("");
        sayln(writer.failure().c_str());
    }
}

void encode_burst(tova_handle_t handle, double rate, int width, int height) {
    RecorderPhase idle = RecorderPhase::Idle;
    if (!rec.phase.compare_exchange_strong(idle, RecorderPhase::Encoding)) {
        // Main is already flushing the session: no stop or restart now.
        release_burst();
        return;
    }
    if (cam.stop_process.load() != 0) { // asked to stop before the pass began
        release_burst();
        rec.phase = RecorderPhase::Idle;
        return;
    }
    sayln("stop streaming");
    int code = rec.stream.stop(handle);
    if (code != 0) {
        say("Can not stop streaming. %x\n", code);
        release_burst();
        // Whether frames still come is unknown now (some cameras stop them
        // all the same): ask for them again, and let main read the keys
        // while none comes, so that q always ends the run.
        const int again = rec.stream.start(handle);
        if (again == 0)
            sayln("Burst discarded; streaming restarted, back to the preview.");
        else
            say("Burst discarded; streaming could not be restarted (%x): q ends the run.\n", again);
        hand_keys_to_main();
        rec.phase = RecorderPhase::Idle;
        return;
    }
    write_burst(rate, width, height);
    release_burst(); // what the pass did not get to
    rec.keys.ExpStatus = rec_status::Previewing;
    if (cam.stop_process.load() == 0) {
        code = rec.stream.start(handle);
        if (code != 0) {
            say("Can not start streaming. %x\n", code);
            hand_keys_to_main(); // no frame will come to read them
        } else if (rec.variant->one_clip)
            cam.stop_process = 1;
    }
    // A stop request stays set: main ends the run with streaming stopped.
    rec.phase = RecorderPhase::Idle;
}

void end_of_recording(tova_handle_t handle, int width, int height) {
    ++rec.filecount;
    rec.keys.ExpStatus = rec_status::Previewing;
    const double elapsed = now_seconds() - rec.tv_start;
    double rate = double(rec.WaitMaxCount) / elapsed;
    if (rec.variant->rate_factor) rate *= double(rec.magnification);
    say("FrameRate = %f\n", rate);
    say("FrameCount = %d\n", cam.frame_count.load());
    say("Time = %f\n", elapsed);
    encode_burst(handle, rate, width, height);
}

void buffered_frame(tova_handle_t handle, OwnedFrame owned) {
    FrameRecord *frame = owned.get(); // the burst's once stored, until the pass takes it
    if (rec.keys.ExpStatus != rec_status::Recording) {
        preview(handle, *frame);
        return;
    }
    const int n = cam.frame_count.load();
    if (n >= rec.WaitMaxCount) return; // not reachable with the burst released after every end
    if (n % rec.variant->count_every == 0) say("frame_count = %d\n", n);
    if (!rec.arrivals.empty()) rec.arrivals[size_t(n)] = ser_ticks_now();
    rec.burst.put(n, std::move(owned));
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

void paced_frame(tova_handle_t handle, OwnedFrame owned) {
    const FrameRecord *frame = owned.get();
    const int64_t arrival = rec.ser ? ser_ticks_now() : 0;
    FrameRecord shape = *frame;
    shape.data = nullptr;
    copy_mosaic(static_cast<const uint8_t *>(frame->data), frame->width, frame->height, rec.BayerImg);
    develop(rec.BayerImg, rec.RGBImg, rec.keys.GammaEnable == 1);

    if (rec.keys.ExpStatus == rec_status::Recording) {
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
            if (rec.ser &&
                !rec.ser_file.open(ser_name_for(name), ser_header(shape.width, shape.height, arrival)))
                say_ser_failure(rec.ser_file);
        }
        say("frame_count = %d\n", n);
        if (rec.VideoWriter.is_open())
            rec.VideoWriter.write(rec.RGBImg);
        else
            sayln("OpenCV Error: VideoWriter");
        add_to_ser(rec.ser_file, *frame, arrival); // the raw frame, before it is freed
        if (n >= rec.WaitMaxCount) {
            if (rec.VideoWriter.is_open()) {
                if (rec.VideoWriter.close())
                    note_clip(rec.VideoWriter.path(), rec.VideoWriter.frames());
                else
                    sayln(rec.VideoWriter.failure().c_str());
            }
            if (rec.ser_file.is_open()) finish_ser(rec.ser_file);
            cam.frame_count = 0;
            rec.keys.ExpStatus = rec_status::Previewing;
            sayln("PAUSE");
        }
    }
    owned.reset();
    show_and_read_key(handle, shape);
}

} // namespace

std::string clip_name(const std::string &prefix, int filecount, int again, int dgain, int exposure) {
    return format_name("%s_%04d_a%d_d%d_c%d.avi", prefix.c_str(), filecount, again, dgain, exposure);
}

std::string name_beside(const std::string &clip, const std::string &ext) {
    const std::string avi = ".avi";
    if (clip.size() >= avi.size() && clip.compare(clip.size() - avi.size(), avi.size(), avi) == 0)
        return clip.substr(0, clip.size() - avi.size()) + ext;
    return clip + ext;
}

std::string ser_name_for(const std::string &clip) { return name_beside(clip, ".ser"); }

std::string clip_folder(const std::string &prefix) {
    const std::string folder = std::filesystem::path(prefix).parent_path().string();
    return folder.empty() ? "." : folder;
}

bool parse_best_percent(const std::string &text, int *percent) {
    if (text.empty()) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > 100) return false;
    }
    if (v < 1 || v > 100) return false;
    *percent = v;
    return true;
}

std::string ranking_csv(const std::vector<int64_t> &arrivals, const std::vector<double> &scores,
                        const std::vector<int> &kept) {
    const int64_t epoch = ser_ticks_from_unix(int64_t(0), int64_t(0));
    std::string out = "index,arrival,score,kept\n";
    size_t next = 0;
    char line[96];
    for (size_t i = 0; i < scores.size(); ++i) {
        const bool keep = next < kept.size() && size_t(kept[next]) == i;
        if (keep) ++next;
        const int64_t t = (i < arrivals.size() ? arrivals[i] : epoch) - epoch;
        std::snprintf(line, sizeof line, "%zu,%" PRId64 ".%07" PRId64 ",%.6g,%d\n", i, t / 10000000,
                      t % 10000000, scores[i], keep ? 1 : 0);
        out += line;
    }
    return out;
}

void fame_preprocess(tova_handle_t handle, FrameRecord *frame) {
    OwnedFrame owned = own_frame(frame);
    if (!owned) return;
    std::lock_guard<std::mutex> lock(rec.callback_lock);
    rec.keys_by_main = false; // frames come again: the keys are read here
    if (rec.variant->paced)
        paced_frame(handle, std::move(owned));
    else
        buffered_frame(handle, std::move(owned));
}

void recorder_drop_func(int32_t) {
    ++rec.camera_drops;
    sayln("Frame dropped by camera.");
    cam.stop_process = 1;
}

void recorder_preprocess_drop_func(int32_t arg) {
    ++rec.preprocess_drops;
    frame_drop_preprocess_func(arg);
}

bool recorder_wait_done() {
    if (cam.stop_process.load() == 0) {
        if (rec.keys_by_main.load() && now_seconds() - rec.last_frame.load() > kKeysByMainAfter)
            key_by_main();
        return false;
    }
    RecorderPhase idle = RecorderPhase::Idle;
    return rec.phase.compare_exchange_strong(idle, RecorderPhase::Ending) ||
           rec.phase.load() == RecorderPhase::Ending;
}

bool recorder_setup(const RecorderVariant &v, const std::string &filename, int wait_max_count,
                    int magnification, int width, int height, bool ser, int best) {
    rec.variant = &v;
    rec.keys = RecorderKeyState{};
    rec.keys.ExpStatus = v.record_at_start ? rec_status::Recording : rec_status::Previewing;
    rec.filename = filename;
    rec.WaitMaxCount = wait_max_count;
    rec.magnification = magnification;
    rec.filecount = 0;
    rec.phase = RecorderPhase::Idle;
    rec.keys_by_main = false;
    rec.ser = ser;
    rec.best = v.paced ? 0 : best;
    rec.instrument = cam.model_name ? cam.model_name : "";
    cam.frame_count = 0;
    rec.BayerImg = make_mosaic_image(width, height);
    rec.RGBImg = width > 0 && height > 0 ? cv::Mat(height, width, CV_8UC3, cv::Scalar::all(0)) : cv::Mat();
    rec.font = overlay_font(width, height);
    setup_aids(v, width, height);
    if (v.paced) return true;
    if (!rec.burst.reset(wait_max_count)) return false;
    if (ser || rec.best > 0) {
        try {
            rec.arrivals.assign(size_t(wait_max_count), 0);
        } catch (const std::bad_alloc &) {
            rec.burst.reset(0);
            return false;
        }
    }
    return true;
}

void recorder_release() {
    if (rec.burst.capacity() > 0) {
        release_burst();
        rec.burst.reset(0);
    }
    if (rec.VideoWriter.is_open() && !rec.VideoWriter.close()) sayln(rec.VideoWriter.failure().c_str());
    if (rec.ser_file.is_open()) finish_ser(rec.ser_file); // a paced clip cut short
    rec.arrivals = std::vector<int64_t>();
    rec.aids.reset();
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
        .end = run_end::CallbackStops,
        .drain_sync = false,
        .read_frame_length = false,
        .write_exposure = true,
        .again_line = v.again_line,
        .options = {{"ser", nullptr,
                     "also write each clip's raw frames to <clip name>.ser (SER, 8-bit mosaic)"}},
    };
    if (!v.paced)
        program.options.push_back({"best", "P",
                                   "write only the sharpest P percent (1-100) of each burst, in time order; "
                                   "every frame's score in <clip name>.csv"});
    int best = 0;
    std::string filename;
    int wait_max_count = 0, magnification = 0;

    CaptureHooks hooks;
    hooks.on_frame = fame_preprocess;
    hooks.on_camera_drop = recorder_drop_func;
    hooks.on_preprocess_drop = recorder_preprocess_drop_func;
    hooks.parsed = [&](int argc_, char **argv_) -> HookOutcome {
        filename = argv_[3];
        wait_max_count = int(std::strtol(argv_[4], nullptr, 10));
        if (v.min_argc > 8 && argc_ > 8) magnification = int(std::strtol(argv_[8], nullptr, 10));
        // A burst needs a first frame that starts the clock and a last one
        // that ends it.
        if (!v.paced && wait_max_count < 2) {
            say("WaitMaxCount must be at least 2 (got %d).\n", wait_max_count);
            return kExitBadArgument;
        }
        if (cam.options.has("best") && !parse_best_percent(cam.options.value("best"), &best)) {
            say("option --best needs a percentage from 1 to 100 (got %s)\n",
                cam.options.value("best").c_str());
            return kExitBadOption;
        }
        return kGoOn;
    };
    hooks.prepare = [&]() -> HookOutcome {
        ui::named_window(ui::kMainWindow, ui::WINDOW_NORMAL);
        if (!recorder_setup(v, filename, wait_max_count, magnification, cam.Width, cam.Height,
                            cam.options.has("ser"), best)) {
            sayln("Memory Exhausted.");
            return kExitMemoryExhausted;
        }
        return kGoOn;
    };
    hooks.wait_done = recorder_wait_done;
    hooks.release = [] {
        recorder_release();
        ui::destroy_window(ui::kMainWindow);
    };
    return run_capture(argc, argv, program, hooks);
}

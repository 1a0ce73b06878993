#include "lifecycle.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>

#include "banner.h"
#include "cci.h"
#include "isreg.h"
#include "say.h"

CameraState cam;

static_assert(std::atomic<int>::is_always_lock_free, "the SIGINT handler writes stop_process");

namespace {

void signal_handler(int sig) {
    static const char text[] = "Terminated.\n";
    ssize_t r = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)r;
    if (sig == SIGINT) cam.stop_process.store(1);
}

void banner(const CaptureProgram &p, const char *argv0) {
    print_banner(p.title, p.usage, argv0);
    if (p.usage_more) sayln(p.usage_more);
}

int number(const CaptureProgram &p, const char *text) {
    return p.use_atoi ? std::atoi(text) : int(std::strtol(text, nullptr, 10));
}

} // namespace

void frame_drop_func(int32_t) { sayln("Frame dropped by camera."); }
void frame_drop_preprocess_func(int32_t) { sayln("Frame dropped at preprocess."); }

double now_seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1000000.0;
}

int run_capture(int argc, char **argv, const CaptureProgram &p, const CaptureHooks &h) {
    cam.options.clear();
    std::function<void()> help = [&] {
        banner(p, argv[0]);
        print_option_help(p.options);
    };
    if (auto status = take_options(argc, argv, p.options, cam.options, &help)) return *status;
    if (argc < p.min_argc) {
        banner(p, argv[0]);
        return 0;
    }
    cam.model_name = argv[2];
    cam.aGain = number(p, argv[p.arg_again]);
    cam.dGain = number(p, argv[p.arg_dgain]);
    cam.coarse_integration_time = number(p, argv[p.arg_exposure]);
    if (h.parsed) {
        int status = h.parsed(argc, argv);
        if (status != -1) return status;
    }

    isregp = check_name(cam.model_name);
    if (!isregp) {
        say("not found name %s\n", cam.model_name);
        return 1;
    }

    cam.stop_process = 0;
    struct sigaction sa {};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, nullptr) != 0) return 2;

    StreamConfig config{};
    config.word0 = p.word0;
    config.word1 = p.word1;
    config.on_camera_drop = h.on_camera_drop ? h.on_camera_drop : frame_drop_func;
    config.on_preprocess_drop = h.on_preprocess_drop ? h.on_preprocess_drop : frame_drop_preprocess_func;
    config.on_frame = h.on_frame;
    config.word5 = 1000000;
    config.frame_format = p.frame_format;
    config.word8 = 0;
    config.word9 = 2.2f;
    cam.frame_count = 0;

    SensorProfile *profile = nullptr;
    tova_read_profile(argv[1], &profile);
    if (!profile) { // the simulated library always fills one; guard a foreign one
        say("Can not read profile %s\n", argv[1]);
        return 0;
    }
    cam.profile = profile;
    say("Setting summary: %d x %d @ %d fps %d bits\n", profile->width, profile->height, profile->fps,
        profile->bits);
    cam.Width = profile->width;
    cam.Height = profile->height;

    if (h.prepare) {
        int status = h.prepare();
        if (status != -1) return status;
    }

    tova_handle_t handle = nullptr;
    int code = tova_initialize(&handle, profile, &config);
    if (code != 0) {
        say("Can not initialize tova library. %x\n", code);
        return 0;
    }
    cam.handle = handle;

    const SensorRegMap &m = *isregp;
    CCIRegWriteW(handle, m.analog_gain.hi, m.analog_gain.lo, cam.aGain);
    for (const RegPair &dg : m.digital_gain) CCIRegWriteW(handle, dg.hi, dg.lo, cam.dGain);
    if (p.write_exposure)
        CCIRegWriteW(handle, m.coarse_integration_time.hi, m.coarse_integration_time.lo,
                     cam.coarse_integration_time);
    if (p.read_frame_length)
        cam.frame_length_lines_init = CCIRegReadW(handle, m.frame_length_lines.hi, m.frame_length_lines.lo);

    say(p.again_line, cam.aGain);
    say("Digital Gain value = %d\n", cam.dGain);
    if (p.write_exposure) say("coarse_integration_time = %d\n", cam.coarse_integration_time);
    sayln("Initialize done.");
    sayln("start streaming");

    code = tova_start_streaming(handle);
    if (code != 0) {
        say("Can not start streaming. %x\n", code);
        return 0;
    }

    double start = now_seconds();
    if (h.started) h.started();
    auto done = [&] { return h.wait_done ? h.wait_done() : cam.stop_process.load() != 0; };
    while (!done()) usleep(1000);
    double end = now_seconds();

    if (h.before_stop) h.before_stop();

    if (p.end == EndStyle::Viewer) {
        say("FrameRate = %f\n", double(cam.frame_count.load()) / (end - start));
        say("FrameCount = %d\n", cam.frame_count.load());
    } else if (p.end == EndStyle::Still) {
        say("FrameCount = %d\n", cam.frame_count.load());
    }

    if (p.end != EndStyle::Recorder) {
        sayln("stop streaming");
        code = tova_stop_streaming(handle);
        if (code != 0) {
            say("Can not stop streaming. %x\n", code);
            return 0;
        }
    }

    if (p.drain_sync) {
        sayln("Sync Wait.");
        tova_sync_event(handle);
        sayln("Sync Done.");
    } else {
        sayln("Flush Wait.");
        tova_flush_event(handle);
        sayln("Flush Done.");
    }

    if (h.teardown) h.teardown();

    if (tova_finalize(handle) != 0) {
        sayln("Error during finalization.");
        if (p.end != EndStyle::Recorder) return 0;
    }

    if (h.release) h.release();
    sayln("Finalize done.");
    std::fflush(stdout);
    if (p.end == EndStyle::Viewer) {
        say("Gain:%d\n", cam.aGain);
        say("coarse integration time:%d\n", cam.coarse_integration_time);
    }
    return 1;
}

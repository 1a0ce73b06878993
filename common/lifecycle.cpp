#include "lifecycle.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/time.h>
#include <unistd.h>

#include "banner.h"
#include "cci.h"
#include "frame_release.h"
#include "isreg.h"
#include "say.h"

CameraState cam;

static_assert(std::atomic<int>::is_always_lock_free, "the SIGINT handler writes stop_process");

namespace {

// SIGINT is handled from the program's first instruction on: the handler
// is installed from the executable's pre-initialisation array, before the
// shared libraries' initialisers (OpenCV, GTK, the OpenMP runtime) and main
// run; only the dynamic loader's mapping of the libraries comes before it.
// A Ctrl-C that comes before run_capture has reached its own installation
// step is remembered in sigint_seen and becomes that run's stop request.
// Both flags are constant-initialised, so they are valid before any
// constructor has run (cam is not: its constructor would clear a flag the
// handler set before it).
std::atomic<int> sigint_seen{0};
std::atomic<int> sigint_claimed{0}; // run_capture has taken the request over

void signal_handler(int sig) {
    static const char text[] = "Terminated.\n";
    ssize_t r = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)r;
    if (sig != SIGINT) return;
    if (sigint_claimed.load()) {
        cam.stop_process.store(1);
        return;
    }
    // A process that never reaches run_capture (a unit test linking the
    // life cycle) still ends on a second Ctrl-C.
    if (sigint_seen.exchange(1)) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    }
}

bool install_signal_handler() {
    struct sigaction sa {};
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGINT, &sa, nullptr) == 0;
}

void install_early(int, char **, char **) { install_signal_handler(); }

// The frame and drop callbacks reach the program through these gates, which
// count the calls in progress. Once the run is over (closed), the gates free
// the frames they are handed without calling the program, and close_gates
// waits for a call still in progress: whatever the library does after a
// failed stop or finalize, no callback of the program runs into the
// teardown of its static objects after run_capture has returned.
std::atomic<tova_frame_func> program_on_frame{nullptr};
std::atomic<tova_drop_func> program_camera_drop{nullptr};
std::atomic<tova_drop_func> program_preprocess_drop{nullptr};
std::atomic<int> calls_in_progress{0};
std::atomic<bool> gates_closed{false};

struct GateCall {
    GateCall() { calls_in_progress.fetch_add(1); }
    ~GateCall() { calls_in_progress.fetch_sub(1); }
    bool open() const { return !gates_closed.load(); }
};

void frame_gate(tova_handle_t handle, FrameRecord *frame) {
    GateCall call;
    tova_frame_func f = program_on_frame.load();
    if (call.open() && f)
        f(handle, frame);
    else
        own_frame(frame).reset(); // nobody takes it: released here
}

void camera_drop_gate(int32_t arg) {
    GateCall call;
    if (call.open()) program_camera_drop.load()(arg);
}

void preprocess_drop_gate(int32_t arg) {
    GateCall call;
    if (call.open()) program_preprocess_drop.load()(arg);
}

// A caller that found the gates open has counted itself before looking, so
// once the count reads 0 after closing, no program callback can start.
void close_gates() {
    gates_closed.store(true);
    while (calls_in_progress.load() != 0)
        usleep(1000);
}

// Closes the gates on every return once streaming has been asked for.
struct GateCloser {
    bool armed = false;
    ~GateCloser() {
        if (armed) close_gates();
    }
};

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

__attribute__((section(".preinit_array"),
               used)) static void (*const suite_early_sigint)(int, char **, char **) = install_early;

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
        const HookOutcome status = h.parsed(argc, argv);
        if (status) return *status;
    }

    isregp = check_name(cam.model_name);
    if (!isregp) {
        say("not found name %s\n", cam.model_name);
        return 1;
    }

    // A Ctrl-C before this point (already answered with "Terminated.") is
    // this run's stop request: the session below opens and closes at once.
    // (A Ctrl-C between the two steps lands in stop_process directly.)
    cam.stop_process = 0;
    sigint_claimed = 1;
    if (sigint_seen.exchange(0)) cam.stop_process = 1;
    if (!install_signal_handler()) return 2;

    StreamConfig config{};
    config.word0 = p.word0;
    config.word1 = p.word1;
    program_on_frame = h.on_frame;
    program_camera_drop = h.on_camera_drop ? h.on_camera_drop : frame_drop_func;
    program_preprocess_drop = h.on_preprocess_drop ? h.on_preprocess_drop : frame_drop_preprocess_func;
    gates_closed = false;
    config.on_camera_drop = camera_drop_gate;
    config.on_preprocess_drop = preprocess_drop_gate;
    config.on_frame = frame_gate;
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
        const HookOutcome status = h.prepare();
        if (status) return *status;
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
    for (const RegPair &dg : m.digital_gain)
        CCIRegWriteW(handle, dg.hi, dg.lo, cam.dGain);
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

    GateCloser gates; // from here on every return waits for the callbacks
    gates.armed = true;
    code = tova_start_streaming(handle);
    if (code != 0) {
        say("Can not start streaming. %x\n", code);
        return 0;
    }

    double start = now_seconds();
    if (h.started) h.started();
    auto done = [&] { return h.wait_done ? h.wait_done() : cam.stop_process.load() != 0; };
    while (!done())
        usleep(1000);
    double end = now_seconds();

    if (h.before_stop) h.before_stop();

    if (p.end.rate_line) say("FrameRate = %f\n", double(cam.frame_count.load()) / (end - start));
    if (p.end.count_line) say("FrameCount = %d\n", cam.frame_count.load());

    if (p.end.stops_streaming) {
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

    const bool finalized = tova_finalize(handle) == 0;
    close_gates(); // the images and windows go next
    if (!finalized) {
        sayln("Error during finalization.");
        if (p.end.finalize_failure_ends) return 0;
    }

    if (h.release) h.release();
    sayln("Finalize done.");
    std::fflush(stdout);
    if (p.end.settings_lines) {
        say("Gain:%d\n", cam.aGain);
        say("coarse integration time:%d\n", cam.coarse_integration_time);
    }
    return 1;
}

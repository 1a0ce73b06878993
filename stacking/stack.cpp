/*
 * Runs one stacking program from its command line to its exit status. run_stack fills a single
 * StackState in a fixed order (options, frame size, paths, file list, planes, dark frame), then
 * reads each file into ReadImg, applies the dark pass and hands the frame to the program's hooks,
 * which do the stacking and saving. A walk hook can replace that loop. An unusable frame or dark
 * file is reported and passed over, while a bad size or lack of memory ends the run. SIGINT is
 * recorded in an atomic flag that the loop polls between files.
 */
#include "stack.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <initializer_list>
#include <new>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "banner.h"
#include "fits.h"
#include "mosaic.h"
#include "names.h"
#include "passes.h"
#include "raw16.h"
#include "say.h"

namespace {

void banner(const StackProgram &p, const char *argv0) {
    print_banner("Tova library still sample program in RAW16", p.usage, argv0);
}

// A positive decimal integer that fits an int; 0 when the text is not one,
// -1 when it is too large.
int positive_int(const char *text) {
    if (!text || !*text) return 0;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Text after the digits, as in "12x", gives 0. A number too large for long comes back as
    // LONG_MAX with ERANGE, so it passes this test and is caught by the next; one far below zero
    // ends here.
    if (*end != '\0' || v <= 0) return 0;
    if (errno == ERANGE || v > INT_MAX) return -1;
    return int(v);
}

std::unique_ptr<uint16_t[]> plane(size_t n) {
    return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[n]);
}

// Zeroes the planes (null ones skipped) on a team of the job's threads that
// sleeps as soon as it is done: an OpenMP team may spin on for a while after
// a pass, and PileBatch has no OpenMP pass after these.
void clear_planes(std::initializer_list<uint16_t *> planes, size_t n) {
    IoPool team(std::max(0, omp_get_max_threads() - 1));
    for (uint16_t *p : planes)
        if (p) pool_for_blocks(team, n, [p](size_t b, size_t e) { std::fill(p + b, p + e, uint16_t(0)); });
}

} // namespace

bool parse_frame_size(const char *width, const char *height, bool views, int *w, int *h) {
    const char *names[2] = {"width", "height"};
    const char *texts[2] = {width, height};
    int v[2];
    for (int i = 0; i < 2; ++i) {
        v[i] = positive_int(texts[i]);
        if (v[i] == 0) {
            say("%s must be a positive whole number, not \"%s\"\n", names[i], texts[i]);
            return false;
        }
    }
    // A -1 from positive_int gets this far so that the message can quote the argument as typed,
    // since no int holds it. The product is the byte count of a 3-channel image: 30000 x 30000
    // needs 2,700,000,000, more than INT_MAX.
    if (v[0] < 0 || v[1] < 0 || int64_t(v[0]) * v[1] * 3 > INT_MAX) {
        say("A frame of %s x %s pixels is too large\n", width, height);
        return false;
    }
    if (views && v[0] % 4 != 0) {
        say("width %d is not a multiple of 4\n", v[0]);
        return false;
    }
    *w = v[0];
    *h = v[1];
    return true;
}

std::string glob_escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // glob is called without GLOB_NOESCAPE, so a backslash makes the next character literal:
        // "run[1]" becomes "run\[1]". A closing bracket with no open one is literal already.
        if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void set_paths(StackState &s) {
    // Only the pattern is escaped. dark_path is opened as a plain file name and compared with
    // glob's results, which come back without the backslashes.
    s.pattern = glob_escape(s.dir) + "/*.raw";
    s.dark_path = s.dir + "/" + s.dark_filename;
}

bool allocate(StackState &s, Views views, bool read_ahead) {
    s.pixels = size_t(s.Width) * size_t(s.Height);
    s.ReadImg = plane(s.pixels);
    s.DarkImg = plane(s.pixels);
    s.AccImg = plane(s.pixels);
    s.WriteImg = plane(s.pixels);
    if (!s.ReadImg || !s.DarkImg || !s.AccImg || !s.WriteImg) return false;
    if (read_ahead) {
        s.NextImg = plane(s.pixels);
        if (!s.NextImg) return false;
    }
    clear_planes({s.ReadImg.get(), s.DarkImg.get(), s.AccImg.get(), s.WriteImg.get(), s.NextImg.get()},
                 s.pixels);
    try {
        if (views != Views::None) {
            s.BayerImg = cv::Mat::zeros(s.Height, s.Width, CV_8UC1);
            s.BGRImg = cv::Mat::zeros(s.Height, s.Width, CV_8UC3);
        }
        if (views == Views::ReadAndStack) {
            s.ReadBayerImg = cv::Mat::zeros(s.Height, s.Width, CV_8UC1);
            s.ReadBGRImg = cv::Mat::zeros(s.Height, s.Width, CV_8UC3);
        }
    } catch (const cv::Exception &) {
        return false;
    }
    return true;
}

void load_dark(StackState &s) {
    s.dark_loaded = false;
    FileRead r = read_frame_file(s.dark_path, s.DarkImg.get(), s.frame_bytes());
    // A dark frame must have exactly the frame's size, whereas a picture file may be longer.
    // Anything else falls through to the messages and the clearing below.
    if (r.regular && r.size >= 0 && size_t(r.size) == s.frame_bytes() && size_t(r.got) == s.frame_bytes()) {
        s.dark_loaded = true;
        return;
    }
    if (r.size < 0 && r.error == ENOENT && !s.dark_named) {
        // Nothing was asked for and nothing is there: no error.
        say("No dark frame %s; no dark subtracted\n", s.dark_path.c_str());
    } else {
        sayln("Can't read Drak Frame File.");
        if (r.size < 0)
            say("%s: %s; no dark subtracted\n", s.dark_path.c_str(), std::strerror(r.error));
        else if (!r.regular)
            say("%s: not a regular file; no dark subtracted\n", s.dark_path.c_str());
        else if (size_t(r.size) != s.frame_bytes())
            say("%s: %ld bytes, a frame is %zu bytes\n", s.dark_path.c_str(), r.size, s.frame_bytes());
    }
    // Part of a wrong file may have been read: no dark subtraction at all.
    clear_planes({s.DarkImg.get()}, s.pixels);
}

bool check_directory(const StackState &s) {
    struct stat st;
    if (stat(s.dir.c_str(), &st) != 0) {
        say("%s: %s; no frames to stack\n", s.dir.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        say("%s: not a directory; no frames to stack\n", s.dir.c_str());
        return false;
    }
    return true;
}

bool frame_usable(const FileRead &r, size_t frame_bytes) {
    // got decides, not size: a file may report enough bytes and still yield fewer. Its sign is
    // tested before the cast, as -1 would otherwise pass as a huge count.
    return r.regular && r.size >= 0 && r.got >= 0 && size_t(r.got) >= frame_bytes;
}

std::string frame_read_note(const std::string &path, const FileRead &r, size_t frame_bytes) {
    if (r.size < 0) return "Can't read Image File.\n";
    if (!r.regular) return format_name("%s: not a regular file; skipped\n", path.c_str());
    if (!frame_usable(r, frame_bytes)) {
        if (size_t(r.size) < frame_bytes)
            return format_name("%s: %ld bytes, shorter than a frame of %zu bytes; skipped\n", path.c_str(),
                               r.size, frame_bytes);
        return "Can't read Image File.\n";
    }
    if (size_t(r.size) > frame_bytes)
        return format_name("%s: %ld bytes, longer than a frame of %zu bytes; its first frame is used\n",
                           path.c_str(), r.size, frame_bytes);
    return "";
}

void say_frame_read(const std::string &path, const FileRead &r, size_t frame_bytes) {
    std::string note = frame_read_note(path, r, frame_bytes);
    // The note goes through %s because it can contain the path, where a percent sign would be
    // taken as a format.
    if (!note.empty()) say("%s", note.c_str());
}

bool read_frame(StackState &s, const std::string &path) {
    FileRead r = read_frame_file(path, s.ReadImg.get(), s.frame_bytes());
    say_frame_read(path, r, s.frame_bytes());
    return frame_usable(r, s.frame_bytes());
}

std::vector<std::string> frame_files(const StackState &s) {
    std::vector<std::string> files;
    glob_t g{};
    // glob returns the paths sorted, which sets the order of the walk. A failure or no match
    // leaves the list empty. The dark file is dropped by comparing text, which works because
    // dark_path and the pattern start with the same dir.
    if (glob(s.pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            if (s.dark_path != g.gl_pathv[i]) files.emplace_back(g.gl_pathv[i]);
    }
    globfree(&g);
    return files;
}

bool say_stack_written(const std::string &name, WriteResult result) {
    if (result != WriteResult::Ok) {
        // errno is copied before say can change it, and a 0 becomes EIO so that the message does
        // not read as success. Callers must come here straight from the write.
        int err = errno;
        say("Can't write stack file %s: %s\n", name.c_str(), std::strerror(err ? err : EIO));
        return false;
    }
    say("Saved RAW image to %s\n", name.c_str());
    return true;
}

bool write_stack(const StackState &s, const char *pattern, int n) {
    std::string name = format_name(pattern, n);
    bool ok = say_stack_written(name, write_raw16(name, s.WriteImg.get(), s.frame_bytes()));
    // The FITS file is tried even when the RAW16 write failed, and its outcome does not change the
    // returned value.
    write_stack_fits(s, name, s.WriteImg.get(), s.accepted.size());
    return ok;
}

void write_stack_fits(const StackState &s, const std::string &raw_name, const uint16_t *plane,
                      size_t frames) {
    if (!s.options.has("fits")) return;
    frames = std::min(frames, s.accepted.size());
    FitsInfo info;
    info.imagetyp = "Light Frame";
    info.nframes = int(frames);
    info.bayerpat = mosaic_pattern();
    info.creator = std::string(s.program) + " " + suite_version();
    if (s.dark_loaded) {
        // The name as the command line gives it (a header value holds 68
        // characters); the whole path goes to the history.
        info.extra.emplace_back("DARKFILE", s.dark_filename);
        info.history.push_back("Dark frame subtracted: " + s.dark_path);
    } else {
        info.history.push_back("No dark frame subtracted");
    }
    info.history.push_back("Stack (" + std::string(s.merge_name) + ") of " + std::to_string(frames) +
                           " frames:");
    for (size_t i = 0; i < frames; ++i) {
        const StackState::Joined &j = s.accepted[i];
        std::string line = j.path;
        if (j.dx || j.dy) line += " shifted " + std::to_string(j.dx) + "," + std::to_string(j.dy);
        info.history.push_back(line);
    }
    std::string name = fits_name_for(raw_name), why;
    if (write_fits_u16(name, plane, s.Width, s.Height, info, &why))
        say("Saved FITS image to %s\n", name.c_str());
    else
        say("Can't write FITS file %s: %s\n", name.c_str(), why.c_str());
}

namespace {

std::atomic<int> g_interrupted{0};
std::atomic<int> g_key_wait{0};
static_assert(std::atomic<int>::is_always_lock_free, "the SIGINT handler writes them");

void on_sigint(int) {
    // The flag is set before g_key_wait is read, while stack_key_wait sets g_key_wait before it
    // reads the flag, so whichever comes second sees the other's store and no interrupt is lost
    // between them. The exit uses write and _exit because stdio and exit are not allowed in a
    // signal handler; _exit leaves stdio buffers unflushed and runs no destructors.
    g_interrupted.store(1);
    if (g_key_wait.load()) {
        static const char text[] = "Interrupted.\n";
        ssize_t r = write(STDOUT_FILENO, text, sizeof text - 1);
        (void)r;
        _exit(kInterruptedStatus);
    }
}

void install_sigint() {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets a blocking read or write go on after the signal instead of failing with
    // EINTR, so the file in progress can be finished.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace

bool stack_interrupted() { return g_interrupted.load() != 0; }

void stack_key_wait(bool waiting) {
    g_key_wait.store(waiting ? 1 : 0);
    // An interrupt that came just before the wait began ends it as well.
    if (waiting && g_interrupted.load()) on_sigint(SIGINT);
}

int run_stack(int argc, char **argv, const StackProgram &program, const StackHooks &hooks) {
    install_sigint();
    StackState s;
    s.program = program.name;
    std::function<void()> help = [&] {
        banner(program, argv[0]);
        print_option_help(program.options);
    };
    if (auto status = take_options(argc, argv, program.options, s.options, &help)) return *status;
    // min_args has to be at least 3, since argv[1] to argv[3] are read below with no further test.
    if (argc - 1 < program.min_args) {
        banner(program, argv[0]);
        return 0;
    }
    if (!parse_frame_size(argv[1], argv[2], program.views != Views::None, &s.Width, &s.Height)) return 1;
    s.dir = argv[3];
    if (argc > program.dark_arg) {
        s.dark_filename = argv[program.dark_arg];
        s.dark_named = true;
    }
    if (hooks.parsed) {
        const HookOutcome r = hooks.parsed(s, argc, argv);
        if (r) return *r;
    }
    // The paths are built after the parsed hook, so a change it makes to dir or dark_filename
    // still takes effect, and before frame_files, which needs both.
    set_paths(s);
    if (!check_directory(s)) return 0;
    // The walk's list is taken at start; files made later are not seen.
    const std::vector<std::string> files = frame_files(s);
    if (files.empty()) {
        say("No frame files (*.raw) in %s; nothing to stack\n", s.dir.c_str());
        return 0;
    }
    // The memory comes first, so that a frame too large for it ends the run
    // before any window opens.
    if (!allocate(s, program.views, program.read_ahead)) {
        say("Not enough memory for frames of %d x %d pixels\n", s.Width, s.Height);
        return 1;
    }
    if (hooks.windows) hooks.windows(s);

    load_dark(s);
    if (hooks.started) hooks.started(s);

    if (hooks.walk) {
        // A program's own walk has to check stack_interrupted and stop_process itself, and do its
        // own reading and dark pass, since nothing of the loop below runs.
        hooks.walk(s, files);
    } else {
        for (const std::string &path : files) {
            if (stack_interrupted()) break;
            if (read_frame(s, path)) {
                if (program.announce_read) say("%s Read\n", path.c_str());
                dark_pass(s.ReadImg.get(), s.DarkImg.get(),
                          s.ReadBayerImg.empty() ? nullptr : s.ReadBayerImg.data, s.pixels);
                if (hooks.frame) hooks.frame(s, path);
            }
            if (s.stop_process) break;
        }
    }
    // The flag is read once so that the save and the exit status agree: an interrupt arriving
    // during the final save leaves both as decided here. finish runs after an interrupt or a stop
    // as well.
    const bool interrupted = stack_interrupted();
    if (s.FrameCount > 0 && !s.stop_process && !interrupted && hooks.save) hooks.save(s, s.FrameCount);
    if (hooks.finish) hooks.finish(s);
    if (interrupted) {
        sayln("Interrupted.");
        return kInterruptedStatus;
    }
    return 0;
}

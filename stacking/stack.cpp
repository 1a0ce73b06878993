#include "stack.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <glob.h>
#include <new>

#include "banner.h"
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
    if (*end != '\0' || v <= 0) return 0;
    if (errno == ERANGE || v > INT_MAX) return -1;
    return int(v);
}

std::unique_ptr<uint16_t[]> plane(size_t n) {
    return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[n]);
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
        if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void set_paths(StackState &s) {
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
    for (uint16_t *p : {s.ReadImg.get(), s.DarkImg.get(), s.AccImg.get(), s.WriteImg.get()})
        clear_pass(p, s.pixels);
    if (read_ahead) {
        s.NextImg = plane(s.pixels);
        if (!s.NextImg) return false;
        clear_pass(s.NextImg.get(), s.pixels);
    }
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
    long size = -1;
    long n = read_raw16(s.dark_path, s.DarkImg.get(), s.frame_bytes(), &size);
    if (size >= 0 && size_t(size) == s.frame_bytes() && size_t(n) == s.frame_bytes()) return;
    sayln("Can't read Drak Frame File.");
    if (size >= 0 && size_t(size) != s.frame_bytes())
        say("%s: %ld bytes, a frame is %zu bytes\n", s.dark_path.c_str(), size, s.frame_bytes());
    // Part of a wrong file may have been read: no dark subtraction at all.
    clear_pass(s.DarkImg.get(), s.pixels);
}

bool frame_usable(long file_size, long got, size_t frame_bytes) {
    return file_size >= 0 && got >= 0 && size_t(got) >= frame_bytes;
}

void say_frame_read(const std::string &path, long file_size, long got, size_t frame_bytes) {
    if (file_size < 0) {
        sayln("Can't read Image File.");
        return;
    }
    if (!frame_usable(file_size, got, frame_bytes)) {
        if (size_t(file_size) < frame_bytes)
            say("%s: %ld bytes, shorter than a frame of %zu bytes; skipped\n", path.c_str(), file_size,
                frame_bytes);
        else
            sayln("Can't read Image File.");
        return;
    }
    if (size_t(file_size) > frame_bytes)
        say("%s: %ld bytes, longer than a frame of %zu bytes; its first frame is used\n", path.c_str(),
            file_size, frame_bytes);
}

bool read_frame(StackState &s, const std::string &path) {
    long size = -1;
    long n = read_raw16(path, s.ReadImg.get(), s.frame_bytes(), &size);
    say_frame_read(path, size, n, s.frame_bytes());
    return frame_usable(size, n, s.frame_bytes());
}

std::vector<std::string> frame_files(const StackState &s) {
    std::vector<std::string> files;
    glob_t g{};
    if (glob(s.pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            if (s.dark_path != g.gl_pathv[i]) files.emplace_back(g.gl_pathv[i]);
    }
    globfree(&g);
    return files;
}

bool say_stack_written(const std::string &name, WriteResult result) {
    if (result != WriteResult::Ok) {
        say("Can't write stack file %s\n", name.c_str());
        return false;
    }
    say("Saved RAW image to %s\n", name.c_str());
    return true;
}

bool write_stack(const StackState &s, const char *pattern, int n) {
    std::string name = format_name(pattern, n);
    return say_stack_written(name, write_raw16(name, s.WriteImg.get(), s.frame_bytes()));
}

int run_stack(int argc, char **argv, const StackProgram &program, const StackHooks &hooks) {
    if (argc - 1 < program.min_args) {
        banner(program, argv[0]);
        return 0;
    }
    StackState s;
    if (!parse_frame_size(argv[1], argv[2], program.views != Views::None, &s.Width, &s.Height)) return 1;
    s.dir = argv[3];
    if (argc > program.dark_arg) s.dark_filename = argv[program.dark_arg];
    if (hooks.parsed) {
        int r = hooks.parsed(s, argc, argv);
        if (r >= 0) return r;
    }
    set_paths(s);
    // The memory comes first, so that a frame too large for it ends the run
    // before any window opens.
    if (!allocate(s, program.views, program.read_ahead)) {
        say("Not enough memory for frames of %d x %d pixels\n", s.Width, s.Height);
        return 1;
    }
    if (hooks.windows) hooks.windows(s);

    load_dark(s);
    if (hooks.started) hooks.started(s);

    const std::vector<std::string> files = frame_files(s);
    if (hooks.walk) {
        hooks.walk(s, files);
    } else {
        for (const std::string &path : files) {
            if (read_frame(s, path)) {
                if (program.announce_read) say("%s Read\n", path.c_str());
                dark_pass(s.ReadImg.get(), s.DarkImg.get(),
                          s.ReadBayerImg.empty() ? nullptr : s.ReadBayerImg.data, s.pixels);
                if (hooks.frame) hooks.frame(s, path);
            }
            if (s.stop_process) break;
        }
    }
    if (s.FrameCount > 0 && !s.stop_process && hooks.save) hooks.save(s, s.FrameCount);
    if (hooks.finish) hooks.finish(s);
    return 0;
}

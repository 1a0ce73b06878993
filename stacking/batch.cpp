// PileBatch's walks. Reading a frame file and writing a stack file take
// longer than the passes, so they run beside them, each split into blocks
// that a pool of threads moves at once: while frame j is merged, frame
// j + 1 is read into the other frame plane and the stack file of frame
// j - 1 is written from WriteImg. The merge makes the next stack in AccImg
// (from WriteImg, which it only reads), and the two swap. The lines come
// out in the order of one file after the other: a stack file's line
// before the next frame's.
//
// With --sum the walk makes one sum of every frame instead (PileUp's stack
// file), with --align each frame shifted by PileUp's template match first.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <omp.h>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>

#include "io.h"
#include "names.h"
#include "raw16.h"
#include "review_rules.h"
#include "say.h"
#include "variants.h"

namespace {

constexpr const char *kBatchPattern = "PileMore_%04d.raw";
constexpr const char *kSumPattern = "PileUp_%04d.raw";

// The job's threads move the bytes: a copy out of or into the page cache
// runs at about one core's memory speed, and beyond 8 the memory is the
// limit.
int io_threads() { return std::clamp(omp_get_max_threads(), 1, 8); }

// True when path is an existing file other than each of the stack files
// named in outputs, so that reading it early cannot see one of them half
// written (the working directory may be the frame directory, holding
// stack files of an earlier run).
bool independent(const std::string &path, std::initializer_list<const std::string *> outputs) {
    struct stat in;
    if (stat(path.c_str(), &in) != 0) return false;
    for (const std::string *name : outputs) {
        struct stat out;
        if (name && stat(name->c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
            return false;
    }
    return true;
}

// The passes run on a team of the job's threads that sleeps between frames.
int team_threads() { return std::max(0, omp_get_max_threads() - 1); }

void batch_walk(StackState &s, const std::vector<std::string> &files) {
    IoPool pool(io_threads());
    IoPool team(team_threads());
    uint16_t *const planes[2] = {s.ReadImg.get(), s.NextImg.get()};
    FrameReader readers[2];
    const size_t bytes = s.frame_bytes();
    auto read_ahead = [&](size_t j) { readers[j % 2].start(files[j], planes[j % 2], bytes, &pool); };

    StackWriter writer;
    auto finish_write = [&] {
        if (!writer.active()) return;
        bool ok = writer.wait();
        errno = writer.error();
        say_stack_written(writer.path(), ok ? WriteResult::Ok : WriteResult::WriteFailed);
        write_stack_fits(s, writer.path(), s.WriteImg.get(), s.accepted.size());
    };

    if (!files.empty()) read_ahead(0);
    for (size_t j = 0; j < files.size(); ++j) {
        if (!readers[j % 2].active()) {
            finish_write(); // this file may be the stack file being written
            read_ahead(j);
        }
        const FileRead got = readers[j % 2].wait();
        std::string next_name = format_name(kBatchPattern, s.FrameCount);
        if (j + 1 < files.size() && !stack_interrupted() &&
            independent(files[j + 1], {writer.active() ? &writer.path() : nullptr, &next_name}))
            read_ahead(j + 1);

        const bool usable = frame_usable(got, bytes);
        if (usable) {
            uint16_t *next = s.AccImg.get(), *stack = s.WriteImg.get(), *dark = s.DarkImg.get();
            const uint16_t *read = planes[j % 2];
            pool_for_blocks(team, s.pixels,
                            [=](size_t b, size_t e) { dark_max_range(next, stack, read, dark, b, e); });
        }
        finish_write();
        say_frame_read(files[j], got, bytes);
        if (usable) {
            std::swap(s.AccImg, s.WriteImg);
            s.accepted.push_back({files[j]});
            if (!writer.start(next_name, s.WriteImg.get(), bytes, &pool)) finish_write();
            ++s.FrameCount;
        }
        if (stack_interrupted()) break; // the stack in progress is still finished below
    }
    finish_write();
    for (FrameReader &r : readers)
        if (r.active()) r.wait();
}

// --align X,Y,W,H: four whole numbers.
bool parse_box(const std::string &text, int v[4]) {
    char end = 0;
    return std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &end) == 4;
}

// The headless sum: every frame (or, aligned, every frame that matches).
struct SumRun {
    bool align = false;
    int box[4] = {0, 0, 0, 0};
    ReviewState r;
};
SumRun sum_run;

void demosaic(const cv::Mat &bayer, cv::Mat &bgr) { cv::cvtColor(bayer, bgr, cv::COLOR_BayerBG2BGR); }

// Frame plane read: the frame joins AccImg, shifted as PileUp's template
// match says when aligned. False when it is skipped.
bool sum_frame(StackState &s, IoPool &team, uint16_t *read, const std::string &path) {
    ReviewState &r = sum_run.r;
    if (!sum_run.align) {
        uint16_t *acc = s.AccImg.get(), *dark = s.DarkImg.get();
        pool_for_blocks(team, s.pixels, [=](size_t b, size_t e) { dark_sum_range(acc, read, dark, b, e); });
        s.accepted.push_back({path});
        return true;
    }
    dark_pass(read, s.DarkImg.get(), s.ReadBayerImg.data, s.pixels);
    demosaic(s.ReadBayerImg, s.ReadBGRImg);
    MatchResult m;
    if (r.TempMode == 0) {
        // The template as "Work" shows the first frame: the frame over an
        // empty stack, that is the frame itself.
        r.TempBGRImg = cv::Mat(r.tHeight, r.tWidth, CV_8UC3);
        imageCopy(r.from.x, r.from.y, s.ReadBGRImg, r.TempBGRImg);
        r.SrchBGRImg = cv::Mat(r.sHeight, r.sWidth, CV_8UC3);
        r.TempMode = 1;
        r.offset = {0, 0};
    } else {
        imageCopy(r.sfrom.x, r.sfrom.y, s.ReadBGRImg, r.SrchBGRImg);
        if (detect_offset(r, r.SrchBGRImg, r.TempBGRImg, &m) == 2) {
            say("%s Not added: no match (maxval %.6f)\n", path.c_str(), m.maxval);
            return false;
        }
    }
    combine_pass(Merge::Sum, s.AccImg.get(), read, s.BayerImg.data, s.Width, s.Height, r.offset.x, r.offset.y);
    say("%s Added  Offset:%4d,%4d\n", path.c_str(), r.offset.x, r.offset.y);
    s.accepted.push_back({path, r.offset.x, r.offset.y});
    return true;
}

void sum_walk(StackState &s, const std::vector<std::string> &files) {
    IoPool pool(io_threads());
    IoPool team(team_threads());
    uint16_t *const planes[2] = {s.ReadImg.get(), s.NextImg.get()};
    FrameReader readers[2];
    const size_t bytes = s.frame_bytes();
    // Nothing is written before the end: every read can go ahead.
    if (!files.empty()) readers[0].start(files[0], planes[0], bytes, &pool);
    for (size_t j = 0; j < files.size(); ++j) {
        const FileRead got = readers[j % 2].wait();
        if (j + 1 < files.size() && !stack_interrupted())
            readers[(j + 1) % 2].start(files[j + 1], planes[(j + 1) % 2], bytes, &pool);
        say_frame_read(files[j], got, bytes);
        if (frame_usable(got, bytes) && sum_frame(s, team, planes[j % 2], files[j])) {
            if (!sum_run.align) say("%s Added\n", files[j].c_str());
            ++s.FrameCount;
        }
        if (stack_interrupted()) break;
    }
    for (FrameReader &r : readers)
        if (r.active()) r.wait();
    commit_pass(s.WriteImg.get(), s.AccImg.get(), s.pixels);
}

} // namespace

StackHooks batch_hooks() {
    StackHooks h;
    h.parsed = [](StackState &s, int, char **) {
        sum_run = SumRun{};
        if (s.options.has("align") && !s.options.has("sum")) {
            sayln("option --align needs --sum");
            return 2;
        }
        if (!s.options.has("sum")) return -1;
        s.merge_name = "sum";
        if (!s.options.has("align")) return -1;
        int *b = sum_run.box;
        if (!parse_box(s.options.value("align"), b)) {
            say("option --align takes X,Y,W,H (whole numbers), not \"%s\"\n", s.options.value("align").c_str());
            return 2;
        }
        if (b[0] < 0 || b[1] < 0 || b[2] <= 0 || b[3] <= 0 || b[0] > s.Width - b[2] || b[1] > s.Height - b[3] ||
            !select_box(sum_run.r, b[0], b[1], b[2], b[3], s.Width, s.Height)) {
            say("option --align: the box %d,%d %d x %d is not a box of at least 4 x 4 pixels inside the %d x %d "
                "frame\n",
                b[0], b[1], b[2], b[3], s.Width, s.Height);
            return 2;
        }
        sum_run.align = true;
        return -1;
    };
    h.started = [](StackState &s) {
        if (!sum_run.align) return;
        // The aligned sum needs the 8-bit views of the review.
        try {
            s.BayerImg = cv::Mat::zeros(s.Height, s.Width, CV_8UC1);
            s.ReadBayerImg = cv::Mat::zeros(s.Height, s.Width, CV_8UC1);
            s.ReadBGRImg = cv::Mat::zeros(s.Height, s.Width, CV_8UC3);
        } catch (const cv::Exception &) {
            sayln("Not enough memory for the aligned sum");
            s.stop_process = 1;
            return;
        }
        set_search_area(sum_run.r, s.Width, s.Height);
    };
    h.walk = [](StackState &s, const std::vector<std::string> &files) {
        if (s.stop_process) return;
        if (s.options.has("sum"))
            sum_walk(s, files);
        else
            batch_walk(s, files);
    };
    // The last stack once more under the next number; the sum once, as
    // PileUp names it.
    h.save = [](StackState &s, int n) { write_stack(s, s.options.has("sum") ? kSumPattern : kBatchPattern, n); };
    return h;
}

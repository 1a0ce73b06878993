// PileBatch's walks. Reading a frame file and writing a stack file take
// longer than the passes, and one thread moves a cached file no faster
// than about one core's copy, so several of each run at once on a pool of
// threads: frames j + 1 .. j + depth - 1 are read into planes of their
// own while frame j is merged, and the stack files of the last depth
// frames are written from stack planes of their own while later stacks
// are made. The merge itself stays in order (each stack is the one before
// it and the frame). The lines come out as one file after the other would
// print them: a frame's line, then its stack file's line, then the next
// frame's.
//
// A frame file that is also one of the stack files this run writes (a run
// in its own frame directory, holding stack files of an earlier run) is
// read only when everything before it has been written, as one file after
// the other would read it.
//
// With --sum the walk makes one sum of every frame instead (PileUp's stack
// file), with --align each frame shifted by PileUp's template match first.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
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

// Files in flight: 4 (where it was measured, 2 already halved the time of
// one file after the other and more than 4 gained nothing; 4 frames and 5
// stacks of memory).
int walk_depth(int asked) { return asked > 0 ? asked : 4; }

// The passes run on a team of the job's threads that sleeps between frames:
// the calling thread and at most 3 more. A pass moves three planes through
// memory; more threads gained nothing and, beside the I/O threads on a busy
// machine, cost about a tenth of the time where it was measured.
int team_threads() { return std::clamp(omp_get_max_threads() - 1, 0, 3); }

// For each frame file: whether it may be one of the stack files named
// pattern % 0 .. pattern % files.size() (the same file, by device and
// inode, looked at before anything is written, or a name that leads to no
// file yet).
std::vector<bool> stack_file_inputs(const std::vector<std::string> &files, const char *pattern) {
    std::vector<std::pair<dev_t, ino_t>> outputs;
    for (size_t n = 0; n <= files.size(); ++n) {
        struct stat st;
        if (stat(format_name(pattern, int(n)).c_str(), &st) == 0) outputs.emplace_back(st.st_dev, st.st_ino);
    }
    std::vector<bool> is_output(files.size(), false);
    for (size_t j = 0; j < files.size(); ++j) {
        struct stat st;
        // A name that leads nowhere yet (a link to a stack file still to
        // be written) is read in order too.
        if (stat(files[j].c_str(), &st) != 0) {
            is_output[j] = true;
            continue;
        }
        is_output[j] =
            std::find(outputs.begin(), outputs.end(), std::make_pair(st.st_dev, st.st_ino)) != outputs.end();
    }
    return is_output;
}

// Frame files read ahead in order into a ring of planes: frame j into
// plane j % depth, started as soon as frame j - depth has been used.
class ReadAhead {
  public:
    ReadAhead(const std::vector<std::string> &files, std::vector<uint16_t *> planes, size_t bytes,
              IoPool &pool, std::vector<bool> hold)
        : files_(files), planes_(std::move(planes)), readers_(planes_.size()), bytes_(bytes), pool_(pool),
          hold_(std::move(hold)) {
        hold_.resize(files_.size(), false);
    }
    ~ReadAhead() {
        for (FrameReader &r : readers_)
            if (r.active()) r.wait();
    }

    // Starts the reads that may go ahead while frame j is the next one
    // used: up to j + depth - 1, never past a held file.
    void top_up(size_t j) {
        while (next_ < files_.size() && next_ < j + planes_.size() && !hold_[next_] && !stack_interrupted())
            start(next_++);
    }
    // Whether frame j is held back and not yet started.
    bool held(size_t j) const { return j == next_ && j < files_.size() && hold_[j]; }
    // Starts a held frame j (every frame before it has been used).
    void release(size_t j) {
        if (held(j)) start(next_++);
    }
    FileRead wait(size_t j) { return readers_[j % planes_.size()].wait(); }
    uint16_t *plane(size_t j) const { return planes_[j % planes_.size()]; }

  private:
    void start(size_t j) { readers_[j % planes_.size()].start(files_[j], plane(j), bytes_, &pool_); }

    const std::vector<std::string> &files_;
    std::vector<uint16_t *> planes_;
    std::vector<FrameReader> readers_;
    size_t bytes_;
    IoPool &pool_;
    std::vector<bool> hold_;
    size_t next_ = 0;
};

// Planes beyond the ones StackState holds, for the rings of the walks.
std::vector<std::unique_ptr<uint16_t[]>> extra_planes(size_t count, size_t pixels) {
    std::vector<std::unique_ptr<uint16_t[]>> planes;
    for (size_t i = 0; i < count; ++i) {
        planes.emplace_back(new (std::nothrow) uint16_t[pixels]);
        if (!planes.back()) {
            planes.pop_back();
            break;
        }
    }
    return planes;
}

void batch_walk(StackState &s, const std::vector<std::string> &files, int asked_depth) {
    const size_t bytes = s.frame_bytes();
    size_t depth = size_t(walk_depth(asked_depth));
    // Frame planes: ReadImg, NextImg and depth - 2 more; stack planes:
    // AccImg, depth - 1 more and WriteImg (all zero: the stack before the
    // first frame). Fewer files in flight when memory runs short.
    auto extra = extra_planes(depth > 1 ? 2 * depth - 3 : 0, s.pixels);
    depth = std::max<size_t>(1, std::min(depth, (extra.size() + 3) / 2));
    std::vector<uint16_t *> frames = {s.ReadImg.get()};
    if (depth > 1) frames.push_back(s.NextImg.get());
    std::vector<uint16_t *> stacks = {s.AccImg.get(), s.WriteImg.get()};
    for (size_t i = 0; i + 2 < depth; ++i)
        frames.push_back(extra[i].get());
    for (size_t i = 0; i + 1 < depth; ++i)
        stacks.insert(stacks.end() - 1, extra[depth - 2 + i].get());
    // stacks[c % S] receives the stack of the c-th usable frame; the last
    // plane is the zero stack "before" the first.
    const size_t S = stacks.size();

    IoPool pool(io_threads());
    IoPool team(team_threads());
    ReadAhead ahead(files, frames, bytes, pool, stack_file_inputs(files, kBatchPattern));
    std::vector<StackWriter> writers(S);

    // What each handled frame still has to say, oldest first.
    struct Pending {
        std::string note;      // the frame reader's line ("" for none)
        StackWriter *writer;   // its stack file, or null
        const uint16_t *stack; // what the writer writes
        size_t frames;         // frames in that stack
    };
    std::deque<Pending> pending;
    auto retire = [&] {
        Pending p = std::move(pending.front());
        pending.pop_front();
        if (!p.note.empty()) say("%s", p.note.c_str());
        if (!p.writer) return;
        bool ok = p.writer->wait();
        errno = p.writer->error();
        say_stack_written(p.writer->path(), ok ? WriteResult::Ok : WriteResult::WriteFailed);
        write_stack_fits(s, p.writer->path(), p.stack, p.frames);
    };
    auto retire_all = [&] {
        while (!pending.empty())
            retire();
    };

    size_t last = S - 1; // plane of the newest stack
    for (size_t j = 0; j < files.size(); ++j) {
        if (stack_interrupted()) break;
        if (ahead.held(j)) {
            retire_all();
            ahead.release(j);
        }
        ahead.top_up(j);
        const FileRead got = ahead.wait(j);
        Pending p{frame_read_note(files[j], got, bytes), nullptr, nullptr, 0};
        if (frame_usable(got, bytes)) {
            const size_t c = size_t(s.FrameCount), into = c % S;
            // The plane's earlier stack file must be out first.
            while (writers[into].active())
                retire();
            uint16_t *next = stacks[into], *dark = s.DarkImg.get();
            const uint16_t *stack = stacks[last], *read = ahead.plane(j);
            pool_for_blocks(team, s.pixels,
                            [=](size_t b, size_t e) { dark_max_range(next, stack, read, dark, b, e); });
            last = into;
            s.accepted.push_back({files[j]});
            ++s.FrameCount;
            writers[into].start(format_name(kBatchPattern, int(c)), next, bytes, &pool);
            p.writer = &writers[into];
            p.stack = next;
            p.frames = s.accepted.size();
        }
        pending.push_back(std::move(p));
        if (depth == 1) retire_all(); // one file after the other
        while (!pending.empty() && (!pending.front().writer || pending.front().writer->done()))
            retire();
    }
    retire_all();
    // The final save writes WriteImg: the newest stack.
    if (s.AccImg.get() == stacks[last]) std::swap(s.AccImg, s.WriteImg);
    for (auto &e : extra)
        if (e.get() == stacks[last]) std::swap(e, s.WriteImg);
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
    if (r.TempMode == temp_mode::Unset) {
        // The template as "Work" shows the first frame: the frame over an
        // empty stack, that is the frame itself.
        r.TempBGRImg = cv::Mat(r.tHeight, r.tWidth, CV_8UC3);
        imageCopy(r.from.x, r.from.y, s.ReadBGRImg, r.TempBGRImg);
        r.SrchBGRImg = cv::Mat(r.sHeight, r.sWidth, CV_8UC3);
        r.TempMode = temp_mode::Set;
        r.offset = {0, 0};
    } else {
        imageCopy(r.sfrom.x, r.sfrom.y, s.ReadBGRImg, r.SrchBGRImg);
        if (detect_offset(r, r.SrchBGRImg, r.TempBGRImg, &m) == detect::NotFound) {
            say("%s Not added: no match (maxval %.6f)\n", path.c_str(), m.maxval);
            return false;
        }
    }
    combine_pass(Merge::Sum, s.AccImg.get(), read, s.BayerImg.data, s.Width, s.Height, r.offset.x,
                 r.offset.y);
    say("%s Added  Offset:%4d,%4d\n", path.c_str(), r.offset.x, r.offset.y);
    s.accepted.push_back({path, r.offset.x, r.offset.y});
    return true;
}

void sum_walk(StackState &s, const std::vector<std::string> &files, int asked_depth) {
    size_t depth = size_t(walk_depth(asked_depth));
    auto extra = extra_planes(depth > 2 ? depth - 2 : 0, s.pixels);
    depth = std::min(depth, extra.size() + 2);
    std::vector<uint16_t *> frames = {s.ReadImg.get(), s.NextImg.get()};
    for (auto &e : extra)
        frames.push_back(e.get());
    frames.resize(depth);
    IoPool pool(io_threads());
    IoPool team(team_threads());
    // Nothing is written before the end: every read can go ahead.
    ReadAhead ahead(files, frames, s.frame_bytes(), pool, {});
    for (size_t j = 0; j < files.size(); ++j) {
        if (stack_interrupted()) break;
        ahead.top_up(j);
        const FileRead got = ahead.wait(j);
        say_frame_read(files[j], got, s.frame_bytes());
        if (frame_usable(got, s.frame_bytes()) && sum_frame(s, team, ahead.plane(j), files[j])) {
            if (!sum_run.align) say("%s Added\n", files[j].c_str());
            ++s.FrameCount;
        }
    }
    uint16_t *write = s.WriteImg.get(), *acc = s.AccImg.get();
    pool_for_blocks(team, s.pixels, [=](size_t b, size_t e) { std::copy(acc + b, acc + e, write + b); });
}

} // namespace

const StackProgram kPileBatch{
    .name = "PileBatch",
    .usage = kUsageStack,
    .min_args = 3,
    .dark_arg = 4,
    .views = Views::None,
    .announce_read = false,
    .read_ahead = true,
    .options = {kFitsOption,
                {"sum", nullptr, "write one sum of every frame (PileUp_NNNN.raw) instead of the maximum"},
                {"align", "X,Y,W,H", "with --sum: align every frame on the star box of the first one"}}};

StackHooks batch_hooks(int depth) {
    StackHooks h;
    h.parsed = [](StackState &s, int, char **) -> HookOutcome {
        sum_run = SumRun{};
        if (s.options.has("align") && !s.options.has("sum")) {
            sayln("option --align needs --sum");
            return 2;
        }
        if (!s.options.has("sum")) return kGoOn;
        s.merge_name = "sum";
        if (!s.options.has("align")) return kGoOn;
        int *b = sum_run.box;
        if (!parse_box(s.options.value("align"), b)) {
            say("option --align takes X,Y,W,H (whole numbers), not \"%s\"\n",
                s.options.value("align").c_str());
            return 2;
        }
        if (b[0] < 0 || b[1] < 0 || b[2] <= 0 || b[3] <= 0 || b[0] > s.Width - b[2] ||
            b[1] > s.Height - b[3] || !select_box(sum_run.r, b[0], b[1], b[2], b[3], s.Width, s.Height)) {
            say("option --align: the box %d,%d %d x %d is not a box of at least 4 x 4 pixels inside the %d x "
                "%d "
                "frame\n",
                b[0], b[1], b[2], b[3], s.Width, s.Height);
            return 2;
        }
        sum_run.align = true;
        return kGoOn;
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
    h.walk = [depth](StackState &s, const std::vector<std::string> &files) {
        if (s.stop_process) return;
        if (s.options.has("sum"))
            sum_walk(s, files, depth);
        else
            batch_walk(s, files, depth);
    };
    // The last stack once more under the next number; the sum once, as
    // PileUp names it.
    h.save = [](StackState &s, int n) {
        write_stack(s, s.options.has("sum") ? kSumPattern : kBatchPattern, n);
    };
    return h;
}

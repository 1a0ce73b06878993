// PileBatch's walk. Reading a frame file and writing a stack file take
// longer than the passes, so they run beside them: while frame j is
// merged, frame j + 1 is read into the other frame plane and the stack
// file of frame j - 1 is written from WriteImg. The merge makes the next
// stack in AccImg (from WriteImg, which it only reads), and the two swap.
// The lines come out in the order of one file after the other: a stack
// file's line before the next frame's.
#include <algorithm>
#include <future>
#include <initializer_list>
#include <omp.h>
#include <sys/stat.h>
#include <system_error>

#include "names.h"
#include "raw16.h"
#include "variants.h"

namespace {

constexpr const char *kBatchPattern = "PileMore_%04d.raw";

struct FileRead {
    long size = -1; // the file's size, -1: it could not be opened
    long got = 0;   // bytes read
};

FileRead read_file(const std::string &path, uint16_t *plane, size_t bytes) {
    FileRead r;
    r.got = read_raw16(path, plane, bytes, &r.size);
    return r;
}

// f on a thread of its own; where no thread can be started, when its
// result is taken.
template <class F> auto beside(F f) -> std::future<decltype(f())> {
    try {
        return std::async(std::launch::async, std::move(f));
    } catch (const std::system_error &) {
        return std::async(std::launch::deferred, std::move(f));
    }
}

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

// The team of the merge leaves a core each to the reader and the writer:
// idle team threads wait actively for a while after every pass (the
// runtime's default), and on cores they all hold the reader and the
// writer would wait for a time slice at every frame.
int merge_team() { return std::max(1, std::min(omp_get_max_threads(), omp_get_num_procs() - 2)); }

void batch_walk(StackState &s, const std::vector<std::string> &files) {
    uint16_t *const planes[2] = {s.ReadImg.get(), s.NextImg.get()};
    const int team = merge_team();
    const size_t bytes = s.frame_bytes();
    auto reading = [&](size_t j) {
        return beside([&s, &files, &planes, bytes, j] { return read_file(files[j], planes[j % 2], bytes); });
    };

    std::future<FileRead> ahead; // the read of the next file, when started early
    std::future<WriteResult> writing;
    std::string writing_name;
    auto finish_write = [&] {
        if (writing.valid()) say_stack_written(writing_name, writing.get());
    };

    if (!files.empty()) ahead = reading(0);
    for (size_t j = 0; j < files.size(); ++j) {
        FileRead got;
        if (ahead.valid()) {
            got = ahead.get();
        } else {
            finish_write(); // this file may be the stack file being written
            got = read_file(files[j], planes[j % 2], bytes);
        }
        std::string next_name = format_name(kBatchPattern, s.FrameCount);
        if (j + 1 < files.size() &&
            independent(files[j + 1], {writing.valid() ? &writing_name : nullptr, &next_name}))
            ahead = reading(j + 1);

        const bool usable = frame_usable(got.size, got.got, bytes);
        if (usable)
            dark_max_pass(s.AccImg.get(), s.WriteImg.get(), planes[j % 2], s.DarkImg.get(), s.pixels, team);
        finish_write();
        say_frame_read(files[j], got.size, got.got, bytes);
        if (!usable) continue;

        std::swap(s.AccImg, s.WriteImg);
        writing_name = std::move(next_name);
        writing = beside([name = writing_name, plane = s.WriteImg.get(), bytes] {
            return write_raw16(name, plane, bytes);
        });
        ++s.FrameCount;
    }
    finish_write();
}

} // namespace

StackHooks batch_hooks() {
    StackHooks h;
    h.walk = batch_walk;
    // The last stack once more under the next number.
    h.save = [](StackState &s, int n) { write_stack(s, kBatchPattern, n); };
    return h;
}

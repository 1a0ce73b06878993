// What the stacking programs take from outside: the width and height
// arguments, frame files and a dark file of any length and content, and
// the star-box offsets of an aligned sum. Input layout: width text, NUL,
// height text, NUL, then one byte of flags, two of offsets, and the bytes
// that are split between the frame file and the dark file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "passes.h"
#include "say.h"
#include "stack.h"
#include "temp_dir.h"

namespace {

const std::string &work_dir() {
    static const TempDir dir("fuzz-stack");
    return dir.path();
}

void put(const std::string &path, const uint8_t *data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto *end = data + size;
    const auto *nul1 = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    if (!nul1) return 0;
    const auto *nul2 = static_cast<const uint8_t *>(std::memchr(nul1 + 1, 0, size_t(end - nul1 - 1)));
    if (!nul2 || end - nul2 < 4) return 0;
    const std::string wtext(reinterpret_cast<const char *>(data), size_t(nul1 - data));
    const std::string htext(reinterpret_cast<const char *>(nul1 + 1), size_t(nul2 - nul1 - 1));
    const uint8_t flags = nul2[1];
    const long dx = int8_t(nul2[2]), dy = int8_t(nul2[3]);
    const uint8_t *rest = nul2 + 4;
    const size_t rest_size = size_t(end - rest);
    const bool views = flags & 1;

    say_capture_begin(); // the programs' lines, not the fuzzer's output
    int w = 0, h = 0;
    const bool sized = parse_frame_size(wtext.c_str(), htext.c_str(), views, &w, &h);
    if (!sized || int64_t(w) * h > 4096) {
        say_capture_end();
        return 0;
    }
    if (w <= 0 || h <= 0) std::abort(); // accepted sizes are positive

    StackState s;
    s.Width = w;
    s.Height = h;
    s.pixels = size_t(w) * size_t(h);
    s.dir = work_dir();
    set_paths(s);
    if (!allocate(s, views ? Views::Stack : Views::None)) std::abort();

    // The frame file takes a share of the bytes set by the flags, the dark
    // file (when flagged) the rest.
    const size_t frame_len = rest_size * size_t(flags >> 2) / 63;
    const std::string frame = work_dir() + "/f.raw";
    put(frame, rest, frame_len);
    if (flags & 2)
        put(s.dark_path, rest + frame_len, rest_size - frame_len);
    else
        unlink(s.dark_path.c_str());
    load_dark(s);
    const bool read = read_frame(s, frame);
    if (read != (frame_len >= s.frame_bytes())) std::abort(); // a whole frame, and only then
    if (read) {
        uint8_t *view = views ? s.BayerImg.data : nullptr;
        dark_pass(s.ReadImg.get(), s.DarkImg.get(), view, s.pixels);
        if (view) // the aligned sum always draws its view
            combine_pass((dy & 1) ? Merge::Max : Merge::Sum, s.AccImg.get(), s.ReadImg.get(), view, w, h, dx,
                         dy);
        merge_max_pass(s.AccImg.get(), s.WriteImg.get(), view, s.ReadImg.get(), s.pixels);
    }
    const auto files = frame_files(s);
    for (const std::string &f : files)
        if (f == s.dark_path) std::abort(); // the dark frame is never a frame
    say_capture_end();
    return 0;
}

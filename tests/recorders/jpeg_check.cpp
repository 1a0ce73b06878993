// jpeg_check CLIP...: decodes every frame of each clip with libjpeg and
// prints "CLIP: N frames W x H", or "CLIP: problem" for a clip holding a
// frame that does not decode clean, a malformed file, or anything that is
// not a regular file (skipped without opening it: a FIFO would block).
// Exit status: 0 when every clip is clean, 1 otherwise, 2 without a clip.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

#include "avi_frames.h"

namespace {

// Real clips nest their lists three or four deep (RIFF, hdrl, strl, odml);
// anything deeper than this is not a clip worth walking.
constexpr size_t kMaxListDepth = 32;

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// True when the RIFF and LIST chunks of the file nest deeper than
// kMaxListDepth. Walked with a stack of list ends, not by recursion, so a
// crafted file cannot exhaust the stack here.
bool nests_too_deep(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<size_t> ends;
    size_t at = 0;
    for (;;) {
        while (!ends.empty() && at + 8 > ends.back()) {
            at = ends.back() + (ends.back() & 1);
            ends.pop_back();
        }
        const size_t end = ends.empty() ? file.size() : ends.back();
        if (at + 8 > end) return false;
        const uint8_t *id = &file[at];
        const size_t size = le32(&file[at + 4]);
        const size_t body = at + 8;
        if (size > end - body) return false; // the walk reports it
        if ((std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0) && size >= 4) {
            ends.push_back(body + size);
            if (ends.size() > kMaxListDepth) return true;
            at = body + 4;
        } else {
            at = body + size + (size & 1);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::printf("Usage: %s CLIP...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const char *path = argv[i];
        struct stat st {};
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            std::printf("%s: not a regular file, skipped\n", path);
            status = 1;
            continue;
        }
        if (nests_too_deep(path)) {
            std::printf("%s: malformed: lists nested deeper than %zu\n", path, kMaxListDepth);
            status = 1;
            continue;
        }
        const ClipCheck c = check_clip(path);
        if (c.problem.empty()) {
            std::printf("%s: %d frames %d x %d\n", path, c.frames, c.width, c.height);
        } else {
            std::printf("%s: %s\n", path, c.problem.c_str());
            status = 1;
        }
    }
    return status;
}
